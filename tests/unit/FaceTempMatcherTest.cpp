// Face and temperature matching: numerics from tables. Expected values were worked out with
// single-precision steps where the matcher keeps single precision and double where it widens,
// and are compared exactly; several cases are chosen so that a step done in the other precision
// gives a different result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "face/CFaceTempMatcher.h"

using namespace zovra;

namespace {

ZOVRA_FaceTempEntry Face(float left, float top, float width, float height, uint64_t id = 1) {
    ZOVRA_FaceTempEntry e{};
    e.Left = left;
    e.Top = top;
    e.Width = width;
    e.Height = height;
    e.FaceId = id;
    return e;
}

ZOVRA_FaceTempConfig Config(int32_t mode) {
    ZOVRA_FaceTempConfig c{};
    c.Mode = mode;
    c.RawThreshold = 37.5f;
    c.LockSamples = 5;
    return c;
}

// Raw matrix value of a temperature in degrees Celsius, as the camera encodes it.
uint16_t Raw(double celsius) { return static_cast<uint16_t>(std::lround((celsius + 273.15) * 16.0)); }

// The measurement by its definition: one scan in row order, a value that raises the hottest is no
// candidate for the coldest.
struct ScanResult {
    bool ok = false;
    uint16_t hottest = 0;
    uint16_t coldest = 65535;
};

ScanResult ScanReference(const std::vector<uint16_t>& matrix, int width, const MatrixBox& box) {
    ScanResult r;
    for (int y = box.y1; y <= box.y2; ++y) {
        for (int x = box.x1; x <= box.x2; ++x) {
            const uint16_t v = matrix[y * width + x];
            if (v == 0 || v > 5555) continue;
            if (v > r.hottest) {
                r.hottest = v;
            } else if (v < r.coldest) {
                r.coldest = v;
            }
        }
    }
    r.ok = r.hottest != 0 && r.coldest != 65535;
    return r;
}

}  // namespace

TEST(FaceTempPixel, ValidityEdges) {
    EXPECT_FALSE(PixelValid(0));
    EXPECT_TRUE(PixelValid(1));
    EXPECT_TRUE(PixelValid(5555));
    EXPECT_FALSE(PixelValid(5556));
    EXPECT_FALSE(PixelValid(65535));
}

TEST(FaceTempPixel, ConversionKeepsFloatScaleAndDoubleOffset) {
    struct Case {
        uint16_t raw;
        float celsius;
    } cases[] = {
        {4930, 34.975f},
        {5555, 74.0375f},
        {4950, 36.225f},
        // All-float arithmetic would give 26.850006f here.
        {4800, 26.850000381469727f},
        {1, -273.0874938964844f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(PixelToCelsius(c.raw), c.celsius);
    }
}

TEST(FaceTempMeasure, SuccessNeedsHottestAndColdest) {
    struct Case {
        std::vector<uint16_t> row;  // one row, scanned left to right
        bool ok;
        uint16_t hottest;
        uint16_t coldest;
    } cases[] = {
        {{4900, 4950, 4920}, true, 4950, 4920},
        {{4900, 4950}, false, 0, 0},              // strictly rising: coldest never set
        {{4950}, false, 0, 0},                    // a single valid pixel
        {{4950, 4900}, true, 4950, 4900},
        {{4900, 4900}, true, 4900, 4900},         // an equal value does not raise the hottest
        {{0, 5556, 4900, 65535, 4800}, true, 4900, 4800},
        {{5555, 1}, true, 5555, 1},               // both ends of the valid range
        {{0, 0, 5556}, false, 0, 0},
        {{4800, 4900, 4850, 4700}, true, 4900, 4700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.row));
        MatrixBox box{0, 0, static_cast<int>(c.row.size()) - 1, 0};
        BoxMeasurement m = MeasureBox(c.row.data(), static_cast<int>(c.row.size()), box);
        EXPECT_EQ(m.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(m.hottest, PixelToCelsius(c.hottest));
            EXPECT_EQ(m.coldest, PixelToCelsius(c.coldest));
        }
    }
}

TEST(FaceTempMeasure, ScansRowsThenColumnsInsideInclusiveBounds) {
    // 4 x 3 matrix; the box covers columns 1..2 of rows 1..2 only.
    const uint16_t matrix[] = {
        5000, 5000, 5000, 5000,  //
        5000, 4900, 4950, 5000,  //
        5000, 4920, 4910, 5000,  //
    };
    BoxMeasurement m = MeasureBox(matrix, 4, MatrixBox{1, 1, 2, 2});
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.hottest, PixelToCelsius(4950));
    EXPECT_EQ(m.coldest, PixelToCelsius(4910));
    // Row 1 alone rises strictly: no coldest.
    EXPECT_FALSE(MeasureBox(matrix, 4, MatrixBox{1, 1, 2, 1}).ok);
    EXPECT_FALSE(MeasureBox(matrix, 4, MatrixBox{2, 1, 1, 2}).ok);  // x1 > x2
    EXPECT_FALSE(MeasureBox(matrix, 4, MatrixBox{1, 2, 2, 1}).ok);  // y1 > y2
}

