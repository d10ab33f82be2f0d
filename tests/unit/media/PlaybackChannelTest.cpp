// Playback channel without its stream source: the URL, the head of a unit, and the delivery rules
// of OnStreamData.
#include <gtest/gtest.h>

#include <vector>

#include "core/ByteOrder.h"
#include "media/CThreadRtspClient.h"
#include "media/PlaybackUnit.h"

using zovra::CThreadRtspClient;

namespace {

// Records the pointers and lengths, not the bytes, so a test can tell whether a callback got the
// caller's own memory. Separate lists show which callback ran.
struct Seen {
    std::vector<std::pair<const uint8_t*, uint32_t>> data, raw;
};
// The user argument is the Seen object given to the channel's constructor; it must outlive the
// calls.
int32_t OnData(uint32_t, const uint8_t* bytes, uint32_t length, void* user) {
    static_cast<Seen*>(user)->data.emplace_back(bytes, length);
    return 0;
}
int32_t OnRaw(uint32_t, const uint8_t* bytes, uint32_t length, void* user) {
    static_cast<Seen*>(user)->raw.emplace_back(bytes, length);
    return 0;
}

}  // namespace

TEST(PlaybackChannel, UrlIsSchemeAddressPortAndPath) {
    CThreadRtspClient channel("192.168.1.10", 554, "a", &OnData, nullptr, nullptr);
    EXPECT_EQ("rtsp://192.168.1.10:554/a", channel.Url());
    CThreadRtspClient nested("10.0.0.2", 8554, "record/2024/clip.mp4", &OnData, nullptr, nullptr);
    EXPECT_EQ("rtsp://10.0.0.2:8554/record/2024/clip.mp4", nested.Url());
}

TEST(PlaybackChannel, DeliveryByStatusAndLength) {
    std::vector<uint8_t> unit(100);
    Seen data, raw;
    // Each channel has one callback and a null for the other, so these calls also show that a
    // missing callback is passed over.
    CThreadRtspClient dataChannel("127.0.0.1", 554, "a", &OnData, nullptr, &data);
    CThreadRtspClient rawChannel("127.0.0.1", 554, "a", nullptr, &OnRaw, &raw);

    dataChannel.OnStreamData(nullptr, 0, unit.data(), 100);
    rawChannel.OnStreamData(nullptr, 0, unit.data(), 100);
    EXPECT_TRUE(data.data.empty() && raw.raw.empty()) << "status 0 calls nothing";

    dataChannel.OnStreamData(nullptr, 1, unit.data(), 100);
    rawChannel.OnStreamData(nullptr, 1, unit.data(), 100);
    ASSERT_EQ(1u, data.data.size());
    EXPECT_EQ(unit.data(), data.data[0].first);
    EXPECT_EQ(100u, data.data[0].second);
    EXPECT_TRUE(data.raw.empty());
    ASSERT_EQ(1u, raw.raw.size());
    // The raw callback gets a pointer into the same buffer, past the 36-byte head, and 100 - 36 =
    // 64 bytes.
    EXPECT_EQ(unit.data() + 36, raw.raw[0].first) << "from the unit's 37th byte";
    EXPECT_EQ(64u, raw.raw[0].second);

    // Lengths below 36 would make length - 36 wrap around as an unsigned number. The data callback
    // has no such limit and takes all three, even length 0, hence 1 + 3 = 4 calls.
    for (uint32_t length : {0u, 20u, 35u}) {
        rawChannel.OnStreamData(nullptr, 1, unit.data(), length);
        dataChannel.OnStreamData(nullptr, 1, unit.data(), length);
    }
    EXPECT_EQ(1u, raw.raw.size()) << "a unit shorter than the head never reaches the raw callback";
    EXPECT_EQ(4u, data.data.size());
    // Exactly the head is the smallest unit delivered raw, with 0 bytes left.
    rawChannel.OnStreamData(nullptr, 1, unit.data(), 36);
    ASSERT_EQ(2u, raw.raw.size());
    EXPECT_EQ(0u, raw.raw[1].second);
}

TEST(PlaybackChannel, HeadHasTheFormOfALiveVideoPacketHead) {
    uint8_t head[zovra::kPlaybackHeadSize];
    // Filled with a value that isn't expected anywhere, so a byte the writer leaves untouched
    // fails the comparison.
    std::memset(head, 0xee, sizeof head);
    zovra::PlaybackHeadFields fields;
    fields.accessUnitLength = 1000;
    fields.key = true;
    fields.sequence = 0;  // a wrapped counter still marks the unit as a delivered frame
    fields.timeMs = 0x01020304;
    fields.width = 1920;
    fields.height = 1080;
    zovra::WritePlaybackHead(head, fields);
    // Numbers are big-endian: 1024 is 0x0400, 1920 is 0x0780 and 1080 is 0x0438. With sequence 0,
    // bytes 24 to 27 still hold 1.
    const uint8_t expected[36] = {'I', 'N', 'F', 5, 0, 1, 0, 1, 0, 0, 0x04, 0x00,  // 24 + 1000
                                  209, 0, 1, 0, 0x07, 0x80, 0x04, 0x38, 0, 0, 0, 0,
                                  0,   0, 0, 1, 1,    2,    3,    4,    0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(expected, head, sizeof head));
    fields.key = false;
    zovra::WritePlaybackHead(head, fields);
    // Byte 12 tells the frame kinds apart: 209 for a key frame, 210 otherwise.
    EXPECT_EQ(210, head[12]);
}
