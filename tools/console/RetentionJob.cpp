// Retention.
#include "console/RetentionJob.h"

#include "common/ServiceLog.h"
#include "gateway/Payloads.h"

namespace console {

// Runs pruning passes on a background thread: Run makes the first at once, then waits out the
// interval before the next. Stop sets stopping_ under lock_, which ends the wait early and is what
// the callback given to Prune reports during a pass.
void RetentionJob::Start() {
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
}

void RetentionJob::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined after lock_ is released, since Run and the callback both need it to see stopping_.
    if (thread_.joinable()) thread_.join();
}

int64_t RetentionJob::RunOnce(int64_t nowMs) {
    // 64-bit, so the products are too: 30 days is 2,592,000,000 ms, past a 32-bit int.
    constexpr int64_t kDay = 86400000;
    SqlError error;
    const int64_t n = store_.Prune(nowMs - config_.screeningsDays * kDay, nowMs - config_.picturesDays * kDay, nowMs - kDay,
                                   nowMs,
                                   [this] {
                                       std::lock_guard<std::mutex> guard(lock_);
                                       return stopping_;
                                   },
                                   &error);
    if (n < 0) {
        tools::Log(tools::LogLevel::Warning, "retention", "pass failed, tried again later: " + error.message);
    } else if (n > 0) {
        tools::Log(tools::LogLevel::Info, "retention", "deleted " + std::to_string(n) + " old rows; the store takes " +
                                                           std::to_string(store_.SizeBytes()) + " bytes");
    }
    lastDeleted_ = n;
    return n;
}

void RetentionJob::Run() {
    for (;;) {
        RunOnce(gateway::NowUnixMs());
        // Locked only after the pass, because the callback locks the same non-recursive mutex.
        std::unique_lock<std::mutex> guard(lock_);
        if (wake_.wait_for(guard, std::chrono::seconds(config_.intervalSeconds), [&] { return stopping_; })) return;
    }
}

}  // namespace console
