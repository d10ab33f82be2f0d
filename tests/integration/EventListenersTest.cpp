// Record-event listener (TCP 7791) and plate listener (TCP 7795) in a private network namespace:
// whole, segmented and hostile messages from the simulated camera, starts and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camsim/EventSender.h"
#include "platform/Socket.h"
#include "support/EventsFixture.h"
#include "support/LibraryFixture.h"

using camsim::EventSender;
using testsupport::Inbox;
using testsupport::PrivateNetworkFixture;
using testsupport::SecondsSince;
using Bytes = std::vector<uint8_t>;

namespace {

// Holds copies of everything the callback received, so the checks can run later without relying on
// the library's pointers after the callback has returned.
struct RecordEvent {
    std::string ip;
    uint16_t port;
    ZOVRA_RecordEventInfo info;
    Bytes payload;
};

struct Plate {
    ZOVRA_PlateInfo info;
    Bytes payload;
};

// `user` is the Inbox given at the start of the listener. Its type is lost on the way through the
// C interface, so the start call has to pass an Inbox<RecordEvent> and nothing else.
void CollectRecordEvent(const ZOVRA_AlarmSource* source, const ZOVRA_RecordEventInfo* info, const uint8_t* payload,
                        int32_t length, void* user) {
    static_cast<Inbox<RecordEvent>*>(user)->Put(
        RecordEvent{source->ip, source->port, *info, Bytes(payload, payload + length)});
}

// The plate callback gets no source argument, so no sender address is kept. A length of 0 gives an
// empty payload.
void CollectPlate(const ZOVRA_PlateInfo* info, const uint8_t* payload, int32_t length, void* user) {
    static_cast<Inbox<Plate>*>(user)->Put(Plate{*info, Bytes(payload, payload + length)});
}

// The values repeat only after 256 bytes: index 36 gives 255 and index 37 gives 262, cut to 6. A
// lost, doubled or swapped segment therefore changes the bytes, unless the shift is a multiple of
// 256.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// What a hostile camera sends before a good one; none of it may be delivered.
struct Hostile {
    const char* name;
    Bytes bytes;
    // As used here, the first value sets the segment size, the third stops after that many bytes,
    // and the fourth holds the connection open for that many milliseconds. Empty braces send the
    // message whole.
    EventSender::Delivery delivery;
};

// Takes the message builder as a parameter, so both listeners face the same cases. The builder's
// arguments are the first word, the declared length and the payload, which lets the declared
// length differ from the real one.
std::vector<Hostile> HostileCases(Bytes (*build)(uint32_t, uint32_t, const Bytes&)) {
    Bytes wrongMagic = build(1, 10, Pattern(10));
    EventSender::BreakMagic(&wrongMagic);
    // The first message is complete and valid, but 40 bytes of another follow it. The tests expect
    // nothing from this connection, so a message with bytes behind it is dropped as a whole.
    Bytes twice = build(1, 10, Pattern(10));
    const Bytes second = build(2, 10, Pattern(10));
    twice.insert(twice.end(), second.begin(), second.begin() + 40);
    // The huge length would be -1 as a signed 32-bit number, and the 800000 bytes sent with it are
    // more than the largest payload of either listener, 512000 and 716800.
    return {
        {"nothing", {}, {}},
        {"wrong magic", wrongMagic, {}},
        {"cut inside the head", build(1, 10, Pattern(10)), {0, 0, 50, 0}},
        {"declared length past the end", build(1, 1000, Pattern(500)), {}},
        {"huge declared length", build(1, 0xFFFFFFFFu, Pattern(800000)), {65536, 0, SIZE_MAX, 0}},
        {"garbage", Pattern(3000), {}},
        {"a second message cut short", twice, {}},
    };
}

class RecordListenTest : public PrivateNetworkFixture {
protected:
    // Its address is the listener's user pointer, so it has to outlive the listener. As a member
    // it is still there when a failed assertion leaves the test body early.
    Inbox<RecordEvent> inbox;
};

TEST_F(RecordListenTest, DeliversWholeAndSegmentedMessagesWithTheHeadInHostOrder) {
    ASSERT_TRUE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox));
    EventSender camera(sim.AddressValue());
    struct Case {
        const char* name;
        size_t length;
        EventSender::Delivery delivery;
    };
    // The lengths cover both ends, 0 and the largest payload of 512000. At 97 bytes a segment the
    // 20000 payload bytes alone need 207 segments, so the listener has to join many partial reads,
    // those of the head included.
    for (const Case& c : {Case{"L = 1000 whole", 1000, {}}, Case{"L = 0", 0, {}},
                          Case{"L = 20000 in 97-byte segments", 20000, {97, 1, SIZE_MAX, 0}},
                          Case{"largest payload", 512000, {}}}) {
        SCOPED_TRACE(c.name);
        inbox.Clear();
        const Bytes payload = Pattern(c.length);
        Bytes message = EventSender::RecordEventMessage(0x11223344, static_cast<uint32_t>(c.length), payload);
        ASSERT_TRUE(camera.SendMessage(7791, message, c.delivery));
        ASSERT_TRUE(inbox.WaitFor(1, 6000));
        // The wait above ends at the first delivery; the extra 50 ms give a wrong second one time
        // to show up in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(inbox.Size(), 1u);
        const RecordEvent got = inbox.Items().front();
        EXPECT_EQ(got.ip, sim.Address());
        EXPECT_NE(got.port, 0);
        EXPECT_EQ(got.info.word0, 0x11223344u);
        EXPECT_EQ(got.info.payloadLength, c.length);
        // The passed-through bytes come as sent: the sender fills head byte i with i.
        EXPECT_EQ(got.info.entries[0].raw4[0], 20);
        // This is head byte 315, which a byte holds as 315 - 256 = 59.
        EXPECT_EQ(got.info.entries[2].raw36[63], static_cast<uint8_t>(315));
        // Head bytes 116 to 119 are 0x74 to 0x77. Read as a big-endian word they give this value
        // on any host.
        EXPECT_EQ(got.info.entries[1].word0, 0x74757677u) << "entry words are converted";
        EXPECT_EQ(got.payload, payload);
    }
}

