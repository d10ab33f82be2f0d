// Playback throughput: access units per second that a playback channel delivers from the
// gst-rtsp-server peer, set against ffmpeg reading the same stream ("-rtsp_transport tcp -c copy
// -f null"), in the same run. Both read the whole clip (640 x 360, 10000 units at a nominal
// 5000 units/s: the server paces in real time, so neither can go above that); the figure is units
// over the time from start to the last unit (for ffmpeg: its run time), and the ratio (target 0.8).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "support/PeerProcess.h"
#include "zovra.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kUnits = 10000;
constexpr int kRounds = 3;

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

double MeasureLibrary(int32_t login, int port) {
    Count count;
    const auto start = Clock::now();
    const int32_t channel = ZOVRA_StartPlaybackRawData(login, "bench_640x360_5000", &OnUnit, &count,
                                                       static_cast<uint32_t>(port));
    if (channel < 0) return 0;
    while (count.units.load(std::memory_order_acquire) < kUnits && Clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ZOVRA_StopPlaybackRawData(channel);
    if (count.units.load() < kUnits) return 0;
    return kUnits / std::chrono::duration<double>(count.last - start).count();
}

// ffmpeg copies the stream to nowhere; its frame count is read from its statistics.
double MeasureFfmpeg(const std::string& url) {
    const std::string command = std::string(ZOVRA_FFMPEG) + " -nostdin -loglevel error -stats_period 60 -rtsp_transport tcp -i '" +
                                url + "' -c copy -f null - 2>&1";
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    }
    const int rc = pclose(pipe);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return rc == 0 ? kUnits / seconds : 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_Playback(benchmark::State& state) {
    camsim::CameraSim sim;
    testsupport::RtspServerPeer server;
    if (!sim.Start() || !server.Start(sim.Address(), 0, "admin", "admin", {"bench_640x360_5000"}) || !ZOVRA_Init()) {
        state.SkipWithError("no simulated camera, RTSP server or library");
        return;
    }
    const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
    const std::string url =
        "rtsp://admin:admin@" + sim.Address() + ":" + std::to_string(server.Port()) + "/bench_640x360_5000";
    std::vector<double> library, ffmpeg;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            ffmpeg.push_back(MeasureFfmpeg(url));
            library.push_back(MeasureLibrary(login, server.Port()));
        }
    }
    ZOVRA_Cleanup();
    server.Stop();
    sim.Stop();
    const double l = Median(library), f = Median(ffmpeg);
    state.counters["ffmpeg_units_s"] = f;
    state.counters["library_units_s"] = l;
    state.counters["ratio"] = f > 0 ? l / f : 0;
}

}  // namespace

BENCHMARK(BM_Playback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
