// The playback unit: a 36-byte head in the form of a live-stream video packet's head, followed by
// one H.264 access unit in Annex-B form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra {

constexpr size_t kPlaybackHeadSize = 36;
constexpr uint8_t kPlaybackUnitType = 5;  // a video packet type (neither login reply 2 nor audio 4)
constexpr uint8_t kPlaybackKeyMark = 209;
constexpr uint8_t kPlaybackOtherMark = 210;
constexpr uint8_t kPlaybackStreamKind = 1;

struct PlaybackHeadFields {
    uint32_t accessUnitLength = 0;
    bool key = false;
    uint32_t sequence = 1;  // nonzero: bytes 24..27 mark a delivered frame
    uint32_t timeMs = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// Offsets: 0 "INF", 3 type, 4 and 6 u16 1, 8 u32 length 24 + n, 12 frame mark (209 key, 210
// other), 14 stream kind 1, 16 u16 width, 18 u16 height, 24 u32 sequence, 28 u32 time in ms,
// 32 status word 0; multi-byte fields big-endian, the rest zero.
void WritePlaybackHead(uint8_t* head, const PlaybackHeadFields& fields);

}  // namespace zovra
