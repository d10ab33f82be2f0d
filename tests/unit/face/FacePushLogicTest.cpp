// Pure logic of the face-and-temperature push: face-frame decoding, packet reading on a byte
// buffer, thermal transforms and stream state, box widening, layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "camsim/FaceStreamService.h"
#include "camsim/ThermalStreamService.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "face/CGetMaskStream.h"
#include "face/CGetTempStream.h"
#include "face/CThreadFaceAndTemperaturePush.h"
#include "face/FacePositionFrame.h"
#include "face/StreamPacketReader.h"
#include "face/ThermalMatrix.h"

namespace zovra {
namespace {

TEST(FacePositionFrameTest, ConvertsCountAndOnlyTheBoxesInUse) {
    // Three boxes are written but the count says 2, so the last one shows what happens past the
    // count. Boxes start at offset 264 and take 8 bytes each (four 16-bit values), which puts box
    // 2 at 264 + 16 = 280; room for 32 boxes ends at 264 + 256 = 520, the full payload size. The
    // value 0x1234 has two different bytes, so a swap would show.
    std::vector<uint8_t> payload = camsim::BuildFaceFramePayload(
        {camsim::FaceBox{0x0102030405060708ull, 100, -5, 300, 250}, camsim::FaceBox{9, 1, 2, 3, 4},
         camsim::FaceBox{10, 0x1234, 0, 0, 0}},
        2);
    FacePositionFrame frame{};
    ASSERT_EQ(ParseFacePositionFrame(payload.data(), payload.size(), &frame), FaceFrameParse::Ok);
    EXPECT_EQ(frame.Count, 2u);
    EXPECT_EQ(frame.Box[0][0], 100);
    EXPECT_EQ(frame.Box[0][1], -5);
    EXPECT_EQ(frame.Box[1][3], 4);
    EXPECT_EQ(frame.FaceId[0], 0x0102030405060708ull) << "ids are copied without byte swapping";
    // Box 2 lies past Count: left as received (big-endian bytes).
    EXPECT_EQ(std::memcmp(&frame.Box[2][0], payload.data() + 264 + 16, 2), 0);

    payload = camsim::BuildFaceFramePayload({}, 33);
    EXPECT_EQ(ParseFacePositionFrame(payload.data(), payload.size(), &frame), FaceFrameParse::TooManyFaces);
    // Read as a signed number this count would be -1 and slip under an upper limit, so the check
    // has to be unsigned.
    payload = camsim::BuildFaceFramePayload({}, 0xFFFFFFFF);
    EXPECT_EQ(ParseFacePositionFrame(payload.data(), payload.size(), &frame), FaceFrameParse::TooManyFaces);
    // The length must be exactly 520: one byte less and one byte more are both refused, as is an
    // empty payload.
    for (size_t size : {size_t{0}, size_t{519}, size_t{521}}) {
        std::vector<uint8_t> wrong(size, 0);
        EXPECT_EQ(ParseFacePositionFrame(wrong.data(), wrong.size(), &frame), FaceFrameParse::WrongLength) << size;
    }
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(StreamPacketReaderTest, FacePacketsFromPiecesAndTheirFailures) {
    const std::vector<uint8_t> frame = camsim::BuildFaceFramePacket({camsim::FaceBox{1, 1, 2, 3, 4}});
    std::vector<uint8_t> buffer(4096);
    InfHeader header{};
    {
        SCOPED_TRACE("one byte at a time");
        // Pieces of one byte force the reader to loop over short receives in the header as well as
        // in the payload.
        MemoryByteSource source(frame.data(), frame.size(), 1);
        EXPECT_EQ(ReadFacePacket(source, 54, buffer.data(), buffer.size(), &header), kInfReadOk);
        EXPECT_EQ(header.length, 520u);
        EXPECT_EQ(std::memcmp(buffer.data(), frame.data(), frame.size()), 0);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t bufferSize;
        int32_t expected;
    };
    std::vector<uint8_t> oversized(12);
    // A header that announces 4085 bytes: 12 + 4085 = 4097, one more than the 4096-byte buffer. No
    // payload follows it, so the reader has to refuse on the header alone. The packet built next
    // has 4084 bytes and fills the buffer exactly.
    WriteInfHeader(oversized.data(), 54, 4096 - 11);
    std::vector<uint8_t> fits = BuildInfPacket(54, std::vector<uint8_t>(4096 - 12).data(), 4096 - 12);
    const std::vector<Case> cases = {
        {"wrong type", BuildInfPacket(55, "abcd", 4), 4096, kInfReadWrongType},
        {"bad magic", {'I', 'N', 'G', 54, 0, 1, 0, 1, 0, 0, 0, 0}, 4096, kInfReadBadMagic},
        {"closed in the header", {'I', 'N', 'F'}, 4096, kInfReadFailed},
        {"closed in the payload", std::vector<uint8_t>(frame.begin(), frame.begin() + 100), 4096, kInfReadFailed},
        {"12 + length past the buffer", oversized, 4096, kInfReadTooLarge},
        {"exactly the buffer", fits, 4096, kInfReadOk},
        {"length 0", BuildInfPacket(54, nullptr, 0), 4096, kInfReadOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader is told of bufferSize bytes while 64 more lie behind them, filled with 0xAA.
        // A write past the end lands in this guard area and is found below instead of corrupting
        // the heap.
        std::vector<uint8_t> guarded(c.bufferSize + 64, 0xAA);
        MemoryByteSource source(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ReadFacePacket(source, 54, guarded.data(), c.bufferSize, &header), c.expected);
        for (size_t i = c.bufferSize; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xAA) << "written past the buffer";
        if (c.expected == kInfReadTooLarge) {
            EXPECT_EQ(source.Remaining(), 0u) << "only the header was taken";
        }
    }
    // Stream form: any type, two packets back to back.
    const std::vector<uint8_t> two = Concat({BuildInfPacket(67, "xy", 2), BuildInfPacket(69, "z", 1)});
    // The first packet is 12 + 2 = 14 bytes, which pieces of five do not divide evenly. The reader
    // must therefore ask for no more than the current packet still needs, or it would take the
    // start of the second one. After both packets, 27 bytes in all, the source is empty and the
    // third read fails.
    MemoryByteSource source(two.data(), two.size(), 5);
    ASSERT_EQ(ReadStreamPacket(source, buffer.data(), buffer.size(), &header), kInfReadOk);
    EXPECT_EQ(header.type, 67);
    ASSERT_EQ(ReadStreamPacket(source, buffer.data(), buffer.size(), &header), kInfReadOk);
    EXPECT_EQ(header.type, 69);
    EXPECT_EQ(ReadStreamPacket(source, buffer.data(), buffer.size(), &header), kInfReadFailed);
}

// A source that never gets readable, with a clock that moves 500 ms per wait.
class SilentSource final : public ByteSource {
public:
    int WaitReadable(int timeoutMs) override {
        // Time moves by the timeout asked for and nobody really sleeps. A reader that waits past
        // its deadline therefore leaves now_ too high.
        now_ += static_cast<uint64_t>(timeoutMs);
        ++waits_;
        return 0;
    }
    int Recv(uint8_t*, size_t) override { return -1; }
    // Ends a reader that has no deadline of its own; without this limit the face read below would
    // loop forever.
    bool Running() const override { return waits_ < 100; }
    uint64_t NowMs() const override { return now_; }
    // The clock starts above zero, so a deadline must be counted from the time of the call and not
    // from 0.
    uint64_t now_ = 1000;
    int waits_ = 0;
};

TEST(StreamPacketReaderTest, StreamHeaderMustArriveWithinThreeSecondsFaceHeaderWaitsUntilStopped) {
    uint8_t buffer[64];
    InfHeader header{};
    SilentSource stream;
    EXPECT_EQ(ReadStreamPacket(stream, buffer, sizeof buffer, &header), kStreamReadTimedOut);
    EXPECT_EQ(stream.now_, 1000u + 3000u) << "the last wait is cut to the deadline";
    SilentSource face;
    // The same silence as above, but no time limit applies here: the reader goes on through 100
    // waits and returns when Running turns false.
    EXPECT_EQ(ReadFacePacket(face, 54, buffer, sizeof buffer, &header), kStreamReadStopped);
    EXPECT_EQ(face.waits_, 100);
}

// A source whose waits, stop and non-blocking receives are scripted: every failure a reader can
// meet between the header and the end of the payload, and the bytes already waiting taken
// without a wait.
class ScriptedSource final : public ByteSource {
public:
    explicit ScriptedSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Waits are numbered from 0. The stop is applied before the failure check, and once stopped a
    // wait reports nothing readable, so the reader has to notice the stop through Running.
    int WaitReadable(int) override {
        const int index = waits_++;
        if (index >= stopAtWait) stopped_ = true;
        if (index == failWait) return -1;
        return stopped_ ? 0 : 1;
    }
    int Recv(uint8_t* out, size_t size) override {
        ++recvs_;
        return Take(out, size);
    }
    // A scripted result wins over offerNow. With offerNow false the bytes stay in the source, and
    // the reader must go back to WaitReadable to get them; that is how the cases below reach a
    // second wait.
    int RecvNow(uint8_t* out, size_t size) override {
        ++recvNows_;
        if (nowResult != kUnscripted) return nowResult;
        return offerNow ? Take(out, size) : kNothingWaiting;
    }
    bool Running() const override { return !stopped_; }
    uint64_t NowMs() const override { return 0; }

    // Far from the results that the cases script (-1 and 0), so it can mark that nothing is
    // scripted.
    static constexpr int kUnscripted = 1 << 30;
    bool offerNow = true;
    int nowResult = kUnscripted;  // anything else: RecvNow returns it
    // Index of the wait that returns -1; as the indexes start at 0, the default of -1 matches
    // none.
    int failWait = -1;
    int stopAtWait = 1 << 30;
    int waits_ = 0;
    int recvs_ = 0;
    int recvNows_ = 0;

private:
    // Hands out at most what is left. Once the bytes are used up it returns 0, which is how a
    // socket receive reports that the peer has closed.
    int Take(uint8_t* out, size_t size) {
        const size_t n = std::min(size, bytes_.size() - at_);
        std::memcpy(out, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    bool stopped_ = false;
};

TEST(StreamPacketReaderTest, WaitFailuresStopsAndBytesAlreadyThere) {
    const std::vector<uint8_t> frame = camsim::BuildFaceFramePacket({camsim::FaceBox{1, 1, 2, 3, 4}});
    std::vector<uint8_t> buffer(4096);
    InfHeader header{};
    {
        SCOPED_TRACE("a whole packet waiting: one wait, for its start");
        ScriptedSource source(frame);
        EXPECT_EQ(ReadFacePacket(source, 54, buffer.data(), buffer.size(), &header), kInfReadOk);
        EXPECT_EQ(source.waits_, 1);
        // The source would give more in one go, so two receives mean that the reader first asks
        // for the 12 header bytes and then for the 520 of the payload.
        EXPECT_EQ(source.recvs_ + source.recvNows_, 2) << "the header, then the rest";
        EXPECT_EQ(std::memcmp(buffer.data(), frame.data(), frame.size()), 0);
    }
    {
        SCOPED_TRACE("the expected length: one wait and one receive, the next packet left alone");
        std::vector<uint8_t> two = frame;
        two.insert(two.end(), frame.begin(), frame.end());
        // Both packets are waiting, 2 x 532 = 1064 bytes. With 520 as the expected length the
        // reader can ask for header and payload in one receive, and that request must stop at 532,
        // or the second round would start in the middle of a packet.
        ScriptedSource source(two);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ReadFacePacket(source, 54, buffer.data(), buffer.size(), &header, 520), kInfReadOk);
            EXPECT_EQ(std::memcmp(buffer.data(), frame.data(), frame.size()), 0);
        }
        EXPECT_EQ(source.waits_, 2);
        EXPECT_EQ(source.recvs_ + source.recvNows_, 2);
    }
    {
        SCOPED_TRACE("the expected length, a longer packet: read whole all the same");
        // This packet is 12 + 700 = 712 bytes. The expected length is only a guess that saves a
        // receive: 532 bytes may come first, and the other 180 must follow once the header shows
        // the real length.
        const std::vector<uint8_t> longer = camsim::BuildFacePacketOfSize(700);
        ScriptedSource source(longer);
        EXPECT_EQ(ReadFacePacket(source, 54, buffer.data(), buffer.size(), &header, 520), kInfReadOk);
        EXPECT_EQ(header.length, 700u);
        EXPECT_EQ(std::memcmp(buffer.data(), longer.data(), longer.size()), 0);
    }
    struct Case {
        const char* name;
        bool stream;  // ReadStreamPacket, else ReadFacePacket
        bool offerNow;
        int nowResult;
        int failWait;
        int stopAtWait;
        int32_t expected;
    };
    constexpr int kNone = ScriptedSource::kUnscripted;
    constexpr int kNever = 1 << 30;
    // Wait 0 is for the header; wait 1 happens just in the cases with offerNow false, where the
    // payload is not there yet. A failed wait has a different code in the two readers:
    // kInfReadWrongType from ReadFacePacket, kInfReadFailed from ReadStreamPacket. A stop in the
    // payload gives kStreamReadStopped from both.
    const Case cases[] = {
        {"header wait fails", false, true, kNone, 0, kNever, kInfReadWrongType},
        {"payload wait fails", false, false, kNone, 1, kNever, kInfReadWrongType},
        {"stopped in the payload", false, false, kNone, -1, 1, kStreamReadStopped},
        {"non-blocking receive fails", false, true, -1, -1, kNever, kInfReadFailed},
        {"non-blocking receive sees the close", false, true, 0, -1, kNever, kInfReadFailed},
        {"stream: header wait fails", true, true, kNone, 0, kNever, kInfReadFailed},
        {"stream: payload wait fails", true, false, kNone, 1, kNever, kInfReadFailed},
        {"stream: stopped in the payload", true, false, kNone, -1, 1, kStreamReadStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(frame);
        source.offerNow = c.offerNow;
        source.nowResult = c.nowResult;
        source.failWait = c.failWait;
        source.stopAtWait = c.stopAtWait;
        const int32_t result = c.stream ? ReadStreamPacket(source, buffer.data(), buffer.size(), &header)
                                        : ReadFacePacket(source, 54, buffer.data(), buffer.size(), &header);
        EXPECT_EQ(result, c.expected);
    }
}

TEST(MaskPayloadTest, NulNeedsAByteOfItsOwn) {
    // Room for 32 bytes: 12 of header, the payload, then one for the NUL. A payload of 5 puts the
    // NUL at 12 + 5 = 17 and one of 19 at 31, the last index; 20 would need index 32. In 32-bit
    // arithmetic 12 + 0xFFFFFFFF wraps to 11 and would seem to fit, so the sum must not be made
    // that way.
    std::vector<uint8_t> buffer(32, 0xAA);
    EXPECT_FALSE(TerminateMaskPayload(buffer.data(), buffer.size(), 0)) << "empty messages are not delivered";
    EXPECT_TRUE(TerminateMaskPayload(buffer.data(), buffer.size(), 5));
    EXPECT_EQ(buffer[17], 0);
    EXPECT_TRUE(TerminateMaskPayload(buffer.data(), buffer.size(), 19));
    EXPECT_EQ(buffer[31], 0);
    EXPECT_FALSE(TerminateMaskPayload(buffer.data(), buffer.size(), 20));
    EXPECT_FALSE(TerminateMaskPayload(buffer.data(), buffer.size(), 0xFFFFFFFFu));
}

TEST(TempFrameTest, SizesAndDescriptors) {
    struct Case {
        uint32_t length;
        bool delivered;
        uint16_t width, height;
    };
    // One byte stands for frames of up to 196,648 bytes, so the length alone has to decide and the
    // data must not be read. The descriptor then carries this same pointer, not a copy.
    const uint8_t data[1] = {0};
    // Two bytes per value give 256 x 192 x 2 = 98,304 and 160 x 120 x 2 = 38,400. The extended
    // size, 196,648, is twice the first plus 40 bytes and is still described as 256 x 192. One
    // byte short of a known size is refused.
    for (const Case& c : {Case{98304, true, 256, 192}, Case{196648, true, 256, 192}, Case{38400, true, 160, 120},
                          Case{50000, false, 0, 0}, Case{0, false, 0, 0}, Case{98303, false, 0, 0}}) {
        SCOPED_TRACE(c.length);
        TempFrameInfo info{};
        EXPECT_EQ(DescribeTempFrame(data, c.length, &info), c.delivered);
        if (!c.delivered) continue;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.tag, 1);
        EXPECT_EQ(info.reserved, 0);
        EXPECT_EQ(info.length, c.length);
        EXPECT_EQ(info.data, data);
    }
}

TEST(ThermalTransformTest, EachOrientationInvertsTheCamerasLayout) {
    for (int orientation : {0, 1, 2}) {
        SCOPED_TRACE(orientation);
        std::vector<uint16_t> stored(kThermalValues);
        // The factor 7 is odd and there are fewer than 65,536 values, so even after wrapping at 16
        // bits no two cells hold the same number. A value in the wrong place is therefore sure to
        // show.
        for (int i = 0; i < kThermalValues; ++i) stored[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 7 + 3);
        // The simulator lays the matrix out as the camera would, and the transform must undo it. A
        // round trip alone would also pass if both sides shared a mistake, which is why single
        // values are checked by index further down.
        const std::vector<uint8_t> wire = camsim::WireFrameForMatrix(stored, orientation);
        std::vector<uint16_t> out(kThermalValues, 0);
        TransformThermalFrame(wire.data(), orientation, out.data());
        EXPECT_EQ(out, stored);
    }
    // The formulas themselves, on one value: in[row 3][column 10].
    std::vector<uint8_t> wire(kThermalFrameSize, 0);
    store_le16(wire.data() + 2 * (3 * 256 + 10), 0xBEEF);
    std::vector<uint16_t> out(kThermalValues, 0);
    TransformThermalFrame(wire.data(), kThermalAsReceived, out.data());
    EXPECT_EQ(out[3 * 256 + 10], 0xBEEF) << "values are little-endian on the wire";
    // The turned matrix has rows of 192 values, so the value from row 3, column 10 lands in row
    // 10, column 3: index 10 x 192 + 3 = 1923.
    TransformThermalFrame(wire.data(), kThermalTransposed, out.data());
    EXPECT_EQ(out[10 * 192 + 3], 0xBEEF);  // out[r][c] = in[c][r]
    // Here the column counts back from the far edge: 191 - 3 = 188, so the index is 1920 + 188 =
    // 2108. Put into the formula, column 188 reads row 191 - 188 = 3 again.
    TransformThermalFrame(wire.data(), kThermalRotatedCw, out.data());
    EXPECT_EQ(out[10 * 192 + (191 - 3)], 0xBEEF);  // out[r][c] = in[191 - c][r]
}

TEST(ThermalMatrixTest, StateTableAndStoredSizes) {
    ThermalMatrix matrix;
    matrix.Configure(256, 192, kThermalAsReceived);
    EXPECT_EQ(matrix.State(), kThermalNoFrameYet);
    EXPECT_FALSE(matrix.FrameValid());
    // A loss before the first frame already moves the state to lost, and a second loss in a row
    // leaves it there.
    matrix.OnStreamLost();
    EXPECT_EQ(matrix.State(), kThermalLost);
    matrix.OnStreamLost();
    EXPECT_EQ(matrix.State(), kThermalLost);
    EXPECT_FALSE(matrix.FrameValid());

    std::vector<uint8_t> frame(kThermalFrameSize, 0);
    store_le16(frame.data(), 4321);
    matrix.OnFrame(frame.data(), kThermalFrameSize);
    EXPECT_EQ(matrix.State(), kThermalArriving);
    EXPECT_TRUE(matrix.FrameValid());
    // Read lends its values to the callback, so the one of interest is copied out inside it.
    auto first = [&] {
        uint16_t v = 0;
        matrix.Read([&](const uint16_t* values, int, int, bool) { v = values[0]; });
        return v;
    };
    EXPECT_EQ(first(), 4321);

    // Filled with 0xFF, so storing this frame would turn the first value into 65,535. The stream
    // is marked lost first, so that the valid flag checked next can come from no other frame.
    std::vector<uint8_t> extended(kThermalFrameExtendedSize, 0xFF);
    matrix.OnStreamLost();
    matrix.OnFrame(extended.data(), kThermalFrameExtendedSize);
    EXPECT_TRUE(matrix.FrameValid()) << "the 196,648-byte frame counts as a frame";
    EXPECT_EQ(first(), 4321) << "but is not stored";
    EXPECT_EQ(matrix.Width(), 256);

    std::vector<uint8_t> small(kThermalFrameSmallSize, 0);
    store_le16(small.data(), 999);
    matrix.OnFrame(small.data(), kThermalFrameSmallSize);
    EXPECT_EQ(matrix.Width(), 160);
    EXPECT_EQ(matrix.Height(), 120);
    EXPECT_EQ(first(), 999);
    // The values of the large frame are taken in, as the 4321 at the end shows, while width and
    // height keep what the small frame set. Readers have to expect a size that differs from the
    // latest frame's until Configure is called again.
    matrix.OnFrame(frame.data(), kThermalFrameSize);
    EXPECT_EQ(matrix.Width(), 160) << "the size stays until the next start";
    matrix.OnStreamLost();
    EXPECT_FALSE(matrix.FrameValid());
    EXPECT_EQ(first(), 4321) << "a lost stream keeps the last frame";
}

// The push's matcher moves to a new frame only when HoldIfChanged says it changed: every change
// Read could see must show, and nothing else.
TEST(ThermalMatrixTest, HoldIfChangedSeesEveryChangeAndOnlyThose) {
    ThermalMatrix matrix;
    uint64_t seen = 0;
    int holds = 0;
    ThermalMatrix::HeldFrame held;
    // Passes the same seen and held each time, as the push does; seen is what ties one call to the
    // next, and holds counts the changes over the whole test.
    auto poll = [&] {
        const bool changed = matrix.HoldIfChanged(&seen, &held);
        holds += changed ? 1 : 0;
        return changed;
    };
    EXPECT_TRUE(poll()) << "the first call always holds";
    EXPECT_FALSE(poll());
    std::vector<uint8_t> frame(kThermalFrameSize, 0);
    store_le16(frame.data(), 77);
    matrix.OnFrame(frame.data(), kThermalFrameSize);
    EXPECT_TRUE(poll());
    EXPECT_TRUE(held.valid);
    EXPECT_EQ(held.values[0], 77);
    EXPECT_FALSE(poll());
    matrix.OnFrame(frame.data(), kThermalFrameSize);
    EXPECT_TRUE(poll()) << "a new frame, even with the same values";
    std::vector<uint8_t> extended(kThermalFrameExtendedSize, 0);
    matrix.OnFrame(extended.data(), kThermalFrameExtendedSize);
    EXPECT_FALSE(poll()) << "a frame that is not stored changes nothing";
    matrix.OnStreamLost();
    EXPECT_TRUE(poll());
    EXPECT_FALSE(held.valid);
    // The stream is already lost, so a repeated loss leaves nothing new for a reader to see.
    matrix.OnStreamLost();
    EXPECT_FALSE(poll());
    matrix.Configure(256, 192, kThermalAsReceived);
    EXPECT_TRUE(poll()) << "a new size";
    EXPECT_EQ(held.width, 256);
    // The five are the first call, two stored frames, the loss and the new size.
    EXPECT_EQ(holds, 5);
}

// The face thread reads its held frame in place while the temperature thread stores the next
// ones: a held frame must never change under it (a torn matrix), and the frames it holds must be
// the newest, in order, up to the last.
TEST(ThermalMatrixTest, HeldFrameStaysWholeWhileNewFramesArrive) {
    ThermalMatrix matrix;
    matrix.Configure(256, 192, kThermalAsReceived);
    constexpr uint16_t kFrames = 3000;
    std::thread writer([&] {
        std::vector<uint8_t> frame(kThermalFrameSize);
        // Each frame is filled with its own number, so a held frame is whole exactly when its
        // values are all equal. Numbering starts at 1, which leaves 0 to mean that no frame has
        // been seen.
        for (uint16_t k = 1; k <= kFrames; ++k) {
            for (int i = 0; i < kThermalValues; ++i) store_le16(frame.data() + 2 * i, k);
            matrix.OnFrame(frame.data(), kThermalFrameSize);
        }
    });
    uint64_t seen = 0;
    ThermalMatrix::HeldFrame held;
    uint16_t last = 0;
    int distinct = 0;
    int torn = 0;
    // Limits the loop if the last frame never shows up; the check on last then fails instead of
    // the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (last != kFrames && std::chrono::steady_clock::now() < deadline) {
        if (!matrix.HoldIfChanged(&seen, &held)) continue;
        const uint16_t first = held.values[0];
        // Frames may be skipped when the writer is faster, but an older one must not follow a
        // newer one.
        if (first < last) ADD_FAILURE() << "frame " << first << " after frame " << last;
        if (first != last) ++distinct;
        last = first;
        // Read it twice over while the writer goes on: a write into the held frame shows.
        for (int pass = 0; pass < 2; ++pass) {
            torn += static_cast<int>(std::count_if(held.values, held.values + kThermalValues,
                                                   [first](uint16_t v) { return v != first; }));
        }
    }
    writer.join();
    EXPECT_EQ(last, kFrames) << "the last frame is held in the end";
    EXPECT_EQ(torn, 0);
    // Seeing at least two different frames shows that the reader took some while the writer was
    // still at work; with the last one alone, the torn check would prove little.
    EXPECT_GT(distinct, 1);
}

TEST(WidenFaceBoxTest, HeadAndShouldersClampedToTheImage) {
    struct Case {
        int16_t box[4];
        float left, top, width, height;
    };
    // For a box of w by h the corner moves left by w/4 and up by h/2, but not below 0; the size
    // becomes 1.5w by 1.75h from that corner, cut at 1920 and 1080. First case, 200 x 200: left
    // 100 - 50 = 50, top 50 - 100 gives 0, size 300 x 350. Second, 100 x 100: left 1775, width 150
    // cut to 1920 - 1775 = 145. Third, 40 x 80: top 960, height 140 cut to 120.
    const Case cases[] = {
        {{100, 50, 300, 250}, 50.0f / 1920, 0.0f, 300.0f / 1920, 350.0f / 1080},
        {{1800, 500, 1900, 600}, 1775.0f / 1920, 450.0f / 1080, 145.0f / 1920, 175.0f / 1080},
        {{0, 1000, 40, 1080}, 0.0f, 960.0f / 1080, 60.0f / 1920, 120.0f / 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box[0]);
        const ZOVRA_FaceTempEntry e = WidenFaceBox(c.box, 42);
        // Exact comparison of floats: it holds when the code also ends in one float division by
        // 1920 or 1080, while multiplying by a rounded reciprocal could differ in the last bit.
        EXPECT_EQ(e.Left, c.left);
        EXPECT_EQ(e.Top, c.top);
        EXPECT_EQ(e.Width, c.width);
        EXPECT_EQ(e.Height, c.height);
        EXPECT_EQ(e.FaceId, 42u);
        EXPECT_EQ(e.Temperature, 0.0f);
    }
}

TEST(ThermalLayoutTest, StructureVersions) {
    struct Case {
        int version;
        int32_t orientation;
        int width, height;
    };
    // Versions 0 and 2 give a matrix 192 wide and 256 high, and -1 shares the layout of 0. Version
    // 1 gives 256 x 192, and the unknown versions 5 and -7 get that same layout.
    for (const Case& c : {Case{0, 0, 192, 256}, Case{2, 2, 192, 256}, Case{-1, 0, 192, 256}, Case{1, 1, 256, 192},
                          Case{5, 1, 256, 192}, Case{-7, 1, 256, 192}}) {
        SCOPED_TRACE(c.version);
        const ThermalLayout layout = LayoutForStructureVersion(c.version);
        EXPECT_EQ(layout.orientation, c.orientation);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
    }
}

}  // namespace
}  // namespace zovra
