// camsim face-position frames.
#include "camsim/FaceStreamService.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace camsim {

// Lays face ids and boxes out in fixed slots of a zeroed 520-byte payload and wraps it as a push
// packet. Slots without a face stay zero, and faces past the 32nd are dropped. A count of zero or
// more goes into the Count field as given, so it can differ from the slots filled; a negative one
// selects the number stored.
std::vector<uint8_t> BuildFaceFramePayload(const std::vector<FaceBox>& faces, int64_t count) {
    std::vector<uint8_t> payload(520, 0);
    const size_t n = faces.size() < 32 ? faces.size() : 32;
    zovra::store_be32(payload.data(), count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(payload.data() + 8 + 8 * i, &faces[i].id, 8);
        // Boxes start where the 32 id slots end, 8 + 32 * 8 = 264; the last one ends at byte 520.
        uint8_t* box = payload.data() + 264 + 8 * i;
        zovra::store_be16(box + 0, static_cast<uint16_t>(faces[i].x1));
        zovra::store_be16(box + 2, static_cast<uint16_t>(faces[i].y1));
        zovra::store_be16(box + 4, static_cast<uint16_t>(faces[i].x2));
        zovra::store_be16(box + 6, static_cast<uint16_t>(faces[i].y2));
    }
    return payload;
}

std::vector<uint8_t> BuildFaceFramePacket(const std::vector<FaceBox>& faces, int64_t count) {
    std::vector<uint8_t> payload = BuildFaceFramePayload(faces, count);
    return zovra::BuildInfPacket(zovra::kInfPushPacket, payload.data(), payload.size());
}

std::vector<uint8_t> BuildFacePacketOfSize(size_t payloadSize) {
    std::vector<uint8_t> payload(payloadSize, 0);
    return zovra::BuildInfPacket(zovra::kInfPushPacket, payload.data(), payload.size());
}

FaceStreamService::FaceStreamService() : StreamService(zovra::kInfPushRequest) {}

}  // namespace camsim
