// Face and temperature matching per face frame (256 x 192 matrix, 0 / 1 / 8 / 32 faces, mode 0
// with its trackers) as the push runs it: the held thermal frame is read in place (UseFrame once,
// ComputeOnCopy per face frame), no copy of the matrix. Against three baselines, no copy in any:
// - the floor (target: at most 1.2x at 32 faces): the measuring every implementation does for each
//   face (its box mapped from the frame's fractions, every pixel under it read once for a running
//   maximum, the validity rule on that maximum, the conversion to degrees, written to the face) in
//   the matcher's fastest loop shape with the widest instructions the matcher uses on this
//   processor, and nothing more: no success rule, no tracking;
// - floor8, the floor of earlier runs: the boxes given, eight columns a step (SSE2), maximum only;
// - rows: the boxes given, row by row, eight columns a step.
// Prints the ratios per face count, and the 96 KiB copy the push does not do, for scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "face/CFaceTempMatcher.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
#define BENCH_WIDE_FLOOR 1
#include <immintrin.h>
#endif

namespace {

constexpr int kW = 256;
constexpr int kH = 192;
constexpr float kOffset = 130.0f / 1080.0f;

uint16_t Raw(double celsius) { return static_cast<uint16_t>(std::lround((celsius + 273.15) * 16.0)); }

struct Scene {
    std::vector<uint16_t> matrix;
    ZOVRA_FaceTempResult faces{};
    std::vector<zovra::MatrixBox> boxes;
};

// Background at 22 C with noise, faces in a grid of warm ellipses; boxes as the push widens them
// (about 0.09 x 0.2 of the image, some 23 x 38 matrix pixels each).
Scene MakeScene(int count) {
    Scene s;
    s.matrix.resize(kW * kH);
    uint32_t seed = 12345;
    for (uint16_t& v : s.matrix) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint16_t>(Raw(22.0) + static_cast<int>((seed >> 24) % 16));
    }
    s.faces.Count = count;
    for (int i = 0; i < count; ++i) {
        ZOVRA_FaceTempEntry& e = s.faces.Entries[i];
        e.Left = 0.02f + 0.11f * static_cast<float>(i % 8);
        e.Top = 0.15f + 0.2f * static_cast<float>(i / 8);
        e.Width = 0.09f;
        e.Height = 0.2f;
        e.FaceId = 1000 + static_cast<uint64_t>(i);
        zovra::MatrixBox box = zovra::MapFaceBox(e, kW, kH, kOffset);
        s.boxes.push_back(box);
        const int cx = (box.x1 + box.x2) / 2;
        const int cy = (box.y1 + box.y2) / 2;
        for (int y = box.y1; y <= box.y2; ++y) {
            for (int x = box.x1; x <= box.x2; ++x) {
                const double d = std::hypot(x - cx, (y - cy) * 0.6);
                if (d < 10.0) s.matrix[y * kW + x] = Raw(35.5 - d * 0.1);
            }
        }
    }
    return s;
}

void BM_ComputeTemperatures(benchmark::State& state) {
    const Scene scene = MakeScene(static_cast<int>(state.range(0)));
    ZOVRA_FaceTempConfig config{};
    config.Mode = 0;
    config.RawThreshold = 37.5f;
    zovra::CFaceTempMatcher matcher;
    // The push hands the matcher its held frame once per thermal frame (about 9 a second against
    // up to 25 face frames) and the matcher reads it in place.
    if (!matcher.UseFrame(scene.matrix.data(), kW, kH, true)) return state.SkipWithError("frame refused");
    ZOVRA_FaceTempResult result;
    for (auto _ : state) {
        std::memcpy(&result, &scene.faces, sizeof result);
        bool ok = matcher.ComputeOnCopy(kOffset, config, result);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(result);
    }
}

// The copy the matcher no longer makes on the push's path, for scale.
void BM_MatrixCopy(benchmark::State& state) {
    std::vector<uint16_t> from(kW * kH, 1), to(kW * kH);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kW * kH * sizeof(uint16_t));
        benchmark::ClobberMemory();
    }
}

