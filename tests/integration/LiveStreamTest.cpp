// Live streams against the simulated camera: the request bytes, reassembly and delivery, the
// exception events with their timings, bad input and recovery, and Stop in every state.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/LiveStreamService.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "support/LibraryFixture.h"
#include "support/CpuTime.h"

using camsim::BuildAudioPacket;
using camsim::BuildHeaderOnly;
using camsim::BuildStatusPacket;
using camsim::BuildVideoPacket;
using camsim::Concat;
using camsim::FrameFields;
using camsim::LiveStep;
using camsim::LiveStreamService;
using Clock = std::chrono::steady_clock;

namespace {

// One data callback, copied so the test can compare it after the worker has moved on. Real data
// leaves info zeroed.
struct Delivery {
    int32_t stream = 0;
    int32_t dataType = -1;  // real data: 0, 1, 2; raw data: -1
    ZOVRA_FrameInfo info{};
    std::vector<uint8_t> bytes;
};

// The time is taken inside the callback on the steady clock, so the gaps between two events can be
// measured without the test thread's own delay.
struct Exception {
    int32_t login, stream, event;
    Clock::time_point at;
};

// What the callbacks saw, from the worker threads.
class Recorder {
public:
    // Static so that it fits the C callback type. The user pointer must be the Recorder, which is
    // why the start helpers pass &rec along with it.
    static void Real(int32_t stream, int32_t dataType, const uint8_t* buffer, int32_t length, void* user) {
        Delivery d;
        d.stream = stream;
        d.dataType = dataType;
        d.bytes.assign(buffer, buffer + length);
        static_cast<Recorder*>(user)->Add(std::move(d));
    }
    static void Raw(int32_t stream, const ZOVRA_FrameInfo* info, const uint8_t* data, int32_t length, void* user) {
        Delivery d;
        d.stream = stream;
        d.info = *info;
        // Zero is a valid length: a video packet with no payload still reaches the raw callback.
        EXPECT_GE(length, 0);
        d.bytes.assign(data, data + length);
        static_cast<Recorder*>(user)->Add(std::move(d));
    }
    static void OnException(int32_t login, int32_t stream, int32_t event, void* user) {
        auto* self = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->events_.push_back({login, stream, event, Clock::now()});
        self->changed_.notify_all();
    }

    // Returns a copy made under the lock, so a test can walk through it while a worker is still
    // adding.
    std::vector<Delivery> Data() const {
        std::lock_guard<std::mutex> guard(lock_);
        return data_;
    }
    std::vector<Exception> Events() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    std::vector<int32_t> EventCodes() const {
        std::vector<int32_t> codes;
        // Events() takes the lock and hands back a copy. Locking here as well would deadlock,
        // because std::mutex is not recursive.
        for (const Exception& e : Events()) codes.push_back(e.event);
        return codes;
    }
    bool WaitData(size_t count, int ms) const {
        std::unique_lock<std::mutex> guard(lock_);
        // Returns as soon as at least count deliveries are there, or false when the time runs out.
        // Surplus deliveries pass, so tests that need an exact number check the size afterwards.
        return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return data_.size() >= count; });
    }
    bool WaitEvents(size_t count, int ms) const {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return events_.size() >= count; });
    }
    // Separates the cases of one test. Stop the stream first: a worker still running would add its
    // late deliveries to the next case.
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        data_.clear();
        events_.clear();
    }

private:
    void Add(Delivery d) {
        std::lock_guard<std::mutex> guard(lock_);
        data_.push_back(std::move(d));
        // Data and event waits share one condition variable, so all waiters are woken and each
        // checks its own predicate.
        changed_.notify_all();
    }
    // Mutable because the const readers have to lock and wait too.
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Delivery> data_;
    std::vector<Exception> events_;
};

// Repeatable payload that differs from byte to byte: seed 1 gives 1, 32, 63 and so on, wrapping
// modulo 256. The pattern repeats after 256 bytes, so lost, doubled or swapped pieces of other
// sizes show up in a comparison.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 31);
    return out;
}

FrameFields Fields(uint8_t mark, uint8_t kind, uint8_t byte, uint16_t w1, uint16_t w2) {
    FrameFields f;
    f.mark = mark;
    f.streamKind = kind;
    f.frameByte = byte;
    f.word1 = w1;
    f.word2 = w2;
    return f;
}

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

