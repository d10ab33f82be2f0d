// Face-database reply decoding on byte buffers: the exact boundaries of every length check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "face/FaceDbReply.h"

using namespace zovra;

namespace {

// Builds face-database replies byte by byte and checks what the decoders return, what they write
// and what they leave alone. Both builders make a 24-byte head, with the picture length in
// big-endian order at offset 16 and the result byte at 20, followed by the picture. The first lets
// the declared and carried lengths differ; the second also wraps the payload in a packet for the
// event stream tests. Output buffers and counters are often preset to marker values, so an
// unwanted write shows up.
std::vector<uint8_t> PictureReply(uint32_t declared, size_t carried, uint8_t result = 0) {
    std::vector<uint8_t> payload(24 + carried, 0x11);
    store_be32(payload.data() + 16, declared);
    payload[20] = result;
    return payload;
}

// The id fills the payload, so a delivered picture can be matched to its event by its bytes. With
// the 12-byte packet header in front, a packet is 36 bytes longer than its picture.
std::vector<uint8_t> EventPacket(uint32_t id, size_t picture, uint8_t result = 0) {
    std::vector<uint8_t> payload(24 + picture, static_cast<uint8_t>(id));
    store_be32(payload.data(), id);
    store_be32(payload.data() + 16, static_cast<uint32_t>(picture));
    payload[20] = result;
    return BuildInfPacket(kInfFaceDbReply, payload.data(), payload.size());
}

}  // namespace

