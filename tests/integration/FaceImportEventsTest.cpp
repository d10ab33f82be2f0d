// Face import over the kept connection, and the face-event thread: delivery, reconnects,
// stopping and logout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/FaceDbFixture.h"

using namespace testsupport;
using camsim::FaceDbService;
using camsim::FaceReply;
using camsim::FaceScript;

namespace {

// Drives two long-lived uses of the camera connection: importing many records over one login, and
// a background thread that subscribes to face events and passes them to a callback. Info makes
// small records for the imports. Events collects what the callback receives on the library's
// thread, and its mutex guards the list shared with the test thread, which polls Count. Event
// tests wait for the camera to register the subscription before pushing, since a packet pushed
// earlier would have no receiver. Connection, subscription and login counts show whether the
// library reused, replaced or closed a connection.
ZOVRA_FDInfo Info(uint32_t id) {
    ZOVRA_FDInfo info{};
    info.faceId = id;
    std::snprintf(reinterpret_cast<char*>(info.details), sizeof info.details, "Person %u", id);
    return info;
}

// Holds copies of the head and picture, so a test can compare them after the callback has
// returned.
struct Event {
    ZOVRA_FDSnapInfo snap;
    std::vector<uint8_t> picture;
    uint32_t length, reserved;
    void* user;
};

struct Events {
    std::mutex lock;
    std::vector<Event> seen;
    // Takes the lock because the callback may be appending at the same moment. Code that reads
    // seen directly has to hold the same lock.
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size();
    }
    // Static so that it can be passed as a plain function pointer; the user pointer given to
    // ZOVRA_StartFDServer leads back to the collector.
    static void Callback(const ZOVRA_FDSnapInfo* snap, const uint8_t* picture, uint32_t length, uint32_t reserved,
                         void* user) {
        auto* self = static_cast<Events*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->seen.push_back({*snap, std::vector<uint8_t>(picture, picture + length), length, reserved, user});
    }
};

}  // namespace

class FaceImport : public FaceDbFixture {};

TEST_F(FaceImport, ImportsGoOverOneKeptConnection) {
    // Even a null record gets the invalid-handle answer while no import has been started, so the
    // missing connection is noticed before the arguments are looked at.
    EXPECT_EQ(ZOVRA_FD_INVALID_HANDLE, ZOVRA_ImportFDInfoAndJpg(handle, nullptr, nullptr, 0));
    ZOVRA_SetSetting("nonexistent", "x");
    // Remembers a known error code so that the next call can be shown to leave it alone. An
    // unknown handle does set a code, although the return value is the same.
    const uint32_t code = ZOVRA_GetLastError();
    ZOVRA_FDInfo first = Info(1);
    EXPECT_EQ(ZOVRA_FD_INVALID_HANDLE, ZOVRA_ImportFDInfoAndJpg(handle, &first, nullptr, 0)) << "before any start";
    EXPECT_EQ(code, ZOVRA_GetLastError()) << "no code for a missing import connection";

    // Counts from here, because connections accepted earlier do not belong to the import.
    const int acceptedBefore = sim.AcceptedConnections();
    ASSERT_EQ(0, ZOVRA_StartImportFDInfoAndJpg(handle));
    auto big = FaceDbService::MakeJpeg(20000, 1);
    ASSERT_EQ(0, ZOVRA_ImportFDInfoAndJpg(handle, &first, big.data(), 20000));
    for (uint32_t id = 2; id <= 5; ++id) {
        ZOVRA_FDInfo info = Info(id);
        auto jpeg = FaceDbService::MakeJpeg(1000 + id, id);
        ASSERT_EQ(0, ZOVRA_ImportFDInfoAndJpg(handle, &info, jpeg.data(), static_cast<int32_t>(jpeg.size())));
    }
    EXPECT_EQ(acceptedBefore + 1, sim.AcceptedConnections());
    auto requests = sim.ReceivedOfType(64);
    // One opening plus five records. The login is a different packet type and is not in this list.
    ASSERT_EQ(6u, requests.size());
    EXPECT_EQ(FdRequest(2, 1, 0), requests[0].bytes) << "the import opening";
    const auto& message = requests[1].bytes;
    ASSERT_EQ(20260u, message.size());
    // The length field counts what follows the 12-byte header: 20,260 - 12 = 20,248, which is
    // 0x4F18.
    EXPECT_EQ((std::vector<uint8_t>{'I', 'N', 'F', 64, 0, 1, 0, 1, 0x00, 0x00, 0x4F, 0x18}),
              std::vector<uint8_t>(message.begin(), message.begin() + 12))
        << "INF length 20,248";
    // Kind 2 and command 1, then the picture length as a big-endian number: 0x4E20 is 20,000.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x4E, 0x20}),
              std::vector<uint8_t>(message.begin() + 12, message.begin() + 20));
    // The picture starts at byte 260, behind 20 header bytes and the 240-byte record.
    EXPECT_EQ(0, std::memcmp(message.data() + 20 + 240, big.data(), big.size()));
    for (const auto& request : requests) EXPECT_EQ(requests[0].connectionId, request.connectionId);
    EXPECT_EQ(5u, db.Count());

    // A refusal is returned and the connection stays for the next record.
    db.Script(2, 1, FaceScript{FaceReply::Refuse, 3});
    ZOVRA_FDInfo sixth = Info(6);
    EXPECT_EQ(ZOVRA_FD_REFUSED, ZOVRA_ImportFDInfoAndJpg(handle, &sixth, big.data(), 100));
    db.ClearScripts();
    // The same record succeeds once the scripted refusal is gone, and the unchanged connection
    // count proves that no reconnect was needed.
    EXPECT_EQ(0, ZOVRA_ImportFDInfoAndJpg(handle, &sixth, big.data(), 100));
    EXPECT_EQ(acceptedBefore + 1, sim.AcceptedConnections());

    EXPECT_EQ(1, ZOVRA_StopImportFDInfoAndJpg(handle));
    // The login handle is still valid here, so this also shows that the handle itself keeps no
    // connection open.
    EXPECT_TRUE(sim.WaitNoOpenConnections(3000));
    EXPECT_EQ(ZOVRA_FD_INVALID_HANDLE, ZOVRA_ImportFDInfoAndJpg(handle, &sixth, big.data(), 100));
    // Stopping returns 1 whether or not an import connection exists.
    EXPECT_EQ(1, ZOVRA_StopImportFDInfoAndJpg(handle)) << "stopping twice";
}

