// Which object the current thread works for. Every worker thread of the library carries it for
// its whole life, so an export called from a callback can tell that it would stop the very
// thread it runs on (a thread cannot wait for itself to end) and refuse.
#pragma once

namespace zovra {

// Marks the current thread as a worker of self, which belongs to owner (the object the
// application stops by handle; self when it is that object itself). Restores the previous
// marking when it ends.
class WorkerScope {
public:
    WorkerScope(const void* self, const void* owner);
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;

private:
    const void* previousSelf_;
    const void* previousOwner_;
};

// True on any worker thread of the library (inside a callback).
bool OnWorkerThread();
// True when stopping object would have to wait for the current thread: it is object's own worker
// or a worker of something object owns.
bool OnWorkerOf(const void* object);

}  // namespace zovra
