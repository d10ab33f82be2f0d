// Face and temperature matching: box mapping, hottest-pixel measurement, region and size checks,
// and the per-mode conversion of a measurement into the reported body temperature.
#include "face/CFaceTempMatcher.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A 256-bit scan where the processor has one, chosen at run time. Not on Windows: MinGW does not
// align the stack for 256-bit values the compiler may spill.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
#define ZOVRA_WIDE_SCAN 1
#include <immintrin.h>
#endif

// The per-face steps forced inline into the per-frame loops, which the compiler's size limits
// would otherwise leave as calls.
#if defined(__GNUC__)
#define ZOVRA_INLINE inline __attribute__((always_inline))
#else
#define ZOVRA_INLINE inline
#endif

namespace zovra {

namespace {

// Truncates toward zero, then clamps into 0..limit - 1. Deciding on the float before converting
// gives the same result as truncate-then-clamp and keeps NaN and huge values out of the cast.
int TruncClamp(float value, int limit) {
    if (!(value > 0.0f)) return 0;
    if (value >= static_cast<float>(limit)) return limit - 1;
    return static_cast<int>(value);
}

// Ascending insertion sort: at most 10 values, and it stays in bounds whatever the values are.
void SortAscending(float* values, size_t count) {
    for (size_t i = 1; i < count; ++i) {
        float v = values[i];
        size_t j = i;
        while (j > 0 && v < values[j - 1]) {
            values[j] = values[j - 1];
            --j;
        }
        values[j] = v;
    }
}

// Mean of sorted[first .. last] (inclusive): float sum in index order, double division.
float TrimmedMean(const float* sorted, size_t first, size_t last, double divisor) {
    float sum = 0.0f;
    for (size_t i = first; i <= last; ++i) sum += sorted[i];
    return static_cast<float>(static_cast<double>(sum) / divisor);
}

}  // namespace

bool PixelValid(uint16_t value) { return value != 0 && value <= kMaxValidPixel; }

float PixelToCelsius(uint16_t value) {
    float kelvin = static_cast<float>(value) * 0.0625f;
    return static_cast<float>(static_cast<double>(kelvin) - 273.15);
}

namespace {

// The scan-order definition: skip 0 and values above 5555; a value that raises the hottest is
// not a candidate for the coldest.
void ScanInOrder(const uint16_t* matrix, int width, const MatrixBox& box, uint16_t* hottest, uint16_t* coldest) {
    uint16_t hi = 0;
    uint16_t lo = 65535;
    for (int y = box.y1; y <= box.y2; ++y) {
        const uint16_t* row = matrix + static_cast<ptrdiff_t>(y) * width;
        for (int x = box.x1; x <= box.x2; ++x) {
            const uint16_t v = row[x];
            if (v == 0 || v > kMaxValidPixel) continue;
            if (v > hi) {
                hi = v;
            } else if (v < lo) {
                lo = v;
            }
        }
    }
    *hottest = hi;
    *coldest = lo;
}

bool Valid(uint16_t v) { return static_cast<uint16_t>(v - 1) < kMaxValidPixel; }

// Largest and smallest valid value in the box; 0 and 65535 when there is none. Order-free, so
// overlapping reads are harmless.
void BoxMinMax(const uint16_t* matrix, int width, const MatrixBox& box, uint16_t* hottest, uint16_t* lowest) {
    uint16_t hi = 0;
    uint16_t lo = 65535;
    const int count = box.x2 - box.x1 + 1;
#if defined(__SSE2__)
    if (count >= 8) {
        // First pass on the raw values, signed: exact when every pixel is valid, which the
        // extremes show (valid values are 1..5555; 0 and values from 32768 on come out as a
        // minimum below 1, 5556..32767 as a maximum above 5555). Only a box holding an invalid
        // pixel takes the masked pass below.
        {
            __m128i vmax = _mm_set1_epi16(-32768);
            __m128i vmin = _mm_set1_epi16(32767);
            for (int y = box.y1; y <= box.y2; ++y) {
                const uint16_t* row = matrix + static_cast<ptrdiff_t>(y) * width + box.x1;
                int x = 0;
                for (; x + 8 <= count; x += 8) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                    vmax = _mm_max_epi16(vmax, v);
                    vmin = _mm_min_epi16(vmin, v);
                }
                if (x < count) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + count - 8));
                    vmax = _mm_max_epi16(vmax, v);
                    vmin = _mm_min_epi16(vmin, v);
                }
            }
            alignas(16) int16_t lanesMax[8];
            alignas(16) int16_t lanesMin[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanesMax), vmax);
            _mm_store_si128(reinterpret_cast<__m128i*>(lanesMin), vmin);
            int16_t mx = lanesMax[0];
            int16_t mn = lanesMin[0];
            for (int i = 1; i < 8; ++i) {
                mx = std::max(mx, lanesMax[i]);
                mn = std::min(mn, lanesMin[i]);
            }
            if (mn >= 1 && mx <= static_cast<int16_t>(kMaxValidPixel)) {
                *hottest = static_cast<uint16_t>(mx);
                *lowest = static_cast<uint16_t>(mn);
                return;
            }
        }
        // Valid values are below 32768, so the signed 16-bit min/max of SSE2 order them
        // correctly; invalid lanes become 0 for the maximum and 32767 for the minimum.
        const __m128i zero = _mm_setzero_si128();
        const __m128i limit = _mm_set1_epi16(static_cast<short>(kMaxValidPixel));
        const __m128i none = _mm_set1_epi16(32767);
        __m128i vhi = zero;
        __m128i vlo = none;
        auto take = [&](const uint16_t* p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i notAbove = _mm_cmpeq_epi16(_mm_subs_epu16(v, limit), zero);
            const __m128i valid = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), notAbove);
            const __m128i kept = _mm_and_si128(v, valid);
            vhi = _mm_max_epi16(vhi, kept);
            vlo = _mm_min_epi16(vlo, _mm_or_si128(kept, _mm_andnot_si128(valid, none)));
        };
        for (int y = box.y1; y <= box.y2; ++y) {
            const uint16_t* row = matrix + static_cast<ptrdiff_t>(y) * width + box.x1;
            int x = 0;
            for (; x + 8 <= count; x += 8) take(row + x);
            if (x < count) take(row + count - 8);  // the last eight, overlapping the previous ones
        }
        alignas(16) uint16_t lanesHi[8];
        alignas(16) uint16_t lanesLo[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanesHi), vhi);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanesLo), vlo);
        for (int i = 0; i < 8; ++i) {
            hi = std::max(hi, lanesHi[i]);
            if (lanesLo[i] != 32767) lo = std::min(lo, lanesLo[i]);
        }
        *hottest = hi;
        *lowest = lo;
        return;
    }