TEST_F(FaceImport, NextStartReplacesTheConnectionAndLogoutClosesIt) {
    ASSERT_EQ(0, ZOVRA_StartImportFDInfoAndJpg(handle));
    ASSERT_EQ(0, ZOVRA_StartImportFDInfoAndJpg(handle));
    // Polls because the camera may notice the close a little after the second start has returned.
    EXPECT_TRUE(WaitFor([&] { return sim.OpenConnections() == 1; }, 3000)) << "the first one was closed";
    ASSERT_TRUE(ZOVRA_Logout(handle));
    EXPECT_TRUE(sim.WaitNoOpenConnections(3000));
}

TEST_F(FaceImport, AFailedStartKeepsItsConnectionAndImportsOverItFail) {
    ZOVRA_FDInfo info = Info(1);
    // A refused opening: the connection is logged in and stays; the camera still takes records.
    db.Script(2, 1, FaceScript{FaceReply::Refuse, 1});
    EXPECT_EQ(ZOVRA_FD_REFUSED, ZOVRA_StartImportFDInfoAndJpg(handle));
    db.ClearScripts();
    // A null picture with length 0 is accepted and imports the record without a picture.
    EXPECT_EQ(0, ZOVRA_ImportFDInfoAndJpg(handle, &info, nullptr, 0));
    EXPECT_EQ(1u, db.Imports());

    // A failed login (the camera cuts its reply short and closes): the connection made stays the
    // import connection, so an import is not refused for a missing connection but fails on it.
    sim.SetLoginMode(camsim::LoginMode::ShortReply);
    EXPECT_EQ(ZOVRA_FD_LOGIN, ZOVRA_StartImportFDInfoAndJpg(handle));
    const int32_t result = ZOVRA_ImportFDInfoAndJpg(handle, &info, nullptr, 0);
    // Which error appears depends on whether the closed connection is noticed while sending or
    // while waiting for the reply, so both are accepted.
    EXPECT_TRUE(result == ZOVRA_FD_SEND || result == ZOVRA_FD_RECV) << result;
    EXPECT_EQ(1u, db.Imports());
    EXPECT_EQ(1, ZOVRA_StopImportFDInfoAndJpg(handle));
    // Stop dropped the dead connection, so the answer changes from a transfer error back to the
    // missing-connection one.
    EXPECT_EQ(ZOVRA_FD_INVALID_HANDLE, ZOVRA_ImportFDInfoAndJpg(handle, &info, nullptr, 0));
}

// GoogleTest creates a new fixture object for each test, so the collector starts out empty each
// time.
class FaceEvents : public FaceDbFixture {
protected:
    Events events;
};

