// Alarm push against the simulated camera: the subscription request, the alarm state machine in
// both modes, the exception codes of every connection problem, hostile streams and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "camsim/AlarmPushService.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "support/EventsFixture.h"
#include "support/LibraryFixture.h"

using camsim::AlarmPushService;
using testsupport::Inbox;
using testsupport::LibraryFixture;
using testsupport::SecondsSince;
using Bytes = std::vector<uint8_t>;

namespace {

// One data callback, with its bytes copied so that they can be compared after the callback has
// returned.
struct Call {
    int32_t handle;
    int32_t state;
    Bytes data;
};

struct Report {
    int32_t login;
    int32_t stream;
    int32_t code;
    // Taken when the callback runs, not when the test reads it, so the gaps between reports can be
    // measured. The steady clock is not moved by changes of the system time.
    std::chrono::steady_clock::time_point at;
};

// Called on a library thread; user is the Inbox<Call> passed when the push was started.
void CollectCall(int32_t handle, int32_t state, const uint8_t* data, int32_t length, void* user) {
    static_cast<Inbox<Call>*>(user)->Put(Call{handle, state, Bytes(data, data + length)});
}

void CollectReport(int32_t login, int32_t stream, int32_t code, void* user) {
    static_cast<Inbox<Report>*>(user)->Put(Report{login, stream, code, std::chrono::steady_clock::now()});
}

class AlarmPushTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(ZOVRA_SetNetExceptionCallBack(CollectReport, &reports));
    }
    void TearDown() override {
        // The registration outlives the clean-up; the inbox does not.
        ZOVRA_SetNetExceptionCallBack(nullptr, nullptr);
        LibraryFixture::TearDown();
    }
    // Logs in anew on each call, so two pushes in one test belong to separate sessions. Both
    // results are at least 1 when they succeed.
    int32_t StartPush(uint32_t mode) {
        const int32_t login = Login();
        EXPECT_GE(login, 1);
        const int32_t handle = ZOVRA_StartIceAlarmPush(login, mode, CollectCall, &calls);
        EXPECT_GE(handle, 1);
        return handle;
    }
    // The codes in order of arrival. Comparing the whole list also catches a report that should
    // not have come.
    std::vector<int32_t> Codes() {
        std::vector<int32_t> codes;
        for (const Report& r : reports.Items()) codes.push_back(r.code);
        return codes;
    }
    AlarmPushService push{sim};
    // Members and not locals: several tests leave their push running, and the callbacks need the
    // inboxes until TearDown has cleaned up the library.
    Inbox<Call> calls;
    Inbox<Report> reports;
};

TEST_F(AlarmPushTest, LogsInAndSubscribesWithTheModeLeastSignificantByteFirst) {
    // With 0x01020304 each byte differs, so a wrong byte order would show; 0 and 1 are the two
    // modes the other tests use.
    for (uint32_t mode : {0u, 1u, 0x01020304u}) {
        SCOPED_TRACE(mode);
        const size_t before = push.Subscriptions().size();
        const int32_t handle = StartPush(mode);
        ASSERT_TRUE(push.WaitForSubscriptions(before + 1, 4000));
        const Bytes got = push.Subscriptions().back().bytes;
        // A 12-byte header and 8 bytes of body. The body length, 8, stands high byte first in
        // bytes 8 to 11, while the mode after it goes the other way: 0x01020304 is sent as 04 03
        // 02 01. The last four bytes stay zero.
        Bytes expected = {'I', 'N', 'F', 0x35, 0, 1, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
        zovra::store_le32(expected.data() + 12, mode);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(ZOVRA_StopIceAlarmPush(handle));
    }
    const auto logins = sim.ReceivedOfType(zovra::kInfLoginRequest);
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.back().bytes.size(), 80u);
    // Six bytes, so the NUL after the five letters is compared too and a longer name would not
    // pass.
    EXPECT_EQ(std::memcmp(logins.back().payload(), "admin", 6), 0);
}