// The measurement takes shortcuts (order-free minimum and maximum); on random boxes it must agree
// with the plain scan-order definition, including the rare cases the shortcuts hand back to it.
TEST(FaceTempMeasure, AgreesWithTheScanOrderDefinitionOnRandomBoxes) {
    constexpr int kW = 40;
    constexpr int kH = 12;
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    std::vector<uint16_t> matrix(kW * kH);
    int failures = 0;
    int successes = 0;
    for (int round = 0; round < 20000; ++round) {
        const uint32_t style = next() % 5;
        for (uint16_t& v : matrix) {
            const uint32_t r = next();
            switch (style) {
                case 0: v = static_cast<uint16_t>(4900 + r % 8); break;  // few levels: many ties
                case 1: v = static_cast<uint16_t>(r % 4 == 0 ? 0 : (r % 4 == 1 ? 5556 + r % 100 : 4900 + r % 60)); break;
                case 2: v = static_cast<uint16_t>(r); break;  // anything, mostly invalid
                case 3: v = static_cast<uint16_t>(r % 3 == 0 ? 0 : 5550 + r % 8); break;  // around 5555
                default: v = static_cast<uint16_t>(r % 7 == 0 ? 4000 + r % 2 : 0); break;  // sparse
            }
        }
        if (style == 4 && next() % 2 == 0) {
            // Strictly rising valid values in scan order: a success only with a later lower value.
            uint16_t level = 3000;
            for (uint16_t& v : matrix) v = (next() % 3 == 0) ? ++level : 0;
        }
        MatrixBox box;
        box.x1 = static_cast<int>(next() % kW);
        box.x2 = box.x1 + static_cast<int>(next() % (kW - box.x1));
        box.y1 = static_cast<int>(next() % kH);
        box.y2 = box.y1 + static_cast<int>(next() % (kH - box.y1));

        const ScanResult expected = ScanReference(matrix, kW, box);
        const bool ok = expected.ok;
        const BoxMeasurement m = MeasureBox(matrix.data(), kW, box);
        ASSERT_EQ(m.ok, ok) << "round " << round;
        if (ok) {
            ASSERT_EQ(m.hottest, PixelToCelsius(expected.hottest)) << "round " << round;
            ASSERT_EQ(m.coldest, PixelToCelsius(expected.coldest)) << "round " << round;
            ++successes;
        } else {
            ++failures;
        }
    }
    // Both outcomes were exercised in quantity.
    EXPECT_GT(successes, 1000);
    EXPECT_GT(failures, 1000);
}

// The box scans that run on this processor, each compared with the definition.
std::vector<BoxScan> RunningScans() {
    std::vector<BoxScan> scans;
    for (BoxScan scan : {BoxScan::Portable, BoxScan::Wide, BoxScan::Masked}) {
        if (BoxScanRuns(scan)) scans.push_back(scan);
    }
    return scans;
}

// The per-face measurement reads a box whose pixels are all valid (zeros aside, for the wider
// scans) in one maximum pass of strips and hands every other box on. On random boxes of every
// width up to ten strips, often on the matrix edges, with one invalid pixel of each kind, with
// scattered zeros, with values at the top of the valid range and with rising ramps (the maximum,
// or a zero, as the last pixel), every scan must agree with the definition.
TEST(FaceTempMeasure, HottestAgreesWithTheScanOrderDefinition) {
    constexpr int kW = 83;
    constexpr int kH = 9;
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    const uint16_t invalid[] = {0, 5556, 32767, 32768, 65535};
    const std::vector<BoxScan> scans = RunningScans();
    std::vector<uint16_t> matrix(kW * kH);
    int successes = 0;
    int failures = 0;
    for (int round = 0; round < 20000; ++round) {
        const uint32_t style = next() % 5;
        for (int i = 0; i < kW * kH; ++i) {
            const uint32_t r = next();
            switch (style) {
                case 0: matrix[i] = static_cast<uint16_t>(4900 + r % 40); break;
                case 1: matrix[i] = static_cast<uint16_t>(1 + r % 5555); break;
                case 2: matrix[i] = static_cast<uint16_t>(5550 + r % 6); break;  // up to 5555
                case 3: matrix[i] = static_cast<uint16_t>(r % 8 == 0 ? 0 : 4900 + r % 40); break;
                default: matrix[i] = static_cast<uint16_t>(1000 + i); break;  // rising in scan order
            }
        }
        auto span = [&next](int size, int* first, int* last) {
            *first = static_cast<int>(next() % size);
            *last = *first + static_cast<int>(next() % (size - *first));
            if (next() % 4 == 0) *first = 0;
            if (next() % 4 == 0) *last = size - 1;
        };
        MatrixBox box;
        span(kW, &box.x1, &box.x2);
        span(kH, &box.y1, &box.y2);
        const int width = box.x2 - box.x1 + 1;
        const int height = box.y2 - box.y1 + 1;
        auto pixel = [&](int index) -> uint16_t& {
            return matrix[(box.y1 + index / width) * kW + box.x1 + index % width];
        };
        if (next() % 3 == 0) pixel(static_cast<int>(next() % (width * height))) = invalid[next() % 5];
        if (next() % 4 == 0) pixel(width * height - 1) = 5555;  // the box's maximum as its last pixel
        if (next() % 8 == 0) pixel(width * height - 1) = 0;

        const ScanResult expected = ScanReference(matrix, kW, box);
        for (BoxScan scan : scans) {
            const BoxMeasurement m = MeasureHottest(matrix.data(), kW, box, scan);
            ASSERT_EQ(m.ok, expected.ok) << "round " << round << ", scan " << static_cast<int>(scan);
            if (expected.ok) {
                ASSERT_EQ(m.hottest, PixelToCelsius(expected.hottest)) << "round " << round;
            }
        }
        ++(expected.ok ? successes : failures);
    }
    EXPECT_GT(successes, 1000);
    EXPECT_GT(failures, 1000);
}

