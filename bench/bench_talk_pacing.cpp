// Talk pacing: a minute of PCM handed to a talk channel at once (the input holds it), and the
// arrival time of every frame at the simulated camera against its ideal time (first frame +
// i x 40 ms). Reports the drift (mean, maximum, at the end) and the jitter of the gaps between
// frames (p50, p99, maximum). Targets on an idle machine: drift under 20 ms at the end, jitter
// p99 under 5 ms. The seconds of audio are the benchmark's argument.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "BenchFigures.h"
#include "camsim/CameraSim.h"
#include "camsim/TalkService.h"
#include "zovra.h"

namespace {

constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrameBytes = 640;
constexpr double kPeriodMs = 1000.0 * kFrameBytes / 2 / kRate;

struct Pacing {
    double driftEndMs = 0;
    double jitterP99Ms = 0;
    bool measured = false;
};
Pacing g_pacing;

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

void BM_TalkPacing(benchmark::State& state) {
    const auto seconds = static_cast<size_t>(state.range(0));
    camsim::CameraSim sim;
    camsim::TalkService talk(sim);
    if (!sim.Start() || !ZOVRA_Init()) {
        state.SkipWithError("no simulated camera");
        return;
    }
    const ZOVRA_TalkParam param{0, kRate, 0, kFrameBytes};
    ZOVRA_SetTalkParam(&param);
    const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
    const int32_t handle = login >= 0 ? ZOVRA_StartTalk(login, 0) : -1;
    if (handle < 0) {
        state.SkipWithError("talk did not start");
        ZOVRA_Cleanup();
        return;
    }
    const size_t frames = seconds * kRate * 2 / kFrameBytes;
    std::vector<int16_t> pcm(frames * kFrameBytes / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.3));
    std::vector<double> drift, jitter;
    for (auto _ : state) {
        talk.ClearAudio();
        const int32_t taken = ZOVRA_TalkSendPCM(handle, pcm.data(), static_cast<uint32_t>(pcm.size() * 2));
        if (taken != static_cast<int32_t>(pcm.size() * 2) ||
            !talk.WaitForAudio(frames, static_cast<int>(seconds * 1000 + 10000))) {
            state.SkipWithError("the frames did not all arrive");
            break;
        }
        const auto packets = talk.AudioPackets();
        const auto first = packets.front().arrival;
        for (size_t i = 0; i < frames; ++i) {
            const double at = std::chrono::duration<double, std::milli>(packets[i].arrival - first).count();
            drift.push_back(at - static_cast<double>(i) * kPeriodMs);
            if (i > 0) {
                const double gap = std::chrono::duration<double, std::milli>(packets[i].arrival - packets[i - 1].arrival).count();
                jitter.push_back(std::fabs(gap - kPeriodMs));
            }
        }
    }
    if (!drift.empty()) {
        double sum = 0, worst = 0;
        for (double d : drift) {
            sum += std::fabs(d);
            worst = std::max(worst, std::fabs(d));
        }
        state.counters["drift_mean_ms"] = sum / static_cast<double>(drift.size());
        state.counters["drift_max_ms"] = worst;
        state.counters["drift_end_ms"] = drift.back();
        state.counters["jitter_p50_ms"] = Percentile(jitter, 0.50);
        state.counters["jitter_p99_ms"] = Percentile(jitter, 0.99);
        state.counters["jitter_max_ms"] = Percentile(jitter, 1.0);
        state.counters["frames"] = static_cast<double>(drift.size());
        g_pacing = {std::fabs(drift.back()), Percentile(jitter, 0.99), true};
    }
    ZOVRA_StopTalk(handle);
    ZOVRA_Cleanup();
    sim.Stop();
}

BENCHMARK(BM_TalkPacing)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_pacing.measured) {
        benchsupport::PrintFigure("talk pacing, drift at the end (ms)", g_pacing.driftEndMs, "< 20");
        benchsupport::PrintFigure("talk pacing, jitter p99 (ms)", g_pacing.jitterP99Ms, "< 5");
    }
    return 0;
}