TEST_F(AlarmPushTest, TablesEndPacketsAndPairsDriveTheAlarmState) {
    const int32_t handle = StartPush(0);
    ASSERT_TRUE(push.WaitForSubscriptions(1, 4000));
    push.Queue(AlarmPushService::EndPacket());  // no alarm yet: nothing
    // Each table with entries gives a callback with state 1, even while the alarm is already on. A
    // table with none, or an end packet, gives state 0, but only if an alarm was on.
    push.Queue(AlarmPushService::TablePacket(2));
    push.Queue(AlarmPushService::TablePacket(2));
    push.Queue(AlarmPushService::TablePacket(0));
    push.Queue(AlarmPushService::TablePacket(0));  // already ended: nothing
    push.Queue(AlarmPushService::TablePacket(3));
    push.Queue(AlarmPushService::EndPacket());
    // Seven packets make five callbacks, as the first end packet and the second empty table give
    // none.
    ASSERT_TRUE(calls.WaitFor(5));
    // WaitFor returns as soon as five are there; the pause gives a sixth, unwanted one time to
    // arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto got = calls.Items();
    ASSERT_EQ(got.size(), 5u);
    const int32_t states[] = {1, 1, 0, 1, 0};
    // A table is a 4-byte count and 32 entries of 8 bytes, 260 in all, whatever the count says.
    // The end packet has only 4 bytes.
    const size_t lengths[] = {260, 260, 260, 260, 4};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].handle, handle);
        EXPECT_EQ(got[i].state, states[i]);
        EXPECT_EQ(got[i].data.size(), lengths[i]);
    }
    // Count 3: count and entries 0 to 2 in host order, entries 3 on as received.
    ZOVRA_AlarmPushRecord record;
    std::memcpy(&record, got[3].data.data(), sizeof record);
    EXPECT_EQ(record.count, 3u);
    // The packet's values run upwards from 1, four to an entry, so the last one of entry 2 is 12.
    // Both ends of the converted part are checked.
    EXPECT_EQ(record.entries[0][0], 1);
    EXPECT_EQ(record.entries[2][3], 12);
    const Bytes raw = AlarmPushService::TablePacket(3);
    // The offset skips the 12-byte header, the 4-byte count and three entries of 8 bytes. The
    // other 29 entries must equal the packet byte for byte.
    EXPECT_EQ(std::memcmp(&record.entries[3], raw.data() + 12 + 4 + 3 * 8, 29 * 8), 0);
    // The zero-count table and the end packet come as received.
    const Bytes zero = AlarmPushService::TablePacket(0);
    EXPECT_EQ(got[2].data, Bytes(zero.begin() + 12, zero.end()));
    EXPECT_EQ(got[4].data, Bytes(4, 0));
    EXPECT_TRUE(Codes().empty());
}

TEST_F(AlarmPushTest, LengthsThatDoNotFitTheModeReportCode4) {
    struct Case {
        uint32_t mode;
        Bytes misfit;
        Bytes fit;
        int32_t fitState;
    };
    // The modes mirror each other: the pair that mode 1 takes is a misfit in mode 0, and the table
    // the other way round. A pair is delivered with state 0.
    for (const Case& c : {Case{0, AlarmPushService::PairPacket(1, 2), AlarmPushService::TablePacket(1), 1},
                          Case{1, AlarmPushService::TablePacket(1), AlarmPushService::PairPacket(0x0A0B0C0D, 7), 0}}) {
        SCOPED_TRACE(c.mode);
        calls.Clear();
        reports.Clear();
        const size_t before = push.Subscriptions().size();
        const int32_t handle = StartPush(c.mode);
        ASSERT_TRUE(push.WaitForSubscriptions(before + 1, 4000));
        push.Queue(c.misfit);
        // Five bytes fit neither mode, so this one is dropped in both rounds.
        push.Queue(AlarmPushService::InfPacket(0x36, Bytes(5, 1)));
        push.Queue(c.fit);
        ASSERT_TRUE(calls.WaitFor(1));
        // Each dropped packet gives a 4 and then a 0. Neither 2 nor 3 appears, so the connection
        // was kept and the packet that fits arrives over it.
        EXPECT_EQ(Codes(), (std::vector<int32_t>{4, 0, 4, 0})) << "dropped with code 4, data flowing again";
        const Call call = calls.Items().front();
        EXPECT_EQ(call.state, c.fitState);
        if (c.mode == 1) {
            ASSERT_EQ(call.data.size(), 8u);
            uint32_t values[2];
            std::memcpy(values, call.data.data(), sizeof values);
            EXPECT_EQ(values[0], 0x0A0B0C0Du) << "host order";
            EXPECT_EQ(values[1], 7u);
        }
        // Ends this round's push, so it cannot add calls or reports to the next round's inboxes.
        EXPECT_TRUE(ZOVRA_StopIceAlarmPush(handle));
    }
}

