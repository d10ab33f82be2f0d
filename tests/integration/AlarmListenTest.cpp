// Alarm listener on UDP port 6791 and alarm output to port 6792, in a private network namespace:
// the records delivered, the acknowledgement echo, the output datagram and its sequence counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camsim/AlarmOutputCapture.h"
#include "camsim/EventSender.h"
#include "core/ByteOrder.h"
#include "platform/Socket.h"
#include "support/EventsFixture.h"
#include "support/LibraryFixture.h"
#include "support/WineLimits.h"

using testsupport::Inbox;
using testsupport::PrivateNetworkFixture;
using Bytes = std::vector<uint8_t>;

namespace {

// Holds copies of what the callback was given, so the test can read an alarm after the callback
// has returned.
struct Alarm {
    std::string ip;
    uint16_t port;
    ZOVRA_AlarmRecord record;
};

// Runs on the listener's thread, so it only hands the alarm to the inbox on which the test waits.
// user is the pointer given to ZOVRA_StartAlarmListen and must be an Inbox<Alarm>.
void CollectAlarm(const ZOVRA_AlarmSource* source, const ZOVRA_AlarmRecord* record, void* user) {
    static_cast<Inbox<Alarm>*>(user)->Put(Alarm{source->ip, source->port, *record});
}

// A socket bound to the port without address reuse, so the library's reusing bind fails.
zovra::platform::Socket Occupy(uint16_t port) {
    zovra::platform::Socket socket = zovra::platform::Socket::CreateUdp(zovra::platform::SocketScope::Unmanaged);
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(socket.Bind(0, port));
    return socket;
}

class AlarmListenTest : public PrivateNetworkFixture {
protected:
    Inbox<Alarm> inbox;
};

TEST_F(AlarmListenTest, DeliversEachDatagramAndEchoesItToItsSender) {
    ASSERT_TRUE(ZOVRA_StartAlarmListen(CollectAlarm, &inbox));
    camsim::EventSender camera(sim.AddressValue());
    // Under Wine the camera's datagrams leave from 127.0.0.1; its port still tells it apart.
    const bool senderAddressKept = testsupport::WineLacks(testsupport::kWineUdpSource).empty();
    struct Case {
        const char* name;
        Bytes datagram;
        ZOVRA_AlarmRecord expected;
        bool acknowledged = true;
    };
    Bytes padded = camsim::EventSender::AlarmDatagram(4, 9, 1, 0x55);
    padded.resize(2048, 0xEE);
    const Case cases[] = {
        {"kind 1", camsim::EventSender::AlarmDatagram(1, 0x01020304, 1, 0x55), {1, 0x01020304, 1, 0}},
        {"kind 2 keeps extra", camsim::EventSender::AlarmDatagram(2, 7, 0, 0x55), {2, 7, 0, 0x55}},
        {"kind 3 keeps extra", camsim::EventSender::AlarmDatagram(3, 8, 2, 0x66), {3, 8, 2, 0x66}},
        {"kind 5 drops extra", camsim::EventSender::AlarmDatagram(5, 1, 1, 0x77), {5, 1, 1, 0}},
        // Byte 0 = 0 is what every acknowledgement carries: delivered, never answered.
        {"kind 0", camsim::EventSender::AlarmDatagram(0, 2, 1, 0x77), {0, 2, 1, 0}, false},
        {"kind 6 counts as 0", camsim::EventSender::AlarmDatagram(6, 3, 1, 0x77), {0, 3, 1, 0}},
        {"kind 255 counts as 0", camsim::EventSender::AlarmDatagram(255, 3, 1, 0x77), {0, 3, 1, 0}},
        {"22 bytes: number cut", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB},
         {2, 0xAABB0000, 0, 0}},
        {"zero length", Bytes{}, {0, 0, 0, 0}, false},
        {"2048 bytes", padded, {4, 9, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inbox.Clear();
        const camsim::EventSender::AlarmResult result = camera.SendAlarm(c.datagram, c.acknowledged ? 2000 : 500);
        ASSERT_TRUE(result.sent);
        if (c.acknowledged) {
            EXPECT_TRUE(result.ackMatches) << "ack of " << result.ack.size() << " bytes, acknowledged "
                                           << result.acknowledged;
        } else {
            EXPECT_FALSE(result.acknowledged) << "ack of " << result.ack.size() << " bytes";
        }
        ASSERT_TRUE(inbox.WaitFor(1));
        const Alarm got = inbox.Items().front();
        if (senderAddressKept) {
            EXPECT_EQ(got.ip, sim.Address());
        }
        EXPECT_EQ(got.port, result.fromPort);
        EXPECT_EQ(got.record.kind, c.expected.kind);
        EXPECT_EQ(got.record.number, c.expected.number);
        EXPECT_EQ(got.record.state, c.expected.state);
        EXPECT_EQ(got.record.extra, c.expected.extra);
    }

    // Longer than the 2048-byte buffer: dropped, unanswered, and the listener goes on.
    inbox.Clear();
    Bytes tooLong(2049, 1);
    EXPECT_FALSE(camera.SendAlarm(tooLong, 600).acknowledged);
    EXPECT_EQ(inbox.Size(), 0u);
    EXPECT_TRUE(camera.SendAlarm(camsim::EventSender::AlarmDatagram(1, 1, 1, 0)).ackMatches);
}

// The first callback holds the listener until the test has closed the spoofing socket, so the
// acknowledgement to the claimed source can only reach the listener itself.
struct HeldAlarms {
    Inbox<Alarm> alarms;
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
};

void CollectHeldAlarm(const ZOVRA_AlarmSource* source, const ZOVRA_AlarmRecord* record, void* user) {
    auto* held = static_cast<HeldAlarms*>(user);
    held->alarms.Put(Alarm{source->ip, source->port, *record});
    std::unique_lock<std::mutex> guard(held->lock);
    held->released.wait_for(guard, std::chrono::seconds(5), [&] { return held->go; });
}

TEST_F(AlarmListenTest, ADatagramClaimingTheListenersOwnSocketIsNotAcknowledgedToItself) {
    HeldAlarms held;
    ASSERT_TRUE(ZOVRA_StartAlarmListen(CollectHeldAlarm, &held));
    {
        // A sender on 127.0.0.1:6791, the source the listener's own datagrams carry on loopback.
        zovra::platform::Socket spoof = zovra::platform::Socket::CreateUdp(zovra::platform::SocketScope::Unmanaged);
        ASSERT_TRUE(spoof.SetReuseAddress(true));
        ASSERT_TRUE(spoof.Bind(camsim::EventSender::kLoopbackHost, 6791));
        const Bytes alarm = camsim::EventSender::AlarmDatagram(1, 5, 1, 0);
        ASSERT_EQ(spoof.SendTo(alarm.data(), alarm.size(), sim.AddressValue(), 6791), static_cast<int>(alarm.size()));
        ASSERT_TRUE(held.alarms.WaitFor(1));
    }
    {
        std::lock_guard<std::mutex> guard(held.lock);
        held.go = true;
    }
    held.released.notify_all();
    // An acknowledgement sent now would come back to the listener and be answered in turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(held.alarms.Size(), 1u);
    EXPECT_TRUE(ZOVRA_StopAlarmListen());
}

TEST_F(AlarmListenTest, SecondStartIsRefusedAndAFailedOpenKeepsTheIdleListener) {
    ASSERT_TRUE(ZOVRA_StartAlarmListen(CollectAlarm, &inbox));
    ZOVRA_AlarmOutputControl(nullptr, 0, 0);  // code 2, so an unchanged code shows below
    EXPECT_FALSE(ZOVRA_StartAlarmListen(CollectAlarm, &inbox));
    // The refused second start sets no code, so the 2 from the bad output call remains.
    EXPECT_EQ(ZOVRA_GetLastError(), 2u);
    EXPECT_TRUE(ZOVRA_StopAlarmListen());
    EXPECT_TRUE(ZOVRA_StopAlarmListen()) << "stopping without a listener";

    EXPECT_FALSE(ZOVRA_StartAlarmListen(nullptr, nullptr));
    EXPECT_EQ(ZOVRA_GetLastError(), 2u);

    {
        // Holds the port only inside this block. Afterwards the port is free again, so the next
        // refusal can only come from the listener that is still stored.
        zovra::platform::Socket taken = Occupy(6791);
        EXPECT_FALSE(ZOVRA_StartAlarmListen(CollectAlarm, &inbox));
        // A port that cannot be bound has its own code, 10, unlike the refusal of a second start.
        EXPECT_EQ(ZOVRA_GetLastError(), 10u);
    }
    // Replaces the 10 by a 2, to show again that the refusal leaves the code alone.
    ZOVRA_AlarmOutputControl(nullptr, 0, 0);
    EXPECT_FALSE(ZOVRA_StartAlarmListen(CollectAlarm, &inbox)) << "the failed listener is still stored";
    EXPECT_EQ(ZOVRA_GetLastError(), 2u);
    // Discards the listener whose open failed; only then can a new start take the port.
    EXPECT_TRUE(ZOVRA_StopAlarmListen());
    ASSERT_TRUE(ZOVRA_StartAlarmListen(CollectAlarm, &inbox));
    camsim::EventSender camera(sim.AddressValue());
    EXPECT_TRUE(camera.SendAlarm(camsim::EventSender::AlarmDatagram(1, 1, 1, 0)).ackMatches);
}

class AlarmOutputTest : public PrivateNetworkFixture {
protected:
    void SetUp() override {
        PrivateNetworkFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to check for
        // it before it uses the network.
        if (IsSkipped()) return;
        ASSERT_TRUE(capture.Start(sim.AddressValue()));
    }
    void TearDown() override {
        // The capture stops before the base fixture takes down what it runs on.
        capture.Stop();
        PrivateNetworkFixture::TearDown();
    }
    // The sequence number is in bytes 2 and 3, high byte first.
    uint16_t SequenceOf(const camsim::AlarmOutputCapture::Datagram& d) { return zovra::load_be16(d.bytes.data() + 2); }
    camsim::AlarmOutputCapture capture;
};

TEST_F(AlarmOutputTest, CommandLayoutFromPort6792) {
    ASSERT_TRUE(ZOVRA_AlarmOutputControl(sim.Address().c_str(), 0x0A0B0C0D, 1));
    // The camera's address goes last octet first.
    ASSERT_TRUE(capture.WaitFor(1, 2000));
    const auto got = capture.Received().front();
    const uint32_t ip = sim.AddressValue();
    const Bytes expected = {0xFF, 0x03, 0x00, 0x01,
                            static_cast<uint8_t>(ip), static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip >> 16),
                            static_cast<uint8_t>(ip >> 24),
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0, 0, 0};
    EXPECT_EQ(got.bytes, expected);
    EXPECT_EQ(got.fromPort, 6792);

    EXPECT_FALSE(ZOVRA_AlarmOutputControl("camera.local", 1, 1));
    EXPECT_EQ(ZOVRA_GetLastError(), 2u) << "no name lookup";
    EXPECT_FALSE(ZOVRA_AlarmOutputControl(nullptr, 1, 1));
    EXPECT_EQ(ZOVRA_GetLastError(), 2u);
}

TEST_F(AlarmOutputTest, SequenceRunsTo65534ThenStartsAtOneAndAFailedSendDoesNotAdvanceIt) {
    const std::string address = sim.Address();
    ASSERT_TRUE(ZOVRA_AlarmOutputControl(address.c_str(), 1, 1));
    // Nothing routes to 10.0.0.0/8 in the namespace (only loopback is up): the send fails.
    EXPECT_FALSE(ZOVRA_AlarmOutputControl("10.1.2.3", 1, 1));
    EXPECT_EQ(ZOVRA_GetLastError(), 11u);
    ASSERT_TRUE(ZOVRA_AlarmOutputControl(address.c_str(), 1, 1));
    ASSERT_TRUE(capture.WaitFor(2, 2000));
    EXPECT_EQ(SequenceOf(capture.Received()[0]), 1);
    EXPECT_EQ(SequenceOf(capture.Received()[1]), 2) << "the failed send took no number";

    // Two commands have gone out, so this loop sends 65530 more, numbered 3 to 65532. The next one
    // is then 65533.
    for (int sent = 2; sent < 65532; ++sent) ASSERT_TRUE(ZOVRA_AlarmOutputControl(address.c_str(), 1, 1));
    // Let the capture drain the burst (nothing new for 300 ms; slow under Wine) before the three
    // that matter: 65533, 65534, then 1 again.
    size_t before = capture.Received().size();
    // Gives up after 30 rounds, about 9 seconds, so that a capture that never settles cannot hang
    // the test.
    for (int step = 0; step < 30; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t now = capture.Received().size();
        if (now == before) break;
        before = now;
    }
    // 65535 and 0 are not used: 1 follows directly on 65534.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ZOVRA_AlarmOutputControl(address.c_str(), 1, 1));
    ASSERT_TRUE(capture.WaitFor(before + 3, 2000));
    const auto all = capture.Received();
    EXPECT_EQ(SequenceOf(all[before]), 65533);
    EXPECT_EQ(SequenceOf(all[before + 1]), 65534);
    EXPECT_EQ(SequenceOf(all[before + 2]), 1);
}

TEST_F(AlarmOutputTest, ConcurrentCommandsNeverShareASequenceNumber) {
    const std::string address = sim.Address();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        // Four threads send 150 commands each. These 600 are far fewer than the 65534 numbers of a
        // full cycle, so a repeated number cannot come from wrapping round.
        senders.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                ZOVRA_AlarmOutputControl(address.c_str(), 1, 1);
                // Short pauses spread the burst, so that more of it reaches the capture.
                if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (std::thread& t : senders) t.join();
    // The result is ignored on purpose: losing some of the 600 is allowed.
    capture.WaitFor(600, 2000);
    std::set<uint16_t> seen;
    // insert reports false for a number already in the set, which makes a duplicate fail here.
    for (const auto& d : capture.Received()) EXPECT_TRUE(seen.insert(SequenceOf(d)).second) << SequenceOf(d);
    // UDP on loopback drops some of a burst on a loaded machine; uniqueness is the point here.
    EXPECT_GE(seen.size(), 200u) << "enough commands arrive to show concurrent use";
}

TEST(AlarmOutputSocketTest, APortTakenAtInitFailsEverySendButNotInit) {
    const std::string why = testsupport::EnterPrivateNetwork();
    if (!why.empty()) GTEST_SKIP() << why;
    // Taken before ZOVRA_Init, which is why this test enters the private network itself and does
    // without the fixture.
    zovra::platform::Socket taken = Occupy(6792);
    ASSERT_TRUE(ZOVRA_Init());
    // The bind failure at start shows only here, as code 11, the same code as for a send that
    // fails.
    EXPECT_FALSE(ZOVRA_AlarmOutputControl("127.0.0.1", 1, 1));
    EXPECT_EQ(ZOVRA_GetLastError(), 11u);
    EXPECT_TRUE(ZOVRA_Cleanup());
}


// A callback that stops its own listener would free the thread it runs on: refused, and the
// listener keeps serving.
void StopFromCallback(const ZOVRA_AlarmSource*, const ZOVRA_AlarmRecord*, void* user) {
    auto* results = static_cast<Inbox<std::pair<bool, uint32_t>>*>(user);
    bool stopped = ZOVRA_StopAlarmListen();
    // The code is read right after the refused call, before another library call can replace it.
    results->Put({stopped, ZOVRA_GetLastError()});
}

class AlarmListenSelfStopTest : public PrivateNetworkFixture {
protected:
    Inbox<std::pair<bool, uint32_t>> results;
};

TEST_F(AlarmListenSelfStopTest, StoppingFromItsOwnCallbackIsRefused) {
    ASSERT_TRUE(ZOVRA_StartAlarmListen(StopFromCallback, &results));
    camsim::EventSender camera(sim.AddressValue());
    // The second round shows that the listener still receives, answers and calls back after it has
    // refused to stop in the first.
    for (size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(camera.SendAlarm(camsim::EventSender::AlarmDatagram(1, 1, 1, 0)).ackMatches);
        // Results pile up over the rounds, so round 2 waits for two of them and looks at the last.
        ASSERT_TRUE(results.WaitFor(round, 3000));
        const std::pair<bool, uint32_t> result = results.Items().back();
        EXPECT_FALSE(result.first);
        EXPECT_EQ(result.second, 2u);
    }
    // The same call succeeds from the test's thread, so it is the calling thread that made the
    // difference.
    EXPECT_TRUE(ZOVRA_StopAlarmListen());
}

}  // namespace
