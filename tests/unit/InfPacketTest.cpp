// INF header and login request bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/InfPacket.h"

using namespace zovra;

// The length 0x01020304 has four different bytes, so any wrong byte order in the writer or the
// parser would show.
TEST(InfPacket, HeaderIsMagicTypeTwoOnesAndBigEndianLength) {
    uint8_t header[12];
    WriteInfHeader(header, 0x43, 0x01020304);
    const uint8_t expected[12] = {'I', 'N', 'F', 0x43, 0, 1, 0, 1, 1, 2, 3, 4};
    EXPECT_EQ(0, std::memcmp(header, expected, 12));
    InfHeader parsed{};
    ASSERT_TRUE(ParseInfHeader(header, &parsed));
    EXPECT_EQ(0x43, parsed.type);
    EXPECT_EQ(0x01020304u, parsed.length);
    // Damage to one of the three magic bytes is enough for the parser to refuse the header.
    header[1] = 'X';
    EXPECT_FALSE(ParseInfHeader(header, &parsed));
}

TEST(InfPacket, LoginRequestPadsNamesAndFillsLongOnes) {
    // A 32-byte user name fills its field with no zero after it, and a 40-byte one is cut to 32,
    // so a reader of the packet must go by field width.
    struct Case {
        std::string user, password;
        uint32_t flag;
    } cases[] = {
        {"admin", "secret", 0},
        {"", "", 1},
        {std::string(32, 'u'), std::string(31, 'p'), 0},
        {std::string(40, 'x'), std::string(33, 'y'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + "/" + c.password);
        auto packet = BuildLoginRequest(c.user.c_str(), c.password.c_str(), c.flag);
        ASSERT_EQ(80u, packet.size());
        // The length 68 is 32 + 32 + 4: two name fields and the flag. With the 12-byte header that
        // makes 80.
        const uint8_t header[12] = {'I', 'N', 'F', 1, 0, 1, 0, 1, 0, 0, 0, 68};
        EXPECT_EQ(0, std::memcmp(packet.data(), header, 12));
        for (size_t i = 0; i < 32; ++i) {
            EXPECT_EQ(i < c.user.size() ? uint8_t(c.user[i]) : 0, packet[12 + i]) << "user byte " << i;
            EXPECT_EQ(i < c.password.size() ? uint8_t(c.password[i]) : 0, packet[44 + i]) << "password byte " << i;
        }
        // The flag is big-endian, so 0 or 1 lands in byte 79.
        const uint8_t flag[4] = {0, 0, 0, uint8_t(c.flag)};
        EXPECT_EQ(0, std::memcmp(packet.data() + 76, flag, 4));
    }
}

TEST(InfPacket, NullNamesSendZeroFields) {
    auto packet = BuildLoginRequest(nullptr, nullptr, 0);
    for (size_t i = 12; i < 80; ++i) EXPECT_EQ(0, packet[i]);
}

TEST(InfPacket, BuildPacketPrependsHeader) {
    const uint8_t payload[3] = {9, 8, 7};
    auto packet = BuildInfPacket(0x40, payload, 3);
    ASSERT_EQ(15u, packet.size());
    EXPECT_EQ(0x40, packet[3]);
    // Byte 11 is the low byte of the big-endian length.
    EXPECT_EQ(3, packet[11]);
    EXPECT_EQ(7, packet[14]);
}
