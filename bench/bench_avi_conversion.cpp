// AVI conversion rate: a 1080p x264 stream of 3,000 frames, and the same stream repeated 10 and
// 40 times (125,000 units), converted by CThreadConvert with the per-unit pacing switched off,
// next to `ffmpeg -c copy` of the same input into an AVI file in the same run. ffmpeg's start-up
// (its run on a 1-frame input) is about three quarters of its time on the short input, so its
// figure is taken with that run subtracted; the raw figure is printed beside it. Units per second
// that stay flat from 1x to 40x show the conversion's time is linear in the input. Target: at
// least 1.0x ffmpeg on the 40x input. The paced conversion, as the product runs it (about 500
// units a second), is timed once on the short input.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "BenchSupport.h"
#include "../tests/support/LibraryFixture.h"
#include "../tests/support/MediaFiles.h"
#include "media/CThreadConvert.h"

namespace {

constexpr int kFrames = 3000;
constexpr int kScales[] = {1, 10, 40};
double g_pacedSeconds = 0;

struct Inputs {
    Inputs() {
        const std::string clip = dir / "clip1.temp";
        ok = testsupport::MakeH264(clip, {1920, 1080, 25, nullptr, kFrames, 50}) &&
             testsupport::MakeH264(dir / "one.temp", {1920, 1080, 25, nullptr, 1, 50});
        if (!ok) return;
        // Annex-B streams concatenate: every repeat starts with its parameter sets and a key frame.
        const testsupport::Bytes bytes = testsupport::ReadFileBytes(clip);
        for (size_t i = 0; i + 2 < bytes.size(); ++i) {
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) ++unitsPerClip;
        }
        for (int scale : kScales) {
            if (scale == 1) continue;
            testsupport::Bytes repeated;
            repeated.reserve(bytes.size() * scale);
            for (int i = 0; i < scale; ++i) repeated.insert(repeated.end(), bytes.begin(), bytes.end());
            testsupport::WriteFileBytes(Stream(scale), repeated);
        }
    }
    std::string Stream(int scale) const { return dir / ("clip" + std::to_string(scale) + ".temp"); }
    std::string Avi(int scale) const { return dir / ("clip" + std::to_string(scale) + ".avi"); }
    testsupport::TempFolder dir;
    int64_t unitsPerClip = 0;  // every start code of either length, as the splitter sees them
    bool ok = false;
};

Inputs& Input() {
    static Inputs inputs;
    return inputs;
}

// Median seconds of each run: "convert/<scale>", "ffmpeg/<scale>", "one".
std::map<std::string, double> g_seconds;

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

bool Ffmpeg(const std::string& input, const std::string& output) {
    const std::string command = "ffmpeg -v error -y -f h264 -i '" + input + "' -c copy '" + output + "'";
    return std::system(command.c_str()) == 0;
}

void Finish(benchmark::State& state, const std::string& key, const std::vector<double>& seconds, int64_t units) {
    g_seconds[key] = bench::Median(seconds);
    state.counters["units_per_s"] = static_cast<double>(units) / bench::Median(seconds);
}

void BM_ConvertUnpaced(benchmark::State& state) {
    Inputs& in = Input();
    if (!in.ok) return state.SkipWithError("ffmpeg could not make the stream");
    const int scale = static_cast<int>(state.range(0));
    std::vector<double> seconds;
    for (auto _ : state) {
        const double s = Convert(in.Stream(scale), 0);
        if (s < 0) return state.SkipWithError("conversion did not start");
        state.SetIterationTime(s);
        seconds.push_back(s);
    }
    if (testsupport::ProbeFile(in.Avi(scale)).frames != kFrames * scale) state.SkipWithError("wrong frame count");
    std::filesystem::remove(in.Avi(scale));
    Finish(state, "convert/" + std::to_string(scale), seconds, in.unitsPerClip * scale);
}

void BM_FfmpegCopyBaseline(benchmark::State& state) {
    Inputs& in = Input();
    if (!in.ok) return state.SkipWithError("ffmpeg could not make the stream");
    const int scale = static_cast<int>(state.range(0));
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!Ffmpeg(in.Stream(scale), in.dir / "ff.avi")) return state.SkipWithError("ffmpeg failed");
        seconds.push_back(testsupport::SecondsSince(start));
        state.SetIterationTime(seconds.back());
    }
    std::filesystem::remove(in.dir / "ff.avi");
    Finish(state, "ffmpeg/" + std::to_string(scale), seconds, in.unitsPerClip * scale);
}

// ffmpeg's own start-up and shutdown: the same command on a 1-frame input.
void BM_FfmpegOneFrame(benchmark::State& state) {
    Inputs& in = Input();
    if (!in.ok) return state.SkipWithError("ffmpeg could not make the stream");
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!Ffmpeg(in.dir / "one.temp", in.dir / "one.avi")) return state.SkipWithError("ffmpeg failed");
        seconds.push_back(testsupport::SecondsSince(start));
        state.SetIterationTime(seconds.back());
    }
    g_seconds["one"] = bench::Median(seconds);
}

void BM_ConvertPaced(benchmark::State& state) {
    Inputs& in = Input();
    if (!in.ok) return state.SkipWithError("ffmpeg could not make the stream");
    for (auto _ : state) {
        g_pacedSeconds = Convert(in.Stream(1), zovra::CThreadConvert::kUnitWaitMs);
        state.SetIterationTime(g_pacedSeconds);
    }
}

}  // namespace

BENCHMARK(BM_FfmpegOneFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_ConvertUnpaced)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(1)->Arg(10)->Arg(40)->Iterations(5);
BENCHMARK(BM_FfmpegCopyBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(1)->Arg(10)->Arg(40)->Iterations(5);
BENCHMARK(BM_ConvertPaced)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter("units_per_s");
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    const Inputs& in = Input();
    const double startup = g_seconds["one"];
    std::printf("\nAVI conversion, 1920x1080 x264, %d frames (%lld units) repeated; ffmpeg start-up %.1f ms\n", kFrames,
                static_cast<long long>(in.unitsPerClip), startup * 1000);
    std::printf("  scale    units   CThreadConvert   ffmpeg raw   ffmpeg -start-up   ratio raw   ratio -start-up\n");
    for (int scale : kScales) {
        const double ours = g_seconds["convert/" + std::to_string(scale)];
        const double ffmpeg = g_seconds["ffmpeg/" + std::to_string(scale)];
        if (ours <= 0 || ffmpeg <= startup) continue;
        const double units = static_cast<double>(in.unitsPerClip * scale);
        const double net = units / (ffmpeg - startup);
        std::printf("  %4dx %8.0f %12.0f/s %10.0f/s %15.0f/s %10.2f %14.2f\n", scale, units, units / ours,
                    units / ffmpeg, net, ffmpeg / ours, (units / ours) / net);
        const std::string name = "AVI conversion " + std::to_string(scale) + "x (units/s)";
        benchsupport::PrintResult(name, units / ours, net, scale == 40 ? ">= 1.0" : "-");
    }
    if (g_pacedSeconds > 0) {
        std::printf("  paced, as shipped            %10.2f s (%.0f units/s)\n", g_pacedSeconds,
                    static_cast<double>(in.unitsPerClip) / g_pacedSeconds);
    }
    return 0;
}