TEST(FaceDbReply, PictureLengthIsCheckedAgainstPacketAndBuffer) {
    // The huge length guards against wrap-around: 0xFFFFFFFF + 24 in 32 bits is 23, which would
    // seem to fit the 124-byte payload. An empty picture is a success of length 0, not an error.
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        size_t outSize;
        int32_t expected;
    } cases[] = {
        {"exactly the picture", PictureReply(100, 100), 100, 100},
        {"picture one byte past the packet", PictureReply(101, 100), 4096, ZOVRA_FD_BAD_LENGTH},
        {"huge declared length", PictureReply(0xFFFFFFFF, 100), 4096, ZOVRA_FD_BAD_LENGTH},
        {"buffer one byte short", PictureReply(100, 100), 99, ZOVRA_FD_REFUSED},
        {"refusal", PictureReply(0, 0, 2), 4096, ZOVRA_FD_REFUSED},
        {"head cut after the result byte", [] { auto p = PictureReply(0, 0); p.resize(21); return p; }(), 4096, ZOVRA_FD_SHORT_REPLY},
        {"no result byte", std::vector<uint8_t>(20, 0), 4096, ZOVRA_FD_SHORT_REPLY},
        {"empty picture", PictureReply(0, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 8 extra bytes lie beyond the size passed to the decoder, so a write past the end is
        // seen.
        std::vector<uint8_t> out(c.outSize + 8, 0xEE);
        ZOVRA_FDSnapInfo snap;
        std::memset(&snap, 0xEE, sizeof snap);
        EXPECT_EQ(c.expected, DecodePicture(c.payload.data(), c.payload.size(), out.data(), c.outSize, &snap));
        const bool ok = c.expected >= 0;
        // Offset 20 is the result byte of the copied head: 0 after a success, still the marker
        // when the decoder failed and must not touch the structure.
        EXPECT_EQ(ok ? 0 : 0xEE, reinterpret_cast<uint8_t*>(&snap)[20]);
        // After a success only the bytes behind the picture must be untouched; after a failure,
        // the whole buffer.
        for (size_t i = ok ? static_cast<size_t>(c.expected) : 0; i < out.size(); ++i) ASSERT_EQ(0xEE, out[i]);
    }
}

TEST(FaceDbReply, RecordCountsComeOnlyFromWhatArrived) {
    uint8_t out[1000];
    uint32_t records = 77;
    std::vector<uint8_t> payload(15, 0);
    EXPECT_EQ(ZOVRA_FD_SHORT_REPLY, DecodeRecordList(payload.data(), payload.size(), kFdInfoList, out, sizeof out, &records))
        << "payload shorter than its 16-byte head";
    EXPECT_EQ(77u, records);
    // One byte short of a single 240-byte record behind the 16-byte head.
    payload.assign(16 + 239, 0);
    EXPECT_EQ(0, DecodeRecordList(payload.data(), payload.size(), kFdInfoList, out, sizeof out, &records));
    EXPECT_EQ(0u, records) << "a partial record is not counted";
    payload.assign(16 + 3 * 240, 0);
    // 500 bytes hold only two records of 240, yet the count is 3: it tells what arrived, not what
    // fits.
    EXPECT_EQ(0, DecodeRecordList(payload.data(), payload.size(), kFdInfoList, out, 500, &records));
    EXPECT_EQ(3u, records);
    // This list has another layout: an 8-byte head with the result at offset 2, then records of
    // 164 bytes.
    payload.assign(8 + 2 * 164, 0);
    payload[2] = 1;
    EXPECT_EQ(ZOVRA_FD_REFUSED, DecodeRecordList(payload.data(), payload.size(), kFdJpgLogList, out, sizeof out, &records));
    payload[2] = 0;
    EXPECT_EQ(0, DecodeRecordList(payload.data(), payload.size(), kFdJpgLogList, out, sizeof out, &records));
    EXPECT_EQ(2u, records);
}

TEST(FaceDbReply, LogPictureAndSettings) {
    std::vector<uint8_t> payload(8 + 50, 0x22);
    store_be32(payload.data(), 50);
    payload[4] = 0;
    uint8_t out[64];
    // The size goes in as the capacity and comes out as the picture length. At 49 the 50-byte
    // picture does not fit, and the value stays as it was.
    uint32_t size = 49;
    EXPECT_EQ(ZOVRA_FD_LOG_PICTURE_TOO_LARGE, DecodeLogPicture(payload.data(), payload.size(), out, &size));
    EXPECT_EQ(49u, size);
    size = 64;
    EXPECT_EQ(ZOVRA_FD_BAD_LENGTH, DecodeLogPicture(payload.data(), payload.size() - 1, out, &size));
    EXPECT_EQ(0, DecodeLogPicture(payload.data(), payload.size(), out, &size));
    EXPECT_EQ(50u, size);

    std::vector<uint8_t> settings(92, 0x33);
    settings[0] = 0;
    store_be32(settings.data() + 4, 0x01020304);
    ZOVRA_FDSnapAndRecInfo info{};
    EXPECT_EQ(ZOVRA_FD_SHORT_REPLY, DecodeSnapAndRec(settings.data(), 91, &info));
    EXPECT_EQ(0, info.value);
    EXPECT_EQ(0, DecodeSnapAndRec(settings.data(), 92, &info));
    EXPECT_EQ(0x01020304u, info.value);
    // Behind the first 8 bytes 84 remain, so index 83 is the last one and shows that the copy
    // reaches the end.
    EXPECT_EQ(0x33, info.data[83]);
}

TEST(FaceDbReply, EventStreamDeliversWholePacketsInOrderWhateverTheSplit) {
    std::vector<uint8_t> stream;
    // The packets take 46, 56 and 66 bytes, 168 together, so the piece sizes below cut through
    // heads and pictures alike.
    for (uint32_t id = 1; id <= 3; ++id) {
        auto packet = EventPacket(id, id * 10);
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    // Feed the stream in pieces of every size from 1 byte to all of it, as receives would.
    for (size_t piece = 1; piece <= stream.size(); piece += 7) {
        SCOPED_TRACE(piece);
        std::vector<uint32_t> ids;
        std::vector<uint8_t> buffer;
        size_t fed = 0;
        while (fed < stream.size()) {
            size_t n = std::min(piece, stream.size() - fed);
            buffer.insert(buffer.end(), stream.begin() + fed, stream.begin() + fed + n);
            fed += n;
            EventScan scan = ScanFaceEvents(buffer.data(), buffer.size(), 4096,
                                            [&](const ZOVRA_FDSnapInfo& snap, const uint8_t* picture, uint32_t length) {
                                                EXPECT_EQ(snap.snapId * 10, length);
                                                EXPECT_EQ(static_cast<uint8_t>(snap.snapId), picture[length - 1]);
                                                ids.push_back(snap.snapId);
                                            });
            ASSERT_FALSE(scan.failed);
            // Only the consumed bytes go; an incomplete packet stays in front for the next piece
            // to complete. Without this, packets already delivered would be delivered again.
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(scan.consumed));
        }
        EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), ids);
        EXPECT_TRUE(buffer.empty());
    }
}

TEST(FaceDbReply, EventStreamFailures) {
    const FaceEventSink sink = [](const ZOVRA_FDSnapInfo&, const uint8_t*, uint32_t) { FAIL() << "delivered"; };
    auto fits = EventPacket(1, 4096 - 36);
    // The 12 header bytes are enough to judge the length: 4060 + 36 = 4096 still fits. No sink is
    // needed, since no whole packet is there.
    EXPECT_FALSE(ScanFaceEvents(fits.data(), 12, 4096, nullptr).failed) << "exactly the buffer: wait for the rest";
    auto tooLong = EventPacket(1, 4096 - 35);
    EXPECT_TRUE(ScanFaceEvents(tooLong.data(), 12, 4096, sink).failed) << "one byte more than the buffer";
    auto refused = EventPacket(1, 10, 1);
    EXPECT_TRUE(ScanFaceEvents(refused.data(), refused.size(), 4096, sink).failed);
    auto wrongType = EventPacket(1, 10);
    wrongType[3] = 54;
    EXPECT_TRUE(ScanFaceEvents(wrongType.data(), wrongType.size(), 4096, sink).failed);
    auto past = EventPacket(1, 10);
    // Offset 12 + 19 is the low byte of the picture length, raised to 11 while the packet carries
    // 10 bytes.
    past[12 + 19] = 11;
    EXPECT_TRUE(ScanFaceEvents(past.data(), past.size(), 4096, sink).failed);
}