TEST(FaceTempMapping, FaceBoxScalesClampsAndMovesUp) {
    const float offset = 130.0f / 1080.0f;
    struct Case {
        const char* what;
        ZOVRA_FaceTempEntry face;
        int width, height;
        float offset;
        MatrixBox expected;
    } cases[] = {
        {"plain", Face(0.25f, 0.5f, 0.5f, 0.25f), 256, 192, 0.0f, {64, 96, 192, 144}},
        {"offset moves up", Face(0.25f, 0.5f, 0.5f, 0.25f), 256, 192, 0.25f, {64, 48, 192, 96}},
        {"negative to 0", Face(-0.1f, 0.05f, 0.3f, 0.2f), 256, 192, 0.12f, {0, 0, 51, 24}},
        {"past the edge", Face(0.9f, 0.9f, 0.5f, 0.5f), 256, 192, 0.0f, {230, 172, 255, 191}},
        {"exactly 1.0", Face(0.0f, 0.0f, 1.0f, 1.0f), 160, 120, 0.0f, {0, 0, 159, 119}},
        // Single-precision subtraction and product truncate to 40 and 7; the same floats
        // multiplied in double give 39 and 7, the exact fractions 40 and 8.
        {"float steps 355", Face(0.0f, 355.0f / 1080.0f, 0.5f, 0.0f), 256, 192, offset, {0, 40, 128, 40}},
        {"float steps 175", Face(0.0f, 175.0f / 1080.0f, 0.5f, 0.0f), 256, 192, offset, {0, 7, 128, 7}},
        {"transposed matrix", Face(0.5f, 0.5f, 0.25f, 0.25f), 192, 256, 0.0f, {96, 128, 144, 192}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MatrixBox b = MapFaceBox(c.face, c.width, c.height, c.offset);
        EXPECT_EQ(b.x1, c.expected.x1);
        EXPECT_EQ(b.y1, c.expected.y1);
        EXPECT_EQ(b.x2, c.expected.x2);
        EXPECT_EQ(b.y2, c.expected.y2);
    }
    // Not-a-number and huge fractions stay inside the matrix.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MatrixBox b = MapFaceBox(Face(nan, 1e30f, nan, 1e30f), 256, 192, 0.0f);
    EXPECT_EQ(b.x1, 0);
    EXPECT_EQ(b.x2, 0);
    EXPECT_EQ(b.y1, 191);
    EXPECT_EQ(b.y2, 191);
}

TEST(FaceTempMapping, BlackbodyRectIsNotMovedByTheOffset) {
    MatrixBox b = MapBlackbodyRect(ZOVRA_FaceTempRect{0.5f, 0.5f, 0.75f, 1.5f}, 256, 192);
    EXPECT_EQ(b.x1, 128);
    EXPECT_EQ(b.y1, 96);
    EXPECT_EQ(b.x2, 192);
    EXPECT_EQ(b.y2, 191);
    b = MapBlackbodyRect(ZOVRA_FaceTempRect{-0.5f, -1.0f, 0.01f, 0.01f}, 256, 192);
    EXPECT_EQ(b.x1, 0);
    EXPECT_EQ(b.y1, 0);
    EXPECT_EQ(b.x2, 2);
    EXPECT_EQ(b.y2, 1);
}

TEST(FaceTempMapping, BlackbodyMeasurementOrZero) {
    std::vector<uint16_t> matrix(16 * 8, 0);
    EXPECT_EQ(MeasureBlackbody(matrix.data(), 16, 8, ZOVRA_FaceTempRect{0, 0, 1, 1}), 0.0f);
    matrix[2 * 16 + 3] = 5000;
    matrix[2 * 16 + 4] = 4990;
    EXPECT_EQ(MeasureBlackbody(matrix.data(), 16, 8, ZOVRA_FaceTempRect{0, 0, 1, 1}), PixelToCelsius(5000));
    // The rectangle ends at column 3 (16 * 0.2 = 3.2): only one valid pixel left, so it fails.
    EXPECT_EQ(MeasureBlackbody(matrix.data(), 16, 8, ZOVRA_FaceTempRect{0, 0, 0.2f, 1}), 0.0f);
}

TEST(FaceTempFilters, RegionUsesTheInclusiveBoxCentre) {
    // Centre (0.5, 0.375).
    const ZOVRA_FaceTempEntry face = Face(0.25f, 0.25f, 0.5f, 0.25f);
    struct Case {
        ZOVRA_FaceTempRect region;
        bool in;
    } cases[] = {
        {{0.0f, 0.0f, 1.0f, 1.0f}, true},
        {{0.5f, 0.375f, 0.5f, 0.375f}, true},  // a point region on the centre
        {{0.5001f, 0.0f, 1.0f, 1.0f}, false},
        {{0.0f, 0.0f, 0.4999f, 1.0f}, false},
        {{0.0f, 0.3751f, 1.0f, 1.0f}, false},
        {{0.0f, 0.0f, 1.0f, 0.3749f}, false},
        {{1.0f, 1.0f, 0.0f, 0.0f}, false},  // inverted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.region.Left << "," << c.region.Top << "," << c.region.Right << ","
                                          << c.region.Bottom);
        EXPECT_EQ(InRegion(face, c.region), c.in);
    }
}

