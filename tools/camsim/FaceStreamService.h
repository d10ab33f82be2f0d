// camsim face-position stream (INF request 53, packets 54): builders of face-position frames and
// the service that streams them.
#pragma once

#include <cstdint>
#include <vector>

#include "camsim/StreamService.h"

namespace camsim {

struct FaceBox {
    uint64_t id = 0;  // written in host order; the library copies the 8 bytes unchanged
    int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The 520-byte payload: Count (big-endian), reserved, 32 ids, 32 boxes (big-endian 16-bit).
// count overrides the Count field (e.g. 33) when not negative.
std::vector<uint8_t> BuildFaceFramePayload(const std::vector<FaceBox>& faces, int64_t count = -1);
// The whole INF packet (type 54).
std::vector<uint8_t> BuildFaceFramePacket(const std::vector<FaceBox>& faces, int64_t count = -1);
// A type-54 packet with a payload of the given size (fault: 519, 521 bytes ...).
std::vector<uint8_t> BuildFacePacketOfSize(size_t payloadSize);

class FaceStreamService : public StreamService {
public:
    FaceStreamService();
    void SendFrame(const std::vector<FaceBox>& faces) { Send(BuildFaceFramePacket(faces)); }
};

}  // namespace camsim
