// Live stream request and the application records built from media packets.
#include "core/LiveStreamPackets.h"

#include <cstddef>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace zovra {

// The application reads FrameInfo by these offsets; its layout must not drift.
static_assert(offsetof(ZOVRA_FrameInfo, videoWord1) == 4 && offsetof(ZOVRA_FrameInfo, videoWord2) == 6);
static_assert(offsetof(ZOVRA_FrameInfo, audioByte) == 11 && offsetof(ZOVRA_FrameInfo, audioWord1) == 12);
static_assert(offsetof(ZOVRA_FrameInfo, audioWord2) == 14 && offsetof(ZOVRA_FrameInfo, tickMs) == 16);

// Any nonzero variant selects the second kind: type 5 gives 6 for variant 0 and 7 for others. Type
// 4 has a single kind, and an unlisted type gets 4 whatever the variant.
uint8_t StreamKindFor(uint32_t streamType, uint32_t variant) {
    const bool second = variant != 0;
    switch (streamType) {
        case 1: return second ? 2 : 1;
        case 2:
        case 3: return second ? 5 : 4;
        case 4: return 3;
        case 5: return second ? 7 : 6;
        default: return 4;
    }
}

std::array<uint8_t, kStreamRequestSize> BuildStreamRequest(uint8_t streamKind, uint16_t requestWord) {
    std::array<uint8_t, kStreamRequestSize> packet{};
    WriteInfHeader(packet.data(), kInfStreamRequest, kStreamRequestSize - kInfHeaderSize);
    packet[12] = 4;
    packet[13] = 3;
    packet[14] = streamKind;
    packet[15] = 1;
    // Offset 32 is payload byte 20, after the four set bytes and 16 zero ones.
    store_be16(packet.data() + 32, requestWord);
    return packet;
}

// Both variants of a stream type share one header kind: 6 and 7, the pair StreamKindFor gives for
// type 5, both map to 5.
uint8_t HeaderKindFor(uint8_t frameStreamKind, uint8_t fallback) {
    switch (frameStreamKind) {
        case 1:
        case 2: return 1;
        case 4:
        case 5: return 2;
        case 3: return 4;
        case 6:
        case 7: return 5;
        default: return fallback;
    }
}

std::array<uint8_t, kStreamHeaderSize> BuildStreamHeader(uint8_t headerKind) {
    std::array<uint8_t, kStreamHeaderSize> header{};
    // Little-endian, unlike the request's big-endian fields: 1920 is 0x0780, stored as 0x80, 0x07.
    // The two values are the same for every header kind.
    store_le16(header.data() + 4, 1920);
    store_le16(header.data() + 6, 1080);
    header[8] = headerKind;
    return header;
}

}  // namespace zovra
