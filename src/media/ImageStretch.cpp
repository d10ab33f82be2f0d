// Area-averaging stretch: two separable passes with precomputed coverage weights. The vertical
// pass runs first, over whole rows (which vectorises well), so the per-pixel horizontal pass only
// sees the destination's rows.
#include "media/ImageStretch.h"

#include <algorithm>
#include <cstring>

namespace zovra {

namespace {
// One pixel's four channels in one register (GCC and clang vector extensions).
using Pixel8 = uint8_t __attribute__((vector_size(4)));
using Pixel16 = uint16_t __attribute__((vector_size(8)));
}  // namespace

void ImageStretch::BuildTaps(int sourceSize, int destSize, Taps* taps) {
    taps->first.assign(static_cast<size_t>(destSize), 0);
    taps->count.assign(static_cast<size_t>(destSize), 0);
    taps->offset.assign(static_cast<size_t>(destSize), 0);
    taps->weights.clear();
    // In units of 1/destSize source pixel, destination pixel i covers [i * sourceSize,
    // (i + 1) * sourceSize) and source pixel j covers [j * destSize, (j + 1) * destSize).
    const int64_t s = sourceSize, d = destSize;
    for (int64_t i = 0; i < d; ++i) {
        const auto index = static_cast<size_t>(i);
        const int64_t from = i * s, to = (i + 1) * s;
        const int64_t first = from / d, last = (to - 1) / d;
        taps->first[index] = static_cast<int>(first);
        taps->count[index] = static_cast<int>(last - first + 1);
        taps->offset[index] = static_cast<int>(taps->weights.size());
        int sum = 0;
        for (int64_t j = first; j <= last; ++j) {
            const int64_t overlap = std::min(to, (j + 1) * d) - std::max(from, j * d);
            const auto w = static_cast<uint16_t>((overlap * kOne + s / 2) / s);
            taps->weights.push_back(w);
            sum += w;
        }
        // Rounding leftovers go to the largest weight, so a flat area stays exactly flat.
        auto largest = std::max_element(taps->weights.begin() + taps->offset[index], taps->weights.end());
        *largest = static_cast<uint16_t>(*largest + kOne - sum);
    }
}

void ImageStretch::Run(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    if (sw != sw_ || dw != dw_) BuildTaps(sw, dw, &columns_);
    if (sh != sh_ || dh != dh_) BuildTaps(sh, dh, &rows_);
    sw_ = sw, sh_ = sh, dw_ = dw, dh_ = dh;
    const size_t sourceRow = static_cast<size_t>(sw) * 4;
    between_.resize(sourceRow * static_cast<size_t>(dh));
    sums_.resize(sourceRow);

    for (int y = 0; y < dh; ++y) {
        const auto index = static_cast<size_t>(y);
        const uint16_t* w = rows_.weights.data() + rows_.offset[index];
        const uint8_t* row = src + static_cast<size_t>(rows_.first[index]) * sourceRow;
        uint16_t* sums = sums_.data();
        uint8_t* out = between_.data() + index * sourceRow;
        if (rows_.count[index] == 1) {
            std::copy(row, row + sourceRow, out);
            continue;
        }
        std::fill(sums, sums + sourceRow, uint16_t{kOne / 2});
        for (int t = 0; t < rows_.count[index]; ++t, row += sourceRow) {
            const uint16_t weight = w[t];
            for (size_t k = 0; k < sourceRow; ++k) sums[k] = static_cast<uint16_t>(sums[k] + row[k] * weight);
        }
        for (size_t k = 0; k < sourceRow; ++k) out[k] = static_cast<uint8_t>(sums[k] >> kShift);
    }

    const int* first = columns_.first.data();
    const int* count = columns_.count.data();
    const int* offset = columns_.offset.data();
    const uint16_t* weights = columns_.weights.data();
    for (int y = 0; y < dh; ++y) {
        const uint8_t* in = between_.data() + static_cast<size_t>(y) * sourceRow;
        uint8_t* out = dst + static_cast<size_t>(y) * static_cast<size_t>(dw) * 4;
        for (int x = 0; x < dw; ++x, out += 4) {
            const uint8_t* p = in + static_cast<size_t>(first[x]) * 4;
            const uint16_t* w = weights + offset[x];
            Pixel16 c = {kOne / 2, kOne / 2, kOne / 2, kOne / 2};
            for (int t = 0; t < count[x]; ++t, p += 4) {
                Pixel8 bytes;
                std::memcpy(&bytes, p, sizeof bytes);
                c += __builtin_convertvector(bytes, Pixel16) * w[t];
            }
            const Pixel8 result = __builtin_convertvector(c >> kShift, Pixel8);
            std::memcpy(out, &result, sizeof result);
        }
    }
}

}  // namespace zovra
