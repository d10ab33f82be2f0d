// The current thread's worker marking.
#include "core/WorkerScope.h"

namespace zovra {

namespace {
// Both stay null on a thread without a WorkerScope, which is how OnWorkerThread tells it from a
// worker.
thread_local const void* t_self = nullptr;
thread_local const void* t_owner = nullptr;
}  // namespace

WorkerScope::WorkerScope(const void* self, const void* owner) : previousSelf_(t_self), previousOwner_(t_owner) {
    t_self = self;
    // A null owner falls back to self, so OnWorkerOf then matches that one object.
    t_owner = owner != nullptr ? owner : self;
}

WorkerScope::~WorkerScope() {
    t_self = previousSelf_;
    t_owner = previousOwner_;
}

bool OnWorkerThread() { return t_self != nullptr; }

bool OnWorkerOf(const void* object) { return object != nullptr && (object == t_self || object == t_owner); }

}  // namespace zovra
