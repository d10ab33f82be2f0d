// Live stream wire layouts: the stream request, the fields of a camera's media packet, and the
// records built from them for the application (stream header, FrameInfo).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/ByteOrder.h"
#include "zovra.h"

namespace zovra {

constexpr size_t kStreamRequestSize = 36;
// Payload bytes of a media packet before its frame data.
constexpr size_t kFrameHeaderSize = 24;
// Packet offset of the frame data: INF header plus frame header.
constexpr size_t kFrameDataOffset = 12 + kFrameHeaderSize;
constexpr size_t kStreamHeaderSize = 16;

// Packet offsets of a media packet's fields.
constexpr size_t kPacketFrameMark = 12;
constexpr size_t kPacketStreamKind = 14;
constexpr size_t kPacketFrameByte = 15;
constexpr size_t kPacketFrameWord1 = 16;
constexpr size_t kPacketFrameWord2 = 18;
constexpr size_t kPacketDeliverWord = 24;
constexpr size_t kPacketStatusWord = 32;

constexpr uint8_t kFrameMarkA = 209;
constexpr uint8_t kFrameMarkB = 210;

// Byte 14 of the stream request for a stream type and variant.
uint8_t StreamKindFor(uint32_t streamType, uint32_t variant);

// Stream request (type 3, payload 24): 4, 3, kind, 1, 16 zero bytes, the request word, 2 zero bytes.
std::array<uint8_t, kStreamRequestSize> BuildStreamRequest(uint8_t streamKind, uint16_t requestWord);

// Header kind of the stream header for a frame stream kind; fallback for unlisted kinds.
uint8_t HeaderKindFor(uint8_t frameStreamKind, uint8_t fallback);
std::array<uint8_t, kStreamHeaderSize> BuildStreamHeader(uint8_t headerKind);

// The coding byte of a video FrameInfo for a frame stream kind.
inline uint8_t VideoCoding(uint8_t frameStreamKind) {
    switch (frameStreamKind) {
        case 1:
        case 2: return 2;
        case 4:
        case 5: return 1;
        case 6:
        case 7: return 4;
        default: return 0;
    }
}

// packet must hold at least kFrameDataOffset bytes. Inline: built for every raw-data frame.
inline ZOVRA_FrameInfo BuildVideoFrameInfo(const uint8_t* packet, uint32_t tickMs) {
    ZOVRA_FrameInfo info{};
    info.mediaType = 1;
    info.coding = VideoCoding(packet[kPacketStreamKind]);
    const uint8_t mark = packet[kPacketFrameMark];
    info.frameMark = mark == kFrameMarkA ? 1 : mark == kFrameMarkB ? 2 : 0;
    info.videoByte = packet[kPacketFrameByte];
    info.videoWord1 = load_be16(packet + kPacketFrameWord1);
    info.videoWord2 = load_be16(packet + kPacketFrameWord2);
    info.tickMs = tickMs;
    return info;
}

inline ZOVRA_FrameInfo BuildAudioFrameInfo(const uint8_t* packet, uint32_t tickMs) {
    ZOVRA_FrameInfo info{};
    info.mediaType = 2;
    info.coding = 3;
    info.audioByte = packet[kPacketFrameByte];
    info.audioWord1 = load_be16(packet + kPacketFrameWord1);
    info.audioWord2 = load_be16(packet + kPacketFrameWord2);
    info.tickMs = tickMs;
    return info;
}

}  // namespace zovra
