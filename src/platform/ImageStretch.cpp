// Area-averaging stretch: two separable passes with precomputed coverage weights.
#include "platform/ImageStretch.h"

#include <algorithm>

namespace zovra::platform {

void ImageStretch::BuildTaps(int sourceSize, int destSize, std::vector<Tap>* taps) {
    taps->assign(static_cast<size_t>(destSize), Tap{});
    // In units of 1/destSize source pixel, destination pixel i covers [i * sourceSize,
    // (i + 1) * sourceSize) and source pixel j covers [j * destSize, (j + 1) * destSize).
    const int64_t s = sourceSize, d = destSize;
    for (int64_t i = 0; i < d; ++i) {
        Tap& tap = (*taps)[static_cast<size_t>(i)];
        const int64_t from = i * s, to = (i + 1) * s;
        const int64_t first = from / d, last = (to - 1) / d;
        tap.first = static_cast<int>(first);
        uint32_t sum = 0;
        for (int64_t j = first; j <= last; ++j) {
            const int64_t overlap = std::min(to, (j + 1) * d) - std::max(from, j * d);
            const auto w = static_cast<uint32_t>((overlap * 65536 + s / 2) / s);
            tap.weights.push_back(w);
            sum += w;
        }
        // Rounding leftovers go to the largest weight, so a flat area stays exactly flat.
        auto largest = std::max_element(tap.weights.begin(), tap.weights.end());
        *largest = *largest + 65536 - sum;
    }
}

void ImageStretch::Run(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    if (sw != sw_ || dw != dw_) BuildTaps(sw, dw, &columns_);
    if (sh != sh_ || dh != dh_) BuildTaps(sh, dh, &rows_);
    sw_ = sw, sh_ = sh, dw_ = dw, dh_ = dh;
    between_.resize(static_cast<size_t>(dw) * static_cast<size_t>(sh) * 4);

    for (int y = 0; y < sh; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * static_cast<size_t>(sw) * 4;
        uint8_t* out = between_.data() + static_cast<size_t>(y) * static_cast<size_t>(dw) * 4;
        for (int x = 0; x < dw; ++x) {
            const Tap& tap = columns_[static_cast<size_t>(x)];
            const uint8_t* p = in + static_cast<size_t>(tap.first) * 4;
            uint32_t c0 = 32768, c1 = 32768, c2 = 32768, c3 = 32768;
            for (uint32_t w : tap.weights) {
                c0 += p[0] * w;
                c1 += p[1] * w;
                c2 += p[2] * w;
                c3 += p[3] * w;
                p += 4;
            }
            out[0] = static_cast<uint8_t>(c0 >> 16);
            out[1] = static_cast<uint8_t>(c1 >> 16);
            out[2] = static_cast<uint8_t>(c2 >> 16);
            out[3] = static_cast<uint8_t>(c3 >> 16);
            out += 4;
        }
    }

    const size_t rowBytes = static_cast<size_t>(dw) * 4;
    std::vector<uint32_t> sums(rowBytes);
    for (int y = 0; y < dh; ++y) {
        const Tap& tap = rows_[static_cast<size_t>(y)];
        std::fill(sums.begin(), sums.end(), 32768u);
        const uint8_t* row = between_.data() + static_cast<size_t>(tap.first) * rowBytes;
        for (uint32_t w : tap.weights) {
            for (size_t k = 0; k < rowBytes; ++k) sums[k] += row[k] * w;
            row += rowBytes;
        }
        uint8_t* out = dst + static_cast<size_t>(y) * rowBytes;
        for (size_t k = 0; k < rowBytes; ++k) out[k] = static_cast<uint8_t>(sums[k] >> 16);
    }
}

}  // namespace zovra::platform
