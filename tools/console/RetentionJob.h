// Retention: a thread that deletes what is older than the configured days (pictures sooner than
// screenings) every interval, in small transactions so recording never waits long.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "console/ConsoleConfig.h"
#include "console/Store.h"

namespace console {

class RetentionJob {
public:
    RetentionJob(const RetentionConfig& config, Store& store) : config_(config), store_(store) {}
    ~RetentionJob() { Stop(); }
    void Start();
    void Stop();
    // One pass now with nowMs as the present; the rows deleted, -1 on failure.
    int64_t RunOnce(int64_t nowMs);
    int64_t LastDeleted() const { return lastDeleted_.load(); }

private:
    void Run();
    RetentionConfig config_;
    Store& store_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<int64_t> lastDeleted_{0};
};

}  // namespace console
