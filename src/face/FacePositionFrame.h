// The face-position frame: payload of INF type 54, 520 bytes, up to 32 faces with the camera's
// track ids and their boxes in a 1920 x 1080 image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra {

constexpr size_t kFacePositionPayloadSize = 520;
constexpr uint32_t kMaxFacePositions = 32;

// The wire layout; after ParseFacePositionFrame, Count and boxes 0 .. Count - 1 are in host order,
// the boxes from Count on as received. FaceId values are opaque 8-byte keys, never byte-swapped.
struct FacePositionFrame {
    uint32_t Count;
    uint32_t Reserved;
    uint64_t FaceId[kMaxFacePositions];
    int16_t Box[kMaxFacePositions][4];  // x1, y1, x2, y2
};
static_assert(sizeof(FacePositionFrame) == kFacePositionPayloadSize, "face-position payload is 520 bytes");

enum class FaceFrameParse {
    Ok,
    WrongLength,   // the connection is ended
    TooManyFaces,  // Count above 32: the frame is dropped, the connection stays
};

FaceFrameParse ParseFacePositionFrame(const uint8_t* payload, size_t length, FacePositionFrame* out);

}  // namespace zovra