TEST_F(AlarmPushTest, PacketsSplitOrJoinedAreParsedAndOtherTypesAreSkipped) {
    StartPush(0);
    ASSERT_TRUE(push.WaitForSubscriptions(1, 4000));
    // Three packets go out as one block, so the reader has to find each start from the length of
    // the one before. The middle one has another type and must be stepped over without a callback
    // or a code.
    Bytes joined = AlarmPushService::TablePacket(1);
    const Bytes other = AlarmPushService::InfPacket(0x40, Bytes(30, 9));
    const Bytes end = AlarmPushService::EndPacket();
    joined.insert(joined.end(), other.begin(), other.end());
    joined.insert(joined.end(), end.begin(), end.end());
    push.Queue(joined);
    ASSERT_TRUE(calls.WaitFor(2));
    const Bytes table = AlarmPushService::TablePacket(2);
    // Seven bytes end inside the 12-byte header, before the length field, so the reader cannot
    // even tell the packet's size yet.
    push.Queue(Bytes(table.begin(), table.begin() + 7));
    // Gives the first piece time to arrive alone; without the pause both could be read at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    push.Queue(Bytes(table.begin() + 7, table.end()));
    ASSERT_TRUE(calls.WaitFor(3));
    const auto got = calls.Items();
    EXPECT_EQ(got[0].state, 1);
    EXPECT_EQ(got[1].state, 0);
    EXPECT_EQ(got[2].state, 1);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(AlarmPushTest, RefusedLoginReportsCode4AndNeverSubscribes) {
    sim.SetLoginMode(camsim::LoginMode::Result1);
    const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "secret", 0);
    ASSERT_EQ(login, -1) << "the session login is refused too";
    // A push needs a valid session, so one login is let through. Refusing again afterwards hits
    // only the login that the push makes for itself.
    sim.SetLoginMode(camsim::LoginMode::Accept);
    const int32_t session = Login();
    sim.SetLoginMode(camsim::LoginMode::Result1);
    const int32_t handle = ZOVRA_StartIceAlarmPush(session, 0, CollectCall, &calls);
    ASSERT_TRUE(reports.WaitFor(1));
    const Report first = reports.Items().front();
    EXPECT_EQ(first.code, 4);
    // The report names no session; the stream handle is what tells which push it is about.
    EXPECT_EQ(first.login, -1);
    EXPECT_EQ(first.stream, handle);
    EXPECT_FALSE(push.WaitForSubscriptions(1, 300));
}

TEST_F(AlarmPushTest, SilentCameraIsReportedEveryThreeSeconds) {
    const int32_t session = Login();
    // Set after the session's own login, so only the push meets the silence.
    sim.SetLoginMode(camsim::LoginMode::NoReply);
    const auto start = std::chrono::steady_clock::now();
    ZOVRA_StartIceAlarmPush(session, 0, CollectCall, &calls);
    ASSERT_TRUE(reports.WaitFor(2, 9000));
    const auto got = reports.Items();
    EXPECT_EQ(got[0].code, 2);
    EXPECT_EQ(got[1].code, 2);
    const double first = std::chrono::duration<double>(got[0].at - start).count();
    const double gap = std::chrono::duration<double>(got[1].at - got[0].at).count();
    // The bounds are wide on purpose, to allow for a slow machine. The first report has a lower
    // minimum than the gap between two reports.
    EXPECT_GT(first, 1.5);
    EXPECT_LT(first, 4.0);
    EXPECT_GT(gap, 2.5);
    EXPECT_LT(gap, 5.0);
    EXPECT_EQ(calls.Size(), 0u);
    // One connection for the session and one for each of the two failed attempts.
    EXPECT_GE(sim.AcceptedConnections(), 3) << "it reconnects each time";
}

