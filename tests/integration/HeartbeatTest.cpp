// Heartbeat against camsim's device answer on the camera's loopback address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "camsim/DeviceAnswerService.h"
#include "core/ByteOrder.h"
#include "platform/Socket.h"
#include "support/LibraryFixture.h"
#include "support/ProcessResources.h"
#include "support/ResourceRounds.h"
#include "zovra.h"
#include "support/WineLimits.h"

namespace {

using camsim::DeviceAnswerService;
using testsupport::WaitFor;

// Runs the library's heartbeat against a simulated camera device whose answer mode each test
// chooses, and checks the reported statuses, the request bytes, the handles and how quickly
// everything ends. A heartbeat gets a pointer to a Reports as its user argument, and the callback
// fills it from another thread while the test thread polls the count. The vectors are read under
// the lock once the heartbeat has been stopped. Because a Reports lives on the test's stack, the
// heartbeat must be stopped, or the library cleaned up, before it goes out of scope.
struct Reports {
    std::mutex lock;
    std::vector<uint8_t> statuses;
    std::vector<int32_t> handles;
    std::atomic<int> count{0};
    static void Callback(int32_t handle, const ZOVRA_HeartbeatState* state, void* user) {
        auto* self = static_cast<Reports*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->statuses.push_back(state->status);
        self->handles.push_back(handle);
        for (uint8_t b : state->reserved) EXPECT_EQ(b, 0);
        // Raised after both vectors have grown, so a test that sees a count of 3 can rely on at
        // least three statuses and three handles being stored. It is atomic because the waiting
        // tests poll it without taking the lock.
        ++self->count;
    }
};

class HeartbeatTest : public testsupport::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(device.Start(sim.AddressValue()));
    }
    // Takes the library down first, so its heartbeats have ended before the device they send to
    // stops.
    void TearDown() override {
        LibraryFixture::TearDown();
        device.Stop();
    }
    DeviceAnswerService device;
};

TEST_F(HeartbeatTest, StatusFollowsTheAnswerAndRequestsCarryTheirReplyPort) {
    const std::string why = testsupport::WineLacks(testsupport::kWineUdpSource);
    if (!why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        DeviceAnswerService::Mode mode;
        uint8_t status;
    };
    using M = DeviceAnswerService::Mode;
    // Only a well-formed answer with status byte 0 yields status 0. A foreign status, a wrong
    // magic and no answer at all are each reported as 1.
    for (Case c : {Case{"valid answer", M::Answer, 0}, Case{"status byte 1", M::ForeignStatus, 1},
                   Case{"magic 0xFD 0xBA 0xC1", M::WrongMagic, 1}, Case{"silent camera", M::Silent, 1}}) {
        SCOPED_TRACE(c.name);
        device.SetMode(c.mode);
        Reports reports;
        // The device keeps its requests across the cases of this loop, so only entries from this
        // index on belong to the current heartbeat.
        const size_t requestsBefore = device.Requests().size();
        int32_t handle = ZOVRA_StartHeartbeat(sim.Address().c_str(), 30, &Reports::Callback, &reports);
        ASSERT_GE(handle, 1);
        ASSERT_TRUE(WaitFor([&] { return reports.count.load() >= 3; }, 4000));
        // Stops before the comparisons and before the end of the loop body, where the Reports that
        // the callback points to is destroyed.
        ASSERT_TRUE(ZOVRA_StopHeartbeat(handle));
        {
            std::lock_guard<std::mutex> guard(reports.lock);
            // The silent camera still gets its callback every cycle.
            for (uint8_t status : reports.statuses) EXPECT_EQ(status, c.status);
            for (int32_t h : reports.handles) EXPECT_EQ(h, handle);
        }
        auto requests = device.Requests();
        ASSERT_GT(requests.size(), requestsBefore);
        for (size_t i = requestsBefore; i < requests.size(); ++i) {
            const auto& r = requests[i];
            ASSERT_EQ(r.bytes.size(), 32u);
            const std::vector<uint8_t> prefix = {0xAF, 0xEC, 0x00, 0x10, 0x2A, 0xBA, 0xA8, 0x00, 0, 0, 0, 0};
            EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + 12), prefix);
            // Bytes 12 and 13 hold the port the request was sent from, low byte first: port 50000
            // (0xC350) travels as 0x50 0xC3.
            EXPECT_EQ(zovra::load_le16(r.bytes.data() + 12), r.fromPort);
            EXPECT_EQ(r.bytes[16], 2);
            for (size_t j : {14u, 15u, 17u, 20u, 31u}) EXPECT_EQ(r.bytes[j], 0) << j;
        }
    }
}