TEST(FaceTempFilters, SizeFilterPassesOnEitherDimension) {
    ZOVRA_FaceTempConfig config = Config(2);
    config.MinFace = ZOVRA_FaceTempRect{0.0f, 0.0f, 0.125f, 0.25f};  // 0.125 wide, 0.25 high
    config.MaxFace = ZOVRA_FaceTempRect{0.25f, 0.25f, 0.5f, 0.75f};  // 0.25 wide, 0.5 high
    struct Case {
        float width, height;
        bool passes;
    } cases[] = {
        {0.125f, 0.0f, true},   // width at the lower limit
        {0.25f, 0.0f, true},    // width at the upper limit
        {0.3f, 0.25f, true},    // width too large, height at its lower limit
        {0.1f, 0.5f, true},     // width too small, height at its upper limit
        {0.1f, 0.2f, false},
        {0.3f, 0.6f, false},
        {0.124f, 0.51f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(PassesSizeFilter(Face(0.0f, 0.0f, c.width, c.height), config), c.passes);
    }
}

TEST(FaceTempSkinToBody, EveryBandEdge) {
    // Inputs are floats compared as doubles: 34.6f lies just below 34.6, 34.9f just above 34.9.
    struct Case {
        float t;
        float body;
    } cases[] = {
        {30.0f, 34.56666564941406f},
        {34.5f, 36.06666564941406f},
        {34.6f, 36.1f},  // below 34.6 as a double: the formula, which rounds to 36.1f
        {34.9f, 36.2f},
        {35.2f, 36.3f},
        {35.5f, 36.4f},
        {35.8f, 36.4f},  // 35.8f < 35.8
        {35.9f, 36.5f},
        {36.1f, 36.5f},  // 36.1f < 36.1
        {36.4f, 36.7f},
        {36.7f, 36.8f},
        {37.0f, 36.9f},
        {37.3f, 36.9f},  // 37.3f < 37.3: upper bound inclusive anyway
        {37.31f, 37.0f},
        {37.7f, 37.1f},  // 37.7f > 37.7
        {37.71f, 37.1f},
        {38.1f, 37.1f},  // 38.1f < 38.1
        {38.11f, 37.40999984741211f},
        {38.5f, 37.8f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(SkinToBody(c.t), c.body);
    }
    // Just either side of the exact band edges 35.5 and 37.0.
    EXPECT_EQ(SkinToBody(std::nextafter(35.5f, 0.0f)), 36.3f);
    EXPECT_EQ(SkinToBody(std::nextafter(37.0f, 0.0f)), 36.8f);
}

TEST(FaceTempTracks, UpdateTrackStatsKeepsALowEnvelope) {
    struct Step {
        float t;
        float max, base;
    };
    const Step steps[] = {
        {36.0f, 36.0f, 36.0f},  // first reading sets both
        {35.0f, 36.0f, 35.0f},  // within 2.5 below the maximum: new base
        {33.0f, 36.0f, 35.0f},  // more than 2.5 below: ignored
        {35.5f, 36.0f, 35.0f},  // above the base: unchanged
        {38.2f, 38.2f, 35.70000076293945f},  // new maximum drags the base to max - 2.5
        {37.0f, 38.2f, 35.70000076293945f},
        {35.69f, 38.2f, 35.70000076293945f},  // below the base but more than 2.5 below the maximum
    };
    CompensatedTrack track;
    uint64_t count = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        UpdateTrackStats(track, s.t);
        EXPECT_EQ(track.Max, s.max);
        EXPECT_EQ(track.Base, s.base);
        EXPECT_EQ(track.Count, ++count);
    }
}

TEST(FaceTempTracks, CompensatedFirstValueAtThe13thReading) {
    CFaceTempMatcher matcher;
    float out = -1.0f;
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(matcher.TrackCompensated(7, 35.0f, &out));
    }
    ASSERT_TRUE(matcher.TrackCompensated(7, 35.0f, &out));
    EXPECT_EQ(out, 35.0f);  // empty history, 34.6 <= t <= 37.3: unchanged
    EXPECT_EQ(SkinToBody(out), 36.2f);
    EXPECT_EQ(matcher.CompensatedTracks().at(7).Count, 13u);
    EXPECT_EQ(matcher.CompensatedTracks().at(7).FaceId, 7u);
}

TEST(FaceTempTracks, CompensatedWithoutHistoryUsesTheEnvelopeBelow34_6) {
    CFaceTempMatcher matcher;
    float out = 0.0f;
    EXPECT_FALSE(matcher.TrackCompensated(1, 35.0f, &out));  // Max = Base = 35
    EXPECT_FALSE(matcher.TrackCompensated(1, 33.0f, &out));  // Base = 33
    for (int i = 3; i <= 12; ++i) EXPECT_FALSE(matcher.TrackCompensated(1, 34.0f, &out));
    ASSERT_TRUE(matcher.TrackCompensated(1, 34.0f, &out));
    // 34.0 + 35.95 - (33 + 35) * 0.5
    EXPECT_EQ(out, 35.95000076293945f);
    EXPECT_EQ(SkinToBody(out), 36.5f);
    // Above 37.3 the reading passes unchanged.
    ASSERT_TRUE(matcher.TrackCompensated(1, 37.5f, &out));
    EXPECT_EQ(out, 37.5f);
}

