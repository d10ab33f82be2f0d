// ParseSps: picture size and frame rate from SPS units built bit by bit here, and refusal of
// units that are cut short or carry values out of range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camsim/H264Writer.h"
#include "media/CBitReader.h"
#include "media/ParseSps.h"

namespace {

using Bytes = std::vector<uint8_t>;

using BitWriter = camsim::H264BitWriter;

// Describes one SPS by its syntax values, so that a test row changes just what it is about. The
// defaults make a baseline unit that parses as 1280 x 720 at 25 frames per second.
struct Sps {
    uint32_t profile = 66;
    uint64_t spsId = 0;
    uint64_t chromaFormat = 1;
    bool scaling = false;
    uint64_t pocType = 2;
    uint64_t pocCycle = 3;
    uint64_t refFrames = 3;
    // Sizes are coded in 16-pixel macroblocks, less one: (79 + 1) * 16 = 1280 and (44 + 1) * 16 =
    // 720.
    uint64_t widthMbsMinus1 = 79;
    uint64_t heightUnitsMinus1 = 44;
    bool frameMbsOnly = true;
    bool cropping = false;
    bool vui = true;
    bool fullVui = false;   // aspect 255 with SAR, overscan, colour description, chroma location
    bool timing = true;
    // The rate is timeScale / (2 * unitsInTick), since a tick is one field: 50 / (2 * 1) = 25.
    uint32_t unitsInTick = 1;
    uint32_t timeScale = 50;
    size_t cutTo = 0;       // bytes kept of the unit, 0: all

