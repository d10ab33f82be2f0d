// G.711 encoding throughput: the talk channel's coders in samples per second, next to a memcpy of
// the same PCM bytes and a straightforward per-sample form of the algorithm (walking the segment
// end points), all in the same run. Prints the ratios at the end; the library's coders must be at
// least as fast as the straightforward form.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "audio/CAudioCode.h"
#include "audio/CG711EncoAndDeco.h"

namespace {

// 65536 samples make 131072 bytes of PCM. The lambdas below pass kSamples * 2 wherever a byte
// length is wanted and kSamples where samples are counted.
constexpr size_t kSamples = 1 << 16;

// A function-local static, built on the first call and shared by the benchmarks afterwards. The
// noise starts from a fixed seed, so the coders see the same samples in every run.
const std::vector<int16_t>& Pcm() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> out(kSamples);
        uint32_t noise = 1;
        for (size_t i = 0; i < kSamples; ++i) {
            noise = noise * 1664525u + 1013904223u;
            // noise >> 21 keeps the top 11 bits, 0 to 2047, so the noise term lies between -1024
            // and 1023. With the sine's 20000 the sum stays within about 21024 either way and fits
            // int16_t.
            const double v = 20000.0 * std::sin(static_cast<double>(i) * 0.05) + static_cast<double>(noise >> 21) - 1024.0;
            out[i] = static_cast<int16_t>(v);
        }
        return out;
    }();
    return pcm;
}

// The algorithm as written down: sign and magnitude, then the first end point at or above it.
uint8_t StraightALaw(int16_t sample) {
    static const int16_t kEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int v = sample >> 3;
    int mask = 0xD5;
    if (v < 0) {
        mask = 0x55;
        // The extra -1 folds -4096..-1 onto 4095..0. No magnitude then exceeds the last end point
        // 0xFFF, so k stops at 7 or below.
        v = -v - 1;
    }
    int k = 0;
    while (k < 8 && v > kEnds[k]) ++k;
    // Segments 0 and 1 share a step size, hence the fixed shift by 1 for both. Sample 1000 gives v
    // = 125, k = 2, low bits (125 >> 2) & 15 = 15, code 0x2F, and 0xFA after the mask 0xD5.
    const int code = (k << 4) | ((k < 2 ? v >> 1 : v >> k) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

uint8_t StraightMuLaw(int16_t sample) {
    static const int32_t kEnds[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
    int m = sample;
    int mask = 0xFF;
    if (m < 0) {
        // Done in int: -32768 becomes 32900, which int16_t could not hold.
        m = 0x84 - m;
        mask = 0x7F;
    } else {
        m += 0x84;
    }
    int k = 0;
    while (k < 8 && m > kEnds[k]) ++k;
    // Samples above 32635 in magnitude pass the last end point once 0x84 is added. They take the
    // largest code of their sign, 0x80 for positive and 0x00 for negative.
    if (k == 8) return static_cast<uint8_t>(0x7F ^ mask);
    // The & 0x0F drops the leading one bit that k already stands for. Sample 1000 gives m = 1132,
    // k = 3, 1132 >> 6 = 17, low bits 1, code 0x31, and 0xCE after the mask.
    return static_cast<uint8_t>(((k << 4) | ((m >> (k + 3)) & 0x0F)) ^ mask);
}

template <class Body>
void Run(benchmark::State& state, Body body) {
    // Sized for the memcpy case, which writes two bytes per sample; the per-sample coders fill
    // only half of it.
    std::vector<uint8_t> out(kSamples * 2 + 1);
    for (auto _ : state) {
        body(Pcm().data(), out.data());
        // Together with ClobberMemory this makes the output count as used. Without the pair the
        // compiler could drop the loops or the memcpy, since nothing reads the buffer.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Items are samples, so the items_per_second counter that RateReporter picks up is samples per
    // second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}

void BM_ALawLibrary(benchmark::State& state) {
    zovra::CG711EncoAndDeco coder;
    Run(state, [&](const int16_t* in, uint8_t* out) {
        uint32_t written = 0;
        coder.Encode(in, static_cast<int32_t>(kSamples * 2), out, &written);
    });
}

void BM_MuLawLibrary(benchmark::State& state) {
    zovra::CAudioCode coder;
    Run(state, [&](const int16_t* in, uint8_t* out) {
        // Set afresh in each pass, because Encode receives the length through a pointer.
        uint32_t length = kSamples * 2;
        coder.Encode(in, out, &length);
    });
}

void BM_ALawStraightforward(benchmark::State& state) {
    Run(state, [](const int16_t* in, uint8_t* out) {
        for (size_t i = 0; i < kSamples; ++i) out[i] = StraightALaw(in[i]);
    });
}

void BM_MuLawStraightforward(benchmark::State& state) {
    Run(state, [](const int16_t* in, uint8_t* out) {
        for (size_t i = 0; i < kSamples; ++i) out[i] = StraightMuLaw(in[i]);
    });
}

void BM_MemcpyPcm(benchmark::State& state) {
    Run(state, [](const int16_t* in, uint8_t* out) { std::memcpy(out, in, kSamples * 2); });
}

BENCHMARK(BM_ALawLibrary);
BENCHMARK(BM_MuLawLibrary);
BENCHMARK(BM_ALawStraightforward);
BENCHMARK(BM_MuLawStraightforward);
BENCHMARK(BM_MemcpyPcm);

// Console output as usual, plus the median samples per second of each benchmark for the ratios.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Mean, deviation and similar aggregates are skipped. Plain iteration runs are let
            // through so that a rate still exists when the repetitions are set to 1 and no median
            // is formed.
            if (!median && run.run_type != Run::RT_Iteration) continue;
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    // Placed directly after the program name, ahead of the caller's own flags, so that a flag
    // given on the command line is parsed later and wins.
    args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto rate = [&](const char* name) { return reporter.rates.count(name) != 0 ? reporter.rates[name] : 0.0; };
    const double copy = rate("BM_MemcpyPcm");
    std::printf("\nlaw     library (Msamples/s)  straightforward  memcpy  library/straightforward  library/memcpy\n");
    for (const char* law : {"ALaw", "MuLaw"}) {
        const double lib = rate((std::string("BM_") + law + "Library").c_str());
        const double straight = rate((std::string("BM_") + law + "Straightforward").c_str());
        // A benchmark left out by a filter has rate 0.0. Its row is skipped rather than divided by
        // zero.
        if (lib <= 0 || straight <= 0 || copy <= 0) continue;
        std::printf("%-6s  %20.0f  %15.0f  %6.0f  %23.2f  %14.3f\n", law, lib / 1e6, straight / 1e6, copy / 1e6,
                    lib / straight, lib / copy);
        benchsupport::PrintResult(std::string("G.711 ") + (law[0] == 'A' ? "A-law" : "mu-law") + " encode (Msamples/s)",
                                  lib / 1e6, straight / 1e6, ">= 1.0");
    }
    if (copy > 0) benchsupport::PrintLimit("memcpy of the PCM (Msamples/s)", copy / 1e6);
    benchmark::Shutdown();
    return 0;
}