// Checks packet framing in both directions: two packets joined in one push, then one packet cut in
// two.
TEST_F(FaceEvents, TwoEventsInOneReceiveAreDeliveredInOrder) {
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &events));
    ASSERT_TRUE(db.WaitSubscriptions(1, 4000));
    auto subscription = sim.ReceivedOfType(64);
    ASSERT_EQ(1u, subscription.size());
    EXPECT_EQ(FdRequest(0, 1, 0), subscription[0].bytes) << "20-byte subscription";

    auto firstPicture = FaceDbService::MakeJpeg(3000, 1);
    auto secondPicture = FaceDbService::MakeJpeg(4000, 2);  // both in one segment, one receive
    auto bytes = FaceDbService::EventPacket(11, firstPicture);
    auto second = FaceDbService::EventPacket(12, secondPicture);
    // With both packets in one push, the reader has to find the start of the second from the
    // length declared in the first.
    bytes.insert(bytes.end(), second.begin(), second.end());
    db.PushRaw(bytes);
    ASSERT_TRUE(WaitFor([&] { return events.Count() == 2; }, 4000));
    {
        std::lock_guard<std::mutex> guard(events.lock);
        EXPECT_EQ(11u, events.seen[0].snap.snapId);
        EXPECT_EQ(12u, events.seen[1].snap.snapId);
        EXPECT_EQ(firstPicture, events.seen[0].picture);
        EXPECT_EQ(secondPicture, events.seen[1].picture);
        EXPECT_EQ(4000u, events.seen[1].length);
        EXPECT_EQ(4000u, events.seen[1].snap.pictureLength);
        EXPECT_EQ(0u, events.seen[1].reserved);
        EXPECT_EQ(&events, events.seen[1].user);
    }
    // A packet that arrives in two pieces is delivered once, whole.
    auto split = FaceDbService::EventPacket(13, firstPicture);
    // 30 bytes are the 12-byte header and 18 bytes of the 24-byte snapshot head, so the cut falls
    // in the middle of the head.
    db.PushRaw(std::vector<uint8_t>(split.begin(), split.begin() + 30));
    // Gives the thread time to receive the first piece by itself; without the pause both pieces
    // could arrive together and the test would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(2u, events.Count());
    db.PushRaw(std::vector<uint8_t>(split.begin() + 30, split.end()));
    ASSERT_TRUE(WaitFor([&] { return events.Count() == 3; }, 4000));
    EXPECT_EQ(1, ZOVRA_StopFDServer(handle));
}

// Each case sends one malformed packet and expects the thread to drop the connection, pause, and
// subscribe again without calling the callback.
TEST_F(FaceEvents, BadEventsEndTheConnectionAndTheNextComesAboutASecondLater) {
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &events));
    auto picture = FaceDbService::MakeJpeg(500, 1);
    auto good = FaceDbService::EventPacket(1, picture);
    auto pastPacket = FaceDbService::EventPacket(2, picture);
    // Byte 31 is the lowest byte of the picture length, at payload offset 16. A length of 500 is
    // 0x01F4, so adding 10 gives 0x01FE, or 510, with no carry into the next byte.
    pastPacket[12 + 16 + 3] += 10;  // claims 10 bytes more than the packet carries
    auto badMagic = good;
    badMagic[0] = 'X';
    auto tooLong = good;
    // Byte 8 is the top byte of the big-endian length field.
    tooLong[8] = 0x01;  // 16 MiB declared, more than the 4 MiB receive buffer
    auto shortHead = FaceDbService::EventPacket(3, {});
    // Keeps 20 payload bytes, four fewer than the head needs. The declared length is changed to
    // match, so the packet is complete and just its content is too short.
    shortHead.resize(12 + 20);
    shortHead[11] = 20;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"refusal result byte", FaceDbService::EventPacket(4, picture, 1)},
        {"picture length past the packet", pastPacket},
        {"bad magic", badMagic},
        {"longer than the receive buffer", tooLong},
        {"payload shorter than the snapshot head", shortHead},
    };
    size_t subscriptions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Round n needs the nth subscription in place before it pushes. The reconnect awaited at
        // the end of a round is the one the next round uses, so five cases see six subscriptions.
        ASSERT_TRUE(db.WaitSubscriptions(++subscriptions, 5000));
        std::vector<uint8_t> bytes = c.bytes;
        bytes.insert(bytes.end(), good.begin(), good.end());  // after the bad packet: never delivered
        auto pushed = std::chrono::steady_clock::now();
        db.PushRaw(bytes);
        ASSERT_TRUE(db.WaitSubscriptions(subscriptions + 1, 5000));
        double seconds = SecondsSince(pushed);
        // The lower bound rules out an immediate reconnect, the upper one a much longer pause than
        // the intended second.
        EXPECT_GE(seconds, 0.8);
        EXPECT_LE(seconds, 3.5);
        // Checked after the reconnect, when the old connection is finished, so the valid packet
        // behind the bad one is known to have been discarded with it.
        EXPECT_EQ(0u, events.Count());
    }
    EXPECT_EQ(1, ZOVRA_StopFDServer(handle));
}