TEST_F(RecordListenTest, HostileInputIsDroppedAndTheNextCameraIsServed) {
    ASSERT_TRUE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox));
    EventSender camera(sim.AddressValue());
    for (const Hostile& h : HostileCases(EventSender::RecordEventMessage)) {
        SCOPED_TRACE(h.name);
        inbox.Clear();
        // The result is not checked, because the listener may end the connection before all the
        // bytes are sent.
        camera.SendMessage(7791, h.bytes, h.delivery);
        const Bytes good = EventSender::RecordEventMessage(7, 16, Pattern(16));
        ASSERT_TRUE(camera.SendMessage(7791, good));
        ASSERT_TRUE(inbox.WaitFor(1, 6000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(inbox.Size(), 1u);
        // The hostile messages carry 1 or 2 in this word, so 7 identifies the good message as the
        // one delivered.
        EXPECT_EQ(inbox.Items().front().info.word0, 7u);
    }
}

TEST_F(RecordListenTest, ASilentCameraHoldsNeitherTheNextCameraNorTheStop) {
    ASSERT_TRUE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox));
    EventSender camera(sim.AddressValue());
    // Connects, sends nothing and keeps the connection open for 9 seconds.
    std::thread silent([&] { camera.SendMessage(7791, {}, {0, 0, SIZE_MAX, 9000}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    std::thread next([&] { camera.SendMessage(7791, EventSender::RecordEventMessage(9, 4, Pattern(4))); });
    ASSERT_TRUE(inbox.WaitFor(1, 10000)) << "the silent connection is ended after a while";
    // 8 seconds is less than what remains of the silent camera's 9, so the delivery cannot have
    // waited for that camera to leave by itself.
    EXPECT_LT(SecondsSince(start), 8.0);
    next.join();

    // Stop while another silent camera is being served: noticed within about a second.
    std::thread second([&] { camera.SendMessage(7791, {}, {0, 0, SIZE_MAX, 3000}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_StopIceRecListen());
    // The silent camera stays for about 2.7 seconds more, so a stop within 2.5 has not simply
    // waited for it.
    EXPECT_LT(SecondsSince(stopAt), 2.5);
    second.join();
    silent.join();
}

// Regular single bytes keep the connection from ever being idle, so only a limit on its whole
// duration can end it. Meanwhile another camera has to be served without delay.
TEST_F(RecordListenTest, ATricklingPeerHoldsNoOtherCameraAndIsEndedAtItsDeadline) {
    ASSERT_TRUE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox));
    const Bytes trickled = EventSender::RecordEventMessage(1, 1000, Pattern(1000));
    // A byte every 0.9 s, well inside the idle limit, of a message that would take 20 minutes.
    double endedAfter = -1;
    std::thread trickler([&] {
        zovra::platform::Socket peer =
            zovra::platform::ConnectTcp(EventSender::kLoopbackHost, 7791, 2000, zovra::platform::SocketScope::Unmanaged);
        if (!peer.IsOpen()) return;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < trickled.size() && SecondsSince(start) < 16.0; ++i) {
            if (peer.Send(&trickled[i], 1) != 1) break;
            // Serves as the pause between bytes as well as the check: 0 means that 900 ms passed
            // quietly, anything else that the connection was ended.
            if (zovra::platform::WaitReadable(peer, 900) != 0) break;  // the listener ended it
        }
        endedAfter = SecondsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EventSender camera(sim.AddressValue());
    ASSERT_TRUE(camera.SendMessage(7791, EventSender::RecordEventMessage(9, 4, Pattern(4))));
    EXPECT_TRUE(inbox.WaitFor(1, 3000));
    EXPECT_LT(SecondsSince(start), 2.5) << "the good camera waited for the trickling one";
    trickler.join();
    // The end has to come well before the thread's own limit of 16 seconds, which shows that the
    // listener closed the connection and the loop did not just run out.
    EXPECT_GT(endedAfter, 8.5);
    EXPECT_LT(endedAfter, 13.0);
    EXPECT_EQ(inbox.Size(), 1u);
}

// 2000 separate connections, each with one message. The number in the first word tells afterwards
// whether a message was lost or delivered twice.
TEST_F(RecordListenTest, ABurstOfCamerasConnectingAtOnceLosesNothing) {
    ASSERT_TRUE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 250;
    std::atomic<int> sent{0};
    std::vector<std::thread> cameras;
    for (int t = 0; t < kThreads; ++t) {
        cameras.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread has its own block of 250 numbers: thread 3 with i = 10 sends 760.
                // Together they cover 0 to 1999 without a repeat.
                const Bytes message =
                    EventSender::RecordEventMessage(static_cast<uint32_t>(t * kPerThread + i), 64, Pattern(64));
                zovra::platform::Socket camera = zovra::platform::ConnectTcp(EventSender::kLoopbackHost, 7791, 5000,
                                                                             zovra::platform::SocketScope::Unmanaged);
                if (camera.IsOpen() && camera.SendAll(message.data(), message.size())) ++sent;
            }
        });
    }
    for (std::thread& camera : cameras) camera.join();
    EXPECT_EQ(sent.load(), kThreads * kPerThread) << "every camera's connect and send succeeded";
    // The result is left unchecked because the size comparison at the end reports missing
    // messages, after the loop has looked for duplicates.
    inbox.WaitFor(static_cast<size_t>(sent.load()), 30000);
    std::vector<bool> seen(kThreads * kPerThread, false);
    for (const RecordEvent& event : inbox.Items()) {
        // An unknown number would index past the end of `seen`, so this has to stop the test and
        // not just record a failure.
        ASSERT_LT(event.info.word0, seen.size());
        EXPECT_FALSE(seen[event.info.word0]) << "delivered twice: " << event.info.word0;
        seen[event.info.word0] = true;
    }
    EXPECT_EQ(inbox.Size(), static_cast<size_t>(sent.load()));
}

