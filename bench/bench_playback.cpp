// Playback's cost: CPU time per access unit a playback channel delivers, set against ffmpeg reading
// the same RTSP stream ("-rtsp_transport tcp -c copy -f null"), in the same run, from two peers
// serving the same 640 x 360 clip of 10000 units:
//   unpaced  camsim's RTSP service in a process of its own, as fast as the reader takes;
//   paced    the gst-rtsp-server peer, in real time at a nominal 5000 units/s.
// The library's figure is the CPU time (user + system) of its whole process from the start of the
// channel to its stop, over the units delivered: the process runs nothing else during the run.
// ffmpeg's is its child's CPU time less that of a run that stops after one frame (its start-up),
// over the units less one. ratio = library / ffmpeg, target at most 1.0. Each figure is the median
// of kRounds rounds, the two readers alternating.
//
// Beside them the earlier figure of the paced peer: units per second from the start to the last
// unit (ffmpeg: its run time). Both readers sit at the server's pace there, so it measures the
// pacing, not the reader.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "camsim/CameraSim.h"
#include "support/PeerProcess.h"
#include "zovra.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kUnits = 10000;
constexpr int kRounds = 5;

struct Count {
    std::atomic<int> units{0};
    Clock::time_point last;
};

int32_t OnUnit(uint32_t, const uint8_t*, uint32_t, void* user) {
    auto* c = static_cast<Count*>(user);
    if (c->units.load(std::memory_order_relaxed) < kUnits) c->last = Clock::now();
    c->units.fetch_add(1, std::memory_order_release);
    return 0;
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double usPerUnit = 0;
    double unitsPerSecond = 0;
};

Run MeasureLibrary(int32_t login, const std::string& path, int port) {
    Count count;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    const int32_t channel =
        ZOVRA_StartPlaybackRawData(login, path.c_str(), &OnUnit, &count, static_cast<uint32_t>(port));
    if (channel < 0) return {};
    while (count.units.load(std::memory_order_acquire) < kUnits && Clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ZOVRA_StopPlaybackRawData(channel);
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const int units = count.units.load();
    if (units < kUnits) return {};
    return {cpu / units * 1e6, kUnits / std::chrono::duration<double>(count.last - start).count()};
}

// ffmpeg copies the stream to nowhere; its CPU time is what the finished child used.
struct FfmpegRun {
    double cpuSeconds = -1;
    double wallSeconds = 0;
};

FfmpegRun RunFfmpeg(const std::string& url, bool oneFrame) {
    const std::string command = std::string(ZOVRA_FFMPEG) +
                                " -nostdin -loglevel error -stats_period 60 -rtsp_transport tcp -i '" + url + "'" +
                                (oneFrame ? " -frames:v 1" : "") + " -c copy -f null - 2>&1";
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    }
    const int rc = pclose(pipe);
    FfmpegRun run;
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc == 0) run.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    return run;
}

Run MeasureFfmpeg(const std::string& url) {
    const FfmpegRun startUp = RunFfmpeg(url, true);
    const FfmpegRun whole = RunFfmpeg(url, false);
    if (startUp.cpuSeconds < 0 || whole.cpuSeconds < 0) return {};
    return {(whole.cpuSeconds - startUp.cpuSeconds) / (kUnits - 1) * 1e6, kUnits / whole.wallSeconds};
}

struct Figures {
    std::vector<double> library, ffmpeg, libraryRate, ffmpegRate;
};

void Report(benchmark::State& state, const char* peer, const Figures& f) {
    const double l = bench::Median(f.library), m = bench::Median(f.ffmpeg);
    state.counters[std::string(peer) + "_library_us_per_unit"] = l;
    state.counters[std::string(peer) + "_ffmpeg_us_per_unit"] = m;
    state.counters[std::string(peer) + "_ratio"] = m > 0 ? l / m : 0;
}

void BM_Playback(benchmark::State& state) {
    // The unpaced peer: camsim in a process of its own, so this process's CPU is the library's.
    bench::CamsimProcess camera;
    const std::string clip = std::string(ZOVRA_TEST_MEDIA) + "/bench_640x360_5000.264";
    camsim::CameraSim sim;
    testsupport::RtspServerPeer server;
    if (!camera.Start({"--rtsp-port", "8554", "--rtsp-fps", "0", "--h264", clip}) || !sim.Start() ||
        !server.Start(sim.Address(), 0, "admin", "admin", {"bench_640x360_5000"}) || !ZOVRA_Init()) {
        state.SkipWithError("no simulated camera, RTSP server or library");
        return;
    }
    const int32_t unpacedLogin = ZOVRA_Login(camera.Address().c_str(), camera.Port(), "admin", "admin", 0);
    const int32_t pacedLogin = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
    const std::string unpacedUrl = "rtsp://admin:admin@" + camera.Address() + ":8554/clip";
    const std::string pacedUrl =
        "rtsp://admin:admin@" + sim.Address() + ":" + std::to_string(server.Port()) + "/bench_640x360_5000";
    Figures unpaced, paced;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Run u = MeasureFfmpeg(unpacedUrl);
            unpaced.ffmpeg.push_back(u.usPerUnit);
            unpaced.library.push_back(MeasureLibrary(unpacedLogin, "clip", 8554).usPerUnit);
            const Run p = MeasureFfmpeg(pacedUrl);
            paced.ffmpeg.push_back(p.usPerUnit);
            paced.ffmpegRate.push_back(p.unitsPerSecond);
            const Run l = MeasureLibrary(pacedLogin, "bench_640x360_5000", server.Port());
            paced.library.push_back(l.usPerUnit);
            paced.libraryRate.push_back(l.unitsPerSecond);
        }
    }
    ZOVRA_Cleanup();
    server.Stop();
    sim.Stop();
    camera.Stop();
    Report(state, "unpaced", unpaced);
    Report(state, "paced", paced);
    const double l = bench::Median(paced.libraryRate), f = bench::Median(paced.ffmpegRate);
    state.counters["paced_library_units_s"] = l;
    state.counters["paced_ffmpeg_units_s"] = f;
    state.counters["paced_rate_ratio"] = f > 0 ? l / f : 0;
}

}  // namespace

BENCHMARK(BM_Playback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
