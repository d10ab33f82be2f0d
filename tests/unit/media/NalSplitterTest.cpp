// The start-code splitter: unit boundaries for three- and four-byte start codes, leading bytes,
// trailing zeros, a cut last unit, units longer than the buffer, and independence from how the
// input is windowed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "media/NalSplitter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One result of Next, copied out. The bytes are what fitted in the buffer and length is the size
// of the whole unit, so the two differ once a unit is cut.
struct Unit {
    Bytes bytes;
    uint32_t startCode;
    uint64_t length;
};

// Drives the splitter until Next returns false. One buffer serves all units, so the stored part is
// copied out before the next call overwrites it. With the default window and capacity the small
// inputs of the tables fit whole; tests pass smaller values to force refills or cut units.
std::vector<Unit> SplitAll(const Bytes& input, size_t window = 256 * 1024, size_t capacity = 1 << 20) {
    zovra::NalMemorySource source(input.data(), input.size());
    zovra::NalSplitter splitter(source, window);
    std::vector<Unit> units;
    Bytes buffer(capacity);
    zovra::NalUnit unit;
    while (splitter.Next(buffer.data(), buffer.size(), &unit)) {
        units.push_back({Bytes(buffer.begin(), buffer.begin() + static_cast<long>(unit.stored)), unit.startCodeLength,
                         unit.length});
        // Units of at least one byte can't outnumber the input bytes, so one more than that means
        // no progress. Leaving the loop turns an endless run into a failed comparison.
        if (units.size() > input.size() + 1) break;  // a splitter that stalls
    }
    return units;
}

TEST(NalSplitterTest, UnitsEndWhereTheNextStartCodeBegins) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<Bytes> units;
        std::vector<uint32_t> startCodes;
    };
    // A start code takes at most three zeros before its 1, and further zeros belong to the unit
    // before. In the trailing-zeros row five zeros follow the 7: the last three go to the next
    // start code and two stay. Bytes ahead of a start code come out as a unit with start code
    // length 0.
    const std::vector<Case> cases = {
        {"four-byte start codes",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB},
         {{0, 0, 0, 1, 0x67, 0xAA}, {0, 0, 0, 1, 0x68, 0xBB}},
         {4, 4}},
        {"three-byte start code keeps the last byte of the unit before",
         {0, 0, 0, 1, 0x06, 0x11, 0x80, 0, 0, 1, 0x65, 0x22},
         {{0, 0, 0, 1, 0x06, 0x11, 0x80}, {0, 0, 1, 0x65, 0x22}},
         {4, 3}},
        {"three-byte start codes throughout",
         {0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3},
         {{0, 0, 1, 0x67, 1}, {0, 0, 1, 0x68, 2}, {0, 0, 1, 0x65, 3}},
         {3, 3, 3}},
        {"trailing zeros stay with their unit",
         {0, 0, 0, 1, 0x41, 7, 0, 0, 0, 0, 0, 1, 0x41, 8},
         {{0, 0, 0, 1, 0x41, 7, 0, 0}, {0, 0, 0, 1, 0x41, 8}},
         {4, 4}},
        {"bytes before the first start code", {9, 8, 0, 0, 1, 0x65}, {{9, 8}, {0, 0, 1, 0x65}}, {0, 3}},
        {"a cut last unit ends at the end", {0, 0, 0, 1, 0x65, 1, 2, 0, 0}, {{0, 0, 0, 1, 0x65, 1, 2, 0, 0}}, {4}},
        {"an empty unit between two start codes", {0, 0, 0, 1, 0, 0, 1, 0x65}, {{0, 0, 0, 1}, {0, 0, 1, 0x65}}, {4, 3}},
        {"no start code at all", {1, 2, 3}, {{1, 2, 3}}, {0}},
        {"only zeros", {0, 0, 0, 0, 0}, {{0, 0, 0, 0, 0}}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Unit> units = SplitAll(c.input);
        ASSERT_EQ(units.size(), c.units.size());
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].bytes, c.units[i]) << "unit " << i;
            EXPECT_EQ(units[i].startCode, c.startCodes[i]) << "unit " << i;
        }
    }
    EXPECT_TRUE(SplitAll({}).empty());
}

TEST(NalSplitterTest, SameUnitsWhateverTheWindowAndEveryByteInOneUnit) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Sparse alphabet so start codes of both lengths and zero runs are frequent.
        Bytes input(1 + random() % 400);
        for (uint8_t& b : input) {
            const uint32_t r = random() % 8;
            // Five of eight values give 0, one gives 1 and two give a random byte, which may be 0
            // or 1 as well.
            b = r < 5 ? 0 : r == 5 ? 1 : static_cast<uint8_t>(random());
        }
        const std::vector<Unit> reference = SplitAll(input);
        Bytes joined;
        for (const Unit& u : reference) joined.insert(joined.end(), u.bytes.begin(), u.bytes.end());
        // The units joined in order must give back the input, so a byte lost, repeated or moved
        // shows here even if the boundaries look plausible.
        ASSERT_EQ(joined, input) << "round " << round;
        // Inputs run up to 400 bytes, so these windows make start codes and zero runs straddle
        // refills at differing offsets.
        for (size_t window : {16u, 17u, 31u, 64u}) {
            const std::vector<Unit> units = SplitAll(input, window);
            ASSERT_EQ(units.size(), reference.size()) << "round " << round << " window " << window;
            for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(units[i].bytes, reference[i].bytes);
        }
    }
}

TEST(NalSplitterTest, UnitLongerThanTheBufferIsCountedWholeAndStoredCut) {
    Bytes input = {0, 0, 0, 1, 0x65};
    // Grows the unit from 5 to 5000 bytes; the filler has no zeros, so it can't form a start code.
    input.resize(5000, 0x55);
    const Bytes next = {0, 0, 0, 1, 0x41, 9};
    input.insert(input.end(), next.begin(), next.end());
    const std::vector<Unit> units = SplitAll(input, 64, 100);
    ASSERT_EQ(units.size(), 2u);
    // Length counts all 5000 bytes although 100 were stored.
    EXPECT_EQ(units[0].length, 5000u);
    EXPECT_EQ(units[0].bytes.size(), 100u);
    // The rest of the cut unit is skipped, not handed out as a unit of its own.
    EXPECT_EQ(units[1].bytes, next);
}

}  // namespace