// Follows the stored listener through its states: running, stopped, failed to open, and started
// again. While one is stored, even one that failed to open, another start is refused until a stop
// removes it.
TEST_F(RecordListenTest, SecondStartIsRefusedAndAFailedOpenKeepsTheIdleListener) {
    ASSERT_TRUE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox));
    ZOVRA_AlarmOutputControl(nullptr, 0, 0);  // code 2
    EXPECT_FALSE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox));
    EXPECT_EQ(ZOVRA_GetLastError(), 2u) << "code unchanged";
    EXPECT_TRUE(ZOVRA_StopIceRecListen());
    EXPECT_TRUE(ZOVRA_StopIceRecListen());
    ZOVRA_StartAlarmListen(nullptr, nullptr);
    EXPECT_FALSE(ZOVRA_StartIceRecListen(nullptr, nullptr));
    EXPECT_EQ(ZOVRA_GetLastError(), 2u);

    {
        // Occupies the port so that the library cannot open it. The socket closes at the end of
        // this block, which frees the port for the starts below.
        zovra::platform::Socket taken = zovra::platform::Socket::CreateTcp(zovra::platform::SocketScope::Unmanaged);
        ASSERT_TRUE(taken.Bind(0, 7791));
        ASSERT_TRUE(taken.Listen(1));
        EXPECT_FALSE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox));
        EXPECT_EQ(ZOVRA_GetLastError(), 10u);
    }
    // Replaces the 10 from the failed open by 2, so the next check can tell a refusal that leaves
    // the code alone from a second failed open.
    ZOVRA_AlarmOutputControl(nullptr, 0, 0);
    EXPECT_FALSE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox)) << "the failed listener is still stored";
    EXPECT_EQ(ZOVRA_GetLastError(), 2u);
    EXPECT_TRUE(ZOVRA_StopIceRecListen());
    ASSERT_TRUE(ZOVRA_StartIceRecListen(CollectRecordEvent, &inbox)) << "the port is free again at once";
    EventSender camera(sim.AddressValue());
    ASSERT_TRUE(camera.SendMessage(7791, EventSender::RecordEventMessage(1, 0, {})));
    EXPECT_TRUE(inbox.WaitFor(1, 6000));
}

