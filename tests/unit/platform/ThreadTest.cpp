/*
 * Checks the life cycle of a thread that is created suspended, along with the clocks and the stack
 * size. A body runs only once Resume is called or the object is destroyed, and Join must come
 * before the same object can be created again. The tests observe the bodies through captured
 * locals, which they read after the thread has ended.
 */
#include "platform/Thread.h"
#include "support/ThreadStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace zovra::platform {
namespace {

TEST(ThreadTest, CreatedSuspendedRunsOnlyAfterResume) {
    std::atomic<int> runs{0};
    std::atomic<bool> current{false};
    Thread thread;
    EXPECT_FALSE(thread.Exists());
    ASSERT_TRUE(thread.Create([&] {
        current = thread.IsCurrent();
        ++runs;
    }));
    EXPECT_TRUE(thread.Exists());
    EXPECT_NE(thread.Id(), 0u);
    EXPECT_FALSE(thread.IsCurrent());
    SleepMs(100);
    EXPECT_EQ(runs.load(), 0) << "ran before Resume";
    EXPECT_EQ(thread.Resume(), 1);
    // Only the call that releases the thread returns 1; a repeat returns 0, both here and after
    // the join.
    EXPECT_EQ(thread.Resume(), 0);
    thread.Join();
    EXPECT_FALSE(thread.Joinable());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(current.load());
    EXPECT_EQ(thread.Resume(), 0);
}

TEST(ThreadTest, DestroyingANeverResumedThreadRunsItsBodyOnce) {
    std::atomic<int> runs{0};
    {
        // The inner scope destroys the thread before the count is read, while the captured counter
        // is still alive.
        Thread thread;
        ASSERT_TRUE(thread.Create([&] { ++runs; }));
    }
    EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadTest, IdsAreDistinctAndOnlyJoinedThreadsAreRecreated) {
    Thread a, b;
    ASSERT_TRUE(a.Create([] {}));
    ASSERT_TRUE(b.Create([] {}));
    EXPECT_NE(a.Id(), b.Id());
    EXPECT_FALSE(a.Create([] {})) << "a live thread must not be replaced";
    a.Resume();
    a.Join();
    std::atomic<int> runs{0};
    ASSERT_TRUE(a.Create([&] { ++runs; })) << "a joined thread may be created again";
    EXPECT_EQ(a.Resume(), 1);
    a.Join();
    EXPECT_EQ(runs.load(), 1);

    Thread unused;
    EXPECT_FALSE(unused.Joinable());
    unused.Join();
}

TEST(ClockTest, MonotonicClocksAdvanceWithSleepAndUtcFieldsAreInRange) {
    const uint64_t start = MonotonicMs();
    const uint32_t tickStart = TickCount();
    SleepMs(50);
    const uint64_t elapsed = MonotonicMs() - start;
    EXPECT_GE(elapsed, 45u);
    EXPECT_LT(elapsed, 4000u);
    // Unsigned subtraction stays right when the 32-bit counter wraps: from 0xFFFFFFF0 to
    // 0x00000022 it gives 50.
    EXPECT_GE(static_cast<uint32_t>(TickCount() - tickStart), 45u);

    const UtcTime now = NowUtc();
    EXPECT_GE(now.year, 2024);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_LE(now.dayOfWeek, 6);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.minute, 59);
    // 60 leaves room for a leap second.
    EXPECT_LE(now.second, 60);
    EXPECT_LE(now.milliseconds, 999);
}

}  // namespace
}  // namespace zovra::platform

// Library threads get an explicit stack of kThreadStackSize, not the system default, and the
// application's callbacks running on them have room: an eighth of it in one frame. (glibc puts
// static thread-local storage inside the stack; under ThreadSanitizer that takes some 770 KiB of
// the 1 MiB, and the whole threaded suite still runs in the rest.)
TEST(ThreadTest, StackIsTheLibrarySizeAndHoldsLargeCallbackFrames) {
    zovra::platform::Thread thread;
    // Plain variables are enough here, because Join orders the thread's writes before the reads
    // below.
    size_t stackSize = 0;
    bool used = false;
    ASSERT_TRUE(thread.Create([&] {
        stackSize = testsupport::CurrentThreadStackSize();
        volatile uint8_t frame[zovra::platform::kThreadStackSize / 8];
        // Touches the frame every 4096 bytes so that its stack is really used; volatile keeps the
        // writes from being optimized away. The index is cut to its low byte, so frame[4096] holds
        // 0.
        for (size_t i = 0; i < sizeof frame; i += 4096) frame[i] = static_cast<uint8_t>(i);
        used = frame[4096] == 0;
    }));
    thread.Resume();
    thread.Join();
    EXPECT_GE(stackSize, zovra::platform::kThreadStackSize);
    EXPECT_LT(stackSize, zovra::platform::kThreadStackSize + 64 * 1024);
    EXPECT_TRUE(used);
}