#endif
    for (int y = box.y1; y <= box.y2; ++y) {
        const uint16_t* row = matrix + static_cast<ptrdiff_t>(y) * width + box.x1;
        for (int x = 0; x < count; ++x) {
            const uint16_t v = row[x];
            if (!Valid(v)) continue;
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
    }
    *hottest = hi;
    *lowest = lo;
}

}  // namespace

// Same result as ScanInOrder, from order-free minimum and maximum passes that run eight pixels
// at a time. The running maximum ends as the overall maximum. The overall minimum is skipped for
// the coldest only where it raised the hottest, which can happen only at the first valid pixel;
// any other occurrence of it is a candidate. Only a minimum found solely at the first valid pixel
// needs the scan in order.
BoxMeasurement MeasureBox(const uint16_t* matrix, int width, const MatrixBox& box) {
    BoxMeasurement result;
    if (box.x1 > box.x2 || box.y1 > box.y2) return result;

    // The first valid pixel in scan order: usually the box's first pixel.
    int firstY = -1;
    int firstX = -1;
    for (int y = box.y1; y <= box.y2 && firstY < 0; ++y) {
        const uint16_t* row = matrix + static_cast<ptrdiff_t>(y) * width;
        for (int x = box.x1; x <= box.x2; ++x) {
            if (Valid(row[x])) {
                firstY = y;
                firstX = x;
                break;
            }
        }
    }
    if (firstY < 0) return result;

    uint16_t hottest = 0;
    uint16_t lowest = 65535;
    BoxMinMax(matrix, width, box, &hottest, &lowest);
    uint16_t coldest = lowest;
    if (matrix[static_cast<ptrdiff_t>(firstY) * width + firstX] == lowest) {
        // Is there a second occurrence of the minimum after the first valid pixel?
        bool again = false;
        for (int y = firstY; y <= box.y2 && !again; ++y) {
            const uint16_t* row = matrix + static_cast<ptrdiff_t>(y) * width;
            for (int x = (y == firstY ? firstX + 1 : box.x1); x <= box.x2; ++x) {
                if (row[x] == lowest) {
                    again = true;
                    break;
                }
            }
        }
        if (!again) ScanInOrder(matrix, width, box, &hottest, &coldest);
    }
    if (coldest == 65535) return result;
    result.ok = true;
    result.hottest = PixelToCelsius(hottest);
    result.coldest = PixelToCelsius(coldest);
    return result;
}

