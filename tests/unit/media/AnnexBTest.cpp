// Start-code normalisation: three- and four-byte codes in, four-byte codes out, no byte of one NAL
// unit moved into another.
#include <gtest/gtest.h>

#include <vector>

#include "media/AnnexB.h"

using Bytes = std::vector<uint8_t>;

// Each row's input goes through AppendAnnexB and the whole output is compared. In the mixed row
// the zero in front of 00 00 01 belongs to the four-byte code, so unit 0x09 ends up without it,
// while the zero that ends the input has no code after it and stays data.
TEST(AnnexB, EveryUnitEndsUpBehindAFourByteStartCode) {
    struct Case {
        const char* what;
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        {"four-byte codes stay", {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}, {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}},
        {"three-byte codes widen", {0, 0, 1, 0x67, 1, 0, 0, 1, 0x65, 2}, {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x65, 2}},
        {"mixed", {0, 0, 1, 0x09, 0, 0, 0, 1, 0x41, 7}, {0, 0, 0, 1, 0x09, 0, 0, 0, 1, 0x41, 7}},
        {"a trailing zero of the data stays in its unit", {0, 0, 1, 0x41, 5, 0}, {0, 0, 0, 1, 0x41, 5, 0}},
        {"bytes before the first code form a unit", {0x41, 9, 0, 0, 1, 0x41, 8}, {0, 0, 0, 1, 0x41, 9, 0, 0, 0, 1, 0x41, 8}},
        {"00 00 02 is no start code", {0, 0, 1, 0x41, 0, 0, 2, 3}, {0, 0, 0, 1, 0x41, 0, 0, 2, 3}},
        {"empty units vanish", {0, 0, 1, 0, 0, 1, 0x41, 1}, {0, 0, 0, 1, 0x41, 1}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new vector per row is needed because AppendAnnexB adds to what it is given.
        Bytes out;
        zovra::AppendAnnexB(c.in.data(), c.in.size(), &out);
        EXPECT_EQ(c.out, out);
    }
}

TEST(AnnexB, ReportsWhetherAUnitOfTheTypeWasSeen) {
    const Bytes idr = {0, 0, 1, 0x65, 1};
    const Bytes spsIdr = {0, 0, 1, 0x67, 1, 0, 0, 1, 0x65, 1};
    Bytes out;
    // The type is the low five bits of the header byte: 0x65 gives 5, 0x67 gives 7. A false result
    // still appends the unit, so this call leaves 6 bytes and the next adds 12, which makes the 18
    // expected below.
    EXPECT_FALSE(zovra::AppendAnnexB(idr.data(), idr.size(), &out, 7));
    EXPECT_TRUE(zovra::AppendAnnexB(spsIdr.data(), spsIdr.size(), &out, 7));
    EXPECT_EQ(4u + 2 + 4 + 2 + 4 + 2, out.size()) << "appends to what is there";
}