TEST(FaceTempTracks, CompensatedShiftsByTheHistoryMean) {
    CFaceTempMatcher matcher;
    matcher.History().push_back(34.9f);
    float out = 0.0f;
    for (int i = 1; i <= 12; ++i) EXPECT_FALSE(matcher.TrackCompensated(3, 35.5f, &out));
    ASSERT_TRUE(matcher.TrackCompensated(3, 35.5f, &out));
    EXPECT_EQ(out, 36.5f);  // 35.9 - 34.9 + 35.5: raised by 1.0
}

TEST(FaceTempTracks, EachFaceAddsOneStableReadingAfter25) {
    CFaceTempMatcher matcher;
    float out = 0.0f;
    for (int i = 1; i <= 25; ++i) matcher.TrackCompensated(9, 36.0f, &out);
    EXPECT_TRUE(matcher.History().empty());  // Count 25 is not yet past 25
    // Reading 26 is 0.7 or more below the maximum: not stable, not added.
    matcher.TrackCompensated(9, 35.3f, &out);
    EXPECT_TRUE(matcher.History().empty());
    // Reading 27 is within 0.7: added, and its own value already shifted by the new mean.
    ASSERT_TRUE(matcher.TrackCompensated(9, 36.0f, &out));
    ASSERT_EQ(matcher.History().size(), 1u);
    EXPECT_EQ(matcher.History()[0], 36.0f);
    EXPECT_TRUE(matcher.CompensatedTracks().at(9).InHistory);
    EXPECT_EQ(out, 35.9f);
    ASSERT_TRUE(matcher.TrackCompensated(9, 36.3f, &out));
    EXPECT_EQ(matcher.History().size(), 1u);  // at most once per face
    EXPECT_EQ(out, 36.20000076293945f);
    // Readings at 26+ of a second face add its reading too.
    for (int i = 1; i <= 26; ++i) matcher.TrackCompensated(10, 35.0f, &out);
    ASSERT_EQ(matcher.History().size(), 2u);
    EXPECT_EQ(matcher.History()[1], 35.0f);
}

