// The device request, the answer checks and the LAN-search records built from answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ByteOrder.h"
#include "core/DeviceRequest.h"
#include "events/CLanSearch.h"

namespace zovra {
namespace {

TEST(DeviceRequestTest, RequestBytesCarryReplyPortLowByteFirstAndCommand) {
    struct Case {
        uint16_t port;
        uint8_t command;
    };
    // The three ports differ in both bytes, so swapped bytes would be noticed; 5142 is 0x1416 and
    // must appear as 16 14.
    for (Case c : {Case{50000, kDeviceCommandHeartbeat}, Case{kLanSearchPort, kDeviceCommandSearch},
                   Case{5142, kDeviceCommandTypeQuery}}) {
        SCOPED_TRACE(c.port);
        // Starts as 32 zero bytes and gets only the prefix, the port at 12 and 13 and the command
        // at 16, so the comparison also requires every other byte to be zero.
        std::vector<uint8_t> expected(32, 0);
        const uint8_t prefix[] = {0xAF, 0xEC, 0x00, 0x10, 0x2A, 0xBA, 0xA8, 0x00};
        std::memcpy(expected.data(), prefix, sizeof prefix);
        expected[12] = static_cast<uint8_t>(c.port);
        expected[13] = static_cast<uint8_t>(c.port >> 8);
        expected[16] = c.command;
        auto request = BuildDeviceRequest(c.port, c.command);
        EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.end()), expected);
    }
    // Literal bytes check the order independently of the shifts above: 50000 is 0xC350, sent as 50
    // C3.
    auto heartbeat = BuildDeviceRequest(50000, kDeviceCommandHeartbeat);
    EXPECT_EQ(heartbeat[12], 0x50);
    EXPECT_EQ(heartbeat[13], 0xC3);
    auto search = BuildDeviceRequest(kLanSearchPort, kDeviceCommandSearch);
    EXPECT_EQ(search[12], 0x48);
    EXPECT_EQ(search[13], 0x1D);
}

TEST(DeviceRequestTest, AnswerNeedsMagicAndStatusZeroAndTypeIsBytes17To19) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
    };
    // Four bytes are enough for an answer and three are not. For the empty vector data() may be
    // null, so the length has to be checked before any byte is read.
    for (const Case& c : {Case{{0xFD, 0xBA, 0xC0, 0x00}, true}, Case{{0xFD, 0xBA, 0xC0, 0x01}, false},
                          Case{{0xFD, 0xBA, 0xC1, 0x00}, false}, Case{{0xFD, 0xBA, 0xC0}, false}, Case{{}, false}}) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(IsDeviceAnswerOk(c.bytes.data(), c.bytes.size()), c.ok);
    }
    std::vector<uint8_t> answer(80, 0);
    // The type is read high byte first from three bytes: 02 00 0B gives 0x2000B.
    answer[17] = 0x02;
    answer[18] = 0x00;
    answer[19] = 0x0B;
    EXPECT_EQ(DeviceAnswerType(answer.data(), answer.size()), 0x2000B);
    EXPECT_TRUE(IsDecoderType(0x2000B));
    EXPECT_TRUE(IsDecoderType(0x20009));
    // 0x2000A lies between two decoder types and is refused, so a range comparison cannot replace
    // the exact values.
    EXPECT_FALSE(IsDecoderType(0x2000A));
    // Nineteen bytes end at index 18, so the type's last byte is missing and the result is -1.
    EXPECT_EQ(DeviceAnswerType(answer.data(), 19), -1);
}

// Builds a 100-byte answer that passes the magic and status checks. Most address-like fields spell
// their decimal offset in hex digits, such as 0x28 at offset 28, so a field copied from the wrong
// place shows at once. The six identity bytes at 72 count up from id.
std::vector<uint8_t> SearchAnswer(uint8_t id, uint8_t deviceClass) {
    std::vector<uint8_t> a(100, 0);
    a[0] = 0xFD;
    a[1] = 0xBA;
    a[2] = 0xC0;
    a[17] = deviceClass;
    for (int i = 0; i < 4; ++i) {
        a[28 + i] = static_cast<uint8_t>(0x28 + i);
        a[64 + i] = 0xEE;  // replaced by the sender's address
        a[68 + i] = static_cast<uint8_t>(0x68 + i);
        a[84 + i] = static_cast<uint8_t>(0x84 + i);
    }
    for (int i = 0; i < 6; ++i) a[72 + i] = static_cast<uint8_t>(id + i);
    store_be32(a.data() + 88, 0x01020304);
    store_be32(a.data() + 92, 0x05060708);
    store_be32(a.data() + 96, 0x090A0B0C);
    return a;
}