TEST_F(HeartbeatTest, AnswersFromAnotherSenderDoNotCountOrRedirect) {
    const std::string why = testsupport::WineLacks(testsupport::kWineUdpSource);
    if (!why.empty()) GTEST_SKIP() << why;
    device.SetMode(DeviceAnswerService::Mode::Silent);
    Reports reports;
    int32_t handle = ZOVRA_StartHeartbeat(sim.Address().c_str(), 40, &Reports::Callback, &reports);
    ASSERT_GE(handle, 1);
    // The first request is what reveals the heartbeat's source port, which the forged answers
    // below must be sent to.
    ASSERT_TRUE(device.WaitForRequests(1, 4000));
    const uint16_t heartbeatPort = device.Requests()[0].fromPort;
    // A valid answer from a neighbour address, sent ahead of every cycle.
    const uint32_t other = sim.AddressValue() ^ 1u;
    // The payload is a valid answer and flipping the lowest address bit changes only the sender,
    // so the source address is the one reason left to reject it.
    const auto answer = DeviceAnswerService().Answer();
    auto sender = zovra::platform::Socket::CreateUdp(zovra::platform::SocketScope::Unmanaged);
    ASSERT_TRUE(sender.Bind(other, 0));
    // Taken before the forged answers start, so the final check needs at least three further
    // requests to reach the camera after them.
    const size_t before = device.Requests().size();
    // Ten sends 20 ms apart cover about 200 ms at half the 40 ms interval, so forged answers keep
    // arriving while the heartbeat cycles.
    for (int i = 0; i < 10; ++i) {
        sender.SendTo(answer.data(), answer.size(), (127u << 24) | 1u, heartbeatPort);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WaitFor([&] { return reports.count.load() >= 5; }, 4000));
    EXPECT_TRUE(ZOVRA_StopHeartbeat(handle));
    std::lock_guard<std::mutex> guard(reports.lock);
    // The real camera is silent, so a single 0 here would mean that a neighbour's answer had been
    // accepted.
    for (uint8_t status : reports.statuses) EXPECT_EQ(status, 1);
    // The requests still go to the camera.
    EXPECT_GT(device.Requests().size(), before + 2);
}

TEST_F(HeartbeatTest, AStrayBurstLeavesTheCameraReportedUpOneCycleAfterItEnds) {
    const std::string why = testsupport::WineLacks(testsupport::kWineUdpSource);
    if (!why.empty()) GTEST_SKIP() << why;
    Reports reports;
    int32_t handle = ZOVRA_StartHeartbeat(sim.Address().c_str(), 100, &Reports::Callback, &reports);
    ASSERT_GE(handle, 1);
    ASSERT_TRUE(device.WaitForRequests(1, 4000));
    const uint16_t heartbeatPort = device.Requests()[0].fromPort;
    // 300 stray datagrams from a neighbour address at once: they queue ahead of the camera's answers.
    auto sender = zovra::platform::Socket::CreateUdp(zovra::platform::SocketScope::Unmanaged);
    ASSERT_TRUE(sender.Bind(sim.AddressValue() ^ 1u, 0));
    const std::vector<uint8_t> stray(32, 0x5A);
    for (int i = 0; i < 300; ++i) sender.SendTo(stray.data(), stray.size(), (127u << 24) | 1u, heartbeatPort);
    const int afterBurst = reports.count.load();
    ASSERT_TRUE(WaitFor([&] { return reports.count.load() >= afterBurst + 4; }, 4000));
    EXPECT_TRUE(ZOVRA_StopHeartbeat(handle));
    std::lock_guard<std::mutex> guard(reports.lock);
    // The cycle running when the burst ended may still miss the answer (and on a busy machine the
    // next one may see it late); after that the camera is reported up. One datagram a cycle would
    // leave it down for some 250 cycles.
    EXPECT_EQ(reports.statuses[afterBurst + 2], 0);
    EXPECT_EQ(reports.statuses[afterBurst + 3], 0);
}