class LiveStreamTest : public testsupport::LibraryFixture {
protected:
    void SetUp() override {
        live = std::make_unique<LiveStreamService>(sim);  // handlers are registered before the camera starts
        // Without a script the camera then sends no media, so a test sees just the packets it
        // queued itself.
        live->SetMode(LiveStreamService::Mode::Silent);
        LibraryFixture::SetUp();
        // Has to follow the base SetUp, because registering a callback fails while the library is
        // not initialised.
        ASSERT_TRUE(ZOVRA_SetNetExceptionCallBack(&Recorder::OnException, &rec));
        login = Login();
        ASSERT_GE(login, 1);
    }
    void TearDown() override {
        // The registration would survive the library's clean-up, while rec dies with this fixture,
        // so the callback is withdrawn first.
        ZOVRA_SetNetExceptionCallBack(nullptr, nullptr);
        LibraryFixture::TearDown();
    }
    int32_t StartReal(uint32_t streamType = 1, uint32_t variant = 0, uint32_t word = 0) {
        // The structure's order is word, variant, stream type, the reverse of this helper's
        // parameters.
        ZOVRA_ClientInfo info{word, variant, streamType};
        return ZOVRA_StartRealData(login, &info, &Recorder::Real, &rec);
    }
    int32_t StartRaw(uint32_t streamType = 1) {
        ZOVRA_ClientInfo info{0, 0, streamType};
        return ZOVRA_StartRawData(login, &info, &Recorder::Raw, &rec);
    }

    std::unique_ptr<LiveStreamService> live;
    Recorder rec;
    int32_t login = -1;
};

TEST_F(LiveStreamTest, StreamRequestBytesFollowTypeAndVariant) {
    // The kind byte follows from type and variant: type 1 gives 1, or 2 with a non-zero variant;
    // types 2 and 3 give 4 or 5; type 4 gives 3 either way; type 5 gives 6 or 7. The types outside
    // that range, 0 and 6, give 4.
    struct Case {
        uint32_t streamType, variant, word;
        uint8_t kind;
    } cases[] = {
        {1, 0, 0x0000, 1}, {1, 9, 0x1234, 2}, {2, 0, 0xFFFF, 4}, {2, 1, 7, 5},   {3, 0, 0, 4}, {3, 1, 0, 5},
        {4, 0, 0, 3},      {4, 1, 0, 3},      {5, 0, 0, 6},      {5, 1, 0, 7}, {0, 1, 0, 4}, {6, 0, 0x12345678, 4},
    };
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.streamType) + " variant " + std::to_string(c.variant));
        const int32_t handle = StartReal(c.streamType, c.variant, c.word);
        ASSERT_GE(handle, 1);
        // The camera keeps the requests of earlier cases, so the count to wait for grows by one
        // with each case, and the newest request is the last in the list.
        ASSERT_TRUE(sim.WaitForPackets(zovra::kInfStreamRequest, ++requests, 3000));
        EXPECT_TRUE(ZOVRA_StopRealData(handle));
        const auto request = sim.ReceivedOfType(zovra::kInfStreamRequest).back();
        // Bytes 8 to 11 hold the big-endian length of what follows the 12-byte packet header: 12 +
        // 24 = 36 bytes in all. Elements not listed are zero.
        uint8_t expected[36] = {'I', 'N', 'F', 3, 0, 1, 0, 1, 0, 0, 0, 24, 4, 3, c.kind, 1};
        // Only the low 16 bits of the word are sent, in big-endian order: 0x12345678 goes out as
        // 56 78.
        zovra::store_be16(expected + 32, static_cast<uint16_t>(c.word));
        ASSERT_EQ(36u, request.bytes.size());
        EXPECT_EQ(0, std::memcmp(expected, request.bytes.data(), 36));
        // The stream's own login on the same connection: the session's credentials, flag 0.
        const auto logins = sim.ReceivedOfType(zovra::kInfLoginRequest);
        // The list also holds the session's own login from SetUp; the latest one belongs to the
        // stream.
        const auto& streamLogin = logins.back();
        EXPECT_EQ(request.connectionId, streamLogin.connectionId);
        const auto expectedLogin = zovra::BuildLoginRequest("admin", "secret", 0);
        // Must stop the test on a mismatch, since the comparison after it reads
        // expectedLogin.size() bytes from both buffers.
        ASSERT_EQ(expectedLogin.size(), streamLogin.bytes.size());
        EXPECT_EQ(0, std::memcmp(expectedLogin.data(), streamLogin.bytes.data(), expectedLogin.size()));
    }
}