    // Writes the fields in the order of the H.264 syntax. Nothing in the bits names a field, so a
    // missing or extra one shifts everything the parser reads after it. Values are not checked
    // here, which lets the refusal tests code illegal ones.
    Bytes Build() const {
        BitWriter w;
        w.U(8, profile).U(8, 0).U(8, 40).Ue(spsId);
        // Baseline units go straight from the id to the frame-number field; the chroma, bit-depth
        // and scaling fields exist for high profiles such as 100.
        if (profile == 100) {
            w.Ue(chromaFormat);
            if (chromaFormat == 3) w.U(1, 0);
            w.Ue(0).Ue(0).U(1, 0).U(1, scaling);
            if (scaling) {
                // Eight lists fit chroma formats other than 3; 4:4:4 codes twelve, so scaling must
                // not be combined with chromaFormat 3 here.
                for (int i = 0; i < 8; ++i) {
                    w.U(1, i % 2 == 0);
                    if (i % 2 != 0) continue;
                    if (i == 0) {
                        w.Se(-8);  // next scale 0 at once: the rest of the list is not coded
                    } else {
                        // Scales start at 8 and the deltas alternate -3 and +3, giving 5, 8, 5, 8.
                        // None reaches 0, so the list never ends early and all 16 or 64 deltas
                        // must be read.
                        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.Se(j % 2 ? 3 : -3);
                    }
                }
            }
        }
        // Type 2 has no fields of its own, so the default goes straight on to the reference-frame
        // count.
        w.Ue(0).Ue(pocType);
        if (pocType == 0) w.Ue(2);
        if (pocType == 1) {
            w.U(1, 0).Se(-2).Se(5).Ue(pocCycle);
            // The cap keeps a huge cycle from producing a huge unit, yet lies above 256, so the
            // refused cycle of 256 has all its offsets present and fails for its value, not for
            // missing data.
            for (uint64_t i = 0; i < pocCycle && i < 300; ++i) w.Se(static_cast<int64_t>(i) - 1);
        }
        w.Ue(refFrames).U(1, 0).Ue(widthMbsMinus1).Ue(heightUnitsMinus1).U(1, frameMbsOnly);
        if (!frameMbsOnly) w.U(1, 1);
        w.U(1, 1).U(1, cropping);
        // Left, right and top are 0 and bottom is 4, so cropping changes the visible height and
        // leaves the width alone.
        if (cropping) w.Ue(0).Ue(0).Ue(0).Ue(4);
        w.U(1, vui);
        if (vui) {
            if (fullVui) {
                w.U(1, 1).U(8, 255).U(16, 4).U(16, 3).U(1, 1).U(1, 0).U(1, 1).U(3, 5).U(1, 0).U(1, 1).U(24, 0x010101);
                w.U(1, 1).Ue(1).Ue(2);
            } else {
                w.U(1, 0).U(1, 0).U(1, 0).U(1, 0);
            }
            w.U(1, timing);
            if (timing) w.U(32, unitsInTick).U(32, timeScale).U(1, 1);
            w.U(1, 0).U(1, 0).U(1, 0).U(1, 0);  // HRD, pic_struct, bitstream restriction
        }
        Bytes unit = w.Unit(0x67);
        // The cut is made on the finished unit, header byte included. In the default unit the
        // timing flag ends at bit 76, so 12 bytes keep 20 of the 32 bits of unitsInTick; 5 bytes
        // end inside the reference-frame count, before the size.
        if (cutTo != 0 && cutTo < unit.size()) unit.resize(cutTo);
        return unit;
    }
};

// Returns a changed copy of the defaults, so a table row can build its unit in place.
template <class F>
Sps With(F change) {
    Sps s;
    change(s);
    return s;
}

TEST(ParseSpsTest, SizeAndRateOfWellFormedUnits) {
    struct Case {
        const char* name;
        Sps sps;
        uint16_t width, height;
        uint32_t rate;
    };
    // Sizes here are the coded ones, so cropping leaves 1088 as it is. Rates round down: 599 / 40
    // gives 14 and 60000 / 2002 gives 29. With fields, 34 map units give 544, the height of one
    // field.
    const std::vector<Case> cases = {
        {"baseline 1280 x 720, 50 / 1", Sps{}, 1280, 720, 25},
        {"high 1920 x 1080 gives the coded 1088, 599 / 20 gives 14",
         With([](Sps& s) { s.profile = 100; s.widthMbsMinus1 = 119; s.heightUnitsMinus1 = 67; s.unitsInTick = 20;
                           s.timeScale = 599; s.cropping = true; }),
         1920, 1088, 14},
        {"high with scaling lists, one ending early", With([](Sps& s) { s.profile = 100; s.scaling = true; }), 1280, 720, 25},
        {"4:4:4 with the colour-plane flag", With([](Sps& s) { s.profile = 100; s.chromaFormat = 3; }), 1280, 720, 25},
        {"picture order type 0", With([](Sps& s) { s.pocType = 0; }), 1280, 720, 25},
        {"picture order type 1 with a cycle", With([](Sps& s) { s.pocType = 1; }), 1280, 720, 25},
        {"fields: map units are not doubled", With([](Sps& s) { s.frameMbsOnly = false; s.heightUnitsMinus1 = 33; }), 1280, 544, 25},
        {"every VUI part before the timing", With([](Sps& s) { s.fullVui = true; s.timeScale = 60000; s.unitsInTick = 1001; }), 1280, 720, 29},
        {"no VUI: rate unknown", With([](Sps& s) { s.vui = false; }), 1280, 720, 0},
        {"VUI without timing: rate unknown", With([](Sps& s) { s.timing = false; }), 1280, 720, 0},
        {"num_units_in_tick 0: rate unknown", With([](Sps& s) { s.unitsInTick = 0; }), 1280, 720, 0},
        {"largest size that fits 16 bits", With([](Sps& s) { s.widthMbsMinus1 = 4094; s.heightUnitsMinus1 = 4094; }), 65520, 65520, 25},
        {"timing cut off: size kept, rate unknown", With([](Sps& s) { s.cutTo = 12; }), 1280, 720, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes unit = c.sps.Build();
        zovra::SpsInfo info;
        // An assertion, because the fields checked next mean nothing after a refusal.
        ASSERT_TRUE(zovra::ParseSps(unit.data(), unit.size(), &info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.frameRate, c.rate);
    }
}

// The size as shown: cropping in chroma samples (two rows for 4:2:0, one for 4:4:4), field
// pictures counted as frames.
TEST(ParseSpsTest, VisibleSizeTakesTheCroppingOff) {
    struct Case {
        const char* name;
        Sps sps;
        uint16_t width, height;
    };
    // The four cropping units take 4 * 2 = 8 rows off 1088 in 4:2:0, but 4 * 1 = 4 off 720 in
    // 4:4:4. With fields both the height and the unit double: 34 * 2 * 16 = 1088, less 4 * 4 = 16,
    // is 1072.
    const std::vector<Case> cases = {
        {"no cropping", Sps{}, 1280, 720},
        {"1088 cropped by four 4:2:0 units to 1080",
         With([](Sps& s) { s.profile = 100; s.widthMbsMinus1 = 119; s.heightUnitsMinus1 = 67; s.cropping = true; }),
         1920, 1080},
        {"4:4:4 crops by single rows", With([](Sps& s) { s.profile = 100; s.chromaFormat = 3; s.cropping = true; }),
         1280, 716},
        {"fields: a frame of twice the map units",
         With([](Sps& s) { s.frameMbsOnly = false; s.heightUnitsMinus1 = 33; s.cropping = true; }), 1280, 1072},
        {"one row of macroblocks", With([](Sps& s) { s.heightUnitsMinus1 = 0; s.cropping = true; }), 1280, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes unit = c.sps.Build();
        zovra::SpsInfo info;
        ASSERT_TRUE(zovra::ParseSps(unit.data(), unit.size(), &info));
        EXPECT_EQ(info.visibleWidth, c.width);
        EXPECT_EQ(info.visibleHeight, c.height);
    }
}

TEST(ParseSpsTest, OutOfRangeValuesAreRefusedAndLeaveTheResultAlone) {
    struct Case {
        const char* name;
        Sps sps;
    };
    // Several rows sit one step past a legal value: 4095 gives a width of 4096 * 16 = 65536, where
    // 4094 still fits. An id of 2^32 - 1 is coded as 2^32, hence the 32 leading zeros. The huge
    // height would pass for 65296 if its product were merely narrowed to 16 bits.
    const std::vector<Case> cases = {
        {"seq_parameter_set_id 32", With([](Sps& s) { s.spsId = 32; })},
        {"a ue of 32 leading zeros", With([](Sps& s) { s.spsId = (uint64_t{1} << 32) - 1; })},
        {"chroma_format_idc 4", With([](Sps& s) { s.profile = 100; s.chromaFormat = 4; })},
        {"pic_order_cnt_type 3", With([](Sps& s) { s.pocType = 3; })},
        {"reference-frame cycle of 256", With([](Sps& s) { s.pocType = 1; s.pocCycle = 256; })},
        {"max_num_ref_frames 17", With([](Sps& s) { s.refFrames = 17; })},
        {"width beyond 16 bits", With([](Sps& s) { s.widthMbsMinus1 = 4095; })},
        {"height near 2^32 map units", With([](Sps& s) { s.heightUnitsMinus1 = 0xFFFFFFF0u; })},
        {"cut before the size is complete", With([](Sps& s) { s.cutTo = 5; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes unit = c.sps.Build();
        zovra::SpsInfo info;
        // Marker values that none of the units would produce; a parser that stored the width
        // before refusing the height would overwrite them.
        info.width = 1;
        info.height = 2;
        info.frameRate = 3;
        EXPECT_FALSE(zovra::ParseSps(unit.data(), unit.size(), &info));
        EXPECT_EQ(info.width, 1);
        EXPECT_EQ(info.height, 2);
        EXPECT_EQ(info.frameRate, 3u);
    }
}

// Scaling lists and the full VUI make the unit long, so cuts and flips fall in many different
// fields.
TEST(ParseSpsTest, EveryPrefixAndEveryFlippedBitIsHandled) {
    Sps high;
    high.profile = 100;
    high.scaling = true;
    high.fullVui = true;
    const Bytes unit = high.Build();
    for (size_t length = 0; length <= unit.size(); ++length) {
        zovra::SpsInfo info;
        // The bytes past length are not there: a copy makes a read past the end visible to ASan.
        const Bytes prefix(unit.begin(), unit.begin() + static_cast<long>(length));
        if (zovra::ParseSps(prefix.data(), prefix.size(), &info)) {
            // A prefix may be accepted once the size is complete, even with the timing gone, but
            // it must not yield a width made up from missing bits.
            EXPECT_EQ(info.width, 1280);
        }
    }
    // Starts at bit 8 to leave the header byte intact, and counts from the top bit of each byte as
    // the parser reads: bit 8 is 0x80 of byte 1. A flip can produce another legal size, so an
    // accepted unit is just required to have one above zero.
    for (size_t bit = 8; bit < unit.size() * 8; ++bit) {
        Bytes flipped = unit;
        flipped[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        zovra::SpsInfo info;
        if (zovra::ParseSps(flipped.data(), flipped.size(), &info)) {
            EXPECT_GT(info.width, 0);
            EXPECT_GT(info.height, 0);
        }
    }
}

TEST(ParseSpsTest, BitReaderStopsAtTheEnd) {
    const uint8_t data[2] = {0x80, 0x01};
    // The length is given in bits, not bytes.
    zovra::CBitReader reader(data, 16);
    EXPECT_EQ(reader.ReadUe(), 0u);          // "1"
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.ReadUe(), 0u);          // 14 zeros, a 1, then nothing: cut off
    // Zero is also a legal value, as the first read shows, so Failed() is what tells a cut-off
    // code from a real 0.
    EXPECT_TRUE(reader.Failed());
    // The failure lasts: later reads return 0 and the position stays at the end instead of moving
    // 32 bits past it.
    EXPECT_EQ(reader.ReadBits(32), 0u);
    EXPECT_EQ(reader.Position(), 16u);
}

}  // namespace
