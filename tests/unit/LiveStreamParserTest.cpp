// Live stream reassembly and the records built from media packets, on byte buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "core/LiveStreamPackets.h"
#include "core/LiveStreamParser.h"

using namespace zovra;
using Outcome = LiveStreamParser::Outcome;
using Kind = LiveStreamParser::PacketKind;

namespace {

// Holds its own copy of the bytes, so the comparison at the end of a test does not depend on the
// sink's pointer staying good after the callback returns.
struct Seen {
    Kind kind;
    std::vector<uint8_t> bytes;
    bool operator==(const Seen& o) const { return kind == o.kind && bytes == o.bytes; }
};

class Collect final {
public:
    void OnPacket(Kind kind, const uint8_t* packet, size_t size) {
        seen.push_back({kind, std::vector<uint8_t>(packet, packet + size)});
    }
    std::vector<Seen> seen;
};

// Builds a whole packet of 12 header bytes plus payload. The deliver and status words sit at
// offsets 24 and 32, inside the first 24 payload bytes, so they are written only when the payload
// has at least 24. A 5-byte audio payload makes a 17-byte vector, and writing at offset 24 would
// run past it. The fill value makes packets of equal size distinguishable.
std::vector<uint8_t> Packet(uint8_t type, size_t payload, uint32_t deliver = 1, uint16_t status = 0, uint8_t fill = 0x5A) {
    std::vector<uint8_t> p(12 + payload, fill);
    WriteInfHeader(p.data(), type, static_cast<uint32_t>(payload));
    if (payload >= 24) {
        store_be32(p.data() + 24, deliver);
        store_be16(p.data() + 32, status);
    }
    return p;
}

// The header declares 8 payload bytes, and the 16-bit result is at offset 16, which is payload
// byte 4.
std::vector<uint8_t> LoginReply(uint16_t result) {
    std::vector<uint8_t> p(20, 0);
    WriteInfHeader(p.data(), kInfLoginReply, 8);
    store_be16(p.data() + 16, result);
    return p;
}

// Does what one receive does: write into the parser's free space, commit the number of bytes
// written, then parse. The bytes must fit in FreeSize(), because the copy goes straight into the
// parser's buffer.
Outcome Feed(LiveStreamParser& parser, Collect& sink, const std::vector<uint8_t>& bytes) {
    EXPECT_LE(bytes.size(), parser.FreeSize());
    std::memcpy(parser.FreeSpace(), bytes.data(), bytes.size());
    parser.Commit(bytes.size());
    return parser.Parse(sink);
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(LiveStreamParser, AnyChunkingDeliversTheSamePacketsInOrder) {
    const auto video = Packet(5, 300, 1, 0, 1);
    const auto audio = Packet(kInfAudioFrame, 5, 0, 0, 2);  // audio has no minimum size
    const auto skipped = Packet(9, 24, 0, 0, 3);
    const auto empty = Packet(5, 24, 7, 2, 4);               // status word 2 is not a status
    const auto stream = Join({video, audio, skipped, empty, video});
    // Skipped packets also reach the sink under their own kind, so five packets in give five
    // entries out.
    const std::vector<Seen> expected = {
        {Kind::Video, video}, {Kind::Audio, audio}, {Kind::Skipped, skipped}, {Kind::Video, empty}, {Kind::Video, video}};
    // Chunks of 11, 12 and 13 bytes fall just around the 12-byte header, 1 splits every field, and
    // the full stream size puts all five packets into a single pass.
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{11}, size_t{12}, size_t{13}, size_t{299}, stream.size()}) {
        SCOPED_TRACE(chunk);
        LiveStreamParser parser(4096);
        Collect sink;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            // The last chunk is usually shorter than the others and is cut to what is left.
            const size_t n = std::min(chunk, stream.size() - at);
            EXPECT_EQ(Outcome::NeedMore, Feed(parser, sink, std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + n)));
        }
        EXPECT_EQ(expected, sink.seen);
        EXPECT_EQ(0u, parser.Held());
    }
}

