// Face-position frame decoding.
#include "face/FacePositionFrame.h"

#include <cstring>

#include "core/ByteOrder.h"

namespace zovra {

// Copies a payload of the exact frame size, then converts the count and the used boxes; out is
// already overwritten when TooManyFaces is returned.
FaceFrameParse ParseFacePositionFrame(const uint8_t* payload, size_t length, FacePositionFrame* out) {
    if (length != kFacePositionPayloadSize) return FaceFrameParse::WrongLength;
    std::memcpy(out, payload, kFacePositionPayloadSize);
    out->Count = load_be32(payload);
    if (out->Count > kMaxFacePositions) return FaceFrameParse::TooManyFaces;
    const uint8_t* boxes = payload + offsetof(FacePositionFrame, Box);
    for (uint32_t i = 0; i < out->Count; ++i) {
        for (int k = 0; k < 4; ++k) {
            // The cast restores the sign: bytes FF F6 load as 65526 and become -10.
            out->Box[i][k] = static_cast<int16_t>(load_be16(boxes + (i * 4 + static_cast<uint32_t>(k)) * 2));
        }
    }
    return FaceFrameParse::Ok;
}

}  // namespace zovra