namespace {

#if defined(__SSE2__)
int16_t LaneMax(__m128i v) {
    v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
    v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
    v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
    return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}

// v + 0x7FFF (mod 2^16) maps the valid values 1..5555 in order onto the signed -32768..-27214 and
// every invalid value (0, 5556..65535) above them, so one signed maximum gives both the hottest
// value and whether any pixel was invalid.
constexpr short kValidBias = 0x7FFF;
constexpr int16_t kBiasedValidMax = static_cast<int16_t>(-32768 + kMaxValidPixel - 1);

// Rows of up to four neighbouring strips of eight columns, all strips of a row in one step: the
// strips' loads fall into the same or the next cache line, and one long loop over the rows costs
// less than two or three short steps per row. Two rows per step, against an end pointer, keep the
// loop's own instructions few next to its loads and maxima. p points at the first strip, o1..o3
// are the other strips' offsets from it.
template <int Strips>
__m128i BiasedMaxOfStrips(const uint16_t* p, ptrdiff_t stride, int rows, int o1, int o2, int o3, __m128i acc) {
    const __m128i bias = _mm_set1_epi16(kValidBias);
    __m128i m0 = acc;
    __m128i m1 = acc;
    __m128i m2 = acc;
    __m128i m3 = acc;
    auto biased = [&](const uint16_t* q) {
        return _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), bias);
    };
    // Rows q and q + step (step 0 for a last odd row: a maximum does not mind a value read twice).
    auto rows2 = [&](const uint16_t* q, ptrdiff_t step) {
        m0 = _mm_max_epi16(m0, _mm_max_epi16(biased(q), biased(q + step)));
        if constexpr (Strips >= 2) m1 = _mm_max_epi16(m1, _mm_max_epi16(biased(q + o1), biased(q + step + o1)));
        if constexpr (Strips >= 3) m2 = _mm_max_epi16(m2, _mm_max_epi16(biased(q + o2), biased(q + step + o2)));
        if constexpr (Strips >= 4) m3 = _mm_max_epi16(m3, _mm_max_epi16(biased(q + o3), biased(q + step + o3)));
    };
    const uint16_t* pairsEnd = p + static_cast<ptrdiff_t>(rows & ~1) * stride;
    for (; p != pairsEnd; p += 2 * stride) rows2(p, stride);
    if (rows & 1) rows2(p, 0);
    return _mm_max_epi16(_mm_max_epi16(m0, m1), _mm_max_epi16(m2, m3));
}

// The largest value of a box at least eight wide, or -1 when it holds an invalid pixel. The
// box is read as strips of eight columns, the last one overlapping the one before when the width
// is not a multiple of eight (a maximum does not mind values read twice).
inline int AllValidMax(const uint16_t* matrix, int width, const MatrixBox& box) {
    const int count = box.x2 - box.x1 + 1;
    const int rows = box.y2 - box.y1 + 1;
    const ptrdiff_t stride = width;
    const uint16_t* top = matrix + static_cast<ptrdiff_t>(box.y1) * stride + box.x1;
    const int last = count - 8;  // offset of the last strip
    const int strips = (count + 7) / 8;
    __m128i acc = _mm_set1_epi16(-32768);
    for (int k = 0; k < strips; k += 4) {
        const int base = std::min(8 * k, last);
        const uint16_t* p = top + base;
        const int o1 = std::min(8 * (k + 1), last) - base;
        const int o2 = std::min(8 * (k + 2), last) - base;
        const int o3 = std::min(8 * (k + 3), last) - base;
        switch (std::min(4, strips - k)) {
            case 1: acc = BiasedMaxOfStrips<1>(p, stride, rows, o1, o2, o3, acc); break;
            case 2: acc = BiasedMaxOfStrips<2>(p, stride, rows, o1, o2, o3, acc); break;
            case 3: acc = BiasedMaxOfStrips<3>(p, stride, rows, o1, o2, o3, acc); break;
            default: acc = BiasedMaxOfStrips<4>(p, stride, rows, o1, o2, o3, acc); break;
        }
    }
    const int16_t biased = LaneMax(acc);
    if (biased > kBiasedValidMax) return -1;
    return static_cast<uint16_t>(biased - static_cast<int16_t>(kValidBias));
}

#if defined(ZOVRA_WIDE_SCAN)
// The wide scans take the plain unsigned maximum of the raw values, one operation per load: a 0
// never raises it, so a maximum of at most 5555 says that every pixel but the zeros is valid and
// is itself the hottest valid value. A last pixel in scan order that is valid and below it then
// came after the hottest, raised nothing and set a coldest: the measurement succeeds. -1 for any
// other box, which MeasureBox decides.
inline int QuickFromMax(uint16_t max, uint16_t last) {
    return max <= kMaxValidPixel && last != 0 && last < max ? max : -1;
}

// Rows of up to four neighbouring strips of sixteen columns (see BiasedMaxOfStrips).
template <int Strips>
__attribute__((target("avx2"))) __m256i WideMaxOfStrips(const uint16_t* p, ptrdiff_t stride, int rows, int o1, int o2,
                                                         int o3, __m256i acc) {
    __m256i m0 = acc;
    __m256i m1 = acc;
    __m256i m2 = acc;
    __m256i m3 = acc;
    auto load = [&](const uint16_t* q) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    };
    auto rows2 = [&](const uint16_t* q, ptrdiff_t step) __attribute__((target("avx2"))) {
        m0 = _mm256_max_epu16(m0, _mm256_max_epu16(load(q), load(q + step)));
        if constexpr (Strips >= 2) m1 = _mm256_max_epu16(m1, _mm256_max_epu16(load(q + o1), load(q + step + o1)));
        if constexpr (Strips >= 3) m2 = _mm256_max_epu16(m2, _mm256_max_epu16(load(q + o2), load(q + step + o2)));
        if constexpr (Strips >= 4) m3 = _mm256_max_epu16(m3, _mm256_max_epu16(load(q + o3), load(q + step + o3)));
    };
    const uint16_t* pairsEnd = p + static_cast<ptrdiff_t>(rows & ~1) * stride;
    for (; p != pairsEnd; p += 2 * stride) rows2(p, stride);
    if (rows & 1) rows2(p, 0);
    return _mm256_max_epu16(_mm256_max_epu16(m0, m1), _mm256_max_epu16(m2, m3));
}

