// Threads created suspended, sleep, tick count and UTC time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zovra::platform {

// Stack size of the library's threads. They run the application's callbacks, so the size
// leaves room for those: the library's own deepest paths use a small part of it (the threaded
// test suite runs under AddressSanitizer, whose frames are larger, and under ThreadSanitizer,
// whose thread-local storage glibc carves out of this size, leaving about 250 KiB). An explicit
// size also keeps each thread's reservation of address space at this instead of the system
// default (8 MiB on Linux).
constexpr size_t kThreadStackSize = 1024 * 1024;

// A thread that is created suspended and runs its body once resumed. Join waits without limit.
// Where the system has no suspended threads (POSIX) the thread is made when it is first resumed,
// so a worker that is never started costs none; a system refusal then shows as a body that
// never runs.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread suspended with the given stack size; false when the OS refused.
    bool Create(std::function<void()> body, size_t stackSize = kThreadStackSize);
    bool Exists() const { return created_; }
    // Returns the previous suspend count: 1 for the first call, 0 afterwards.
    int Resume();
    void Join();
    bool Joinable() const { return joinable_; }
    uint32_t Id() const { return id_; }
    // True when called on this thread.
    bool IsCurrent() const;

private:
    uintptr_t native_ = 0;  // the OS thread, valid while joinable_
    bool joinable_ = false;
    std::mutex lock_;
    bool go_ = false;
    bool created_ = false;
    uint32_t id_ = 0;
    // Until the first Resume where threads are made then (POSIX).
    std::function<void()> body_;
    size_t stackSize_ = 0;
};

void SleepMs(int ms);
// Milliseconds from an arbitrary start, monotonic, wraps at 2^32 like the classic tick count.
uint32_t TickCount();
// Monotonic milliseconds, 64-bit.
uint64_t MonotonicMs();

struct UtcTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
UtcTime NowUtc();

}  // namespace zovra::platform