TEST_F(AlarmPushTest, CloseBadFramingAndOversizedPacketsReconnectAndResume) {
    StartPush(0);
    ASSERT_TRUE(push.WaitForSubscriptions(1, 4000));
    Bytes oversized(12, 0);
    // The header announces 5000 bytes and they do follow, so it is the size that is refused and
    // not a packet cut short.
    zovra::WriteInfHeader(oversized.data(), 0x36, 5000);
    oversized.resize(12 + 5000, 0xAB);
    // A complete header with an empty body, wrong only in its first letter.
    const Bytes garbage = {'X', 'N', 'F', 0x36, 0, 1, 0, 1, 0, 0, 0, 0};
    size_t subscribed = 1;
    for (int step = 0; step < 3; ++step) {
        const char* name = step == 0 ? "camera closes" : step == 1 ? "no INF magic" : "packet past 4096 bytes";
        SCOPED_TRACE(name);
        reports.Clear();
        if (step == 0) push.QueueClose();
        if (step == 1) push.Queue(garbage);
        if (step == 2) push.Queue(oversized);
        // The count goes up by one per step, since every problem must lead to exactly one more
        // subscription before the next is tried.
        ASSERT_TRUE(push.WaitForSubscriptions(++subscribed, 8000)) << "re-established";
        ASSERT_TRUE(reports.WaitFor(step == 0 ? 3 : 2, 4000));
        // A close by the camera is reported as 3 before the 2 that the other two problems start
        // with. The 0 comes last, once the connection is back.
        const std::vector<int32_t> expected = step == 0 ? std::vector<int32_t>{3, 2, 0} : std::vector<int32_t>{2, 0};
        EXPECT_EQ(Codes(), expected);
    }
    // After three reconnects the push still delivers, under the handle from the first start.
    push.Queue(AlarmPushService::TablePacket(1));
    EXPECT_TRUE(calls.WaitFor(1));
}

TEST_F(AlarmPushTest, APacketTrickledByteByByteIsAStreamFaultAndTheConnectionIsMadeAgain) {
    StartPush(0);
    ASSERT_TRUE(push.WaitForSubscriptions(1, 4000));
    push.SetKeepAliveMs(0);
    reports.Clear();
    // One byte every 1.5 s: never 2 s of silence, never a whole packet.
    const Bytes table = AlarmPushService::TablePacket(1);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < 6 && reports.Size() == 0; ++i) {
        push.Queue({table[i]});
        reports.WaitFor(1, 1500);
    }
    ASSERT_TRUE(reports.WaitFor(1, 100)) << "no report while the packet trickled";
    const double reportedAfter = std::chrono::duration<double>(reports.Items()[0].at - start).count();
    EXPECT_GT(reportedAfter, 1.5);
    EXPECT_LT(reportedAfter, 4.5);
    EXPECT_EQ(Codes(), std::vector<int32_t>{2});
    push.SetKeepAliveMs(500);
    ASSERT_TRUE(push.WaitForSubscriptions(2, 6000)) << "re-established";
    push.Queue(AlarmPushService::TablePacket(1));
    EXPECT_TRUE(calls.WaitFor(1));
    EXPECT_EQ(Codes(), (std::vector<int32_t>{2, 0}));
}

TEST_F(AlarmPushTest, StartAndStopResults) {
    // The login is valid here, so the missing callback alone causes the failure.
    EXPECT_EQ(ZOVRA_StartIceAlarmPush(Login(), 0, nullptr, nullptr), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), 2u);
    EXPECT_EQ(ZOVRA_StartIceAlarmPush(999, 0, CollectCall, &calls), -1);
    // An unknown login has its own code, 9, apart from the 2 for a bad argument.
    EXPECT_EQ(ZOVRA_GetLastError(), 9u);
    const int32_t handle = StartPush(0);
    EXPECT_EQ(handle, 1) << "failed starts take no handle";
    EXPECT_EQ(StartPush(1), 2);
    ZOVRA_AlarmOutputControl(nullptr, 0, 0);  // code 2
    EXPECT_FALSE(ZOVRA_StopIceAlarmPush(77));
    EXPECT_EQ(ZOVRA_GetLastError(), 2u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_StopIceAlarmPush(handle));
    // The camera is silent at this point, so stopping must not wait for data to come in.
    EXPECT_LT(SecondsSince(start), 2.0);
    // Stopping twice succeeds, while handle 77, never given out, fails above.
    EXPECT_TRUE(ZOVRA_StopIceAlarmPush(handle)) << "a stopped handle stays known";
}

}  // namespace