TEST_F(LiveStreamTest, SplitAndBatchedPacketsAreDeliveredWholeOnceInOrder) {
    // 36 bytes of headers and 5000 of payload make 5036 bytes. Sent in pieces of 333 that is 15
    // full pieces and one of 41, so the worker has to put the packet together from many receives.
    const auto a = BuildVideoPacket(Fields(209, 4, 11, 0x0102, 0x0304), Bytes(5000, 1));
    const auto b = BuildVideoPacket(Fields(210, 1, 12, 5, 6), Bytes(100, 2));
    const auto c = BuildAudioPacket(Fields(0, 0, 13, 0xA0B0, 0xC0D0), Bytes(320, 3));
    auto skipped = BuildVideoPacket(Fields(209, 1, 0, 0, 0), Bytes(50, 4));
    // A zero in the 32-bit word at offset 24 makes the library skip the packet. It sits between
    // two good ones to show that the packet behind it is still found.
    zovra::store_be32(skipped.data() + 24, 0);
    // No payload at all, and a mark and kind unlike the others: still a valid packet that must be
    // delivered.
    const auto d = BuildVideoPacket(Fields(7, 6, 14, 7, 8), Bytes(0, 5));
    // The largest packet that fits the 4 MiB receive buffer.
    const auto big = BuildVideoPacket(Fields(209, 2, 15, 9, 10), Bytes(0x400000 - 36, 6));
    auto script = [&] {
        return camsim::LiveScript{LiveStep::SendInPieces(a, 333, 2), LiveStep::Send(Concat({b, c, skipped, d})),
                                  LiveStep::Send(big)};
    };
    // Each connection that requests a stream uses up one script: the first is for the real-data
    // stream, the second for the raw-data stream further down.
    live->QueueScript(script());
    live->QueueScript(script());

    const int32_t real = StartReal(3);
    ASSERT_EQ(1, real);
    ASSERT_TRUE(rec.WaitData(6, 8000));
    EXPECT_TRUE(ZOVRA_StopRealData(real));
    auto data = rec.Data();
    ASSERT_EQ(6u, data.size()) << "the header, four media packets and the big one; the zero-word packet is skipped";
    // The numbers are little-endian here: 1920 is 0x0780, stored as 80 07, and 1080 is 0x0438,
    // stored as 38 04. The elements not listed are zero.
    const uint8_t header[16] = {0, 0, 0, 0, 0x80, 0x07, 0x38, 0x04, 2};  // 1920, 1080, kind 2 for frame kind 4
    EXPECT_EQ(0, data[0].dataType);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 16), data[0].bytes);
    const std::vector<std::pair<int32_t, const std::vector<uint8_t>*>> expected = {
        {1, &a}, {1, &b}, {2, &c}, {1, &d}, {1, &big}};
    // Real data hands over whole packets, headers included. Index 0 is the stream header, so
    // packet i is delivery i + 1.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(real, data[i + 1].stream);
        EXPECT_EQ(expected[i].first, data[i + 1].dataType);
        EXPECT_TRUE(*expected[i].second == data[i + 1].bytes);
    }
    EXPECT_TRUE(rec.Events().empty());

    rec.Clear();
    // Taken before the start and again after the last delivery, so every frame's tick must lie
    // between the two.
    const uint32_t before = zovra::platform::TickCount();
    const int32_t raw = StartRaw();
    ASSERT_EQ(1, raw) << "raw-data streams count in a table of their own";
    ASSERT_TRUE(rec.WaitData(5, 8000));
    const uint32_t after = zovra::platform::TickCount();
    EXPECT_TRUE(ZOVRA_StopRawData(raw));
    data = rec.Data();
    ASSERT_EQ(5u, data.size());
    // The first 16 bytes of the frame info. Byte 0 is 1 for video and 2 for audio. For video, byte
    // 1 comes from the kind (4 gives 1; 1 and 2 give 2; 6 gives 4) and byte 2 from the mark (209
    // gives 1, 210 gives 2, 7 gives 0). The frame byte and the two words follow, at offset 3 for
    // video but at 11 for audio, low byte first.
    struct Info {
        uint8_t bytes[16];
        const std::vector<uint8_t>* packet;
    } infos[] = {
        {{1, 1, 1, 11, 0x02, 0x01, 0x04, 0x03}, &a},
        {{1, 2, 2, 12, 5, 0, 6, 0}, &b},
        {{2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13, 0xB0, 0xA0, 0xD0, 0xC0}, &c},
        {{1, 4, 0, 14, 7, 0, 8, 0}, &d},
        {{1, 2, 1, 15, 9, 0, 10, 0}, &big},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(raw, data[i].stream);
        EXPECT_EQ(0, std::memcmp(infos[i].bytes, &data[i].info, 16));
        EXPECT_GE(data[i].info.tickMs - before, 0u);
        // Unsigned differences keep this right when the 32-bit tick wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20. A tick earlier than the start would turn into a huge number and fail.
        EXPECT_LE(data[i].info.tickMs - before, after - before);
        // Raw data carries the payload alone, so the first 36 bytes of the packet are left out,
        // for audio as well as video.
        EXPECT_TRUE(std::vector<uint8_t>(infos[i].packet->begin() + 36, infos[i].packet->end()) == data[i].bytes);
    }
}

