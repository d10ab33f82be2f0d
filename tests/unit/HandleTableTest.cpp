// Handle table: destruction happens on the stopping thread, after lookups still in use end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api/HandleTable.h"

using namespace zovra;

namespace {
struct Recorder {
    std::atomic<std::thread::id>* destroyedOn;
    ~Recorder() { destroyedOn->store(std::this_thread::get_id()); }
};
}  // namespace

TEST(HandleTable, StopWaitsForALookupInUseAndDestroysOnTheStoppingThread) {
    std::atomic<int32_t> counter{0};
    HandleTable table(counter);
    std::atomic<std::thread::id> destroyedOn{};
    int32_t handle = table.Add(std::unique_ptr<Recorder>(new Recorder{&destroyedOn}));
    ASSERT_EQ(std::thread::id{}, destroyedOn.load());
    std::atomic<bool> holding{false};
    // A worker thread inside an export call holds the object for a while, then lets go.
    std::thread worker([&] {
        auto object = table.Find<Recorder>(handle);
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    while (!holding) std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(table.Remove(handle));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(std::this_thread::get_id(), destroyedOn.load());
    EXPECT_EQ(nullptr, table.Find<Recorder>(handle));
    worker.join();
}