__attribute__((target("avx2"))) inline uint16_t LaneMaxUnsigned(__m256i v) {
    __m128i m = _mm_max_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epu16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu16(m, _mm_srli_si128(m, 2));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(m));
}

// QuickHottest for a box at least sixteen wide, in strips of sixteen columns.
__attribute__((target("avx2"))) inline int WideQuickHottest(const uint16_t* matrix, int width, const MatrixBox& box) {
    const int count = box.x2 - box.x1 + 1;
    const int rows = box.y2 - box.y1 + 1;
    const ptrdiff_t stride = width;
    const uint16_t* top = matrix + static_cast<ptrdiff_t>(box.y1) * stride + box.x1;
    const int last = count - 16;
    const int strips = (count + 15) / 16;
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < strips; k += 4) {
        const int base = std::min(16 * k, last);
        const uint16_t* p = top + base;
        const int o1 = std::min(16 * (k + 1), last) - base;
        const int o2 = std::min(16 * (k + 2), last) - base;
        const int o3 = std::min(16 * (k + 3), last) - base;
        switch (std::min(4, strips - k)) {
            case 1: acc = WideMaxOfStrips<1>(p, stride, rows, o1, o2, o3, acc); break;
            case 2: acc = WideMaxOfStrips<2>(p, stride, rows, o1, o2, o3, acc); break;
            case 3: acc = WideMaxOfStrips<3>(p, stride, rows, o1, o2, o3, acc); break;
            default: acc = WideMaxOfStrips<4>(p, stride, rows, o1, o2, o3, acc); break;
        }
    }
    return QuickFromMax(LaneMaxUnsigned(acc), top[static_cast<ptrdiff_t>(rows - 1) * stride + count - 1]);
}

#define ZOVRA_MASKED_TARGET __attribute__((target("avx2,avx512f,avx512bw")))

// The maximum of acc and rows of one strip of up to 32 columns (mask: the strip's columns), two
// rows a step.
ZOVRA_MASKED_TARGET ZOVRA_INLINE __m512i MaskedStripMax(const uint16_t* p, ptrdiff_t stride, int rows, __mmask32 mask,
                                                        __m512i acc) {
    __m512i m1 = acc;
    const uint16_t* pairsEnd = p + static_cast<ptrdiff_t>(rows & ~1) * stride;
    for (; p != pairsEnd; p += 2 * stride) {
        acc = _mm512_max_epu16(acc, _mm512_maskz_loadu_epi16(mask, p));
        m1 = _mm512_max_epu16(m1, _mm512_maskz_loadu_epi16(mask, p + stride));
    }
    if (rows & 1) acc = _mm512_max_epu16(acc, _mm512_maskz_loadu_epi16(mask, p));
    return _mm512_max_epu16(acc, m1);
}

// QuickHottest for a box of any width, in strips of 32 columns read with masked loads: one load
// per row for a box up to 32 wide, and no pixel outside the box is read (masked lanes do not
// fault).
ZOVRA_MASKED_TARGET ZOVRA_INLINE int MaskedQuickHottest(const uint16_t* matrix, int width, const MatrixBox& box) {
    if (box.x1 > box.x2 || box.y1 > box.y2) return -1;
    const int count = box.x2 - box.x1 + 1;
    const int rows = box.y2 - box.y1 + 1;
    const ptrdiff_t stride = width;
    const uint16_t* top = matrix + static_cast<ptrdiff_t>(box.y1) * stride + box.x1;
    auto columns = [](int n) { return static_cast<__mmask32>(0xFFFFFFFFu >> (32 - n)); };  // n in 1..32
    __m512i acc = _mm512_setzero_si512();
    if (count <= 32) {
        acc = MaskedStripMax(top, stride, rows, columns(count), acc);  // a face's box, mostly: no strip loop
    } else {
        for (int x = 0; x < count; x += 32) {
            acc = MaskedStripMax(top + x, stride, rows, columns(std::min(32, count - x)), acc);
        }
    }
    // The halves extracted onto zero: GCC 12 warns falsely on the plain extracts' undefined sources.
    const __m256i none = _mm256_setzero_si256();
    const __m256i half = _mm256_max_epu16(_mm512_mask_extracti64x4_epi64(none, 0xFF, acc, 0),
                                          _mm512_mask_extracti64x4_epi64(none, 0xFF, acc, 1));
    return QuickFromMax(LaneMaxUnsigned(half), top[static_cast<ptrdiff_t>(rows - 1) * stride + count - 1]);
}

BoxScan WidestCpuScan() {
    static const BoxScan widest = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512bw") != 0) return BoxScan::Masked;
        if (__builtin_cpu_supports("avx2") != 0) return BoxScan::Wide;
        return BoxScan::Portable;
    }();
    return widest;
}
#endif
#endif

