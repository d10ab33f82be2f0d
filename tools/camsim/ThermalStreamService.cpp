// camsim thermal frames.
#include "camsim/ThermalStreamService.h"

#include <cmath>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace camsim {

// Turns temperatures and matrices into thermal packets: values become raw numbers, a matrix
// becomes a little-endian frame, and the frame is wrapped as an INF payload and sent through the
// base class's script. Raw values are rounded and held to 0..65535, so 25 degrees is 298.15 * 16 =
// 4770.4, stored as 4770.
uint16_t CelsiusToRaw(double celsius) {
    const double raw = std::lround((celsius + 273.15) * 16.0);
    return static_cast<uint16_t>(raw < 0 ? 0 : raw > 65535 ? 65535 : raw);
}

std::vector<uint8_t> WireFrameForMatrix(const std::vector<uint16_t>& matrix, int orientation) {
    constexpr int kRows = 192;
    constexpr int kColumns = 256;
    std::vector<uint8_t> wire(kRows * kColumns * 2, 0);
    // A matrix that is too small gives a full-size frame of zeros, so it is never read past its
    // end.
    if (matrix.size() < static_cast<size_t>(kRows * kColumns)) return wire;
    for (int i = 0; i < kRows; ++i) {
        for (int j = 0; j < kColumns; ++j) {
            uint16_t v;
            if (orientation == 1) {
                v = matrix[i * kColumns + j];  // stored as received
            } else if (orientation == 2) {
                // The inverse of the rotation: wire row 0, column 0 comes from matrix[191], the
                // last value of the first 192-wide row.
                v = matrix[j * kRows + (kRows - 1 - i)];  // stored[r][c] = in[191 - c][r]
            } else {
                v = matrix[j * kRows + i];  // stored[r][c] = in[c][r]
            }
            zovra::store_le16(wire.data() + 2 * (i * kColumns + j), v);
        }
    }
    return wire;
}

std::vector<uint8_t> SmallWireFrame(const std::vector<uint16_t>& matrix) {
    std::vector<uint8_t> wire(160 * 120 * 2, 0);
    // Missing values stay zero and extra ones are ignored, so the frame size is fixed.
    for (size_t i = 0; i < 160 * 120 && i < matrix.size(); ++i) zovra::store_le16(wire.data() + 2 * i, matrix[i]);
    return wire;
}

std::vector<uint8_t> BuildThermalPacket(const std::vector<uint8_t>& payload) {
    return zovra::BuildInfPacket(zovra::kInfTempPacket, payload.data(), payload.size());
}

ThermalStreamService::ThermalStreamService() : StreamService(zovra::kInfTempRequest) {}

}  // namespace camsim