class PlateListenTest : public PrivateNetworkFixture {
protected:
    Inbox<Plate> inbox;
};

TEST_F(PlateListenTest, DeliversWholeAndSegmentedMessagesWithTheHeadInHostOrder) {
    ASSERT_TRUE(ZOVRA_StartVLPRListen(CollectPlate, &inbox));
    EventSender camera(sim.AddressValue());
    struct Case {
        const char* name;
        size_t length;
        EventSender::Delivery delivery;
    };
    // 61-byte segments split the 20000 payload bytes into 328 pieces. The largest payload is
    // 716800 here, more than the record listener's 512000.
    for (const Case& c : {Case{"L = 0", 0, {}}, Case{"L = 20000 in 61-byte segments", 20000, {61, 1, SIZE_MAX, 0}},
                          Case{"largest payload", 716800, {}}}) {
        SCOPED_TRACE(c.name);
        inbox.Clear();
        const Bytes payload = Pattern(c.length);
        ASSERT_TRUE(camera.SendMessage(
            7795, EventSender::PlateMessage(0xA1B2C3D4, static_cast<uint32_t>(c.length), payload), c.delivery));
        ASSERT_TRUE(inbox.WaitFor(1, 6000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(inbox.Size(), 1u);
        const Plate got = inbox.Items().front();
        EXPECT_EQ(got.info.word0, 0xA1B2C3D4u);
        EXPECT_EQ(got.info.payloadLength, c.length);
        // Head byte i is filled with i here as well, so this word comes from bytes 20 to 23 and
        // the one below from bytes 68 to 71, both big-endian on the wire.
        EXPECT_EQ(got.info.words16[0], 0x14151617u) << "head words are converted";
        EXPECT_EQ(got.info.words44[5], 0x44454647u);
        EXPECT_EQ(got.info.raw28[0], 32) << "passed-through bytes come as sent";
        EXPECT_EQ(got.info.raw68[59], 131);
        EXPECT_EQ(got.payload, payload);
    }
}

TEST_F(PlateListenTest, HostileInputIsDroppedAndTheNextCameraIsServed) {
    ASSERT_TRUE(ZOVRA_StartVLPRListen(CollectPlate, &inbox));
    EventSender camera(sim.AddressValue());
    for (const Hostile& h : HostileCases(EventSender::PlateMessage)) {
        SCOPED_TRACE(h.name);
        inbox.Clear();
        camera.SendMessage(7795, h.bytes, h.delivery);
        // The good message is sent as soon as the hostile one is done, so a listener that stopped
        // or got stuck on bad input would fail here.
        ASSERT_TRUE(camera.SendMessage(7795, EventSender::PlateMessage(5, 3, Pattern(3))));
        ASSERT_TRUE(inbox.WaitFor(1, 6000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(inbox.Size(), 1u);
        // The hostile messages use 1 and 2 as their first word, so a 5 can only come from the good
        // one.
        EXPECT_EQ(inbox.Items().front().info.word0, 5u);
    }
}

// Unlike the record listener, which refuses a second start, this one gives up the old listener for
// the new one, even when the new start then fails.
TEST_F(PlateListenTest, AStartReplacesTheRunningListener) {
    // A local inbox, so the listener that points to it has to be gone before the test ends; the
    // second start takes care of that.
    Inbox<Plate> older;
    ASSERT_TRUE(ZOVRA_StartVLPRListen(CollectPlate, &older));
    ASSERT_TRUE(ZOVRA_StartVLPRListen(CollectPlate, &inbox)) << "the old listener is stopped first";
    EventSender camera(sim.AddressValue());
    ASSERT_TRUE(camera.SendMessage(7795, EventSender::PlateMessage(1, 0, {})));
    ASSERT_TRUE(inbox.WaitFor(1, 6000));
    EXPECT_EQ(older.Size(), 0u);

    // The start is refused for its null callback, but the running listener has been stopped all
    // the same, as the failed send below shows.
    EXPECT_FALSE(ZOVRA_StartVLPRListen(nullptr, nullptr));
    EXPECT_EQ(ZOVRA_GetLastError(), 2u);
    EXPECT_FALSE(camera.SendMessage(7795, EventSender::PlateMessage(1, 0, {}))) << "no listener is left";
    // Stopping succeeds with no listener left, and a new start works afterwards.
    EXPECT_TRUE(ZOVRA_StopVLPRListen());
    ASSERT_TRUE(ZOVRA_StartVLPRListen(CollectPlate, &inbox));
    EXPECT_TRUE(ZOVRA_StopVLPRListen());
    EXPECT_TRUE(ZOVRA_StopVLPRListen());
}

}  // namespace
