// Audio packet pieces: the 360-day time stamp, the packet head, the talk request, the talk
// parameter rules, and the decoders camsim uses to turn received codes back into PCM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "audio/AudioChannel.h"
#include "camsim/TalkService.h"
#include "support/G711Reference.h"

using Bytes = std::vector<uint8_t>;

namespace {

TEST(AudioPacketTest, TimeStampCountsThirtyDayMonths) {
    struct Case {
        zovra::platform::UtcTime t;
        uint32_t stamp;
    } cases[] = {
        {{2020, 1, 3, 1, 0, 0, 0, 0}, 3100238848u},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 2678400000u},              // (30 + 1) days
        {{1970, 1, 4, 1, 0, 0, 1, 7}, 2678401007u},
        {{2026, 12, 4, 31, 23, 59, 59, 999}, 1871306751u},// day 31 counts on past the month
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t.year);
        EXPECT_EQ(c.stamp, zovra::AudioTimeStamp(c.t));
    }
}

TEST(AudioPacketTest, HeadAndTalkRequestBytes) {
    Bytes head(36, 0xEE);
    zovra::WriteAudioPacketHead(head.data(), 30464, 0x01020304, 320, 0xA1B2C3D4);
    const Bytes expected = {'I', 'N', 'F', 7, 0, 1, 0, 1, 0, 0, 0x01, 0x58, 0xD3, 0x02, 0x01, 0x00, 0x77, 0x00,
                            0,   16,  1,   2, 3, 4, 0, 0, 0x01, 0x40, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0};
    EXPECT_EQ(expected, head) << "payload length 24 + 320 = 344, n = 320";

    Bytes request(36, 0xEE);
    zovra::WriteTalkRequest(request.data());
    Bytes want(36, 0);
    const Bytes start = {'I', 'N', 'F', 7, 0, 1, 0, 1, 0, 0, 0, 24, 4, 2, 1};
    std::copy(start.begin(), start.end(), want.begin());
    EXPECT_EQ(want, request);
}

TEST(AudioPacketTest, FrameSizeSettingIs640Or512) {
    struct Case {
        uint32_t given, stored;
    } cases[] = {{640, 640}, {600, 512}, {512, 512}, {0, 512}, {1280, 512}};
    for (const Case& c : cases) {
        zovra::SetTalkParams(16000, c.given);
        EXPECT_EQ(c.stored, zovra::TalkFrameSize()) << c.given;
        EXPECT_EQ(16000u, zovra::TalkSampleRate());
    }
    zovra::SetTalkParams(zovra::kDefaultSampleRate, zovra::kDefaultFrameSize);
}

// The decoders invert the reference: decoding a code and encoding the result gives the code back,
// and a decoded sample is within one quantisation step of the samples that map to its code.
TEST(AudioPacketTest, DecodersInvertTheCodes) {
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const auto c = static_cast<uint8_t>(code);
        EXPECT_EQ(c, testsupport::ReferenceALaw(camsim::TalkService::DecodeALaw(c)));
        if (code != 0x7F) {  // -0 and +0 of mu-law: 0x7F decodes to 0, which encodes as 0xFF
            EXPECT_EQ(c, testsupport::ReferenceMuLaw(camsim::TalkService::DecodeMuLaw(c)));
        }
    }
    for (int s = -32768; s <= 32767; s += 7) {
        const auto sample = static_cast<int16_t>(s);
        const int a = camsim::TalkService::DecodeALaw(testsupport::ReferenceALaw(sample));
        const int u = camsim::TalkService::DecodeMuLaw(testsupport::ReferenceMuLaw(sample));
        // Step sizes grow to 1024 (A-law) and 1024 (mu-law) in the top segment; clipping adds to mu-law's.
        ASSERT_LE(std::abs(a - s), 1024) << s;
        ASSERT_LE(std::abs(u - s), 1300) << s;
    }
}

}  // namespace
