// Alarm and event features around the library's lifecycle: not initialised, and ZOVRA_Cleanup with
// every listener and push busy, after which none of their descriptors or threads is left.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camsim/AlarmPushService.h"
#include "camsim/EventSender.h"
#include "support/EventsFixture.h"
#include "support/LibraryFixture.h"
#include "support/ProcessResources.h"

using camsim::EventSender;
using testsupport::PrivateNetworkFixture;
using testsupport::SecondsSince;

namespace {

void IgnoreAlarm(const ZOVRA_AlarmSource*, const ZOVRA_AlarmRecord*, void*) {}
void IgnoreRecord(const ZOVRA_AlarmSource*, const ZOVRA_RecordEventInfo*, const uint8_t*, int32_t, void*) {}
void IgnorePlate(const ZOVRA_PlateInfo*, const uint8_t*, int32_t, void*) {}
void IgnorePush(int32_t, int32_t, const uint8_t*, int32_t, void*) {}

TEST(EventsLifecycle, EveryExportFailsWithCode7BeforeInit) {
    struct Case {
        const char* name;
        bool (*call)();
    } cases[] = {
        {"StartAlarmListen", [] { return !ZOVRA_StartAlarmListen(IgnoreAlarm, nullptr); }},
        {"StopAlarmListen", [] { return !ZOVRA_StopAlarmListen(); }},
        {"AlarmOutputControl", [] { return !ZOVRA_AlarmOutputControl("127.0.0.1", 1, 1); }},
        {"StartIceAlarmPush", [] { return ZOVRA_StartIceAlarmPush(1, 0, IgnorePush, nullptr) == -1; }},
        {"StopIceAlarmPush", [] { return !ZOVRA_StopIceAlarmPush(1); }},
        {"StartIceRecListen", [] { return !ZOVRA_StartIceRecListen(IgnoreRecord, nullptr); }},
        {"StopIceRecListen", [] { return !ZOVRA_StopIceRecListen(); }},
        {"StartVLPRListen", [] { return !ZOVRA_StartVLPRListen(IgnorePlate, nullptr); }},
        {"StopVLPRListen", [] { return !ZOVRA_StopVLPRListen(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZOVRA_SetSetting("NoSuchSetting", "x");  // code 2, so 7 below is fresh
        EXPECT_TRUE(c.call());
        EXPECT_EQ(ZOVRA_GetLastError(), 7u);
    }
}

class EventsTeardownTest : public PrivateNetworkFixture {
protected:
    // Every listener and the alarm push busy, then ZOVRA_Cleanup; ends initialised again.
    void BusyCleanup();

    camsim::AlarmPushService push{sim};
    size_t subscriptions = 0;
};

TEST_F(EventsTeardownTest, CleanupWithEverythingBusyIsBoundedAndLeavesNothingBehind) {
    // The first round lets what the system keeps once used (Windows: the kernel objects of
    // long-lived locks) be made; the count is taken after it.
    testsupport::ProcessResources before{};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            ASSERT_TRUE(sim.WaitNoOpenConnections(4000));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first round's threads end
            before = testsupport::ReadProcessResources();
        }
        BusyCleanup();
    }
    const int acceptedBefore = sim.AcceptedConnections();
    ASSERT_TRUE(sim.WaitNoOpenConnections(4000));
    const testsupport::ProcessResources after = testsupport::WaitForResourcesBackTo(before);
    // The simulated camera releases each finished connection's descriptor.
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_GT(acceptedBefore, 0);
    EXPECT_EQ(after.threads, before.threads);
    EventSender camera(sim.AddressValue());
    EXPECT_FALSE(camera.SendAlarm(EventSender::AlarmDatagram(1, 1, 1, 0), 300).acknowledged);
    EXPECT_FALSE(camera.SendMessage(7791, EventSender::RecordEventMessage(1, 0, {})));
}

void EventsTeardownTest::BusyCleanup() {
    ASSERT_TRUE(ZOVRA_StartAlarmListen(IgnoreAlarm, nullptr));
    ASSERT_TRUE(ZOVRA_StartIceRecListen(IgnoreRecord, nullptr));
    ASSERT_TRUE(ZOVRA_StartVLPRListen(IgnorePlate, nullptr));
    const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "secret", 0);
    ASSERT_GE(ZOVRA_StartIceAlarmPush(login, 0, IgnorePush, nullptr), 1);
    ASSERT_TRUE(push.WaitForSubscriptions(++subscriptions, 4000));
    EventSender camera(sim.AddressValue());
    ASSERT_TRUE(camera.SendAlarm(EventSender::AlarmDatagram(1, 1, 1, 0)).ackMatches);
    // Two cameras that connect and stay silent: one being served, one waiting in the backlog.
    std::thread silentRecord([&] { camera.SendMessage(7791, {}, {0, 0, SIZE_MAX, 1500}); });
    std::thread silentPlate([&] { camera.SendMessage(7795, {}, {0, 0, SIZE_MAX, 1500}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ZOVRA_Cleanup());
    EXPECT_LT(SecondsSince(start), 3.0);
    silentRecord.join();
    silentPlate.join();
    ASSERT_TRUE(ZOVRA_Init());  // back to the state the count was taken in (alarm-output socket open)
}

}  // namespace
