// Picture size and frame rate from an H.264 sequence parameter set (seq_parameter_set_data and
// its VUI timing information).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra {

struct SpsInfo {
    uint16_t width = 0;      // coded width in whole macroblocks, pixels
    uint16_t height = 0;     // coded height in whole map units, pixels
    uint32_t frameRate = 0;  // whole frames per second; 0 when the SPS carries no usable timing
    uint16_t visibleWidth = 0;   // the picture as shown: frames (two fields) with the cropping taken
    uint16_t visibleHeight = 0;  // off; the coded size where the cropping does not fit it
};

// An SPS emulation-prevention bytes are removed from before parsing; at most this many bytes of a
// unit are looked at.
constexpr size_t kSpsMaxBytes = 1000;

// data: the SPS unit from its NAL header on (after the start code). false when the unit is cut
// short before the frame size is complete or a value is out of the range H.264 allows; out is
// then left as it was.
bool ParseSps(const uint8_t* data, size_t length, SpsInfo* out);

}  // namespace zovra
