// Serial data message reader on byte buffers: framing kept across skipped and cut messages, and
// every truncation or bad frame reported as a broken stream without reading past the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "serial/SerialPacket.h"

using namespace zovra;
using Bytes = std::vector<uint8_t>;

namespace {

// Stands in for the connection. A read gives all the requested bytes or fails and consumes none,
// so Left() shows exactly how far the reader got.
class BufferSource final : public ByteSource {
public:
    explicit BufferSource(Bytes bytes) : bytes_(std::move(bytes)) {}
    bool Read(uint8_t* out, size_t size) override {
        // Comparing with the remainder avoids adding offset and size, which could overflow for a
        // huge size. The offset never passes the end, so the subtraction cannot wrap.
        if (size > bytes_.size() - offset_) return false;
        std::copy(bytes_.begin() + static_cast<long>(offset_), bytes_.begin() + static_cast<long>(offset_ + size), out);
        offset_ += size;
        return true;
    }
    size_t Left() const { return bytes_.size() - offset_; }

private:
    Bytes bytes_;
    size_t offset_ = 0;
};

// The declared length is separate from the real payload size so that a case can make the header
// disagree with the bytes, such as 0xFFFFFFFF over three bytes.
Bytes Message(uint8_t type, uint32_t declaredLength, const Bytes& payload) {
    Bytes out(12 + payload.size());
    WriteInfHeader(out.data(), type, declaredLength);
    std::copy(payload.begin(), payload.end(), out.begin() + 12);
    return out;
}

// The count field and the number of data bytes present are set apart, so Data(1, 10, 4) promises
// ten bytes and carries four. The header length matches what is really there. Data bytes run 1, 2,
// 3 and so on, which lets the test recognise the first one.
Bytes Data(uint16_t value, uint16_t count, size_t actual) {
    Bytes payload(4 + actual);
    store_be16(payload.data(), value);
    store_be16(payload.data() + 2, count);
    for (size_t i = 0; i < actual; ++i) payload[4 + i] = static_cast<uint8_t>(i + 1);
    return Message(kInfSerialReply, static_cast<uint32_t>(payload.size()), payload);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(SerialPacketTest, ReaderKeepsTheStreamInStepOrReportsItBroken) {
    using R = SerialReadResult;
    // A count of 300 delivers 256 bytes, and the other 44 must be read away or the next header
    // would be looked for in the middle of the data. With count 400 and 300 bytes present, the
    // first 256 can be read but only 44 of the remaining 144 exist, so the message is broken even
    // though its kept part was complete.
    struct Case {
        std::string what;
        Bytes stream;
        std::vector<R> results;  // one per read, in order
        std::vector<uint32_t> lengths;  // delivered length of each Message
    } cases[] = {
        {"two messages", Join({Data(1, 3, 3), Data(2, 0, 0)}), {R::Message, R::Message}, {3, 0}},
        {"count above 256 cut, rest passed over", Join({Data(1, 300, 300), Data(2, 1, 1)}), {R::Message, R::Message},
         {256, 1}},
        {"the count rules, not the header length",
         Join({Message(kInfSerialReply, 0, {0, 1, 0, 2, 1, 2}), Data(2, 1, 1)}), {R::Message, R::Message}, {2, 1}},
        {"other type skipped by its length", Join({Message(21, 5, {1, 2, 3, 4, 5}), Data(2, 1, 1)}),
         {R::Skipped, R::Message}, {1}},
        {"truncated header", Bytes{'I', 'N', 'F', 20, 0}, {R::Broken}, {}},
        {"no INF magic", Join({Bytes{'X'}, Data(1, 1, 1)}), {R::Broken}, {}},
        {"truncated count", Message(kInfSerialReply, 4, {0, 1, 0}), {R::Broken}, {}},
        {"data shorter than the count", Data(1, 10, 4), {R::Broken}, {}},
        {"cut message without its rest", Data(1, 400, 300), {R::Broken}, {}},
        {"skip longer than the stream", Message(21, 0xFFFFFFFFu, {1, 2, 3}), {R::Broken}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BufferSource source(c.stream);
        size_t delivered = 0;
        for (R expected : c.results) {
            SerialMessage message;
            // Marks the last of the first 256 bytes, so a reader that leaves the space after short
            // data untouched fails the zero check below.
            message.data[255] = 0xEE;
            ASSERT_EQ(static_cast<int>(expected), static_cast<int>(ReadSerialMessage(source, &message)));
            if (expected == R::Message) {
                // The index moves only for delivered messages, so lengths has no entry for a
                // skipped or broken one.
                ASSERT_LT(delivered, c.lengths.size());
                EXPECT_EQ(c.lengths[delivered++], message.length);
                for (size_t k = message.length; k < kSerialReceiveBufferSize; ++k) {
                    ASSERT_EQ(0, message.data[k]);
                }
                if (message.length > 0) {
                    EXPECT_EQ(1, message.data[0]);
                }
            }
        }
        // A broken stream may leave bytes unread, because a failed read consumes nothing, so only
        // streams that end well must be used up.
        if (c.results.back() != R::Broken) {
            EXPECT_EQ(0u, source.Left()) << "every byte accounted for";
        }
    }
}

// A packet has 28 bytes before its data and at most 256 in total, so 228 data bytes are accepted
// and 229 refused. A null pointer with a nonzero size is refused as well. Refusal is an empty
// result. With kind 1 the data arguments have no effect, so even 229 bytes give a plain 28-byte
// packet.
TEST(SerialPacketTest, BuilderRefusesUnknownKindsAndTooMuchData) {
    const Bytes data(229, 0x55);
    EXPECT_TRUE(BuildSerialPacket(4, 1, 0, 0, 0, 0, nullptr, 0).empty());
    EXPECT_TRUE(BuildSerialPacket(-1, 1, 0, 0, 0, 0, nullptr, 0).empty());
    EXPECT_TRUE(BuildSerialPacket(3, 1, 0, 0, 0, 0, data.data(), 229).empty());
    EXPECT_TRUE(BuildSerialPacket(3, 1, 0, 0, 0, 0, nullptr, 1).empty());
    EXPECT_EQ(256u, BuildSerialPacket(3, 1, 0, 0, 0, 0, data.data(), 228).size());
    EXPECT_EQ(28u, BuildSerialPacket(1, 1, 0, 0, 0, 0, data.data(), 229).size()) << "data only with kind 3";
}

}  // namespace