// Fills a record with 0xA5, so fields that WriteRecords leaves alone can be told from fields set
// to zero.
ZOVRA_LanSearchRecord Filled() {
    ZOVRA_LanSearchRecord r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

TEST(LanSearchRecordTest, RecordFieldsFromAnswerBytes) {
    CLanSearch search(4, 0);
    search.Accept(SearchAnswer(0x10, 3).data(), 100, 0x0A4D0005);
    ASSERT_EQ(search.Count(), 1u);
    ZOVRA_LanSearchRecord r = Filled();
    search.WriteRecords(&r);
    EXPECT_EQ(r.deviceClass, 1u);
    EXPECT_EQ(std::vector<uint8_t>(r.field28, r.field28 + 4), (std::vector<uint8_t>{0x28, 0x29, 0x2A, 0x2B}));
    EXPECT_EQ(std::vector<uint8_t>(r.address, r.address + 4), (std::vector<uint8_t>{10, 77, 0, 5}));
    EXPECT_EQ(std::vector<uint8_t>(r.field68, r.field68 + 4), (std::vector<uint8_t>{0x68, 0x69, 0x6A, 0x6B}));
    EXPECT_EQ(std::vector<uint8_t>(r.field84, r.field84 + 4), (std::vector<uint8_t>{0x84, 0x85, 0x86, 0x87}));
    EXPECT_EQ(std::vector<uint8_t>(r.identity, r.identity + 6), (std::vector<uint8_t>{16, 17, 18, 19, 20, 21}));
    EXPECT_EQ(r.value92, 0x05060708u);
    EXPECT_EQ(r.value88, 0x01020304u);
    EXPECT_EQ(r.value96, 0x090A0B0Cu);
    EXPECT_EQ(r.zero, 0);
    // Bytes the record leaves alone keep the caller's.
    EXPECT_EQ(r.reserved26[0], 0xA5);
    EXPECT_EQ(r.reserved26[1], 0xA5);
    EXPECT_EQ(r.reserved41[2], 0xA5);
}

TEST(LanSearchRecordTest, DeviceClassMapping) {
    struct Case {
        uint8_t answerClass;
        uint32_t expected;
    };
    // Class 1 maps to 0, and 3 and 5 map to 1. For 2 and 0 the field is not written at all and
    // keeps the caller's filler.
    for (Case c : {Case{1, 0}, Case{3, 1}, Case{5, 1}, Case{2, 0xA5A5A5A5u}, Case{0, 0xA5A5A5A5u}}) {
        SCOPED_TRACE(int{c.answerClass});
        // A fresh search for each case: all answers share one identity, so a shared one would drop
        // the later cases as duplicates.
        CLanSearch search(1, 0);
        search.Accept(SearchAnswer(1, c.answerClass).data(), 100, 1);
        ZOVRA_LanSearchRecord r = Filled();
        search.WriteRecords(&r);
        EXPECT_EQ(r.deviceClass, c.expected);
    }
}

TEST(LanSearchRecordTest, DuplicatesForeignAnswersShortAnswersAndTheLimit) {
    CLanSearch search(3, 0);
    auto first = SearchAnswer(0x10, 1);
    auto foreign = SearchAnswer(0x20, 1);
    foreign[3] = 1;
    auto wrongMagic = SearchAnswer(0x30, 1);
    wrongMagic[2] = 0xC1;
    // The sender address numbers the calls from 1 to 7, so each kept record shows which call made
    // it. Calls 1, 5 and 6 fill the three places.
    search.Accept(first.data(), 100, 1);
    search.Accept(first.data(), 100, 2);  // same identity from elsewhere: dropped
    search.Accept(foreign.data(), 100, 3);
    search.Accept(wrongMagic.data(), 100, 4);
    // Four bytes are an answer; everything missing reads as 0 (identity all zero included).
    search.Accept(first.data(), 4, 5);
    search.Accept(SearchAnswer(0x40, 1).data(), 100, 6);
    search.Accept(SearchAnswer(0x50, 1).data(), 100, 7);  // table full
    ASSERT_EQ(search.Count(), 3u);
    // One record more than the search can hold, so a write past the count would overwrite the
    // filler in r[3].
    ZOVRA_LanSearchRecord r[4] = {Filled(), Filled(), Filled(), Filled()};
    search.WriteRecords(r);
    EXPECT_EQ(r[0].identity[0], 0x10);
    EXPECT_EQ(r[0].address[3], 1);
    EXPECT_EQ(std::vector<uint8_t>(r[1].identity, r[1].identity + 6), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(r[1].address[3], 5);
    EXPECT_EQ(r[1].value88, 0u);
    // Byte 17 is missing from the four-byte answer and reads as class 0, which leaves this field
    // unwritten.
    EXPECT_EQ(r[1].deviceClass, 0xA5A5A5A5u);
    EXPECT_EQ(r[2].identity[0], 0x40);
    EXPECT_EQ(r[3].deviceClass, 0xA5A5A5A5u);  // not written
    EXPECT_EQ(CLanSearch(0, 0).Count(), 0u);
}

}  // namespace
}  // namespace zovra
