// Decoder result codes, the network-settings check and the completion of configuration reads.
#include "core/DecoderCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ByteOrder.h"
#include "support/DecoderConfigRead.h"

namespace zovra {
namespace {

TEST(DecoderCommandsTest, ResultCodeTable) {
    using C = DecoderCommand;
    // The order here fixes the columns of the expected table, so a new command needs its column at
    // the same position.
    const C commands[] = {C::ConfigRead, C::RecordSet, C::ValueSet, C::NetworkSettings, C::FixedCommand};
    // Rows: device result 0 to 5 and one other; columns as commands above.
    const uint32_t expected[7][5] = {
        {1000, 1000, 1000, 1000, 1000}, {1003, 1003, 1003, 1004, 1004}, {1004, 1008, 1015, 1005, 1004},
        {1004, 1014, 1017, 1004, 1004}, {1004, 1015, 1018, 1004, 1004}, {1004, 1016, 1019, 1004, 1004},
        {1004, 1004, 1004, 1004, 1004},
    };
    const uint32_t results[7] = {0, 1, 2, 3, 4, 5, 0xFFFF};
    for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 5; ++column) {
            SCOPED_TRACE(testing::Message() << "result " << results[row] << " command " << column);
            EXPECT_EQ(DecoderResultCode(commands[column], results[row]), expected[row][column]);
        }
    }
}

// Builds a 20-byte settings block with address, mask and gateway in network byte order at offsets
// 0, 4 and 8. The last eight bytes are 0x77 filler, which must not influence the check.
std::vector<uint8_t> Settings(uint32_t address, uint32_t mask, uint32_t gateway) {
    std::vector<uint8_t> s(20, 0x77);
    store_be32(s.data(), address);
    store_be32(s.data() + 4, mask);
    store_be32(s.data() + 8, gateway);
    return s;
}

// Puts the first octet in the top byte, so Ip(192, 168, 1, 10) is 0xC0A8010A and store_be32 writes
// it back in dotted order. Each argument must be at most 255, or it spills into its neighbour.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

TEST(DecoderCommandsTest, NetworkSettingsCheck) {
    struct Case {
        const char* name;
        uint32_t address, mask, gateway;
        bool accepted;
    };
    const Case cases[] = {
        {"ordinary /24", Ip(192, 168, 1, 10), Ip(255, 255, 255, 0), Ip(192, 168, 1, 1), true},
        {"gateway in another network", Ip(192, 168, 1, 10), Ip(255, 255, 255, 0), Ip(192, 168, 2, 1), false},
        {"second octet 0", Ip(10, 0, 0, 5), Ip(255, 0, 0, 0), Ip(10, 0, 0, 1), false},
        {"third octet 0", Ip(10, 1, 0, 5), Ip(255, 0, 0, 0), Ip(10, 1, 0, 1), false},
        {"/8 with nonzero octets", Ip(10, 1, 1, 5), Ip(255, 0, 0, 0), Ip(10, 2, 3, 1), true},
        {"mask 0", Ip(192, 168, 1, 10), 0, Ip(192, 168, 1, 1), false},
        {"mask all ones", Ip(192, 168, 1, 10), Ip(255, 255, 255, 255), Ip(192, 168, 1, 1), false},
        {"mask /31", Ip(192, 168, 1, 10), Ip(255, 255, 255, 254), Ip(192, 168, 1, 11), true},
        {"mask with a hole", Ip(192, 168, 1, 10), Ip(255, 0, 255, 0), Ip(192, 168, 1, 1), false},
        {"mask bits 28-31 only", Ip(192, 168, 1, 10), Ip(240, 0, 0, 0), Ip(192, 1, 1, 1), true},
        {"same last octet", Ip(192, 168, 1, 10), Ip(255, 255, 0, 0), Ip(192, 168, 2, 10), false},
        {"address last octet 255", Ip(192, 168, 1, 255), Ip(255, 255, 0, 0), Ip(192, 168, 1, 1), false},
        {"address last octet 0", Ip(192, 168, 1, 0), Ip(255, 255, 0, 0), Ip(192, 168, 1, 1), false},
        {"loopback", Ip(127, 1, 1, 10), Ip(255, 0, 0, 0), Ip(127, 1, 1, 1), false},
        {"class D", Ip(224, 1, 1, 10), Ip(255, 0, 0, 0), Ip(224, 1, 1, 1), false},
        {"first octet 223", Ip(223, 1, 1, 10), Ip(255, 255, 255, 0), Ip(223, 1, 1, 1), true},
        {"first octet 0", Ip(0, 1, 1, 10), Ip(255, 255, 255, 0), Ip(0, 1, 1, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckNetworkSettings(Settings(c.address, c.mask, c.gateway).data()), c.accepted);
    }
}

TEST(DecoderCommandsTest, ConfigReadPointersAndRecordByteOrder) {
    // A = 2 items, B = 3 records, status 0.
    const size_t length = 72 + 4 * 2 + 136 * 3;
    std::vector<uint8_t> buffer(length + 16, 0);
    buffer[1] = 2;
    buffer[2] = 3;
    for (size_t i = 0; i < 2; ++i) store_be32(buffer.data() + 72 + 4 * i, 0x11223344);
    // Adding i gives each record a different first word, 0x0A0B0000 to 0x0A0B0002, so records
    // cannot be mistaken for one another.
    for (size_t i = 0; i < 3; ++i) store_be32(buffer.data() + 80 + 136 * i, 0x0A0B0000u + static_cast<uint32_t>(i));
    ASSERT_TRUE(CompleteConfigRead(buffer.data(), length));
    testsupport::ExpectTwoItemsThreeRecordsCompleted(buffer.data());
    // Reading the item big-endian still gives the stored number, so only records are converted to
    // host order.
    EXPECT_EQ(load_be32(buffer.data() + 72), 0x11223344u);  // items unchanged
}

TEST(DecoderCommandsTest, ConfigReadWithoutCountsOrWithNonzeroStatusOrCountsPastTheEnd) {
    // The buffer is longer than the 4 bytes passed as its length, so a write beyond that length
    // would disturb the 0xEE filler and show up in the comparison.
    std::vector<uint8_t> empty(8, 0xEE);
    empty[1] = 0;
    empty[2] = 0;
    std::vector<uint8_t> before = empty;
    ASSERT_TRUE(CompleteConfigRead(empty.data(), 4));
    EXPECT_EQ(empty, before);  // no pointers written without counts

    const size_t length = 72 + 136;
    std::vector<uint8_t> failed(length, 0);
    // One record is counted and the nonzero status sits in byte 3. The call still returns true: a
    // failure reported by the device is a complete answer, not a malformed one.
    failed[2] = 1;
    failed[3] = 2;
    store_be32(failed.data() + 72, 0x01020304);
    ASSERT_TRUE(CompleteConfigRead(failed.data(), length));
    EXPECT_EQ(load_be32(failed.data() + 72), 0x01020304u);  // records stay big-endian after a failure
    uint8_t* none = nullptr;
    // The record pointer's place at offset 24 must still be null. memcpy reads it without treating
    // the byte buffer as a pointer object.
    std::memcpy(&none, failed.data() + 24, sizeof none);
    EXPECT_EQ(none, nullptr);

    // One record needs 72 + 136 = 208 bytes and only 207 are there. The refusal has to come before
    // anything is written, as the comparison with the earlier copy shows.
    std::vector<uint8_t> cut(length - 1, 0);
    cut[2] = 1;
    before = cut;
    EXPECT_FALSE(CompleteConfigRead(cut.data(), cut.size()));
    EXPECT_EQ(cut, before);
}

}  // namespace
}  // namespace zovra