TEST_F(HeartbeatTest, NullCallbackStillSendsAndIntervalZeroCyclesEvery20Ms) {
    int32_t handle = ZOVRA_StartHeartbeat(sim.Address().c_str(), 50, nullptr, nullptr);
    ASSERT_GE(handle, 1);
    // Without a callback there is nothing to count, so progress is observed at the device; the
    // second request shows that the cycle repeats.
    EXPECT_TRUE(device.WaitForRequests(2, 4000));
    EXPECT_TRUE(ZOVRA_StopHeartbeat(handle));

    device.SetMode(DeviceAnswerService::Mode::Silent);
    Reports reports;
    handle = ZOVRA_StartHeartbeat(sim.Address().c_str(), 0, &Reports::Callback, &reports);
    ASSERT_GE(handle, 1);
    // About 50 cycles a second against a silent camera; far more than an interval would allow.
    EXPECT_TRUE(WaitFor([&] { return reports.count.load() >= 10; }, 4000));
    EXPECT_TRUE(ZOVRA_StopHeartbeat(handle));
}

TEST_F(HeartbeatTest, StartAndStopResults) {
    EXPECT_EQ(ZOVRA_StartHeartbeat(nullptr, 10, nullptr, nullptr), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_PARAM));
    // From here to the next ZOVRA_Init the library is uninitialised: starting gives -1 with the
    // not-initialised error, and stopping gives false.
    ZOVRA_Cleanup();
    EXPECT_EQ(ZOVRA_StartHeartbeat(sim.Address().c_str(), 10, nullptr, nullptr), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_NOT_INIT));
    EXPECT_FALSE(ZOVRA_StopHeartbeat(1));
    ASSERT_TRUE(ZOVRA_Init());

    int32_t first = ZOVRA_StartHeartbeat(sim.Address().c_str(), 1000, nullptr, nullptr);
    int32_t second = ZOVRA_StartHeartbeat(sim.Address().c_str(), 1000, nullptr, nullptr);
    ASSERT_GE(first, 1);
    EXPECT_EQ(second, first + 1);
    // Stopping a handle that was never issued returns false but leaves the last error as it was,
    // hence the comparison with the code saved here.
    const uint32_t code = ZOVRA_GetLastError();
    EXPECT_FALSE(ZOVRA_StopHeartbeat(second + 100));
    EXPECT_EQ(ZOVRA_GetLastError(), code);
    EXPECT_TRUE(ZOVRA_StopHeartbeat(first));
    // A handle that was issued stays valid for stopping, so a second stop still returns true,
    // unlike the unknown handle above.
    EXPECT_TRUE(ZOVRA_StopHeartbeat(first));
}

TEST_F(HeartbeatTest, StopAndCleanupAreBoundedAndLeaveNothing) {
    // The fixture has already initialised the library; cleaning up first lets each round own a
    // complete Init and Cleanup pair.
    ZOVRA_Cleanup();
    // The first round lets what the system keeps once used (Windows: the kernel objects of
    // long-lived locks) be made; the later ones must give back all they take.
    testsupport::ExpectRoundsGiveEverythingBack([&] {
        ASSERT_TRUE(ZOVRA_Init());
        // Waiting for a long interval: the stop cuts the wait short.
        int32_t waiting = ZOVRA_StartHeartbeat(sim.Address().c_str(), 600000, nullptr, nullptr);
        ASSERT_GE(waiting, 1);
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ZOVRA_StopHeartbeat(waiting));
        EXPECT_LT(testsupport::SecondsSince(start), 1.5);

        Reports reports;
        // The three heartbeats share one Reports, so the six callbacks awaited below are a total,
        // not six from each.
        for (int i = 0; i < 3; ++i) {
            ASSERT_GE(ZOVRA_StartHeartbeat(sim.Address().c_str(), 0, &Reports::Callback, &reports), 1);
        }
        // Text that is no address still yields a handle; only the null address in the previous
        // test is refused at the start.
        ASSERT_GE(ZOVRA_StartHeartbeat("not an address", 0, nullptr, nullptr), 1);
        ASSERT_TRUE(WaitFor([&] { return reports.count.load() >= 6; }, 4000));
        start = std::chrono::steady_clock::now();
        // Ends four heartbeats that were never stopped one by one, and does so before the Reports
        // they point to leaves the lambda.
        ASSERT_TRUE(ZOVRA_Cleanup());
        EXPECT_LT(testsupport::SecondsSince(start), 1.5);
    });
    // The fixture's TearDown cleans up again.
    ASSERT_TRUE(ZOVRA_Init());
}

}  // namespace