TEST_F(FaceEvents, StopReturnsWithinASecondWhileTheThreadWaits) {
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &events));
    ASSERT_TRUE(db.WaitSubscriptions(1, 4000));
    // Lets the thread settle into waiting for data, which is the state the stop has to interrupt.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, ZOVRA_StopFDServer(handle));
    EXPECT_LE(SecondsSince(start), 1.5);
    EXPECT_TRUE(WaitFor([&] { return db.Subscribers() == 0; }, 3000));
    EXPECT_EQ(1, ZOVRA_StopFDServer(handle)) << "stopping a stopped server";

    // Stopping while the thread pauses between refused logins.
    sim.SetLoginMode(camsim::LoginMode::Result1);
    const size_t loginsBefore = sim.ReceivedOfType(1).size();
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &events));
    // Two further logins mean that at least one refusal was followed by a retry, so the stop below
    // meets a thread that is inside its retry cycle.
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedOfType(1).size() >= loginsBefore + 2; }, 6000))
        << "retries after refusals";
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, ZOVRA_StopFDServer(handle));
    EXPECT_LE(SecondsSince(start), 1.5);
}

TEST_F(FaceEvents, RefusedLoginsAreRetriedWithoutSubscribing) {
    // Only type 2 with result 0 opens the connection for the subscription.
    for (camsim::LoginMode mode : {camsim::LoginMode::WrongType, camsim::LoginMode::ResultOther}) {
        SCOPED_TRACE(static_cast<int>(mode));
        sim.SetLoginMode(mode);
        const size_t loginsBefore = sim.ReceivedOfType(1).size();
        ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &events));
        // Waits for a second attempt so that the checks below cover the thread's behaviour after a
        // refusal as well.
        EXPECT_TRUE(WaitFor([&] { return sim.ReceivedOfType(1).size() >= loginsBefore + 2; }, 6000));
        EXPECT_EQ(1, ZOVRA_StopFDServer(handle));
        EXPECT_TRUE(sim.ReceivedOfType(64).empty());
        EXPECT_EQ(0u, db.Subscriptions());
    }
}

TEST_F(FaceEvents, StartingAgainReplacesTheThread) {
    Events other;
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &events));
    ASSERT_TRUE(db.WaitSubscriptions(1, 4000));
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &other));
    ASSERT_TRUE(db.WaitSubscriptions(2, 4000));
    // Subscriptions counts them over time, while Subscribers counts those connected now. The old
    // one has to be gone before the push, or the event could still reach the first collector.
    ASSERT_TRUE(WaitFor([&] { return db.Subscribers() == 1; }, 3000));
    db.PushEvent(5, FaceDbService::MakeJpeg(100, 5));
    ASSERT_TRUE(WaitFor([&] { return other.Count() == 1; }, 4000));
    EXPECT_EQ(0u, events.Count());
}

TEST_F(FaceEvents, LogoutStopsTheThread) {
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &events));
    ASSERT_TRUE(db.WaitSubscriptions(1, 4000));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ZOVRA_Logout(handle));
    EXPECT_LE(SecondsSince(start), 1.5);
    EXPECT_TRUE(WaitFor([&] { return db.Subscribers() == 0; }, 3000));
    // Longer than the pause of about a second before a reconnect, so a thread that survived logout
    // would have subscribed again by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(1u, db.Subscriptions()) << "no reconnect after logout";
    db.PushEvent(5, FaceDbService::MakeJpeg(100, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0u, events.Count());
}

TEST_F(FaceEvents, LogoutStopsTheThreadWhileAnotherThreadRunsAnOperation) {
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &events));
    ASSERT_TRUE(db.WaitSubscriptions(1, 4000));
    // A count the camera never answers keeps the session in use on another thread for 2 s.
    db.Script(1, 5, FaceScript{FaceReply::Silent});
    std::thread other([&] { ZOVRA_GetFDInfoCount(handle); });
    // The first request is the subscription and the second is the count, so logout starts while
    // the other thread is in the middle of its operation.
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedOfType(64).size() >= 2; }, 4000));
    ASSERT_TRUE(ZOVRA_Logout(handle));
    // Once logout has returned, the application may free what its callback uses.
    db.PushEvent(5, FaceDbService::MakeJpeg(100, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, events.Count());
    // Checked without polling: the subscription must already be gone although the other operation
    // may still be waiting for its answer.
    EXPECT_EQ(0u, db.Subscribers());
    other.join();
}

// Neither stop nor logout is called first, so cleanup has to end the event thread by itself.
TEST_F(FaceEvents, CleanupStopsARunningThread) {
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, Events::Callback, &events));
    ASSERT_TRUE(db.WaitSubscriptions(1, 4000));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ZOVRA_Cleanup());
    EXPECT_LE(SecondsSince(start), 2.0);
    EXPECT_TRUE(WaitFor([&] { return db.Subscribers() == 0; }, 3000));
}