TEST(LiveStreamParser, OutcomesAndWhatStaysInTheBuffer) {
    const auto tail = Packet(5, 30);
    // The header now declares 5 payload bytes, so the packet ends after 12 + 5 = 17 bytes and cuts
    // the result field at offsets 16 and 17 in half.
    auto shortLogin = LoginReply(0);
    WriteInfHeader(shortLogin.data(), kInfLoginReply, 5);
    shortLogin.resize(17);
    // Each case is followed by a 42-byte tail packet, so the held count tells whether the first
    // packet was consumed. An accepted login is removed and leaves 42 bytes, while a refused one
    // stays and leaves 20 + 42 = 62. An unknown result such as 7 also stays, but is reported as
    // NeedMore. The two status packets are delivered and consumed, and the pass then stops before
    // the tail, which is why they count one delivery and not two.
    struct Case {
        const char* name;
        std::vector<uint8_t> first;
        Outcome outcome;
        size_t delivered;  // packets the sink saw
        size_t held;       // bytes left in the buffer
    } cases[] = {
        {"login accepted", LoginReply(0), Outcome::LoginAccepted, 0, tail.size()},
        {"login result 1", LoginReply(1), Outcome::LoginRefused, 0, 20 + tail.size()},
        {"login result 2", LoginReply(2), Outcome::LoginRefused, 0, 20 + tail.size()},
        {"login result 7", LoginReply(7), Outcome::NeedMore, 0, 20 + tail.size()},
        {"login too short", shortLogin, Outcome::BadFraming, 0, shortLogin.size() + tail.size()},
        {"status 1", Packet(5, 24, 1, 1), Outcome::Status1, 1, tail.size()},
        {"status 3", Packet(5, 40, 0, 3), Outcome::Status3, 1, tail.size()},
        {"no magic", std::vector<uint8_t>(20, 'X'), Outcome::BadFraming, 0, 20 + tail.size()},
        {"video shorter than its frame header", Packet(5, 23), Outcome::BadFraming, 0, 35 + tail.size()},
        {"length beyond the buffer", Packet(5, 4096 - 11), Outcome::BadFraming, 0, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveStreamParser parser(4096);
        Collect sink;
        auto bytes = Join({c.first, tail});
        // The oversized packet is 12 + 4085 = 4097 bytes, one more than the buffer can ever hold.
        // It is cut here so that the feed fits, and the parser has to judge it by its declared
        // length.
        bytes.resize(std::min(bytes.size(), parser.Capacity()));
        EXPECT_EQ(c.outcome, Feed(parser, sink, bytes));
        EXPECT_EQ(c.delivered, sink.seen.size());
        EXPECT_EQ(c.held, parser.Held());
    }
}

// The refused reply is never consumed, so it stays at the front and gives the same outcome when
// more data arrives. The 20-byte reply and the 36-byte packet take 56 of the 64 bytes. Filling the
// remainder leaves nothing to receive into, and the outcome changes to BadFraming.
TEST(LiveStreamParser, RefusalRepeatsAndAFullStuckBufferBecomesBadFraming) {
    LiveStreamParser parser(64);
    Collect sink;
    EXPECT_EQ(Outcome::LoginRefused, Feed(parser, sink, LoginReply(2)));
    EXPECT_EQ(Outcome::LoginRefused, Feed(parser, sink, Packet(5, 24)));
    EXPECT_EQ(Outcome::BadFraming, Feed(parser, sink, std::vector<uint8_t>(parser.FreeSize(), 0)))
        << "no receive could make room";
    EXPECT_TRUE(sink.seen.empty());

    // The reset drops the stuck bytes, so the same parser can take a packet of 12 + 52 = 64 bytes,
    // its whole capacity.
    parser.Reset();
    EXPECT_EQ(Outcome::NeedMore, Feed(parser, sink, Packet(5, 64 - 12))) << "a packet filling the buffer exactly";
    ASSERT_EQ(1u, sink.seen.size());
    EXPECT_EQ(64u, sink.seen[0].bytes.size());
    EXPECT_EQ(0u, parser.Held());
}

// The rest of a pass stays in place behind packets already consumed unless it is small, far out,
// or starts a packet that would not fit behind it: every packet must still arrive whole, in
// order, and the buffer must always leave room for the next receive.
TEST(LiveStreamParser, LargePacketsInPiecesArriveWholeWhereverTheRestSits) {
    constexpr size_t kCapacity = 64 * 1024;
    // The first two packets take 10012 + 60012 = 70024 bytes, more than the 65536 available, so
    // the second can only be completed after its beginning has moved forward. The fill values
    // differ between neighbours, so a wrong move or overlap shows in the comparison.
    const std::vector<std::vector<uint8_t>> packets = {
        Packet(5, 10000, 1, 0, 1),
        Packet(5, 60000, 1, 0, 9),  // starts near the front, but does not fit behind the first
        Packet(5, 40000, 1, 0, 1), Packet(kInfAudioFrame, 5000, 0, 0, 2), Packet(5, 30000, 1, 0, 3),
        Packet(5, kCapacity - 12, 1, 0, 4),  // fills the whole buffer: only fits once moved to the front
        Packet(5, 24, 1, 0, 5),              Packet(5, 20000, 1, 0, 6),   Packet(kInfAudioFrame, 300, 0, 0, 7),
        Packet(5, 50000, 1, 0, 8),
    };
    std::vector<Seen> expected;
    // Byte 3 of the header is the packet type, which is enough here because the list holds only
    // audio and deliverable video.
    for (const auto& p : packets) expected.push_back({p[3] == kInfAudioFrame ? Kind::Audio : Kind::Video, p});
    const auto stream = Join(packets);
    for (size_t chunk : {size_t{1000}, size_t{7000}, size_t{16384}, size_t{40013}, kCapacity}) {
        SCOPED_TRACE(chunk);
        LiveStreamParser parser(kCapacity);
        Collect sink;
        for (size_t at = 0; at < stream.size();) {
            // The free space limits each copy too, since bytes held from an earlier pass may leave
            // less room than a full chunk.
            const size_t n = std::min({chunk, stream.size() - at, parser.FreeSize()});
            std::memcpy(parser.FreeSpace(), stream.data() + at, n);
            parser.Commit(n);
            at += n;
            ASSERT_EQ(Outcome::NeedMore, parser.Parse(sink));
            // With no free space n would be 0, at would stop advancing and this loop would never
            // end, so the check must come before the next turn.
            ASSERT_GT(parser.FreeSize(), 0u);
        }
        EXPECT_EQ(expected, sink.seen);
        EXPECT_EQ(0u, parser.Held());
    }
}

// Frame kinds 0 and 8 are outside the mapped range 1 to 7 and give back the second argument. The 9
// passed here is not a result of any mapped kind, so a fallback cannot be mistaken for a mapping.
// Kind 3 has a header kind of its own but coding 0, like the unmapped ones.
TEST(LiveStreamPackets, KindsMapToHeaderKindsAndFrameInfo) {
    struct Case {
        uint8_t frameKind, headerKind, coding;
    } cases[] = {{0, 9, 0}, {1, 1, 2}, {2, 1, 2}, {3, 4, 0}, {4, 2, 1}, {5, 2, 1}, {6, 5, 4}, {7, 5, 4}, {8, 9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.frameKind));
        EXPECT_EQ(c.headerKind, HeaderKindFor(c.frameKind, 9));
        auto packet = Packet(5, 24);
        packet[kPacketStreamKind] = c.frameKind;
        EXPECT_EQ(c.coding, BuildVideoFrameInfo(packet.data(), 0).coding);
    }
    const auto header = BuildStreamHeader(5);
    // Only nine values are listed. The other seven elements are zero by initialisation, so the
    // comparison also requires bytes 9 to 15 of the header to be zero.
    const uint8_t expected[16] = {0, 0, 0, 0, 0x80, 0x07, 0x38, 0x04, 5};
    EXPECT_EQ(0, std::memcmp(expected, header.data(), 16));
}
