/*
 * Checks the waitable objects: events that hold one signal, semaphores that count up to a maximum,
 * and WaitAny, which waits on a list of them and returns an index. A successful wait consumes a
 * signal, so the results depend on the order of the calls and on what earlier waits took. Timed
 * checks use a lower bound a little under the time-out and a wide upper one, which leaves room for
 * a busy machine.
 */
#include "Loopback.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zovra::platform {
namespace {

using test::SecondsSince;
using Clock = std::chrono::steady_clock;

TEST(EventTest, AutoResetCollapsesRepeatedSetsIntoOneWake) {
    Event event;
    event.Set();
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    // The two Sets were stored as one signal, and the first Wait took it.
    EXPECT_FALSE(event.Wait(50));

    Event initially(true);
    initially.Reset();
    EXPECT_FALSE(initially.Wait(0));
    initially.Set();
    EXPECT_TRUE(initially.Wait(-1));
}

TEST(EventTest, OneSetWakesOnlyOneOfTwoWaiters) {
    Event event;
    std::atomic<int> woken{0};
    auto waiter = [&] {
        // The limit lets a waiter that misses its signal end, so the joins below can't hang and
        // the count shows the fault.
        if (event.Wait(8000)) ++woken;
    };
    std::thread a(waiter);
    std::thread b(waiter);
    SleepMs(50);
    event.Set();
    const auto start = Clock::now();
    while (woken.load() == 0 && SecondsSince(start) < 4.0) SleepMs(5);
    EXPECT_EQ(woken.load(), 1);
    // Time for a wrongly released second waiter to show itself before the count is read again.
    SleepMs(200);
    EXPECT_EQ(woken.load(), 1) << "a single Set released both waiters";
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(SemaphoreTest, CountsUpToItsMaximum) {
    Semaphore sem(1, 2);
    ASSERT_TRUE(sem.Valid());
    // A release is all or nothing: 1 + 2 passes 2, so the count stays 1 and the next Release(1)
    // still fits.
    EXPECT_FALSE(sem.Release(2)) << "1 + 2 passes the maximum";
    EXPECT_TRUE(sem.Release(1));
    EXPECT_FALSE(sem.Release(1));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_FALSE(sem.Wait(20));
    EXPECT_TRUE(sem.Release(2)) << "a refused release must leave the count unchanged";
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_FALSE(sem.Wait(0));

    EXPECT_FALSE(Semaphore(3, 2).Valid());
}

TEST(WaitAnyTest, ReportsLowestSignalledIndexAndConsumesOnlyIt) {
    Event e0, e1;
    Semaphore s2(0, 5);
    s2.Release(2);
    e1.Set();
    // Index 1 is the lowest one signalled and its event is consumed. The next two calls drain the
    // semaphore's count of 2, which the first call left alone.
    EXPECT_EQ(WaitAny({&e0, &e1, &s2}, 0), 1);
    EXPECT_EQ(WaitAny({&e0, &e1, &s2}, 0), 2);
    EXPECT_EQ(WaitAny({&e0, &e1, &s2}, 0), 2);
    e0.Set();
    e1.Set();
    EXPECT_EQ(WaitAny({&e0, &e1, &s2}, 0), 0);
    EXPECT_EQ(WaitAny({&e0, &e1, &s2}, 0), 1);
    EXPECT_EQ(WaitAny({&e0, &e1, &s2}, 0), kWaitTimeout);
}

TEST(WaitAnyTest, TimesOutAfterRoughlyTheTimeoutAndWakesOnSetFromAnotherThread) {
    Event e0, e1;
    auto start = Clock::now();
    EXPECT_EQ(WaitAny({&e0, &e1}, 300), kWaitTimeout);
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 0.25);
    EXPECT_LT(waited, 4.0);

    std::thread setter([&] {
        SleepMs(50);
        e1.Set();
    });
    start = Clock::now();
    EXPECT_EQ(WaitAny({&e0, &e1}, -1), 1);
    EXPECT_LT(SecondsSince(start), 4.0);
    setter.join();
}

TEST(WaitAnyTest, InvalidObjectFails) {
    Event event(true);
    SocketEvent unselected;
    EXPECT_FALSE(unselected.Valid());
    // The invalid object fails the whole wait even though the event ahead of it is signalled.
    EXPECT_EQ(WaitAny({&event, &unselected}, 0), kWaitFailed);
    EXPECT_EQ(WaitAny({&event, nullptr}, 0), kWaitFailed);
    EXPECT_TRUE(event.Wait(0)) << "a failed wait must not consume a signal";
}

// Always ready to poll but never acquirable: what a waiter sees when another thread keeps
// taking the signal first.
class StolenSignal final : public Waitable {
public:
    // Set once and never acquired, so its descriptor stays ready to poll.
    StolenSignal() { always_.Set(); }
    int PollFd() const override { return always_.PollFd(); }
    short PollEvents() const override { return always_.PollEvents(); }
    bool TryAcquire(short) override {
        ++attempts;
        return false;
    }
    int attempts = 0;

private:
    Event always_;
};

TEST(WaitAnyTest, StolenSignalIsSkippedForTheNextReadyObjectOrWaitsOut) {
    StolenSignal stolen;
    Event event(true);
    EXPECT_EQ(WaitAny({&stolen, &event}, 1000), 1);
    EXPECT_GE(stolen.attempts, 1);

    const auto start = Clock::now();
    // Poll reports the object ready at once on each attempt, so the wait must keep its own
    // deadline; starting afresh with 200 ms after a lost attempt would never end.
    EXPECT_EQ(WaitAny({&stolen}, 200), kWaitTimeout);
    EXPECT_GE(SecondsSince(start), 0.15);
}

}  // namespace
}  // namespace zovra::platform
