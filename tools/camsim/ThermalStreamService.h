// camsim thermal stream (INF request 66, packets 67): thermal frames built from the matrix the
// library is expected to hold, in each orientation and size the camera sends.
#pragma once

#include <cstdint>
#include <vector>

#include "camsim/StreamService.h"

namespace camsim {

// Degrees Celsius to the camera's 1/16 kelvin.
uint16_t CelsiusToRaw(double celsius);

// The wire frame (192 rows of 256 values, each least significant byte first) whose stored form,
// after the library's transform for orientation (0 transposed, 1 as received, 2 rotated
// clockwise), is matrix. matrix is 192 x 256 (width x height) for orientations 0 and 2 and
// 256 x 192 for 1.
std::vector<uint8_t> WireFrameForMatrix(const std::vector<uint16_t>& matrix, int orientation);
// 160 x 120 values as they are (38,400 bytes).
std::vector<uint8_t> SmallWireFrame(const std::vector<uint16_t>& matrix);
// A type-67 packet around a payload.
std::vector<uint8_t> BuildThermalPacket(const std::vector<uint8_t>& payload);

class ThermalStreamService : public StreamService {
public:
    ThermalStreamService();
    void SendFrame(const std::vector<uint8_t>& payload) { Send(BuildThermalPacket(payload)); }
};

}  // namespace camsim