// The hottest value of a box whose pixels are all valid and whose last pixel in scan order lies
// below the maximum (the maximum came before it, so the last pixel raised no hottest and set a
// coldest: the measurement succeeds); -1 for any other box, which MeasureBox decides.
inline int NarrowQuickHottest(const uint16_t* matrix, int width, const MatrixBox& box) {
#if defined(__SSE2__)
    if (box.x1 <= box.x2 && box.y1 <= box.y2 && box.x2 - box.x1 + 1 >= 8) {
        const int value = AllValidMax(matrix, width, box);
        if (value > matrix[static_cast<ptrdiff_t>(box.y2) * width + box.x2]) return value;
    }
#else
    (void)matrix;
    (void)width;
    (void)box;
#endif
    return -1;
}

#if defined(ZOVRA_WIDE_SCAN)
__attribute__((target("avx2"))) ZOVRA_INLINE int WideOrNarrowQuickHottest(const uint16_t* matrix, int width,
                                                                     const MatrixBox& box) {
    if (box.x1 <= box.x2 && box.y1 <= box.y2 && box.x2 - box.x1 + 1 >= 16) return WideQuickHottest(matrix, width, box);
    return NarrowQuickHottest(matrix, width, box);
}
#endif

#if defined(ZOVRA_WIDE_SCAN)
// The scans above as calls, for the single boxes of the blackbody and MeasureHottest.
ZOVRA_MASKED_TARGET int MaskedQuickHottestCall(const uint16_t* matrix, int width, const MatrixBox& box) {
    return MaskedQuickHottest(matrix, width, box);
}

__attribute__((target("avx2"))) int WideQuickHottestCall(const uint16_t* matrix, int width, const MatrixBox& box) {
    return WideOrNarrowQuickHottest(matrix, width, box);
}
#endif

inline int QuickHottest(const uint16_t* matrix, int width, const MatrixBox& box, BoxScan scan) {
#if defined(ZOVRA_WIDE_SCAN)
    switch (scan) {
        case BoxScan::Masked: return MaskedQuickHottestCall(matrix, width, box);
        case BoxScan::Wide: return WideQuickHottestCall(matrix, width, box);
        case BoxScan::Portable: break;
    }
#else
    (void)scan;
#endif
    return NarrowQuickHottest(matrix, width, box);
}

// Hottest's result for a box QuickHottest gave quick (its value, or -1).
inline bool HottestOf(const uint16_t* matrix, int width, const MatrixBox& box, int quick, float* hottest) {
    if (quick >= 0) {
        *hottest = PixelToCelsius(static_cast<uint16_t>(quick));
        return true;
    }
    const BoxMeasurement m = MeasureBox(matrix, width, box);
    *hottest = m.hottest;
    return m.ok;
}

// MeasureHottest's result as a flag and the hottest value: a result built in memory from a bool and
// floats and read back whole as the return value stalls the per-face loop on store forwarding.
inline bool Hottest(const uint16_t* matrix, int width, const MatrixBox& box, BoxScan scan, float* hottest) {
    return HottestOf(matrix, width, box, QuickHottest(matrix, width, box, scan), hottest);
}

}  // namespace

BoxScan WidestBoxScan() {
#if defined(ZOVRA_WIDE_SCAN)
    return WidestCpuScan();
#else
    return BoxScan::Portable;
#endif
}

bool BoxScanRuns(BoxScan scan) {
    switch (scan) {
        case BoxScan::Portable: return true;
        case BoxScan::Wide: return WidestBoxScan() != BoxScan::Portable;
        case BoxScan::Masked: return WidestBoxScan() == BoxScan::Masked;
    }
    return false;
}

BoxMeasurement MeasureHottest(const uint16_t* matrix, int width, const MatrixBox& box, BoxScan scan) {
    BoxMeasurement result;
    float hottest = 0.0f;
    result.ok = BoxScanRuns(scan) && Hottest(matrix, width, box, scan, &hottest);
    if (result.ok) result.hottest = hottest;
    return result;
}

namespace {

// MapFaceBox, inlined into the per-face loop.
inline MatrixBox MapBox(const ZOVRA_FaceTempEntry& face, int width, int height, float verticalOffset) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The thermal view sits verticalOffset lower in the visible image, so boxes move up by it.
    const float right = face.Left + face.Width;
    const float top = face.Top - verticalOffset;
    const float bottom = face.Top + face.Height - verticalOffset;
    MatrixBox box;
    box.x1 = TruncClamp(w * face.Left, width);
    box.x2 = TruncClamp(w * right, width);
    box.y1 = TruncClamp(h * top, height);
    box.y2 = TruncClamp(h * bottom, height);
    return box;
}

}  // namespace

MatrixBox MapFaceBox(const ZOVRA_FaceTempEntry& face, int width, int height, float verticalOffset) {
    return MapBox(face, width, height, verticalOffset);
}

MatrixBox MapBlackbodyRect(const ZOVRA_FaceTempRect& rect, int width, int height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    MatrixBox box;
    box.x1 = TruncClamp(w * rect.Left, width);
    box.y1 = TruncClamp(h * rect.Top, height);
    box.x2 = TruncClamp(w * rect.Right, width);
    box.y2 = TruncClamp(h * rect.Bottom, height);
    return box;
}

