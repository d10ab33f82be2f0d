// Area-averaging stretch of 4-byte pixels: every destination pixel is the coverage-weighted mean of
// the source pixels under its footprint (the halftone stretch), in both directions independently,
// so the aspect ratio follows the destination.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/PictureScaler.h"

namespace zovra {

class ImageStretch final : public platform::PictureScaler {
public:
    // Scales src (sw x sh, rows of sw * 4 bytes) into dst (dw x dh, rows of dw * 4 bytes); all
    // sizes at least 1. The tables of weights are kept while the sizes stay the same.
    void Run(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) override;

private:
    // Weights are 8-bit fixed point, so a weighted sum of 8-bit values fits 16 bits and the
    // passes run eight channels per register.
    static constexpr int kShift = 8;
    static constexpr uint16_t kOne = 1 << kShift;
    // Destination pixel i takes count[i] source pixels from first[i] on, with the weights from
    // weights[offset[i]] on, summing to kOne.
    struct Taps {
        std::vector<int> first, count, offset;
        std::vector<uint16_t> weights;
    };
    static void BuildTaps(int sourceSize, int destSize, Taps* taps);

    int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
    Taps columns_, rows_;
    std::vector<uint8_t> between_;  // after the vertical pass: sw x dh
    std::vector<uint16_t> sums_;
};

}  // namespace zovra
