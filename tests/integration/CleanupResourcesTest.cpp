// ZOVRA_Cleanup with a session's channels all busy gives back every socket, handle and thread the
// library took, on every system (/proc on Linux, the Win32 handle count and thread list on Windows).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "camsim/AlarmPushService.h"
#include "camsim/LiveStreamService.h"
#include "camsim/SerialPortService.h"
#include "support/LibraryFixture.h"
#include "support/ProcessResources.h"
#include "zovra.h"

namespace {

using testsupport::SecondsSince;
using testsupport::WaitFor;

std::atomic<int> g_frames{0};

void OnRaw(int32_t, const ZOVRA_FrameInfo*, const uint8_t*, int32_t, void*) { ++g_frames; }
void OnSerial(uint32_t, const uint8_t*, uint32_t, void*) {}
void OnPush(int32_t, int32_t, const uint8_t*, int32_t, void*) {}
void OnHeartbeat(int32_t, const ZOVRA_HeartbeatState*, void*) {}

class CleanupResourcesTest : public testsupport::LibraryFixture {
protected:
    void SetUp() override {
        live = std::make_unique<camsim::LiveStreamService>(sim);
        live->SetMode(camsim::LiveStreamService::Mode::Paced);
        LibraryFixture::SetUp();
    }
    // Starts one of each channel on a session and waits until they run.
    void StartEverything() {
        const int32_t login = Login();
        ASSERT_GE(login, 1);
        ZOVRA_ClientInfo info{0, 0, 1};
        ASSERT_GE(ZOVRA_StartRawData(login, &info, &OnRaw, nullptr), 1);
        ASSERT_TRUE(ZOVRA_OpenTransparantSerialControl(login, 1, &OnSerial, nullptr));
        ASSERT_GE(ZOVRA_StartIceAlarmPush(login, 0, &OnPush, nullptr), 1);
        ASSERT_GE(ZOVRA_StartHeartbeat(sim.Address().c_str(), 50, &OnHeartbeat, nullptr), 1);
        ASSERT_TRUE(ZOVRA_PTZControl(login, 1, 21, 4, 4, 0));
        const int frames = g_frames.load();
        ASSERT_TRUE(WaitFor([&] { return g_frames.load() > frames + 2; }, 4000)) << "the live stream never ran";
        ASSERT_TRUE(push.WaitForSubscriptions(subscriptions + 1, 4000));
        ++subscriptions;
    }

    std::unique_ptr<camsim::LiveStreamService> live;
    camsim::SerialPortService serial{sim};
    camsim::AlarmPushService push{sim};
    size_t subscriptions = 0;
};

TEST_F(CleanupResourcesTest, CleanupWithEveryChannelBusyLeavesNoSocketHandleOrThread) {
    // Two rounds first, so what the system keeps once loaded (its socket layer, its thread pool,
    // Windows' kernel objects of long-lived locks, some made only when a lock is first contended)
    // is in the count. The counts are taken with the simulated camera stopped, since it may keep
    // its side of finished connections until then.
    for (int round = 0; round < 2; ++round) {
        if (round > 0) {
            ASSERT_TRUE(sim.Start());
            ASSERT_TRUE(ZOVRA_Init());
        }
        StartEverything();
        ASSERT_TRUE(ZOVRA_Cleanup());
        sim.Stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const testsupport::ProcessResources before = testsupport::ReadProcessResources();

    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(ZOVRA_Init());
    StartEverything();
    const testsupport::ProcessResources busy = testsupport::ReadProcessResources();
    EXPECT_GT(busy.threads, before.threads);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ZOVRA_Cleanup());
    EXPECT_LT(SecondsSince(start), 4.0);
    sim.Stop();
    const testsupport::ProcessResources after = testsupport::WaitForResourcesBackTo(before);
    EXPECT_LE(after.descriptors, before.descriptors) << "sockets or handles left open";
    EXPECT_LE(after.threads, before.threads) << "threads left running";
    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(ZOVRA_Init());  // the fixture's TearDown cleans up again
}

}  // namespace