float MeasureBlackbody(const uint16_t* matrix, int width, int height, const ZOVRA_FaceTempRect& rect) {
    float hottest = 0.0f;
    return Hottest(matrix, width, MapBlackbodyRect(rect, width, height), WidestBoxScan(), &hottest) ? hottest : 0.0f;
}

bool InRegion(const ZOVRA_FaceTempEntry& face, const ZOVRA_FaceTempRect& region) {
    const float sumX = face.Left + face.Width + face.Left;
    const float sumY = face.Top + face.Height + face.Top;
    const float cx = static_cast<float>(static_cast<double>(sumX) * 0.5);
    const float cy = static_cast<float>(static_cast<double>(sumY) * 0.5);
    return region.Left <= cx && cx <= region.Right && region.Top <= cy && cy <= region.Bottom;
}

bool PassesSizeFilter(const ZOVRA_FaceTempEntry& face, const ZOVRA_FaceTempConfig& config) {
    const float minW = config.MinFace.Right - config.MinFace.Left;
    const float maxW = config.MaxFace.Right - config.MaxFace.Left;
    const float minH = config.MinFace.Bottom - config.MinFace.Top;
    const float maxH = config.MaxFace.Bottom - config.MaxFace.Top;
    if (minW <= face.Width && face.Width <= maxW) return true;
    return minH <= face.Height && face.Height <= maxH;
}

namespace {

// The bands' bounds as floats: a float t is at or above entry k exactly when t as a double is at
// or above the band's decimal bound (above it, for the upper-inclusive bounds from 37.3 on), so
// a reading's band is the count of entries it reaches, with no double and no branch.
constexpr float NextFloatUp(float f) { return std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 1u); }
constexpr float FloatAtLeast(double bound) {
    const float f = static_cast<float>(bound);
    return static_cast<double>(f) < bound ? NextFloatUp(f) : f;
}
constexpr float FloatAbove(double bound) {
    const float f = static_cast<float>(bound);
    return static_cast<double>(f) <= bound ? NextFloatUp(f) : f;
}
constexpr float kNever = std::numeric_limits<float>::infinity();
alignas(16) constexpr float kBandStarts[12] = {
    FloatAtLeast(34.9), FloatAtLeast(35.2), FloatAtLeast(35.5), FloatAtLeast(35.8),
    FloatAtLeast(36.1), FloatAtLeast(36.4), FloatAtLeast(36.7), FloatAtLeast(37.0),
    FloatAbove(37.3),   FloatAbove(37.7),   kNever,             kNever};
constexpr float kBandValues[11] = {36.1f, 36.2f, 36.3f, 36.4f, 36.5f, 36.6f, 36.7f, 36.8f, 36.9f, 37.0f, 37.1f};

// SkinToBody, inlined into the per-face path.
inline float BodyFromSkin(float t) {
    const double d = t;
    if (d < 34.6) return static_cast<float>(36.1 - (34.6 - d) / 3);
    if (d > 38.1) return static_cast<float>(d + 37.3 - 38.0);
    if (!(d >= 34.6)) return 0.0f;  // NaN
#if defined(__SSE2__)
    // The starts rise, so the entries reached are the low bits: their count is the zeros below
    // the first bit of the mask plus one.
    const __m128 v = _mm_set1_ps(t);
    auto reachedOf = [&v](int first) {
        return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(v, _mm_load_ps(kBandStarts + first))));
    };
    const unsigned reached = reachedOf(0) | reachedOf(4) << 4 | reachedOf(8) << 8;
    return kBandValues[std::countr_zero(reached + 1)];
#else
    int band = 0;
    for (float start : kBandStarts) band += t >= start ? 1 : 0;
    return kBandValues[band];
#endif
}

}  // namespace

float SkinToBody(float t) { return BodyFromSkin(t); }

namespace {

// UpdateTrackStats, inlined into the per-face path.
inline void AdvanceTrack(CompensatedTrack& track, float t) {
    if (track.Max == 0.0f) track.Max = t;
    if (track.Base == 0.0f) track.Base = t;
    if (t >= track.Max) {
        track.Max = t;
        if (t - track.Base >= 2.5f) track.Base = static_cast<float>(static_cast<double>(t) - 2.5);
    } else if (track.Base >= t && track.Max - t <= 2.5f) {
        track.Base = t;
    }
    ++track.Count;
}

}  // namespace

void UpdateTrackStats(CompensatedTrack& track, float t) { AdvanceTrack(track, t); }

namespace {
constexpr size_t kCopyAlignment = 64;
}

CFaceTempMatcher::CFaceTempMatcher() : scan_(WidestBoxScan()) {
    // The history never grows past 21 readings before it is cut back.
    history_.reserve(24);
}

bool CFaceTempMatcher::UseBoxScan(BoxScan scan) {
    if (!BoxScanRuns(scan)) return false;
    scan_ = scan;
    return true;
}

bool CFaceTempMatcher::UseFrame(const uint16_t* matrix, int width, int height, bool frameValid) {
    copyValid_ = false;
    if (!frameValid || matrix == nullptr || width <= 0 || height <= 0) return false;
    if (static_cast<int64_t>(width) * height > kMaxMatrixValues) return false;
    copy_ = matrix;
    width_ = width;
    height_ = height;
    copyValid_ = true;
    return true;
}

