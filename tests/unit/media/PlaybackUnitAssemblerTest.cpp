// Playback units gathered from an RTSP session's packets: where units end, what the head says,
// parameter sets for key frames that lack them, and the size limit with its memory given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "media/PlaybackUnit.h"
#include "media/PlaybackUnitAssembler.h"

using zovra::kPlaybackHeadSize;
using zovra::PlaybackUnitAssembler;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Nal(uint8_t header, std::initializer_list<uint8_t> payload) {
    Bytes b = {0, 0, 0, 1, header};
    for (uint8_t byte : payload) b.push_back(byte);
    return b;
}

// The test clip's: 640 x 368 coded, cropped to 640 x 360 (baseline, 4:2:0).
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00,
                    0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x58, 0xba, 0x80};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xce, 0x0f, 0xc8};

struct Collector {
    std::vector<Bytes> units;
    PlaybackUnitAssembler::Deliver Sink() {
        return [this](const uint8_t* u, uint32_t n) { units.emplace_back(u, u + n); };
    }
    Bytes Body(size_t i) const { return Bytes(units[i].begin() + kPlaybackHeadSize, units[i].end()); }
};

}  // namespace

TEST(PlaybackUnitAssembler, UnitsEndAtANewTimestampOrAtTheNextPicturesFirstSlice) {
    PlaybackUnitAssembler a;
    Collector c;
    const auto sink = c.Sink();
    Bytes sets = kSps;
    sets.insert(sets.end(), kPps.begin(), kPps.end());
    a.StartSession(sets.data(), sets.size());
    const Bytes idrStart = Nal(0x65, {0x88, 1, 2}), idrRest = {3, 4, 5};  // a fragmented slice
    const Bytes p1 = Nal(0x41, {0x9a, 7}), p1b = Nal(0x41, {0x22, 8});     // first_mb 0, then > 0
    const Bytes p2 = Nal(0x41, {0x9a, 9});
    a.Add(idrStart.data(), idrStart.size(), 0, 0, sink);
    a.Add(idrRest.data(), idrRest.size(), 0, 0, sink);
    a.Add(p1.data(), p1.size(), 0, 0, sink);     // same timestamp, a new picture all the same
    a.Add(p1b.data(), p1b.size(), 0, 0, sink);   // a further slice of it
    a.Add(p2.data(), p2.size(), 3600, 40, sink);
    EXPECT_EQ(2u, c.units.size()) << "the last unit waits for the next";
    a.EndSession(sink);
    ASSERT_EQ(3u, c.units.size());

    Bytes key = sets;  // the session's sets in front of a key frame's slice
    key.insert(key.end(), idrStart.begin(), idrStart.end());
    key.insert(key.end(), idrRest.begin(), idrRest.end());
    EXPECT_EQ(key, c.Body(0));
    Bytes second = p1;
    second.insert(second.end(), p1b.begin(), p1b.end());
    EXPECT_EQ(second, c.Body(1));
    EXPECT_EQ(p2, c.Body(2));
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes& u = c.units[i];
        EXPECT_EQ(u.size() - 12, zovra::load_be32(&u[8]));
        EXPECT_EQ(i == 0 ? 209 : 210, u[12]);
        EXPECT_EQ(640, zovra::load_be16(&u[16]));
        EXPECT_EQ(360, zovra::load_be16(&u[18]));
        EXPECT_EQ(i + 1, zovra::load_be32(&u[24]));
    }
    EXPECT_EQ(40u, zovra::load_be32(&c.units[2][28]));

    // A key frame with its own parameter sets gets none added; a unit cut by a new session is
    // dropped and numbering goes on.
    a.StartSession(nullptr, 0);
    Bytes own = kSps;
    own.insert(own.end(), idrStart.begin(), idrStart.end());
    a.Add(own.data(), own.size(), 7, 0, sink);
    a.Add(p1.data(), p1.size(), 8, 0, sink);
    a.StartSession(nullptr, 0);
    a.Add(p2.data(), p2.size(), 9, 0, sink);
    a.EndSession(sink);
    ASSERT_EQ(5u, c.units.size());
    EXPECT_EQ(own, c.Body(3));
    EXPECT_EQ(p2, c.Body(4));
    EXPECT_EQ(5u, zovra::load_be32(&c.units[4][24]));
}

// A unit growing past the limit is dropped as it grows, with its memory; the ones around it come
// through numbered without a gap. A large unit within the limit is delivered, and its buffer given
// back afterwards.
TEST(PlaybackUnitAssembler, UnitsAboveTheLimitAreRefusedAndTheirMemoryGivenBack) {
    PlaybackUnitAssembler a;
    Collector c;
    const auto sink = c.Sink();
    const Bytes before = Nal(0x41, {0x9a, 1}), after = Nal(0x41, {0x9a, 2});
    const Bytes fragment(1 << 20, 0x55);
    a.StartSession(nullptr, 0);
    a.Add(before.data(), before.size(), 1, 0, sink);
    const Bytes start = Nal(0x65, {0x88});
    a.Add(start.data(), start.size(), 2, 0, sink);
    for (size_t sent = 0; sent <= zovra::kMaxPlaybackUnitBytes + (4u << 20); sent += fragment.size())
        a.Add(fragment.data(), fragment.size(), 2, 0, sink);
    EXPECT_EQ(1u, a.Refused());
    EXPECT_LT(a.BufferCapacity(), 1u << 20) << "what the refused unit took is given back at once";
    a.Add(after.data(), after.size(), 3, 0, sink);
    a.EndSession(sink);
    ASSERT_EQ(2u, c.units.size());
    EXPECT_EQ(before, c.Body(0));
    EXPECT_EQ(after, c.Body(1));
    EXPECT_EQ(2u, zovra::load_be32(&c.units[1][24]));

    a.Add(start.data(), start.size(), 4, 0, sink);
    for (int i = 0; i < 12; ++i) a.Add(fragment.data(), fragment.size(), 4, 0, sink);
    a.EndSession(sink);
    ASSERT_EQ(3u, c.units.size());
    EXPECT_EQ(start.size() + 12 * fragment.size(), c.units[2].size() - kPlaybackHeadSize);
    EXPECT_EQ(1u, a.Refused());
    EXPECT_LT(a.BufferCapacity(), 1u << 20) << "a large key frame's buffer is not kept";
}