TEST_F(LiveStreamTest, CloseReportsClosedThenDisconnectedAndResumesWithHeaderOnlyOnce) {
    // A small packet, then a pause before the close; or a packet so large that the close arrives
    // while it is still being received.
    for (const size_t size : {size_t{64}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        rec.Clear();
        const auto a = BuildVideoPacket(Fields(209, 1, 0, 0, 0), Bytes(size, 1));
        const auto b = BuildAudioPacket(Fields(0, 0, 0, 0, 0), Bytes(64, 2));
        // The camera's counter runs on across both sizes, so the check below works with the
        // difference.
        const int requestsBefore = live->StreamRequests();
        if (size > 64) {
            live->QueueScript({LiveStep::Send(a), LiveStep::Close()});
        } else {
            live->QueueScript({LiveStep::Send(a), LiveStep::Pause(200), LiveStep::Close()});
        }
        // Waits for the reconnect: the second connection gets this audio packet, which tells its
        // delivery apart from the first one's.
        live->QueueScript({LiveStep::Send(b)});
        const int32_t real = StartReal();
        ASSERT_TRUE(rec.WaitEvents(3, 8000));
        ASSERT_TRUE(rec.WaitData(3, 3000));
        auto events = rec.Events();
        ASSERT_EQ(ZOVRA_EXCEPTION_CLOSED, events[0].event);
        ASSERT_EQ(ZOVRA_EXCEPTION_DISCONNECTED, events[1].event);
        ASSERT_EQ(ZOVRA_EXCEPTION_RESUMED, events[2].event);
        for (const Exception& e : events) {
            EXPECT_EQ(login, e.login);
            EXPECT_EQ(real, e.stream);
        }
        // The close is reported at once, but the stream counts as disconnected only after the
        // silence time of about 2 s. The bounds leave room for a slow machine.
        const double silence = Seconds(events[0].at, events[1].at);
        EXPECT_GE(silence, 1.5);
        EXPECT_LE(silence, 4.0);
        const double pause = Seconds(events[1].at, events[2].at);
        EXPECT_GE(pause, 0.8) << "a reconnect waits 1 s";
        EXPECT_LE(pause, 3.0);
        const auto data = rec.Data();
        ASSERT_EQ(3u, data.size());
        EXPECT_EQ(0, data[0].dataType);
        EXPECT_EQ(1, data[0].bytes[8]) << "kind of the first packet";
        EXPECT_EQ(1, data[1].dataType);
        EXPECT_EQ(2, data[2].dataType) << "no second stream header after the reconnect";
        EXPECT_TRUE(a == data[1].bytes);
        // One request for each connection: the reconnect asks for the stream again, and exactly
        // once.
        EXPECT_EQ(requestsBefore + 2, live->StreamRequests());
        EXPECT_TRUE(ZOVRA_StopRealData(real));
    }
}

TEST_F(LiveStreamTest, AResetOrASilentStreamReportsItsEventsAndTheNextConnectionResumes) {
    // A reset reads as a close: 3, then 2 once the silence time passed. A connection that stays
    // open and silent after a packet reports 2 after the silence time. Both reconnect.
    struct Case {
        const char* name;
        camsim::LiveScript script;
        std::vector<int32_t> events;
    };
    const auto a = BuildVideoPacket(Fields(209, 1, 0, 0, 0), Bytes(64, 1));
    const auto b = BuildAudioPacket(Fields(0, 0, 0, 0, 0), Bytes(64, 2));
    const Case cases[] = {
        {"reset", {LiveStep::Send(a), LiveStep::Pause(200), LiveStep::Reset()},
         {ZOVRA_EXCEPTION_CLOSED, ZOVRA_EXCEPTION_DISCONNECTED, ZOVRA_EXCEPTION_RESUMED}},
        {"silent", {LiveStep::Send(a)}, {ZOVRA_EXCEPTION_DISCONNECTED, ZOVRA_EXCEPTION_RESUMED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.Clear();
        live->QueueScript(c.script);
        live->QueueScript({LiveStep::Send(b)});
        const auto start = Clock::now();
        const int32_t real = StartReal();
        ASSERT_TRUE(rec.WaitEvents(c.events.size(), 9000));
        ASSERT_TRUE(rec.WaitData(3, 3000));
        const auto events = rec.Events();
        std::vector<int32_t> codes;
        for (const Exception& e : events) codes.push_back(e.event);
        EXPECT_EQ(c.events, codes);
        // The 2 comes after the silence time, counted from the last thing the camera sent.
        const size_t disconnected = c.events.size() - 2;
        const double silence = Seconds(disconnected == 0 ? start : events[0].at, events[disconnected].at);
        EXPECT_GE(silence, 1.5);
        EXPECT_LE(silence, 4.0);
        const auto data = rec.Data();
        // The stream header, the packet of the first connection and the one of the second; as
        // after a close, the reconnect brings no second header.
        ASSERT_EQ(3u, data.size());
        EXPECT_TRUE(a == data[1].bytes);
        EXPECT_TRUE(b == data[2].bytes);
        EXPECT_TRUE(ZOVRA_StopRealData(real));
    }
}

TEST_F(LiveStreamTest, StatusPacketsReconnectWithTheirEventsAndStreamHandleRule) {
    const auto a = BuildVideoPacket(Fields(209, 1, 0, 0, 0), Bytes(10, 1));
    const auto b = BuildVideoPacket(Fields(210, 1, 0, 0, 0), Bytes(10, 2));
    const auto c = BuildVideoPacket(Fields(210, 1, 0, 0, 0), Bytes(10, 3));
    // The last case runs with no exception callback: the stream must reconnect and deliver just
    // the same, with nothing reported.
    struct Case {
        bool raw;
        bool callback;
    } cases[] = {{false, true}, {true, true}, {false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.raw ? "raw" : "real") + (k.callback ? "" : ", no exception callback"));
        rec.Clear();
        ZOVRA_SetNetExceptionCallBack(k.callback ? &Recorder::OnException : nullptr, &rec);
        // Three connections: the first ends at status 1, with b behind it in the same send; the
        // second delivers b and ends at status 3; the third delivers c. So b arrives once, and c
        // must come last.
        live->QueueScript({LiveStep::Send(Concat({a, BuildStatusPacket(1), b}))});
        live->QueueScript({LiveStep::Send(b), LiveStep::Send(BuildStatusPacket(3))});
        live->QueueScript({LiveStep::Send(c)});
        const int32_t handle = k.raw ? StartRaw() : StartReal();
        // Three media packets arrive either way; real data adds its stream header in front.
        const size_t media = k.raw ? 3 : 4;
        ASSERT_TRUE(rec.WaitData(media, 8000));
        if (k.callback) {
            ASSERT_TRUE(rec.WaitEvents(4, 2000));
        }
        EXPECT_TRUE(k.raw ? ZOVRA_StopRawData(handle) : ZOVRA_StopRealData(handle));
        const auto data = rec.Data();
        ASSERT_EQ(media, data.size()) << "the packet after a status packet in the same receive is dropped";
        EXPECT_TRUE(std::vector<uint8_t>(c.begin() + (k.raw ? 36 : 0), c.end()) == data.back().bytes);
        if (!k.callback) {
            EXPECT_TRUE(rec.Events().empty());
            continue;
        }
        // Status 1 has an event of its own, while status 3 is reported as a plain disconnect. Each
        // is followed by a resume once the next connection delivers.
        const std::vector<int32_t> expected = {ZOVRA_EXCEPTION_STATUS_1, ZOVRA_EXCEPTION_RESUMED,
                                               ZOVRA_EXCEPTION_DISCONNECTED, ZOVRA_EXCEPTION_RESUMED};
        EXPECT_EQ(expected, rec.EventCodes());
        // Events of a raw-data stream carry -1 in place of the handle; a real-data stream reports
        // its own handle.
        for (const Exception& e : rec.Events()) EXPECT_EQ(k.raw ? -1 : handle, e.stream);
    }
}

TEST_F(LiveStreamTest, RefusedLoginReportsLoginFailedOnEveryConnection) {
    for (camsim::LoginMode mode : {camsim::LoginMode::Result1, camsim::LoginMode::Result2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        rec.Clear();
        // Changed only after SetUp has logged in, so the session exists and just the stream's own
        // login is refused.
        sim.SetLoginMode(mode);
        const int32_t handle = StartReal();
        // The refusal stays unanswered on the connection until the 2 s silence ends it.
        ASSERT_TRUE(rec.WaitEvents(3, 8000));
        EXPECT_TRUE(ZOVRA_StopRealData(handle));
        const auto codes = rec.EventCodes();
        EXPECT_EQ(ZOVRA_EXCEPTION_LOGIN_FAILED, codes[0]);
        EXPECT_EQ(ZOVRA_EXCEPTION_DISCONNECTED, codes[1]);
        EXPECT_EQ(ZOVRA_EXCEPTION_LOGIN_FAILED, codes[2]);
        EXPECT_TRUE(rec.Data().empty());
    }
    // The stream request is sent only after an accepted login, so the camera must not have seen a
    // single one.
    EXPECT_EQ(0, live->StreamRequests());
}

TEST_F(LiveStreamTest, BadInputIsBadFramingAndTheStreamRecovers) {
    const auto good = BuildVideoPacket(Fields(209, 1, 0, 0, 0), Bytes(20, 1));
    const auto after = BuildVideoPacket(Fields(210, 1, 0, 0, 0), Bytes(20, 2));
    // The length is honest, 12 + 10 = 22 bytes, but a video packet needs 24 bytes after the packet
    // header before its payload starts.
    auto shortVideo = BuildHeaderOnly(camsim::kVideoPacketType, 10);
    shortVideo.resize(22, 0);
    auto shortLogin = BuildHeaderOnly(zovra::kInfLoginReply, 2);
    shortLogin.resize(14, 0);
    // The length 0x400000 - 11 plus the 12-byte header comes to 0x400001, one byte more than the
    // receive buffer holds. These two length cases send a header alone, with none of the bytes it
    // announces.
    struct Case {
        const char* name;
        std::vector<uint8_t> bad;
    } cases[] = {
        {"garbage", camsim::Garbage(3000, 7)},
        {"length past the buffer", BuildHeaderOnly(camsim::kVideoPacketType, 0x400000 - 11)},
        {"largest length", BuildHeaderOnly(zovra::kInfAudioFrame, 0xFFFFFFFFu)},
        {"video shorter than its frame header", shortVideo},
        {"login reply without a result", shortLogin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.Clear();
        // The good packet goes first, so the bad input hits a stream that is already running.
        // Recovery then means a new connection, which gets the second script.
        live->QueueScript({LiveStep::Send(good), LiveStep::Send(c.bad)});
        live->QueueScript({LiveStep::Send(after)});
        const int32_t handle = StartRaw();
        ASSERT_TRUE(rec.WaitData(2, 8000));
        ASSERT_TRUE(rec.WaitEvents(2, 2000));
        EXPECT_TRUE(ZOVRA_StopRawData(handle));
        const auto data = rec.Data();
        ASSERT_EQ(2u, data.size());
        EXPECT_EQ(20u, data[0].bytes.size());
        EXPECT_TRUE(std::vector<uint8_t>(after.begin() + 36, after.end()) == data[1].bytes);
        // The camera did not close the connection, so no closed event comes first: bad framing
        // goes straight to disconnected.
        EXPECT_EQ((std::vector<int32_t>{ZOVRA_EXCEPTION_DISCONNECTED, ZOVRA_EXCEPTION_RESUMED}), rec.EventCodes());
    }
}

TEST_F(LiveStreamTest, AudioShorterThanItsFrameHeaderGoesToRealDataOnly) {
    // A complete packet of 12 + 4 = 16 bytes, too short for the 24 bytes that precede audio
    // payload. Unlike a short video packet it does not count as bad framing.
    const auto tiny = BuildHeaderOnly(zovra::kInfAudioFrame, 4);
    auto packet = tiny;
    packet.resize(16, 0x11);
    const auto next = BuildVideoPacket(Fields(209, 1, 0, 0, 0), Bytes(8, 1));
    live->QueueScript({LiveStep::Send(Concat({packet, next}))});
    live->QueueScript({LiveStep::Send(Concat({packet, next}))});
    const int32_t real = StartReal(5);
    ASSERT_TRUE(rec.WaitData(3, 5000));
    ZOVRA_StopRealData(real);
    auto data = rec.Data();
    ASSERT_EQ(3u, data.size());
    EXPECT_EQ(5, data[0].bytes[8]) << "an audio first packet takes the requested stream type";
    EXPECT_EQ(2, data[1].dataType);
    EXPECT_EQ(packet, data[1].bytes);
    rec.Clear();
    const int32_t raw = StartRaw();
    ASSERT_TRUE(rec.WaitData(1, 5000));
    ZOVRA_StopRawData(raw);
    data = rec.Data();
    ASSERT_EQ(1u, data.size()) << "no frame data, no raw callback";
    // These 8 bytes are the payload of the video packet, so the stream read on past the short
    // audio packet.
    EXPECT_EQ(8u, data[0].bytes.size());
    EXPECT_TRUE(rec.Events().empty());
}

TEST_F(LiveStreamTest, StopReturnsPromptlyInEveryState) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Time for the worker to get into the named state. Garbage, for example, ends the
        // connection at once, so 400 ms later the worker is still inside its 1 s reconnect pause.
        int settleMs;
    } cases[] = {
        {"streaming", [&] { live->SetMode(LiveStreamService::Mode::Paced); }, 500},
        // The worker receives again without waiting while large receives keep coming.
        {"streaming as fast as loopback goes", [&] { live->SetMode(LiveStreamService::Mode::FastVideo); }, 500},
        {"silent after the request", [&] { live->SetMode(LiveStreamService::Mode::Silent); }, 500},
        {"login unanswered", [&] { sim.SetLoginMode(camsim::LoginMode::NoReply); }, 500},
        {"waiting after a close", [&] { live->QueueScript({LiveStep::Close()}); }, 700},
        {"in the reconnect pause", [&] { live->QueueScript({LiveStep::Send(camsim::Garbage(10))}); }, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the unanswered login of an earlier case; without it the cases after that one
        // would not get past their login.
        sim.SetLoginMode(camsim::LoginMode::Accept);
        c.arrange();
        for (bool raw : {false, true}) {
            const int32_t handle = raw ? StartRaw() : StartReal();
            ASSERT_GE(handle, 1);
            zovra::platform::SleepMs(c.settleMs);
            const auto start = Clock::now();
            EXPECT_TRUE(raw ? ZOVRA_StopRawData(handle) : ZOVRA_StopRealData(handle));
            // One second is less than the 2 s silence time, so a Stop that waited for the silence
            // to pass would fail here.
            EXPECT_LT(testsupport::SecondsSince(start), 1.0);
        }
    }
    // A camera that is gone: every connect is refused.
    sim.Stop();
    rec.Clear();
    const int32_t handle = StartReal();
    ASSERT_TRUE(rec.WaitEvents(2, 5000));
    // Code 2 is the disconnected event. No closed or resumed event appears between the two,
    // because no connection came about.
    EXPECT_EQ((std::vector<int32_t>{2, 2}), rec.EventCodes());
    const double rhythm = Seconds(rec.Events()[0].at, rec.Events()[1].at);
    EXPECT_GE(rhythm, 0.8);
    EXPECT_LE(rhythm, 4.0);
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_StopRealData(handle));
    EXPECT_LT(testsupport::SecondsSince(start), 1.0);
}

TEST_F(LiveStreamTest, WithoutSocketsTheWorkerRetriesOnItsRhythmAndResumes) {
    live->SetMode(LiveStreamService::Mode::Paced);
    const int32_t handle = StartRaw();
    ASSERT_TRUE(rec.WaitData(1, 5000));
    // Ending the network scope resets the stream's socket and makes every new one fail.
    zovra::platform::NetworkCleanup();
    // Measures the whole process, so the limit below covers the simulated camera's work as well as
    // the worker's.
    const double cpuStart = testsupport::ProcessCpuSeconds();
    zovra::platform::SleepMs(4500);
    const double cpu = testsupport::ProcessCpuSeconds() - cpuStart;
    const auto codes = rec.EventCodes();
    // Comes after the codes are copied, so no resume can slip into them, and before the first
    // assertion, since a failed ASSERT leaves the test and would leave the network down.
    zovra::platform::NetworkStartup();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_LE(codes.size(), 4u) << "one failure every 2 s plus the 1 s pause, no faster";
    // The stream was running when its socket was reset, so the first event is a close; the
    // attempts after it get no connection and report a disconnect each.
    EXPECT_EQ(ZOVRA_EXCEPTION_CLOSED, codes[0]);
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(ZOVRA_EXCEPTION_DISCONNECTED, codes[i]);
    EXPECT_LT(cpu, 1.0) << "the paced camera and an idle worker, not a spinning one";
    const size_t before = rec.Data().size();
    // back() needs at least one event, which the earlier check on codes has made sure of.
    ASSERT_TRUE(testsupport::WaitFor([&] { return rec.EventCodes().back() == ZOVRA_EXCEPTION_RESUMED; }, 8000));
    // Counted from after the network came back, so frames from before the break cannot satisfy it.
    ASSERT_TRUE(rec.WaitData(before + 5, 5000));
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_StopRawData(handle));
    EXPECT_LT(testsupport::SecondsSince(start), 1.0);
}

TEST_F(LiveStreamTest, StartAndStopArgumentsAndHandles) {
    ZOVRA_ClientInfo info{0, 0, 1};
    struct Case {
        const char* name;
        int32_t login;
        const ZOVRA_ClientInfo* info;
        bool callback;
        uint32_t code;
    } cases[] = {
        {"null client info", 1, nullptr, true, ZOVRA_ERR_INVALID_PARAM},
        {"null callback", 1, &info, false, ZOVRA_ERR_INVALID_PARAM},
        {"unknown login", 99, &info, true, ZOVRA_ERR_INVALID_HANDLE},
        {"negative login", -1, &info, true, ZOVRA_ERR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZOVRA_SetSetting("NoSuchSetting", "");  // a marker code
        EXPECT_EQ(-1, ZOVRA_StartRealData(c.login, c.info, c.callback ? &Recorder::Real : nullptr, &rec));
        EXPECT_EQ(c.code, ZOVRA_GetLastError());
        // Planted again because the real-data start above may have replaced it; the raw-data start
        // has to set its code by itself.
        ZOVRA_SetSetting("NoSuchSetting", "");
        EXPECT_EQ(-1, ZOVRA_StartRawData(c.login, c.info, c.callback ? &Recorder::Raw : nullptr, &rec));
        EXPECT_EQ(c.code, ZOVRA_GetLastError());
    }
    ASSERT_TRUE(ZOVRA_Logout(login));
    EXPECT_EQ(-1, ZOVRA_StartRealData(login, &info, &Recorder::Real, &rec));
    EXPECT_EQ(ZOVRA_ERR_INVALID_HANDLE, ZOVRA_GetLastError()) << "a logged-out session";

    const int32_t session = Login();
    const int32_t handle = ZOVRA_StartRealData(session, &info, &Recorder::Real, &rec);
    EXPECT_EQ(1, handle) << "failed starts use up no handle";
    ASSERT_TRUE(ZOVRA_Logout(session));
    // The login is already gone when this is checked, so the stream must connect with what it took
    // over from the session at its start.
    ASSERT_TRUE(sim.WaitForPackets(zovra::kInfStreamRequest, 1, 3000)) << "a running stream outlives its session";
    ZOVRA_SetSetting("NoSuchSetting", "");
    EXPECT_FALSE(ZOVRA_StopRealData(handle + 1));
    // The same number is valid for real data, but each kind of stream has its own table and no
    // raw-data stream was started yet.
    EXPECT_FALSE(ZOVRA_StopRawData(handle));
    EXPECT_EQ(ZOVRA_ERR_INVALID_PARAM, ZOVRA_GetLastError()) << "an unknown handle leaves the code";
    EXPECT_TRUE(ZOVRA_StopRealData(handle));
    // A stopped stream keeps its entry, so stopping it a second time still succeeds.
    EXPECT_TRUE(ZOVRA_StopRealData(handle));

    // Cleanup stops what is still running.
    login = Login();
    ASSERT_GE(StartRaw(), 1);
    // The camera has already counted the request of the real-data stream above, so the second one
    // shows that the raw-data stream is running when Cleanup is called.
    ASSERT_TRUE(sim.WaitForPackets(zovra::kInfStreamRequest, 2, 3000));
    ASSERT_TRUE(ZOVRA_Cleanup());
    EXPECT_EQ(-1, ZOVRA_StartRealData(1, &info, &Recorder::Real, &rec));
    EXPECT_EQ(ZOVRA_ERR_NOT_INIT, ZOVRA_GetLastError());
    EXPECT_FALSE(ZOVRA_StopRealData(1));
    ASSERT_TRUE(ZOVRA_Init());  // for TearDown
}