bool CFaceTempMatcher::CopyFrame(const uint16_t* matrix, int width, int height, bool frameValid) {
    if (!UseFrame(matrix, width, height, frameValid)) return false;
    const int64_t values = static_cast<int64_t>(width) * height;
    // Allocated on first use: the push never copies (UseFrame).
    if (storage_.empty()) storage_.assign(kMaxMatrixValues + 2 * kCopyAlignment / sizeof(uint16_t), 0);
    // The copy starts at the same offset within a cache line as the source: glibc's memcpy of a
    // frame runs up to 20 times slower when the two are misaligned against each other by some
    // offsets (16 bytes, for one), which a heap placement can hit by chance.
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data());
    const uintptr_t aligned = (base + kCopyAlignment - 1) & ~uintptr_t{kCopyAlignment - 1};
    const uintptr_t start = aligned + (reinterpret_cast<uintptr_t>(matrix) & (kCopyAlignment - 1));
    uint16_t* copy = storage_.data() + (start - base) / sizeof(uint16_t);
    std::memcpy(copy, matrix, static_cast<size_t>(values) * sizeof(uint16_t));
    copy_ = copy;
    return true;
}

ZOVRA_INLINE CompensatedTrack& CFaceTempMatcher::CompensatedTrackFor(int slot, uint64_t faceId) {
    if (compensated_.size() >= kMaxTrackedFaces) {
        compensated_.clear();
        compensatedHints_.fill(TrackHint{});
    }
    if (slot >= 0) {
        TrackHint& hint = compensatedHints_[static_cast<size_t>(slot)];
        if (hint.track != nullptr && hint.faceId == faceId) return *hint.track;
        CompensatedTrack& track = compensated_[faceId];
        hint.faceId = faceId;
        hint.track = &track;
        return track;
    }
    return compensated_[faceId];
}

ZOVRA_INLINE bool CFaceTempMatcher::TrackCompensatedAt(int slot, uint64_t faceId, float t, float* out) {
    CompensatedTrack& track = CompensatedTrackFor(slot, faceId);
    track.FaceId = faceId;
    AdvanceTrack(track, t);
    if (track.Count <= 12) return false;

    // One stable reading per face feeds the population history: its first one close to its
    // maximum once it has been warm for a while.
    if (track.Count > 25 && !track.InHistory && static_cast<double>(std::fabs(track.Max - t)) < 0.7) {
        history_.push_back(t);
        historyMeanStale_ = true;
        track.InHistory = true;
    }

    const float mean = historyMeanStale_ ? HistoryMean() : historyMean_;
    const double dt = t;
    if (mean != 0.0f) {
        *out = static_cast<float>(35.9 - static_cast<double>(mean) + dt);
    } else if (dt < 34.6) {
        const float envelope = track.Base + track.Max;
        *out = static_cast<float>(dt + 35.95 - static_cast<double>(envelope) * 0.5);
    } else {
        *out = t;
    }
    return true;
}

ZOVRA_INLINE void CFaceTempMatcher::FinishFace(int slot, int quick, float verticalOffset,
                                         const ZOVRA_FaceTempConfig& config, float correction,
                                         ZOVRA_FaceTempResult& result) {
    ZOVRA_FaceTempEntry& face = result.Entries[slot];
    float t = 0.0f;
    if (quick >= 0) {
        t = PixelToCelsius(static_cast<uint16_t>(quick));
    } else if (!HottestOf(copy_, width_, MapBox(face, width_, height_, verticalOffset), -1, &t)) {
        return;  // the box is mapped again only for this rare fallback: no table of boxes per frame
    }
    if (config.RegionEnable == 1 && !InRegion(face, config.Region)) return;
    if (config.SizeFilterEnable == 1 && !PassesSizeFilter(face, config)) return;

    if (config.Mode == 0) {
        if (t >= config.RawThreshold) {
            face.Temperature = t;
            return;
        }
        float compensated = 0.0f;
        if (!TrackCompensatedAt(slot, face.FaceId, t, &compensated)) return;
        float body = BodyFromSkin(compensated);
        if (body != 0.0f) face.Temperature = body;
    } else if (config.Mode == 1) {
        t = t + correction;
        float locked = 0.0f;
        if (TrackLocked(face.FaceId, t, config.LockSamples, &locked)) face.Temperature = locked;
    } else {
        face.Temperature = t;
    }
}

// The boxes are scanned first, one after another, keeping only the raw maximum: the scans then
// overlap in the processor instead of each waiting on the conversion, the fallback and the
// tracking of the face before it (finishing each face during the next scan measured slower).
template <class Scan>
ZOVRA_INLINE void CFaceTempMatcher::ComputeFaces(Scan scan, float verticalOffset, const ZOVRA_FaceTempConfig& config,
                                           float correction, int count, ZOVRA_FaceTempResult& result) {
    // Held in locals, the configuration too: the tracking's table calls would otherwise make the
    // compiler read them anew for every face.
    const uint16_t* const matrix = copy_;
    const int width = width_;
    const int height = height_;
    const ZOVRA_FaceTempConfig settings = config;
    int quick[ZOVRA_FACE_TEMP_MAX_FACES];
    for (int i = 0; i < count; ++i) {
        quick[i] = scan(matrix, width, MapBox(result.Entries[i], width, height, verticalOffset));
    }
    for (int i = 0; i < count; ++i) FinishFace(i, quick[i], verticalOffset, settings, correction, result);
}