TEST(FaceTempHistory, MeanForEverySizeClassAndCutBackAt21) {
    const float readings[] = {36.1f, 35.2f, 36.8f, 35.9f, 36.4f, 35.5f, 36.0f, 36.3f, 35.7f, 36.6f, 35.8f,
                              36.2f, 35.6f, 36.5f, 35.4f, 36.7f, 35.3f, 36.9f, 35.1f, 37.0f, 34.9f, 36.05f};
    struct Case {
        size_t n;
        float mean;
        size_t sizeAfter;
    } cases[] = {
        {0, 0.0f, 0},
        {1, 36.1f, 1},
        {2, 35.2f, 2},                   // the last reading
        {3, 36.1f, 3},                   // middle of three
        {4, 36.0f, 4},
        {5, 36.13333511352539f, 5},
        {6, 36.0f, 6},                   // drop two at each end
        {7, 36.0f, 7},
        {10, 36.06666946411133f, 10},
        {11, 36.016666412353516f, 11},   // last 10, sorted elements 2..7
        {12, 36.10000228881836f, 12},
        {20, 36.03333282470703f, 20},
        {21, 35.95000076293945f, 10},    // cut back to the 10 latest, sorted
        {22, 35.92499923706055f, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        CFaceTempMatcher matcher;
        matcher.History().assign(readings, readings + c.n);
        EXPECT_EQ(matcher.HistoryMean(), c.mean);
        EXPECT_EQ(matcher.History().size(), c.sizeAfter);
        if (c.n >= 21) {
            std::vector<float> expected(readings + c.n - 10, readings + c.n);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(matcher.History(), expected);
        } else {
            EXPECT_EQ(matcher.History(), std::vector<float>(readings, readings + c.n));  // untouched
        }
    }
}

TEST(FaceTempTracks, LockedAfterLockSamplesPlusOneReadings) {
    CFaceTempMatcher matcher;
    const float readings[] = {36.0f, 36.4f, 35.9f, 36.8f, 36.1f, 36.2f};
    float out = 0.0f;
    for (float t : readings) EXPECT_FALSE(matcher.TrackLocked(5, t, 5, &out));
    for (float t : {39.0f, 30.0f, 36.0f}) {
        ASSERT_TRUE(matcher.TrackLocked(5, t, 5, &out));
        EXPECT_EQ(out, 36.8f);  // the highest of the first six, never updated again
    }
    EXPECT_EQ(matcher.LockedTracks().at(5).Count, 9u);

    // LockSamples 0: the second reading is the first result.
    EXPECT_FALSE(matcher.TrackLocked(6, 35.0f, 0, &out));
    ASSERT_TRUE(matcher.TrackLocked(6, 36.0f, 0, &out));
    EXPECT_EQ(out, 35.0f);
}

TEST(FaceTempTracks, NegativeLockSamplesNeverLocks) {
    CFaceTempMatcher matcher;
    float out = 0.0f;
    for (int i = 0; i < 500; ++i) ASSERT_FALSE(matcher.TrackLocked(1, 36.0f, -1, &out));
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(matcher.TrackLocked(2, 36.0f, INT32_MIN, &out));
}

TEST(FaceTempTracks, TablesEmptyWhenALookupFinds100Records) {
    CFaceTempMatcher matcher;
    float out = 0.0f;
    for (uint64_t id = 1; id <= 100; ++id) {
        matcher.TrackCompensated(id, 36.0f, &out);
        matcher.TrackLocked(id, 36.0f, 5, &out);
    }
    EXPECT_EQ(matcher.CompensatedTracks().size(), 100u);
    EXPECT_EQ(matcher.LockedTracks().size(), 100u);
    // The next lookup, even for a known id, empties the table first: that face restarts.
    matcher.TrackCompensated(50, 36.0f, &out);
    matcher.TrackLocked(50, 36.0f, 5, &out);
    ASSERT_EQ(matcher.CompensatedTracks().size(), 1u);
    ASSERT_EQ(matcher.LockedTracks().size(), 1u);
    EXPECT_EQ(matcher.CompensatedTracks().at(50).Count, 1u);
    EXPECT_EQ(matcher.LockedTracks().at(50).Count, 1u);
    // Ids compare as unsigned 64-bit keys.
    matcher.TrackCompensated(~uint64_t{0}, 36.0f, &out);
    EXPECT_EQ(matcher.CompensatedTracks().rbegin()->first, ~uint64_t{0});
}

// ComputeTemperatures on a small scene: a 256 x 192 matrix at 20 C with warm patches.
class FaceTempFrame : public ::testing::Test {
protected:
    static constexpr int kW = 256;
    static constexpr int kH = 192;
    FaceTempFrame() : matrix(kW * kH, Raw(20.0)) {}

    // Fills matrix rows y1..y2, columns x1..x2 with value.
    void Patch(int x1, int y1, int x2, int y2, uint16_t value) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) matrix[y * kW + x] = value;
    }
    ZOVRA_FaceTempResult Result(std::initializer_list<ZOVRA_FaceTempEntry> faces) {
        ZOVRA_FaceTempResult r{};
        for (const ZOVRA_FaceTempEntry& f : faces) r.Entries[r.Count++] = f;
        return r;
    }
    bool Run(ZOVRA_FaceTempResult& r, const ZOVRA_FaceTempConfig& config, float offset = 0.0f, bool valid = true) {
        return matcher.ComputeTemperatures(matrix.data(), kW, kH, valid, offset, config, r);
    }

    std::vector<uint16_t> matrix;
    CFaceTempMatcher matcher;
};

TEST_F(FaceTempFrame, NoValidFrameWritesNothing) {
    ZOVRA_FaceTempResult r = Result({Face(0.25f, 0.25f, 0.25f, 0.25f)});
    r.Entries[0].Temperature = 12.5f;
    const ZOVRA_FaceTempResult before = r;
    EXPECT_FALSE(Run(r, Config(2), 0.0f, false));
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    EXPECT_FALSE(matcher.ComputeTemperatures(nullptr, kW, kH, true, 0.0f, Config(2), r));
    EXPECT_FALSE(matcher.ComputeTemperatures(matrix.data(), 512, 512, true, 0.0f, Config(2), r));
    EXPECT_FALSE(matcher.ComputeTemperatures(matrix.data(), 0, kH, true, 0.0f, Config(2), r));
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

TEST_F(FaceTempFrame, RawModeReportsTheHottestPixelUnderTheMovedBox) {
    // Face box rows 96..144 in visible fractions; with offset 0.25 it maps to rows 48..96.
    Patch(64, 48, 192, 96, Raw(34.0));
    matrix[60 * kW + 100] = 4930;
    matrix[120 * kW + 100] = 5400;  // inside the unmoved box only
    Patch(0, 0, 3, 2, 0);
    matrix[1] = 4900;  // the second face's box holds one valid pixel
    ZOVRA_FaceTempResult r = Result({Face(0.25f, 0.5f, 0.5f, 0.25f, 11), Face(0.0f, 0.0f, 0.01f, 0.01f, 12)});
    const ZOVRA_FaceTempResult before = r;
    ASSERT_TRUE(Run(r, Config(2), 0.25f));
    EXPECT_EQ(r.Entries[0].Temperature, 34.975f);
    EXPECT_EQ(r.Entries[1].Temperature, 0.0f);
    // Only temperatures are written.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.Entries[i].FaceId, before.Entries[i].FaceId);
        EXPECT_EQ(r.Entries[i].Left, before.Entries[i].Left);
        EXPECT_EQ(r.Entries[i].Height, before.Entries[i].Height);
    }
    EXPECT_EQ(r.Count, 2);
}

