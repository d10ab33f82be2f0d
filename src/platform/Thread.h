// Threads created suspended, sleep, tick count and UTC time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zovra::platform {

// A thread that is created suspended and runs its body once resumed. Join waits without limit.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread suspended; false when the OS refused.
    bool Create(std::function<void()> body);
    bool Exists() const { return created_; }
    // Returns the previous suspend count: 1 for the first call, 0 afterwards.
    int Resume();
    void Join();
    bool Joinable() const;
    uint32_t Id() const { return id_; }
    // True when called on this thread.
    bool IsCurrent() const;

private:
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable resumed_;
    bool go_ = false;
    bool created_ = false;
    uint32_t id_ = 0;
    // The OS thread object where the backend creates threads itself (win32: its HANDLE).
    void* handle_ = nullptr;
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