// floor8: every pixel under the given boxes read once, keeping a running maximum: a box is read
// as strips of eight columns (the last one overlapping the one before when the width is not a
// multiple of eight), up to four neighbouring strips per row in one long loop over the rows, each
// strip with its own accumulator. No validity check: one operation per load (signed: the scene's
// values are all below 32768). The floor's portable scan.
#if defined(__SSE2__)
template <int Strips>
__m128i MaxOfStrips(const uint16_t* p, int rows, int o1, int o2, int o3, __m128i acc) {
    __m128i m0 = acc, m1 = acc, m2 = acc, m3 = acc;
    for (int r = 0; r < rows; ++r, p += kW) {
        m0 = _mm_max_epi16(m0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if constexpr (Strips >= 2) m1 = _mm_max_epi16(m1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o1)));
        if constexpr (Strips >= 3) m2 = _mm_max_epi16(m2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o2)));
        if constexpr (Strips >= 4) m3 = _mm_max_epi16(m3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o3)));
    }
    return _mm_max_epi16(_mm_max_epi16(m0, m1), _mm_max_epi16(m2, m3));
}
#endif

uint16_t ReadBox(const uint16_t* matrix, const zovra::MatrixBox& b) {
    const int count = b.x2 - b.x1 + 1;
#if defined(__SSE2__)
    if (count >= 8) {
        const int rows = b.y2 - b.y1 + 1;
        const int last = count - 8;
        const int strips = (count + 7) / 8;
        const uint16_t* top = matrix + b.y1 * kW + b.x1;
        __m128i acc = _mm_setzero_si128();
        for (int k = 0; k < strips; k += 4) {
            const int base = std::min(8 * k, last);
            const int o1 = std::min(8 * (k + 1), last) - base;
            const int o2 = std::min(8 * (k + 2), last) - base;
            const int o3 = std::min(8 * (k + 3), last) - base;
            switch (std::min(4, strips - k)) {
                case 1: acc = MaxOfStrips<1>(top + base, rows, o1, o2, o3, acc); break;
                case 2: acc = MaxOfStrips<2>(top + base, rows, o1, o2, o3, acc); break;
                case 3: acc = MaxOfStrips<3>(top + base, rows, o1, o2, o3, acc); break;
                default: acc = MaxOfStrips<4>(top + base, rows, o1, o2, o3, acc); break;
            }
        }
        acc = _mm_max_epi16(acc, _mm_srli_si128(acc, 8));
        acc = _mm_max_epi16(acc, _mm_srli_si128(acc, 4));
        acc = _mm_max_epi16(acc, _mm_srli_si128(acc, 2));
        return static_cast<uint16_t>(_mm_cvtsi128_si32(acc));
    }
#endif
    uint16_t m = 0;
    for (int y = b.y1; y <= b.y2; ++y) {
        for (int x = b.x1; x <= b.x2; ++x) m = std::max(m, matrix[y * kW + x]);
    }
    return m;
}

// Every box row by row in steps of eight (the last step overlapping), one running maximum.
uint16_t ReadBoxByRows(const uint16_t* matrix, const zovra::MatrixBox& b) {
    const int count = b.x2 - b.x1 + 1;
#if defined(__SSE2__)
    if (count >= 8) {
        __m128i hi = _mm_setzero_si128();
        for (int y = b.y1; y <= b.y2; ++y) {
            const uint16_t* row = matrix + y * kW + b.x1;
            int x = 0;
            for (; x + 8 <= count; x += 8) hi = _mm_max_epi16(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
            if (x < count) hi = _mm_max_epi16(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + count - 8)));
        }
        alignas(16) uint16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), hi);
        uint16_t m = 0;
        for (uint16_t v : lanes) m = std::max(m, v);
        return m;
    }
#endif
    uint16_t m = 0;
    for (int y = b.y1; y <= b.y2; ++y) {
        for (int x = b.x1; x <= b.x2; ++x) m = std::max(m, matrix[y * kW + x]);
    }
    return m;
}

#if defined(BENCH_WIDE_FLOOR)
// The floor's scans with the matcher's wider instructions: the unsigned maximum of the raw values
// (a 0 never raises it; a maximum above 5555 shows an invalid pixel).
__attribute__((target("avx2"))) uint16_t LaneMax(__m256i v) {
    __m128i m = _mm_max_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epu16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu16(m, _mm_srli_si128(m, 2));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(m));
}

// Strips of sixteen columns, up to four per row loop, as floor8 does with eight.
template <int Strips>
__attribute__((target("avx2"))) __m256i WideMaxOfStrips(const uint16_t* p, int rows, int o1, int o2, int o3,
                                                         __m256i acc) {
    __m256i m0 = acc, m1 = acc, m2 = acc, m3 = acc;
    for (int r = 0; r < rows; ++r, p += kW) {
        m0 = _mm256_max_epu16(m0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        if constexpr (Strips >= 2) m1 = _mm256_max_epu16(m1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o1)));
        if constexpr (Strips >= 3) m2 = _mm256_max_epu16(m2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o2)));
        if constexpr (Strips >= 4) m3 = _mm256_max_epu16(m3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o3)));
    }
    return _mm256_max_epu16(_mm256_max_epu16(m0, m1), _mm256_max_epu16(m2, m3));
}