#if defined(ZOVRA_WIDE_SCAN)
// The loop compiled once per scan width, the scan inlined into it: the processor is asked once
// per frame.
ZOVRA_MASKED_TARGET void CFaceTempMatcher::ComputeFacesMasked(float verticalOffset, const ZOVRA_FaceTempConfig& config,
                                                              float correction, int count,
                                                              ZOVRA_FaceTempResult& result) {
    ComputeFaces([](const uint16_t* matrix, int width, const MatrixBox& box)
                     ZOVRA_MASKED_TARGET {
                     return MaskedQuickHottest(matrix, width, box);
                 },
                 verticalOffset, config, correction, count, result);
}

__attribute__((target("avx2"))) void CFaceTempMatcher::ComputeFacesWide(float verticalOffset,
                                                                        const ZOVRA_FaceTempConfig& config,
                                                                        float correction, int count,
                                                                        ZOVRA_FaceTempResult& result) {
    ComputeFaces([](const uint16_t* matrix, int width, const MatrixBox& box)
                     __attribute__((target("avx2"))) {
                     return WideOrNarrowQuickHottest(matrix, width, box);
                 },
                 verticalOffset, config, correction, count, result);
}
#endif

bool CFaceTempMatcher::ComputeTemperatures(const uint16_t* matrix, int width, int height, bool frameValid,
                                           float verticalOffset, const ZOVRA_FaceTempConfig& config,
                                           ZOVRA_FaceTempResult& result) {
    if (!CopyFrame(matrix, width, height, frameValid)) return false;
    return ComputeOnCopy(verticalOffset, config, result);
}

bool CFaceTempMatcher::ComputeOnCopy(float verticalOffset, const ZOVRA_FaceTempConfig& config,
                                     ZOVRA_FaceTempResult& result) {
    if (!copyValid_) return false;
    int count = result.Count;
    if (count <= 0) return true;  // nothing to write, and the blackbody reading serves only faces
    if (count > ZOVRA_FACE_TEMP_MAX_FACES) count = ZOVRA_FACE_TEMP_MAX_FACES;

    // The blackbody is measured anew in every frame.
    float correction = 0.0f;
    if (config.Mode == 1) correction = config.BlackbodyTemp - MeasureBlackbody(copy_, width_, height_, config.BlackbodyRect);
#if defined(ZOVRA_WIDE_SCAN)
    switch (scan_) {
        case BoxScan::Masked: ComputeFacesMasked(verticalOffset, config, correction, count, result); return true;
        case BoxScan::Wide: ComputeFacesWide(verticalOffset, config, correction, count, result); return true;
        case BoxScan::Portable: break;
    }
#endif
    ComputeFaces(NarrowQuickHottest, verticalOffset, config, correction, count, result);
    return true;
}

bool CFaceTempMatcher::TrackCompensated(uint64_t faceId, float t, float* out) {
    return TrackCompensatedAt(-1, faceId, t, out);
}

bool CFaceTempMatcher::TrackLocked(uint64_t faceId, float t, int32_t lockSamples, float* out) {
    if (locked_.size() >= kMaxTrackedFaces) locked_.clear();
    LockedTrack& track = locked_[faceId];
    track.FaceId = faceId;
    // Sign-extended, then compared unsigned: a negative sample count never locks.
    const uint64_t samples = static_cast<uint64_t>(static_cast<int64_t>(lockSamples));
    if (track.Count > samples) {
        if (track.Locked == 0.0f) track.Locked = track.Max;
        *out = track.Locked;
        ++track.Count;
        return true;
    }
    if (track.Max == 0.0f) track.Max = t;
    if (t >= track.Max) track.Max = t;
    ++track.Count;
    return false;
}

float CFaceTempMatcher::HistoryMean() {
    if (!historyMeanStale_) return historyMean_;
    historyMean_ = ComputeHistoryMean();
    historyMeanStale_ = false;
    return historyMean_;
}

float CFaceTempMatcher::ComputeHistoryMean() {
    const size_t n = history_.size();
    if (n == 0) return 0.0f;
    if (n <= 2) return history_.back();
    float sorted[10];
    if (n <= 10) {
        std::memcpy(sorted, history_.data(), n * sizeof(float));
        SortAscending(sorted, n);
        if (n <= 5) return TrimmedMean(sorted, 1, n - 2, static_cast<double>(n - 2));
        return TrimmedMean(sorted, 2, n - 3, static_cast<double>(n - 4));
    }
    std::memcpy(sorted, history_.data() + (n - 10), sizeof sorted);
    SortAscending(sorted, 10);
    const float mean = TrimmedMean(sorted, 2, 7, 6.0);
    if (n >= 21) history_.assign(sorted, sorted + 10);
    return mean;
}

}  // namespace zovra
