// Alarm push parsing limits: lengths from the camera never take the parser past its buffer.
#include "events/AlarmPushStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "zovra.h"

namespace zovra {
namespace {

using Bytes = std::vector<uint8_t>;

// Sink that counts or stores what the stream reports. Alarm copies its bytes, so a test can
// inspect them after the stream has moved on in its buffer.
struct Recorder : AlarmPushSink {
    int subscriptions = 0;
    std::vector<int32_t> codes;
    int flows = 0;
    std::vector<Bytes> alarms;
    void SendSubscription() override { ++subscriptions; }
    void ReportCode(int32_t code) override { codes.push_back(code); }
    void DataFlows() override { ++flows; }
    void Alarm(int32_t, const uint8_t* data, int32_t length) override { alarms.emplace_back(data, data + length); }
};

// Delivers bytes as a socket read would: they go into the stream's own free area first, and
// Received then parses them. The fatal size check leaves only this helper, not the calling test.
void Feed(AlarmPushStream& stream, const Bytes& bytes, Recorder& sink) {
    ASSERT_LE(bytes.size(), stream.FreeSpace());
    std::memcpy(stream.FreeArea(), bytes.data(), bytes.size());
    stream.Received(bytes.size(), sink);
}

Bytes Packet(uint8_t type, const Bytes& payload) { return BuildInfPacket(type, payload.data(), payload.size()); }

TEST(AlarmPushStreamTest, ADeclaredLengthBeyondTheBufferIsBadFraming) {
    // With the 12-byte header, 4085 makes 4097, one byte more than the buffer holds. 0xFFFFFFFF +
    // 12 wraps to 11 in 32 bits, so a check on such a sum would take the packet for a tiny one.
    for (uint32_t length : {4085u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        AlarmPushStream stream(0);
        Recorder sink;
        Bytes header(12);
        WriteInfHeader(header.data(), kInfPushPacket, length);
        Feed(stream, header, sink);
        EXPECT_EQ(stream.Status(), AlarmPushStream::kStatusBadFraming);
        EXPECT_TRUE(sink.alarms.empty());
    }
    AlarmPushStream fits(0);
    Recorder sink;
    Bytes header(12);
    // The largest length that fits: 12 + 4084 = 4096. The header stays held while the rest is
    // awaited, which leaves 4084 bytes free.
    WriteInfHeader(header.data(), kInfPushPacket, 4084);
    Feed(fits, header, sink);
    EXPECT_EQ(fits.Status(), AlarmPushStream::kStatusStarted) << "12 + 4084 bytes fit: wait for the rest";
    EXPECT_EQ(fits.FreeSpace(), 4084u);
}

TEST(AlarmPushStreamTest, LoginRepliesAndCountsBeyondTheTable) {
    AlarmPushStream stream(0);
    Recorder sink;
    // Too short to carry a result: consumed, nothing sent.
    Feed(stream, Packet(kInfLoginReply, {}), sink);
    EXPECT_EQ(sink.subscriptions, 0);
    EXPECT_EQ(stream.Held(), 0u);

    // Accepted: the subscription goes out and a packet behind the reply waits for the next pass.
    Bytes accepted = Packet(kInfLoginReply, Bytes(8, 0));
    const Bytes table = [] {
        // Four bytes of count and 256 of table, which is 32 entries of 8 bytes. The 0xAB filler
        // reads as 0xABAB in either byte order.
        Bytes payload(260, 0xAB);
        store_be32(payload.data(), 40);  // more than the 32 entries there are
        return Packet(kInfPushPacket, payload);
    }();
    // Both packets arrive in a single read, as can happen on a byte stream.
    accepted.insert(accepted.end(), table.begin(), table.end());
    Feed(stream, accepted, sink);
    EXPECT_EQ(sink.subscriptions, 1);
    EXPECT_EQ(stream.Status(), AlarmPushStream::kStatusSubscribed);
    EXPECT_EQ(stream.Held(), table.size());
    EXPECT_TRUE(sink.alarms.empty());

    // No new bytes: the call only makes the stream parse the packet it already holds.
    stream.Received(0, sink);
    ASSERT_EQ(sink.alarms.size(), 1u);
    ZOVRA_AlarmPushRecord record;
    ASSERT_EQ(sink.alarms[0].size(), sizeof record);
    std::memcpy(&record, sink.alarms[0].data(), sizeof record);
    // The count is passed on as sent and not cut to 32, so whoever walks the entries must bound
    // the loop by the table size.
    EXPECT_EQ(record.count, 40u);
    EXPECT_EQ(record.entries[31][3], 0xABAB);
    EXPECT_TRUE(stream.AlarmActive());
}

}  // namespace
}  // namespace zovra