__attribute__((target("avx2"))) inline uint16_t WideMax(const uint16_t* matrix, const zovra::MatrixBox& b) {
    const int count = b.x2 - b.x1 + 1;
    if (count < 16) return ReadBox(matrix, b);
    const int rows = b.y2 - b.y1 + 1;
    const int last = count - 16;
    const int strips = (count + 15) / 16;
    const uint16_t* top = matrix + b.y1 * kW + b.x1;
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < strips; k += 4) {
        const int base = std::min(16 * k, last);
        const int o1 = std::min(16 * (k + 1), last) - base;
        const int o2 = std::min(16 * (k + 2), last) - base;
        const int o3 = std::min(16 * (k + 3), last) - base;
        switch (std::min(4, strips - k)) {
            case 1: acc = WideMaxOfStrips<1>(top + base, rows, o1, o2, o3, acc); break;
            case 2: acc = WideMaxOfStrips<2>(top + base, rows, o1, o2, o3, acc); break;
            case 3: acc = WideMaxOfStrips<3>(top + base, rows, o1, o2, o3, acc); break;
            default: acc = WideMaxOfStrips<4>(top + base, rows, o1, o2, o3, acc); break;
        }
    }
    return LaneMax(acc);
}

// Strips of 32 columns, one masked load per row and strip, two rows a step.
#define BENCH_MASKED_TARGET __attribute__((target("avx2,avx512f,avx512bw")))
BENCH_MASKED_TARGET inline uint16_t MaskedMax(const uint16_t* matrix, const zovra::MatrixBox& b) {
    const int count = b.x2 - b.x1 + 1;
    const int rows = b.y2 - b.y1 + 1;
    const uint16_t* top = matrix + b.y1 * kW + b.x1;
    __m512i acc = _mm512_setzero_si512();
    for (int x = 0; x < count; x += 32) {
        const int n = std::min(32, count - x);
        const __mmask32 mask = n == 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << n) - 1);
        const uint16_t* p = top + x;
        __m512i m0 = acc, m1 = acc;
        int r = 0;
        for (; r + 2 <= rows; r += 2, p += 2 * kW) {
            m0 = _mm512_max_epu16(m0, _mm512_maskz_loadu_epi16(mask, p));
            m1 = _mm512_max_epu16(m1, _mm512_maskz_loadu_epi16(mask, p + kW));
        }
        if (r < rows) m0 = _mm512_max_epu16(m0, _mm512_maskz_loadu_epi16(mask, p));
        acc = _mm512_max_epu16(m0, m1);
    }
    const __m256i none = _mm256_setzero_si256();
    return LaneMax(_mm256_max_epu16(_mm512_mask_extracti64x4_epi64(none, 0xFF, acc, 0),
                                    _mm512_mask_extracti64x4_epi64(none, 0xFF, acc, 1)));
}
#endif

// The box of a face as every implementation maps it: truncated float products, clamped.
inline int Clamp(float value, int limit) {
    if (!(value > 0.0f)) return 0;
    if (value >= static_cast<float>(limit)) return limit - 1;
    return static_cast<int>(value);
}

template <class Max>
inline void MeasureFaces(const uint16_t* matrix, ZOVRA_FaceTempResult& result, Max max) {
    for (int i = 0; i < result.Count; ++i) {
        ZOVRA_FaceTempEntry& e = result.Entries[i];
        zovra::MatrixBox b;
        b.x1 = Clamp(kW * e.Left, kW);
        b.x2 = Clamp(kW * (e.Left + e.Width), kW);
        b.y1 = Clamp(kH * (e.Top - kOffset), kH);
        b.y2 = Clamp(kH * (e.Top + e.Height - kOffset), kH);
        const uint16_t hottest = max(matrix, b);
        if (hottest <= zovra::kMaxValidPixel) {
            e.Temperature = static_cast<float>(static_cast<double>(static_cast<float>(hottest) * 0.0625f) - 273.15);
        }
    }
}

#if defined(BENCH_WIDE_FLOOR)
BENCH_MASKED_TARGET void MaskedMeasureFaces(const uint16_t* matrix, ZOVRA_FaceTempResult& result) {
    MeasureFaces(matrix, result, [](const uint16_t* m, const zovra::MatrixBox& b)
                                     BENCH_MASKED_TARGET { return MaskedMax(m, b); });
}

