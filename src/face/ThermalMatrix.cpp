// Thermal frame intake and hand-over.
#include "face/ThermalMatrix.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ByteOrder.h"
#include "face/CGetTempStream.h"

namespace zovra {

namespace {

// One 8 x 8 tile: out row j (of stride outStride) gets source column j of the eight source rows
// rows[0..7], in that order. Loads whole rows and transposes in registers.
#if defined(__SSE2__)
// Spelled out without arrays or loops, so the whole tile stays in registers.
inline void TransposeTile(const uint8_t* const rows[8], int column, uint16_t* out, int outStride) {
    const size_t at = 2 * static_cast<size_t>(column);
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + at));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + at));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + at));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + at));
    const __m128i r4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[4] + at));
    const __m128i r5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[5] + at));
    const __m128i r6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[6] + at));
    const __m128i r7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[7] + at));
    const __m128i a0 = _mm_unpacklo_epi16(r0, r1), a1 = _mm_unpackhi_epi16(r0, r1);
    const __m128i a2 = _mm_unpacklo_epi16(r2, r3), a3 = _mm_unpackhi_epi16(r2, r3);
    const __m128i a4 = _mm_unpacklo_epi16(r4, r5), a5 = _mm_unpackhi_epi16(r4, r5);
    const __m128i a6 = _mm_unpacklo_epi16(r6, r7), a7 = _mm_unpackhi_epi16(r6, r7);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    auto store = [out, outStride](int j, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(j) * outStride), v);
    };
    store(0, _mm_unpacklo_epi64(b0, b4));
    store(1, _mm_unpackhi_epi64(b0, b4));
    store(2, _mm_unpacklo_epi64(b1, b5));
    store(3, _mm_unpackhi_epi64(b1, b5));
    store(4, _mm_unpacklo_epi64(b2, b6));
    store(5, _mm_unpackhi_epi64(b2, b6));
    store(6, _mm_unpacklo_epi64(b3, b7));
    store(7, _mm_unpackhi_epi64(b3, b7));
}
#else
void TransposeTile(const uint8_t* const rows[8], int column, uint16_t* out, int outStride) {
    for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) out[j * outStride + k] = load_le16(rows[k] + 2 * (column + j));
    }
}
#endif

// out[r][c] = in[sourceRow(c)][r] for the 256 x 192 result, in 8 x 8 tiles: both sides are read
// and written eight values at a time instead of one value per 512-byte stride.
// Four tiles side by side, so each 64-byte output line is written whole at once, while the 32
// source rows they read (16 KB) stay in the first-level cache across the row.
template <class SourceRow>
void TransposeFrame(const uint8_t* in, uint16_t* out, SourceRow sourceRow) {
    constexpr int kBand = 32;
    const uint8_t* rows[kBand];
    for (int c0 = 0; c0 < kThermalRows; c0 += kBand) {
        for (int k = 0; k < kBand; ++k) rows[k] = in + 2 * sourceRow(c0 + k) * kThermalColumns;
        for (int r0 = 0; r0 < kThermalColumns; r0 += 8) {
            uint16_t* block = out + r0 * kThermalRows + c0;
            for (int t = 0; t < kBand; t += 8) TransposeTile(rows + t, r0, block + t, kThermalRows);
        }
    }
}

}  // namespace

void TransformThermalFrame(const uint8_t* in, int32_t orientation, uint16_t* out) {
    switch (orientation) {
        case kThermalAsReceived:
            // The values are least significant byte first, as a little-endian host keeps them.
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out, in, kThermalValues * sizeof(uint16_t));
            } else {
                for (int i = 0; i < kThermalValues; ++i) out[i] = load_le16(in + 2 * i);
            }
            break;
        case kThermalTransposed:
            TransposeFrame(in, out, [](int c) { return c; });
            break;
        case kThermalRotatedCw:
            TransposeFrame(in, out, [](int c) { return kThermalRows - 1 - c; });
            break;
        default:
            break;
    }
}

ThermalMatrix::ThermalMatrix() {
    for (std::vector<uint16_t>& buffer : buffers_) buffer.assign(kThermalValues, 0);
}

void ThermalMatrix::PublishLocked() {
    latest_ = writing_;
    // The indices are 0, 1 and 2: the one that is neither the newest nor the held frame.
    writing_ = latest_ != held_ ? 3 - latest_ - held_ : (latest_ + 1) % 3;
    ++generation_;
}

bool ThermalMatrix::HoldIfChanged(uint64_t* seen, HeldFrame* frame) {
    std::lock_guard<std::mutex> guard(lock_);
    if (*seen == generation_) return false;
    *seen = generation_;
    held_ = latest_;
    *frame = HeldFrame{buffers_[held_].data(), width_, height_, frameValid_};
    return true;
}

void ThermalMatrix::Configure(int width, int height, int32_t orientation) {
    std::lock_guard<std::mutex> guard(lock_);
    width_ = width;
    height_ = height;
    orientation_ = orientation;
    ++generation_;
}

void ThermalMatrix::OnStreamLost() {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != kThermalLost) {
        state_ = kThermalLost;
        frameValid_ = false;
        ++generation_;
    }
}

void ThermalMatrix::OnFrame(const uint8_t* data, uint32_t length) {
    int32_t orientation;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ != kThermalArriving) {
            state_ = kThermalArriving;
            frameValid_ = true;
            ++generation_;
        }
        orientation = orientation_;
    }
    // buffers_[writing_] is neither the newest frame nor a held one: filled without the lock.
    uint16_t* out = buffers_[writing_].data();
    if (length == kThermalFrameSize) {
        TransformThermalFrame(data, orientation, out);
        std::lock_guard<std::mutex> guard(lock_);
        PublishLocked();
    } else if (length == kThermalFrameSmallSize) {
        for (uint32_t i = 0; i < kThermalFrameSmallSize / 2; ++i) out[i] = load_le16(data + 2 * i);
        std::lock_guard<std::mutex> guard(lock_);
        width_ = 160;
        height_ = 120;
        PublishLocked();
    }
}

int32_t ThermalMatrix::State() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

bool ThermalMatrix::FrameValid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frameValid_;
}

int ThermalMatrix::Width() const {
    std::lock_guard<std::mutex> guard(lock_);
    return width_;
}

int ThermalMatrix::Height() const {
    std::lock_guard<std::mutex> guard(lock_);
    return height_;
}

int32_t ThermalMatrix::Orientation() const {
    std::lock_guard<std::mutex> guard(lock_);
    return orientation_;
}

}  // namespace zovra
