// Test helpers for the alarm and event features: a fixture in a private network namespace (the
// host's fixed ports 6791, 6792, 7791 and 7795 are then the test's own) and a thread-safe inbox
// for what callbacks deliver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/CameraSim.h"
#include "support/PrivateNetwork.h"
#include "zovra.h"

namespace testsupport {

// Enters the namespace before the camera or the library start any thread; skips where the system
// gives none.
class PrivateNetworkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = EnterPrivateNetwork();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(sim.Start()) << "no free loopback address for the simulated camera";
        ASSERT_TRUE(ZOVRA_Init());
        initialised_ = true;
    }
    void TearDown() override {
        if (initialised_) ZOVRA_Cleanup();
        sim.Stop();
    }
    camsim::CameraSim sim;

private:
    bool initialised_ = false;
};

// Collects items of type T handed over by a callback on a worker thread.
template <class T>
class Inbox {
public:
    void Put(T item) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    bool WaitFor(size_t count, int timeoutMs = 4000) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return items_.size() >= count; });
    }
    std::vector<T> Items() {
        std::lock_guard<std::mutex> guard(lock_);
        return items_;
    }
    size_t Size() {
        std::lock_guard<std::mutex> guard(lock_);
        return items_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        items_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

}  // namespace testsupport
