// LAN search with 50 simulated cameras (camsim programs), each in a network namespace of its own on
// a bridge with a private test subnet; the library runs in the benchmark's own namespace. Every
// search must find all 50, and return the quiet time after the last answer: the figure is the time
// from the last answer sent (the cameras print it) to the search's return, against the quiet time.
// Needs root; without it the program says so and exits.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "platform/Thread.h"
#include "support/NamespaceLan.h"
#include "support/PrivateNetwork.h"
#include "zovra.h"

namespace {

constexpr int kCameras = 50;
constexpr uint32_t kQuietMs = 500;

testsupport::NamespaceLan* g_lan = nullptr;
double g_tailMs = 0;  // last answer to the search's return, mean over the searches that found all

// The latest answer time the cameras printed since the last call (monotonic ms), 0 without any.
uint64_t LastAnswerSent() {
    uint64_t last = 0;
    for (int i = 0; i < kCameras; ++i) {
        for (std::string line = g_lan->ReadLine(i, 0); !line.empty(); line = g_lan->ReadLine(i, 0)) {
            unsigned long long ms = 0;
            if (std::sscanf(line.c_str(), "device answer sent at %llu ms", &ms) == 1) last = std::max<uint64_t>(last, ms);
        }
    }
    return last;
}

void BM_LanSearch50Cameras(benchmark::State& state) {
    std::vector<ZOVRA_LanSearchRecord> records(kCameras + 10);
    double tailSum = 0;
    int64_t foundMin = kCameras;
    int64_t searches = 0;
    LastAnswerSent();  // the readiness probes' answers
    for (auto _ : state) {
        std::memset(records.data(), 0, records.size() * sizeof records[0]);
        ZOVRA_Lan_Search(records.data(), static_cast<int32_t>(records.size()), kQuietMs);
        const uint64_t returned = zovra::platform::MonotonicMs();
        state.PauseTiming();
        const uint64_t last = LastAnswerSent();
        const uint8_t none[6] = {};
        int64_t found = 0;
        while (found < static_cast<int64_t>(records.size()) &&
               std::memcmp(records[static_cast<size_t>(found)].identity, none, sizeof none) != 0) {
            ++found;
        }
        foundMin = std::min(foundMin, found);
        tailSum += static_cast<double>(returned - last);
        ++searches;
        state.ResumeTiming();
    }
    const double tail = searches > 0 ? tailSum / static_cast<double>(searches) : 0;
    state.counters["found_min"] = static_cast<double>(foundMin);
    state.counters["quiet_ms"] = kQuietMs;
    state.counters["last_answer_to_return_ms"] = tail;
    state.counters["ratio_to_quiet"] = tail / kQuietMs;  // target 0.9 to 1.1
    if (foundMin != kCameras) {
        state.SkipWithError("not every camera was found");
    } else {
        g_tailMs = tail;
    }
}
BENCHMARK(BM_LanSearch50Cameras)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::printf("bench_lan_search: needs root for the cameras' network namespaces; skipped\n");
        return 0;
    }
    std::string failed = testsupport::EnterPrivateNetwork();
    testsupport::NamespaceLan lan;
    if (failed.empty()) failed = lan.Setup();
    std::vector<uint32_t> cameras;
    for (int i = 0; i < kCameras && failed.empty(); ++i) {
        char id[18];
        std::snprintf(id, sizeof id, "02:00:00:00:01:%02x", i);
        uint32_t ip = 0;
        // Answers spread over the first 150 ms, each camera on both broadcast ports.
        failed = lan.AddCamera(ZOVRA_CAMSIM_PATH,
                               {"--device-ports", "9985,9981", "--device-id", id, "--device-delay",
                                std::to_string(i * 3), "--device-log"},
                               &ip);
        cameras.push_back(ip);
    }
    for (uint32_t ip : cameras) {
        if (failed.empty() && !testsupport::NamespaceLan::WaitAnswering(ip, 5000)) failed = "a camera does not answer";
    }
    if (!failed.empty()) {
        std::fprintf(stderr, "bench_lan_search: setting up the cameras failed: %s\n", failed.c_str());
        return 1;
    }
    g_lan = &lan;
    if (!ZOVRA_Init()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZOVRA_Cleanup();
    if (g_tailMs > 0) {
        benchsupport::PrintResult("LAN search, 50 cameras: last answer to return against the quiet time (ms)", g_tailMs,
                                  kQuietMs, "0.9 - 1.1");
    }
    return 0;
}
