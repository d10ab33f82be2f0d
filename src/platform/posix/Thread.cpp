#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <system_error>

namespace zovra::platform {
namespace {

std::atomic<uint32_t> g_nextThreadId{1};

}  // namespace

Thread::~Thread() {
    if (!created_) return;
    // A never-resumed thread still runs its body once, so owners can rely on the entry running.
    Resume();
    if (!thread_.joinable()) return;
    if (IsCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool Thread::Create(std::function<void()> body) {
    // A joined thread may be created again; a live one may not be replaced.
    if (thread_.joinable() || !body) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        go_ = false;
    }
    id_ = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    try {
        thread_ = std::thread([this, run = std::move(body)] {
            {
                std::unique_lock<std::mutex> guard(lock_);
                resumed_.wait(guard, [this] { return go_; });
            }
            run();
        });
    } catch (const std::system_error&) {
        id_ = 0;
        return false;
    }
    created_ = true;
    return true;
}

int Thread::Resume() {
    if (!created_) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    if (go_) return 0;
    go_ = true;
    resumed_.notify_one();
    return 1;
}

void Thread::Join() {
    // Joining oneself would deadlock; the owner's destructor handles that case.
    if (thread_.joinable() && !IsCurrent()) thread_.join();
}

bool Thread::Joinable() const { return thread_.joinable(); }

bool Thread::IsCurrent() const {
    return thread_.get_id() != std::thread::id() && thread_.get_id() == std::this_thread::get_id();
}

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
