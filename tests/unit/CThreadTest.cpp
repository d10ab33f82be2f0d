// Worker thread base: suspended creation, Stop in every state, the message queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/CThread.h"

// Drives CThread through two small subclasses, one counting which hooks ran and one exposing the
// message semaphore so the queue can be tested without starting the thread. The lifecycle tests
// call Start and Stop in different orders and then read the counters, which are atomic because
// hooks may run while the test reads them. The queue tests put and take messages on the test's own
// thread. The size check is needed because one message length has a bit set above its low 32.
static_assert(sizeof(uintptr_t) == 8, "the length test needs 64-bit words");

using namespace zovra;

namespace {

class CountingWorker : public CThread {
public:
    explicit CountingWorker(int initResult = 1) : initResult_(initResult) {}
    // Stop has to be called here: in the base destructor the overrides and counters of this class
    // would already be gone, while the thread might still use them.
    ~CountingWorker() override { Stop(); }
    std::atomic<int> inits{0}, runs{0}, failures{0};
    std::atomic<bool> sawStopFlagAtRun{false};

protected:
    int Init() override {
        ++inits;
        return initResult_;
    }
    void OnInitFailed() override { ++failures; }
    void Run() override {
        ++runs;
        sawStopFlagAtRun = StopRequested();
        while (!StopRequested()) StopEvent().Wait(1000);
    }

private:
    int initResult_;
};

class QueueWorker : public CThread {
public:
    using CThread::MessageSemaphore;
};

}  // namespace

TEST(CThread, DestroyedWithoutStartRunsEntryOnceWithStopFlagSet) {
    auto worker = std::make_unique<CountingWorker>();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, worker->inits.load()) << "a created worker must stay suspended";
    CountingWorker* raw = worker.get();
    // Stopping a worker that was never started still lets the thread pass through Init and Run
    // once. The counters are read before the reset because they die with the object.
    raw->Stop();
    EXPECT_EQ(1, raw->inits.load());
    EXPECT_EQ(1, raw->runs.load());
    EXPECT_TRUE(raw->sawStopFlagAtRun.load());
    worker.reset();
}

TEST(CThread, StartTwiceResumesOnceAndStopEndsTheBody) {
    CountingWorker worker;
    EXPECT_EQ(1, worker.Start());
    EXPECT_EQ(0, worker.Start());
    // Waits up to 200 x 5 ms for the body, so that the Stop timed below ends a running loop and
    // not a thread that has yet to begin.
    for (int i = 0; i < 200 && worker.runs.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, worker.runs.load());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, worker.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(0, worker.Stop()) << "a second Stop does nothing";
    EXPECT_EQ(0, worker.Start()) << "a stopped worker is not restarted";
    EXPECT_EQ(1, worker.runs.load());
}

TEST(CThread, FailedInitRunsOnInitFailedInsteadOfBody) {
    CountingWorker worker(0);
    worker.Start();
    worker.Stop();
    EXPECT_EQ(1, worker.failures.load());
    EXPECT_EQ(0, worker.runs.load());
}

TEST(CThread, MessagesKeepOrderFrontInsertionAndPrivateCopies) {
    QueueWorker worker;
    char buffer[8] = "first";
    // The low half is 6, the five letters of "first" plus the terminator.
    ThreadMessage a{1, buffer, (uintptr_t(1) << 32) | 6, 11};  // only the low 32 bits count
    EXPECT_EQ(1, worker.PutMessage(&a, 0));
    std::strcpy(buffer, "second");  // the queue holds its own copy
    ThreadMessage b{2, buffer, 7, 22};
    EXPECT_EQ(1, worker.PutMessage(&b, 0));
    ThreadMessage c{3, nullptr, 0, 33};
    // The 1 inserts at the front, so this last message is the first one taken.
    EXPECT_EQ(1, worker.PutMessage(&c, 1));
    EXPECT_EQ(0, worker.PutMessage(nullptr, 0));

    struct Expected {
        uintptr_t code;
        const char* text;
        uintptr_t extra;
    } expected[] = {{3, nullptr, 33}, {1, "first", 11}, {2, "second", 22}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.code);
        EXPECT_TRUE(worker.MessageSemaphore().Wait(0)) << "one semaphore count per message";
        ThreadMessage m;
        ASSERT_EQ(1, worker.TakeMessage(&m));
        EXPECT_EQ(e.code, m.code);
        EXPECT_EQ(e.extra, m.extra);
        if (e.text == nullptr) {
            EXPECT_EQ(nullptr, m.data);
        } else {
            ASSERT_NE(nullptr, m.data);
            EXPECT_NE(static_cast<void*>(buffer), m.data);
            EXPECT_STREQ(e.text, static_cast<const char*>(m.data));
        }
        // A taken message's data belongs to the caller, who frees it; message 3 passes null here.
        CThread::FreeMessageData(m.data);
    }
    ThreadMessage none;
    EXPECT_EQ(0, worker.TakeMessage(&none));
    EXPECT_EQ(0, worker.TakeMessage(nullptr));
    EXPECT_FALSE(worker.MessageSemaphore().Wait(0));
}

TEST(CThread, DestroyingWithQueuedMessagesFreesTheirData) {
    // Run under the address sanitizer, a leak of the queued blocks fails the suite.
    auto worker = std::make_unique<QueueWorker>();
    char data[1000] = {};
    for (int i = 0; i < 10; ++i) {
        ThreadMessage m{uintptr_t(i), data, sizeof data, 0};
        worker->PutMessage(&m, i % 2);
    }
    worker.reset();
}
