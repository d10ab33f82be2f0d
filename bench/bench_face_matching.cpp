// Face and temperature matching per face frame (256 x 192 matrix, 0 / 1 / 8 / 32 faces, mode 0
// with its trackers) as the push runs it: the held thermal frame is read in place (UseFrame once,
// ComputeOnCopy per face frame), no copy of the matrix. Against two baselines that read every
// pixel under the same boxes once, eight at a time, with no validity check and no copy either: in
// the matcher's own loop shape (the floor; target: at most 1.2x at 32 faces) and row by row.
// Prints both ratios per face count, and the 96 KiB copy the push does not do, for scale.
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

// The least a matcher can do per frame: copy the matrix and read every pixel under the boxes
// once, keeping a running maximum, in the fastest loop shape found: a box is read as strips of
// eight columns (the last one overlapping the one before when the width is not a multiple of
// eight), up to four neighbouring strips per row in one long loop over the rows, each strip with
// its own accumulator. No validity check: one operation per load (signed: the scene's values are
// all below 32768).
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

// Every box row by row in steps of eight (the last step overlapping), one running maximum. The
// matcher's loop shape beats it; the floor above is the baseline of the target.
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
BENCHMARK_CAPTURE(BM_Baseline, floor, ReadBox)->Arg(0)->Arg(1)->Arg(8)->Arg(32);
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
    std::printf("\nno matrix copy in any case (the 96 KiB copy alone: %.0f ns)\nfloor: the matcher's loop shape, max only"
                " (target: ratio <= 1.2 at 32 faces); rows: row by row\nfaces  matching(ns)  floor(ns)  ratio  rows(ns)  ratio\n",
                reporter.Time("BM_MatrixCopy"));
    for (int faces : {0, 1, 8, 32}) {
        // Built by insert: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string.
        std::string arg = std::to_string(faces);
        arg.insert(arg.begin(), '/');
        const double m = reporter.Time("BM_ComputeTemperatures" + arg);
        const double rows = reporter.Time("BM_Baseline/rows" + arg);
        const double floor = reporter.Time("BM_Baseline/floor" + arg);
        if (m <= 0.0 || rows <= 0.0 || floor <= 0.0) continue;
        std::printf("%5d  %12.0f  %9.0f  %5.2f  %8.0f  %5.2f\n", faces, m, floor, m / floor, rows, m / rows);
        if (faces == 32) benchsupport::PrintResult("face matching, 32 faces (ns/frame)", m, floor, "<= 1.2");
    }
    benchmark::Shutdown();
    return 0;
}