TEST_F(FaceTempFrame, CompensatedModeSkipsTrackersForThresholdAndFilteredFaces) {
    ZOVRA_FaceTempConfig config = Config(0);
    Patch(10, 10, 20, 20, Raw(36.0));
    matrix[15 * kW + 15] = Raw(38.0);
    // 38.0 >= RawThreshold 37.5: reported as measured, no tracker.
    ZOVRA_FaceTempResult r = Result({Face(10.0f / kW, 10.0f / kH, 10.0f / kW, 10.0f / kH, 1)});
    ASSERT_TRUE(Run(r, config));
    EXPECT_EQ(r.Entries[0].Temperature, PixelToCelsius(Raw(38.0)));
    EXPECT_TRUE(matcher.CompensatedTracks().empty());

    // 36.0 (hottest) for 12 frames gives nothing, then SkinToBody(36.0) = 36.5.
    matrix[15 * kW + 15] = Raw(36.0);
    for (int i = 1; i <= 12; ++i) {
        r = Result({Face(10.0f / kW, 10.0f / kH, 10.0f / kW, 10.0f / kH, 1)});
        ASSERT_TRUE(Run(r, config));
        EXPECT_EQ(r.Entries[0].Temperature, 0.0f);
    }
    r = Result({Face(10.0f / kW, 10.0f / kH, 10.0f / kW, 10.0f / kH, 1)});
    ASSERT_TRUE(Run(r, config));
    EXPECT_EQ(r.Entries[0].Temperature, 36.5f);

    // Region and size rejections leave the tracker where it was.
    config.RegionEnable = 1;
    config.Region = ZOVRA_FaceTempRect{0.5f, 0.5f, 1.0f, 1.0f};
    r = Result({Face(10.0f / kW, 10.0f / kH, 10.0f / kW, 10.0f / kH, 1)});
    ASSERT_TRUE(Run(r, config));
    EXPECT_EQ(r.Entries[0].Temperature, 0.0f);
    config.RegionEnable = 0;
    config.SizeFilterEnable = 1;
    config.MinFace = ZOVRA_FaceTempRect{0.0f, 0.0f, 0.5f, 0.5f};
    config.MaxFace = ZOVRA_FaceTempRect{0.0f, 0.0f, 1.0f, 1.0f};
    ASSERT_TRUE(Run(r, config));
    EXPECT_EQ(r.Entries[0].Temperature, 0.0f);
    EXPECT_EQ(matcher.CompensatedTracks().at(1).Count, 13u);
}

// Faces change slots, leave, come back and share ids, and the table empties at 100 records: each
// frame must advance the same records as the per-id lookup does.
TEST_F(FaceTempFrame, CompensatedRecordsFollowFacesAcrossSlots) {
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (uint16_t& v : matrix) v = static_cast<uint16_t>(Raw(30.0) + next(100));
    CFaceTempMatcher reference;
    std::vector<uint64_t> slotIds(ZOVRA_FACE_TEMP_MAX_FACES);
    for (uint64_t& id : slotIds) id = 1 + next(140);
    int clears = 0;
    size_t lastSize = 0;
    for (int frame = 0; frame < 600; ++frame) {
        ZOVRA_FaceTempResult r{};
        r.Count = 20 + static_cast<int32_t>(next(13));
        for (int i = 0; i < r.Count; ++i) {
            if (next(10) < 3) slotIds[static_cast<size_t>(i)] = 1 + next(140);
            r.Entries[i] = Face(0.02f + 0.11f * static_cast<float>(i % 8), 0.1f + 0.2f * static_cast<float>(i / 8),
                                0.09f, 0.2f, slotIds[static_cast<size_t>(i)]);
        }
        ZOVRA_FaceTempResult expected = r;
        for (int i = 0; i < expected.Count; ++i) {
            ZOVRA_FaceTempEntry& e = expected.Entries[i];
            const BoxMeasurement m = MeasureHottest(matrix.data(), kW, MapFaceBox(e, kW, kH, 0.0f));
            ASSERT_TRUE(m.ok);
            float out = 0.0f;
            if (!reference.TrackCompensated(e.FaceId, m.hottest, &out)) continue;
            if (SkinToBody(out) != 0.0f) e.Temperature = SkinToBody(out);
        }
        ASSERT_TRUE(Run(r, Config(0)));
        ASSERT_EQ(std::memcmp(&r, &expected, sizeof r), 0) << "frame " << frame;
        const auto& got = matcher.CompensatedTracks();
        const auto& want = reference.CompensatedTracks();
        ASSERT_EQ(got.size(), want.size()) << "frame " << frame;
        for (auto g = got.begin(), w = want.begin(); g != got.end(); ++g, ++w) {
            ASSERT_EQ(g->first, w->first);
            ASSERT_EQ(g->second.Count, w->second.Count);
            ASSERT_EQ(g->second.Max, w->second.Max);
            ASSERT_EQ(g->second.Base, w->second.Base);
            ASSERT_EQ(g->second.InHistory, w->second.InHistory);
        }
        if (got.size() < lastSize) ++clears;
        lastSize = got.size();
    }
    EXPECT_GE(clears, 3);  // the emptied table was exercised
}