__attribute__((target("avx2"))) void WideMeasureFaces(const uint16_t* matrix, ZOVRA_FaceTempResult& result) {
    MeasureFaces(matrix, result, [](const uint16_t* m, const zovra::MatrixBox& b)
                                     __attribute__((target("avx2"))) { return WideMax(m, b); });
}
#endif

// The floor with the scan the matcher uses here.
void BM_Floor(benchmark::State& state) {
    const Scene scene = MakeScene(static_cast<int>(state.range(0)));
    ZOVRA_FaceTempResult result;
    const zovra::BoxScan scan = zovra::WidestBoxScan();
    for (auto _ : state) {
        std::memcpy(&result, &scene.faces, sizeof result);
        benchmark::ClobberMemory();
#if defined(BENCH_WIDE_FLOOR)
        if (scan == zovra::BoxScan::Masked) {
            MaskedMeasureFaces(scene.matrix.data(), result);
        } else if (scan == zovra::BoxScan::Wide) {
            WideMeasureFaces(scene.matrix.data(), result);
        } else
#endif
        {
            MeasureFaces(scene.matrix.data(), result, ReadBox);
        }
        benchmark::DoNotOptimize(result);
    }
    (void)scan;
}

using BoxReader = uint16_t (*)(const uint16_t*, const zovra::MatrixBox&);

void BM_Baseline(benchmark::State& state, BoxReader read) {
    const Scene scene = MakeScene(static_cast<int>(state.range(0)));
    ZOVRA_FaceTempResult result;
    for (auto _ : state) {
        std::memcpy(&result, &scene.faces, sizeof result);
        benchmark::ClobberMemory();
        uint32_t sum = 0;
        for (const zovra::MatrixBox& b : scene.boxes) sum += read(scene.matrix.data(), b);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK(BM_ComputeTemperatures)->Arg(0)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK_CAPTURE(BM_Baseline, floor8, ReadBox)->Arg(0)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK_CAPTURE(BM_Baseline, rows, ReadBoxByRows)->Arg(0)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_MatrixCopy);

// Keeps the console output and remembers the CPU time per benchmark (the median over the
// repetitions when there are several) for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedCPUTime();
            } else if (run.run_type == Run::RT_Iteration) {
                times[name] = run.GetAdjustedCPUTime();
            }
        }
    }
    double Time(const std::string& name) const {
        auto m = medians.find(name);
        if (m != medians.end()) return m->second;
        auto t = times.find(name);
        return t != times.end() ? t->second : 0.0;
    }
    std::map<std::string, double> medians;
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions by default: a busy machine then shifts both figures alike. Flags
    // given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=7";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    static const char* const kScanNames[] = {"eight columns (SSE2)", "sixteen columns (AVX2)",
                                             "32 columns, masked loads (AVX-512BW)"};
    std::printf("\nno matrix copy in any case (the 96 KiB copy alone: %.0f ns)\n"
                "floor: map, read the boxes' pixels once for the maximum, validity, degrees; %s (target: ratio <= 1.2"
                " at 32 faces)\nfloor8: given boxes, eight columns (SSE2), maximum only; rows: row by row\n"
                "faces  matching(ns)  floor(ns)  ratio  floor8(ns)  ratio  rows(ns)  ratio\n",
                reporter.Time("BM_MatrixCopy"), kScanNames[static_cast<int>(zovra::WidestBoxScan())]);
    for (int faces : {0, 1, 8, 32}) {
        // Built by insert: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string.
        std::string arg = std::to_string(faces);
        arg.insert(arg.begin(), '/');
        const double m = reporter.Time("BM_ComputeTemperatures" + arg);
        const double floor = reporter.Time("BM_Floor" + arg);
        const double floor8 = reporter.Time("BM_Baseline/floor8" + arg);
        const double rows = reporter.Time("BM_Baseline/rows" + arg);
        if (m <= 0.0 || floor <= 0.0 || floor8 <= 0.0 || rows <= 0.0) continue;
        std::printf("%5d  %12.0f  %9.0f  %5.2f  %10.0f  %5.2f  %8.0f  %5.2f\n", faces, m, floor, m / floor, floor8,
                    m / floor8, rows, m / rows);
        if (faces == 32) benchsupport::PrintResult("face matching, 32 faces (ns/frame)", m, floor, "<= 1.2");
    }
    benchmark::Shutdown();
    return 0;
}
