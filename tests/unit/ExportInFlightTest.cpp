// Exports in flight: the teardown's wait ends when the last export ends, however close together
// the two come (a wake-up lost in between leaves ZOVRA_Cleanup asleep for good).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api/CClientManager.h"

using zovra::ExportInFlight;

TEST(ExportInFlight, TeardownWaitEndsWhenTheLastExportEndsJustAsItStarts) {
    constexpr int kRounds = 20000;
    std::atomic<ExportInFlight*> handedOver{nullptr};
    std::atomic<int> waited{0};
    std::atomic<bool> abandon{false};
    std::atomic<bool> teardownDone{false};
    // Each round an export is in flight; another thread ends it while the teardown starts waiting.
    std::thread worker([&] {
        while (!teardownDone.load()) {
            if (ExportInFlight* inFlight = handedOver.exchange(nullptr)) {
                delete inFlight;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread teardown([&] {
        for (int round = 0; round < kRounds && !abandon.load(); ++round) {
            handedOver.store(new ExportInFlight);
            zovra::WaitForExportsInFlight();
            waited.store(round + 1);
        }
        teardownDone.store(true);
    });
    // A round without progress for seconds is a lost wake-up. The test then gives up and wakes the
    // wait with another export's end, so the threads can be joined.
    int stuckAfter = -1;
    auto lastProgress = std::chrono::steady_clock::now();
    for (int seen = 0; !teardownDone.load();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waited.load() != seen) {
            seen = waited.load();
            lastProgress = std::chrono::steady_clock::now();
        } else if (stuckAfter < 0 && std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(5)) {
            stuckAfter = seen;
            abandon.store(true);
        }
        if (stuckAfter >= 0) {
            const ExportInFlight nudge;
        }
    }
    worker.join();
    teardown.join();
    EXPECT_EQ(-1, stuckAfter) << "the wait slept on after the export of round " << stuckAfter + 1 << " ended";
    EXPECT_EQ(kRounds, waited.load());
}
