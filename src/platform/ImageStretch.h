// Area-averaging stretch of 4-byte pixels: every destination pixel is the coverage-weighted mean of
// the source pixels under its footprint (the halftone stretch), in both directions independently,
// so the aspect ratio follows the destination.
#pragma once

#include <cstdint>
#include <vector>

namespace zovra::platform {

class ImageStretch {
public:
    // Scales src (sw x sh, rows of sw * 4 bytes) into dst (dw x dh, rows of dw * 4 bytes); all
    // sizes at least 1. The tables of weights are kept while the sizes stay the same.
    void Run(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh);

private:
    struct Tap {
        int first = 0;                 // first source index
        std::vector<uint32_t> weights;  // 16-bit fixed point, summing to 65536
    };
    static void BuildTaps(int sourceSize, int destSize, std::vector<Tap>* taps);

    int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
    std::vector<Tap> columns_, rows_;
    std::vector<uint8_t> between_;  // after the horizontal pass: dw x sh
};

}  // namespace zovra::platform