TEST_F(FaceTempFrame, BlackbodyModeCorrectsThenLocks) {
    ZOVRA_FaceTempConfig config = Config(1);
    config.LockSamples = 2;
    config.BlackbodyTemp = 35.0f;
    config.BlackbodyRect = ZOVRA_FaceTempRect{0.75f, 0.75f, 0.8f, 0.8f};
    Patch(192, 144, 204, 153, Raw(34.0));
    matrix[150 * kW + 200] = Raw(34.5);  // blackbody reads 34.5: correction +0.5
    Patch(10, 10, 20, 20, Raw(35.0));
    matrix[12 * kW + 12] = Raw(36.0);
    const ZOVRA_FaceTempEntry face = Face(10.0f / kW, 10.0f / kH, 10.0f / kW, 10.0f / kH, 4);
    const float correction = 35.0f - PixelToCelsius(Raw(34.5));
    const float expected = PixelToCelsius(Raw(36.0)) + correction;
    for (int i = 1; i <= 3; ++i) {
        ZOVRA_FaceTempResult r = Result({face});
        ASSERT_TRUE(Run(r, config));
        EXPECT_EQ(r.Entries[0].Temperature, 0.0f) << i;
    }
    ZOVRA_FaceTempResult r = Result({face});
    ASSERT_TRUE(Run(r, config));
    EXPECT_EQ(r.Entries[0].Temperature, expected);
    EXPECT_FLOAT_EQ(expected, 36.5f);

    // No usable blackbody pixels: the correction is BlackbodyTemp itself, for a new face.
    Patch(192, 144, 204, 153, 0);
    const ZOVRA_FaceTempEntry other = Face(10.0f / kW, 10.0f / kH, 10.0f / kW, 10.0f / kH, 5);
    for (int i = 1; i <= 3; ++i) {
        r = Result({other});
        ASSERT_TRUE(Run(r, config));
    }
    r = Result({other});
    ASSERT_TRUE(Run(r, config));
    EXPECT_EQ(r.Entries[0].Temperature, PixelToCelsius(Raw(36.0)) + 35.0f);
}

TEST_F(FaceTempFrame, CountIsClampedToTheRecord) {
    Patch(10, 10, 20, 20, Raw(35.0));
    matrix[12 * kW + 12] = Raw(36.0);
    ZOVRA_FaceTempResult r{};
    for (auto& e : r.Entries) e = Face(10.0f / kW, 10.0f / kH, 10.0f / kW, 10.0f / kH, 1);
    r.Count = 1000;
    ASSERT_TRUE(Run(r, Config(2)));
    EXPECT_EQ(r.Entries[31].Temperature, PixelToCelsius(Raw(36.0)));
    ZOVRA_FaceTempResult negative{};
    negative.Count = -5;
    negative.Entries[0] = r.Entries[0];
    negative.Entries[0].Temperature = 0.0f;
    ASSERT_TRUE(Run(negative, Config(2)));
    EXPECT_EQ(negative.Entries[0].Temperature, 0.0f);
}

// A frame reads its boxes in one loop per scan, each face finished while the next box is read:
// on random faces (on the edges, thin, wider than 32 columns, empty) over matrices with zeros,
// invalid values and rising ramps, every scan must give each face the definition's reading.
TEST_F(FaceTempFrame, EveryBoxScanGivesEachFaceTheDefinitionsReading) {
    uint32_t seed = 5;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    auto fraction = [&next] { return static_cast<float>(next(1001)) / 1000.0f; };
    int readings = 0;
    int empties = 0;
    for (int round = 0; round < 300; ++round) {
        const uint32_t style = next(4);
        for (int i = 0; i < kW * kH; ++i) {
            const uint32_t r = next(65536);
            switch (style) {
                case 0: matrix[i] = static_cast<uint16_t>(r % 8 == 0 ? 0 : 4900 + r % 40); break;
                case 1: matrix[i] = static_cast<uint16_t>(r % 64 == 0 ? 5556 + r % 30000 : 4900 + r % 40); break;
                case 2: matrix[i] = static_cast<uint16_t>(1 + i % 5555); break;  // rising along the rows
                default: matrix[i] = static_cast<uint16_t>(4000 + r % 1555); break;
            }
        }
        ZOVRA_FaceTempResult r{};
        r.Count = 1 + static_cast<int32_t>(next(ZOVRA_FACE_TEMP_MAX_FACES));
        for (int i = 0; i < r.Count; ++i) {
            const float width = next(6) == 0 ? 0.2f * fraction() : (next(3) == 0 ? 0.005f : 0.3f * fraction());
            r.Entries[i] = Face(fraction(), fraction(), width, 0.3f * fraction(), 1 + static_cast<uint64_t>(i));
        }
        const float offset = 0.2f * fraction();
        ZOVRA_FaceTempResult expected = r;
        for (int i = 0; i < expected.Count; ++i) {
            const ScanResult m = ScanReference(matrix, kW, MapFaceBox(expected.Entries[i], kW, kH, offset));
            if (m.ok) expected.Entries[i].Temperature = PixelToCelsius(m.hottest);
            ++(m.ok ? readings : empties);
        }
        for (BoxScan scan : RunningScans()) {
            CFaceTempMatcher frame;
            ASSERT_TRUE(frame.UseBoxScan(scan));
            ASSERT_TRUE(frame.UseFrame(matrix.data(), kW, kH, true));
            ZOVRA_FaceTempResult got = r;
            ASSERT_TRUE(frame.ComputeOnCopy(offset, Config(2), got));
            ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                << "round " << round << ", scan " << static_cast<int>(scan);
        }
    }
    EXPECT_GT(readings, 1000);
    EXPECT_GT(empties, 100);
}
