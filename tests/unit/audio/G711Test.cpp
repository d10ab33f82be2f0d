// G.711 coders: every 16-bit sample against a reference that walks the segment end points, the
// known codes, and the length rules of both coders.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/CAudioCode.h"
#include "audio/CG711EncoAndDeco.h"
#include "support/G711Reference.h"

using zovra::CAudioCode;
using zovra::CG711EncoAndDeco;
using testsupport::ReferenceALaw;
using testsupport::ReferenceMuLaw;

namespace {

std::vector<int16_t> EverySample() {
    std::vector<int16_t> all;
    // The counter is an int because an int16_t could never exceed 32767, and the loop would not
    // end.
    for (int s = -32768; s <= 32767; ++s) all.push_back(static_cast<int16_t>(s));
    return all;
}

TEST(G711Test, EverySampleMatchesTheReference) {
    const std::vector<int16_t> all = EverySample();
    const auto bytes = static_cast<uint32_t>(all.size() * 2);
    // The mu-law coder may add a padding byte after an odd number of codes, hence one spare byte.
    // The 65536 samples here are even, so it is not used.
    std::vector<uint8_t> alaw(all.size()), mulaw(all.size() + 1);
    uint32_t written = 0;
    CG711EncoAndDeco a;
    ASSERT_EQ(0, a.Encode(all.data(), static_cast<int32_t>(bytes), alaw.data(), &written));
    ASSERT_EQ(all.size(), written);
    CAudioCode mu;
    uint32_t length = bytes;
    ASSERT_EQ(0, mu.Encode(all.data(), mulaw.data(), &length));
    // The mu-law coder reports twice the number of code bytes, so 65536 codes give 131072, the
    // same as the input size. The A-law coder above reports the codes themselves.
    ASSERT_EQ(bytes, length);
    int wrongA = 0, wrongMu = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // The counter goes up only on a mismatch. The first four are printed and the rest just
        // counted, which keeps a broken coder from flooding the output.
        if (alaw[i] != ReferenceALaw(all[i]) && ++wrongA < 5) ADD_FAILURE() << "A-law of " << all[i];
        if (mulaw[i] != ReferenceMuLaw(all[i]) && ++wrongMu < 5) ADD_FAILURE() << "mu-law of " << all[i];
    }
    EXPECT_EQ(0, wrongA);
    EXPECT_EQ(0, wrongMu);
}

TEST(G711Test, KnownCodes) {
    // 32636 and 32767 share a code in both laws, as do -32636 and -32768, which covers the clipped
    // ends. 0 and -1 differ only in the sign bit.
    struct Case {
        int16_t sample;
        uint8_t alaw, mulaw;
    } cases[] = {
        {0, 0xD5, 0xFF},      {-1, 0x55, 0x7F},     {100, 0xD3, 0xF2},    {-100, 0x53, 0x72},
        {1000, 0xFA, 0xCE},   {-1000, 0x7A, 0x4E},  {32767, 0xAA, 0x80},  {32636, 0xAA, 0x80},
        {-32636, 0x2A, 0x00}, {-32768, 0x2A, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        // The references are checked here too, so a fault shared by a reference and the coder shows.
        EXPECT_EQ(c.alaw, ReferenceALaw(c.sample));
        EXPECT_EQ(c.mulaw, ReferenceMuLaw(c.sample));
        // The nonzero fill proves that the zero expected in out[1] was written by the mu-law coder
        // and was not there before.
        uint8_t out[2] = {0x11, 0x11};
        uint32_t written = 0;
        CG711EncoAndDeco a;
        ASSERT_EQ(0, a.Encode(&c.sample, 2, out, &written));
        EXPECT_EQ(1u, written);
        EXPECT_EQ(c.alaw, out[0]);
        CAudioCode mu;
        uint32_t length = 2;
        mu.Encode(&c.sample, out, &length);
        EXPECT_EQ(c.mulaw, out[0]);
        EXPECT_EQ(0, out[1]) << "an odd count is padded with a zero byte";
    }
}

TEST(G711Test, ALawLengthsAndNullPointers) {
    const int16_t samples[4] = {0, 100, -100, 1000};
    CG711EncoAndDeco a;
    // Lengths are in bytes and an odd one is rounded down: 7 bytes hold 3 whole samples. Zero and
    // negative lengths succeed and write nothing.
    struct Case {
        int32_t length;
        uint32_t written;
    } cases[] = {{7, 3}, {8, 4}, {1, 0}, {0, 0}, {-4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Five elements for at most four codes, so out[c.written] is a valid guard byte even in
        // the 8-byte case.
        uint8_t out[5] = {0x11, 0x11, 0x11, 0x11, 0x11};
        uint32_t written = 99;
        ASSERT_EQ(0, a.Encode(samples, c.length, out, &written));
        EXPECT_EQ(c.written, written);
        EXPECT_EQ(0x11, out[c.written]) << "nothing past the codes";
    }
    uint8_t out[4] = {0x11, 0x11, 0x11, 0x11};
    uint32_t written = 99;
    EXPECT_EQ(-1, a.Encode(nullptr, 8, out, &written));
    EXPECT_EQ(-1, a.Encode(samples, 8, nullptr, &written));
    EXPECT_EQ(-1, a.Encode(samples, 8, out, nullptr));
    // A refused call leaves both the count and the output as they were.
    EXPECT_EQ(99u, written);
    EXPECT_EQ(0x11, out[0]);
}

TEST(G711Test, AudioCodeModesAndLengths) {
    const int16_t samples[3] = {0x0201, 0x0403, 0x0605};
    CAudioCode coder;
    EXPECT_EQ(1, coder.Mode()) << "a new coder encodes mu-law";

    uint8_t out[8] = {};
    uint32_t length = 4;  // two codes, no padding
    coder.Encode(samples, out, &length);
    EXPECT_EQ(4u, length);
    EXPECT_EQ(ReferenceMuLaw(samples[1]), out[1]);
    length = 1;
    out[0] = 0x11;
    coder.Encode(samples, out, &length);
    EXPECT_EQ(1u, length);
    EXPECT_EQ(0x11, out[0]) << "less than a sample encodes nothing";

    coder.SetMode(8);
    std::fill(std::begin(out), std::end(out), 0x11);
    // Mode 8 copies the input bytes unchanged, including an odd last one, and reports twice their
    // number: 5 in, 10 out. The expected 1 to 5 is how these samples lie in memory on a
    // little-endian machine, and the sixth byte must stay untouched.
    length = 5;
    EXPECT_EQ(0, coder.Encode(samples, out, &length));
    EXPECT_EQ(10u, length);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 0x11}), std::vector<uint8_t>(out, out + 6));

    // The rows depend on their order, since a refused value keeps the mode set before it. 5, 0 and
    // -8 leave the 8 from above, and 9 leaves the 3 of the row before.
    struct Case {
        int16_t set;
        uint16_t mode;
    } cases[] = {{5, 8}, {0, 8}, {-8, 8}, {3, 3}, {9, 3}, {8, 8}, {1, 1}, {4, 4}};
    for (const Case& c : cases) {
        coder.SetMode(c.set);
        EXPECT_EQ(c.mode, coder.Mode()) << "after SetMode(" << c.set << ")";
    }
}

}  // namespace
