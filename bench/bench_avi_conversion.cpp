// AVI conversion rate: a 1080p x264 stream of 3,000 frames converted by CThreadConvert with the
// per-unit pacing switched off, next to `ffmpeg -c copy` of the same stream into an AVI file in
// the same run. The figure is NAL units per second for both and their ratio (target at least
// 0.5); the paced conversion, as the product runs it (about 500 units a second), is timed once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchFigures.h"
#include "../tests/support/LibraryFixture.h"
#include "../tests/support/MediaFiles.h"
#include "media/CThreadConvert.h"

namespace {

constexpr int kFrames = 3000;
// Stays 0 when the paced benchmark did not run and is -1 when its conversion did not start; main
// prints the paced line only for a positive value.
double g_pacedSeconds = 0;
int64_t g_units = 0;

// Members are initialised in the order they are declared, so dir must come before stream, whose
// path lies in it, and stream before ok, which reports whether the clip was made.
struct Input {
    Input() : stream(dir / "clip.temp"), ok(testsupport::MakeH264(stream, {1920, 1080, 25, nullptr, kFrames, 50})) {}
    testsupport::TempFolder dir;
    std::string stream;
    bool ok = false;
};

// Makes the clip on the first call only, so the benchmarks convert the same file and creating it
// falls outside their timing.
Input& Stream() {
    static Input input;
    if (input.ok && g_units == 0) {
        // Units as the splitter sees them: every start code of either length.
        const testsupport::Bytes bytes = testsupport::ReadFileBytes(input.stream);
        // Written as i + 2 < size because size() - 2 would wrap round for a file shorter than two
        // bytes. A four-byte start code 00 00 00 01 counts once, at its second zero.
        for (size_t i = 0; i + 2 < bytes.size(); ++i) {
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) ++g_units;
        }
    }
    return input;
}

// Returns the seconds from handing over the input until Finished() is seen, or -1 when the input
// is refused. The polling sleep of 200 microseconds is part of the result, which is small against
// a whole conversion.
double Convert(const std::string& input, int unitWaitMs) {
    zovra::CThreadConvert convert;
    convert.SetUnitWait(unitWaitMs);
    const auto start = std::chrono::steady_clock::now();
    if (!convert.SetInput(input)) return -1;
    while (!convert.Finished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return testsupport::SecondsSince(start);
}

void BM_ConvertUnpaced(benchmark::State& state) {
    Input& in = Stream();
    if (!in.ok) return state.SkipWithError("ffmpeg could not make the stream");
    for (auto _ : state) {
        const double seconds = Convert(in.stream, 0);
        if (seconds < 0) return state.SkipWithError("conversion did not start");
        state.SetIterationTime(seconds);
    }
    // Looks at the file the last iteration left, outside the timing. A wrong count marks the run
    // as failed, so the reporter keeps no figure for it and main prints no ratio.
    if (testsupport::ProbeFile(in.dir / "clip.avi").frames != kFrames) state.SkipWithError("wrong frame count");
    // All units converted over the sum of the iteration times: 5 iterations of 3,200 units in 2 s
    // altogether would give 8,000 units per second.
    state.counters["units_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * g_units), benchmark::Counter::kIsRate);
}

void BM_FfmpegCopyBaseline(benchmark::State& state) {
    Input& in = Stream();
    if (!in.ok) return state.SkipWithError("ffmpeg could not make the stream");
    // The input format is named because the .temp extension does not tell it, and -y lets later
    // iterations overwrite the file of the first.
    const std::string command = "ffmpeg -v error -y -f h264 -i '" + in.stream + "' -c copy '" + (in.dir / "ff.avi") + "'";
    for (auto _ : state) {
        // The time includes starting the shell and ffmpeg, since std::system returns only when the
        // command has ended.
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(testsupport::SecondsSince(start));
    }
    state.counters["units_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * g_units), benchmark::Counter::kIsRate);
}

// Sets no counter, so its result reaches main through g_pacedSeconds and not through the reporter.
void BM_ConvertPaced(benchmark::State& state) {
    Input& in = Stream();
    if (!in.ok) return state.SkipWithError("ffmpeg could not make the stream");
    for (auto _ : state) {
        g_pacedSeconds = Convert(in.stream, zovra::CThreadConvert::kUnitWaitMs);
        state.SetIterationTime(g_pacedSeconds);
    }
}


}  // namespace

BENCHMARK(BM_ConvertUnpaced)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FfmpegCopyBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
// One iteration is enough: 3,000 frames are at least 3,000 units, which take 6 s or more at 500
// units a second.
BENCHMARK(BM_ConvertPaced)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter("units_per_s");
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    // Figure searches for a case-sensitive part of the name and gives 0 for a run that was skipped
    // or failed, which suppresses the comparison.
    const double ours = reporter.Figure("Unpaced");
    const double ffmpeg = reporter.Figure("Ffmpeg");
    if (ours > 0 && ffmpeg > 0) {
        std::printf("\nAVI conversion, 1920x1080 x264, %d frames, %lld units:\n", kFrames, static_cast<long long>(g_units));
        std::printf("  CThreadConvert, pacing off   %10.0f units/s\n", ours);
        std::printf("  ffmpeg -c copy (baseline)    %10.0f units/s\n", ffmpeg);
        std::printf("  ratio                        %10.2f (target >= 0.5)\n", ours / ffmpeg);
    }
    if (g_pacedSeconds > 0) {
        std::printf("  paced, as shipped            %10.2f s (%.0f units/s)\n", g_pacedSeconds,
                    static_cast<double>(g_units) / g_pacedSeconds);
    }
    return 0;
}
