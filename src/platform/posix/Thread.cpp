#include "platform/Thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <memory>
#include <new>
#include <thread>

namespace zovra::platform {
namespace {

std::atomic<uint32_t> g_nextThreadId{1};

}  // namespace

namespace {

// The Thread object whose body runs on this thread (compared, never followed: a detached body
// may outlive it).
thread_local const Thread* t_running = nullptr;

struct StartBlock {
    const Thread* owner;
    std::function<void()> body;
};

void* ThreadEntry(void* arg) {
    std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
    t_running = start->owner;
    std::function<void()> body = std::move(start->body);
    start.reset();
    body();
    t_running = nullptr;
    return nullptr;
}

pthread_t Native(uintptr_t handle) { return static_cast<pthread_t>(handle); }

}  // namespace

Thread::~Thread() {
    if (!created_) return;
    // A never-resumed thread still runs its body once, so owners can rely on the entry running.
    Resume();
    if (!joinable_) return;
    if (IsCurrent()) {
        pthread_detach(Native(native_));
    } else {
        pthread_join(Native(native_), nullptr);
    }
    joinable_ = false;
}

bool Thread::Create(std::function<void()> body, size_t stackSize) {
    // A joined thread may be created again; a live one may not be replaced.
    if (joinable_ || !body) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (created_ && !go_) return false;  // made and not yet resumed
        go_ = false;
        body_ = std::move(body);
        stackSize_ = stackSize;
    }
    id_ = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    created_ = true;
    return true;
}

int Thread::Resume() {
    if (!created_) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    if (go_) return 0;
    go_ = true;
    // The system thread is made now, running at once.
    auto* start = new (std::nothrow) StartBlock{this, std::move(body_)};
    body_ = nullptr;
    if (start == nullptr) return 1;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return 1;
    }
    // The size is rounded up to whole pages, and never below what the system requires.
    const long page = sysconf(_SC_PAGESIZE);
    size_t size = std::max<size_t>(stackSize_, PTHREAD_STACK_MIN);
    if (page > 0) size = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
    pthread_t thread{};
    const bool ok = pthread_attr_setstacksize(&attr, size) == 0 && pthread_create(&thread, &attr, &ThreadEntry, start) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
        delete start;
        return 1;
    }
    native_ = static_cast<uintptr_t>(thread);
    joinable_ = true;
    return 1;
}

void Thread::Join() {
    // Joining oneself would deadlock; the owner's destructor handles that case.
    if (!joinable_ || IsCurrent()) return;
    pthread_join(Native(native_), nullptr);
    joinable_ = false;
}

bool Thread::IsCurrent() const { return t_running == this; }

void SleepMs(int ms) {
    if (ms <= 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t TickCount() { return static_cast<uint32_t>(MonotonicMs()); }

UtcTime NowUtc() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t seconds = ts.tv_sec;
    tm fields{};
    gmtime_r(&seconds, &fields);
    UtcTime out{};
    out.year = static_cast<uint16_t>(fields.tm_year + 1900);
    out.month = static_cast<uint16_t>(fields.tm_mon + 1);
    out.dayOfWeek = static_cast<uint16_t>(fields.tm_wday);
    out.day = static_cast<uint16_t>(fields.tm_mday);
    out.hour = static_cast<uint16_t>(fields.tm_hour);
    out.minute = static_cast<uint16_t>(fields.tm_min);
    out.second = static_cast<uint16_t>(fields.tm_sec);
    out.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return out;
}

}  // namespace zovra::platform
