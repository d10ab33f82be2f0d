// Latency of the face-and-temperature push: from camsim writing a face-position frame to the
// push's result callback, p50 and p99 on loopback over 20,000 frames after a warm-up of 2,000.
// Baseline: the same 532-byte packet written on a loopback connection and read by a plain
// blocking receive loop, measured the same way (target: push p99 at most 1.3x the plain p99).
// Also the thermal frame transform per orientation against a memcpy of the frame (target: at
// most 3x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/FaceStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/ThermalStreamService.h"
#include "face/ThermalMatrix.h"
#include "platform/Socket.h"
#include "zovra.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 2000;
constexpr int kSamples = 20000;
// How often both senders look for a requested frame. The same for both: how long the threads
// sleep between frames changes how fast they wake.
constexpr std::chrono::microseconds kPollInterval{200};
using zovra::platform::Socket;
using zovra::platform::SocketScope;

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles Summarise(std::vector<double> us) {
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

Percentiles g_plain;
Percentiles g_push;

// One frame in flight at a time: the writer stamps it just before writing, the receiver marks it.
struct Handoff {
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;
    uint64_t sequence = 0;
    Clock::time_point written;
    uint64_t received = 0;
    Clock::time_point receivedAt;

    void Received(uint64_t sequenceSeen) {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> guard(lock);
            if (sequenceSeen != sequence) return;
            received = sequenceSeen;
            receivedAt = now;
        }
        changed.notify_all();
    }
    // Requests the next frame and waits for it; the latency in microseconds, or -1.
    double RoundTrip() {
        std::unique_lock<std::mutex> guard(lock);
        ++sequence;
        pending = true;
        const uint64_t want = sequence;
        if (!changed.wait_for(guard, std::chrono::seconds(3), [&] { return received == want; })) return -1;
        return std::chrono::duration<double, std::micro>(receivedAt - written).count();
    }
    // Writer side: the sequence to send, or 0 when none is pending; stamps the write time.
    uint64_t Take() {
        std::lock_guard<std::mutex> guard(lock);
        if (!pending) return 0;
        pending = false;
        written = Clock::now();
        return sequence;
    }
};

void BM_PlainLoopbackReceive(benchmark::State& state) {
    Socket listener = Socket::CreateTcp(SocketScope::Unmanaged);
    listener.Bind((127u << 24) | 1, 0);
    listener.Listen(1);
    Socket client = zovra::platform::ConnectTcp((127u << 24) | 1, listener.LocalPort(), 2000, SocketScope::Unmanaged);
    Socket server = listener.Accept();
    client.SetNoDelay(true);
    server.SetNoDelay(true);
    Handoff handoff;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) {
            const uint64_t sequence = handoff.Take();
            if (sequence == 0) {
                std::this_thread::sleep_for(kPollInterval);
                continue;
            }
            camsim::FaceBox face{sequence, 400, 500, 560, 700};
            std::vector<uint8_t> packet = camsim::BuildFaceFramePacket({face});
            server.SendAll(packet.data(), packet.size());
        }
    });
    std::thread reader([&] {
        uint8_t packet[532];
        while (!done.load()) {
            size_t have = 0;
            while (have < sizeof packet) {
                int got = client.Recv(packet + have, sizeof packet - have);
                if (got <= 0) return;
                have += static_cast<size_t>(got);
            }
            uint64_t id = 0;
            std::memcpy(&id, packet + 12 + 8, 8);
            handoff.Received(id);
        }
    });
    for (int i = 0; i < kWarmUp; ++i) handoff.RoundTrip();
    std::vector<double> latencies;
    latencies.reserve(kSamples);
    for (auto _ : state) {
        double us = handoff.RoundTrip();
        if (us >= 0) latencies.push_back(us);
    }
    done = true;
    server.Shutdown();
    client.Shutdown();
    writer.join();
    reader.join();
    g_plain = Summarise(latencies);
    state.counters["p50_us"] = g_plain.p50;
    state.counters["p99_us"] = g_plain.p99;
}

Handoff* g_pushHandoff = nullptr;

void OnResult(int32_t, const ZOVRA_FaceTempResult* result, void*) {
    if (result->Count > 0) g_pushHandoff->Received(result->Entries[0].FaceId);
}

void BM_PushResultLatency(benchmark::State& state) {
    camsim::CameraSim sim;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    // The plain writer's socket sends at once (TCP_NODELAY); so does the face stream's.
    faces.SetNoDelay(true);
    faces.Attach(sim);
    thermal.Attach(sim);
    mask.Attach(sim);
    if (!sim.Start()) {
        state.SkipWithError("no loopback address for camsim");
        return;
    }
    // A real scene on the thermal stream, so every face frame runs the matching on a matrix.
    camsim::SceneConfig sceneConfig;
    sceneConfig.cgiAvailable = false;
    auto scene = std::make_shared<camsim::SceneGenerator>(sceneConfig);
    const std::vector<uint8_t> frame = camsim::BuildThermalPacket(scene->ThermalPayloadAt(0));
    thermal.SetGenerator([frame] { return frame; }, 110);
    Handoff handoff;
    g_pushHandoff = &handoff;
    faces.SetGenerator(
        [&handoff] {
            const uint64_t sequence = handoff.Take();
            if (sequence == 0) return std::vector<uint8_t>{};
            return camsim::BuildFaceFramePacket({camsim::FaceBox{sequence, 400, 500, 560, 700}});
        },
        kPollInterval);
    ZOVRA_Init();
    const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
    ZOVRA_FaceTempConfig config{};
    config.Mode = 2;
    const int32_t push = ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, nullptr, nullptr);
    faces.WaitForStreams(1, 8000);
    thermal.WaitForStreams(1, 8000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < kWarmUp; ++i) handoff.RoundTrip();
    std::vector<double> latencies;
    latencies.reserve(kSamples);
    for (auto _ : state) {
        double us = handoff.RoundTrip();
        if (us >= 0) latencies.push_back(us);
    }
    ZOVRA_StopFaceAndTemperaturePush(push);
    ZOVRA_Cleanup();
    sim.Stop();
    g_push = Summarise(latencies);
    state.counters["p50_us"] = g_push.p50;
    state.counters["p99_us"] = g_push.p99;
}

BENCHMARK(BM_PlainLoopbackReceive)->Iterations(kSamples)->UseRealTime();
BENCHMARK(BM_PushResultLatency)->Iterations(kSamples)->UseRealTime();

std::map<int, double> g_transformNs;
double g_memcpyNs = 0;

// The frame where the temperature reader hands it over: 12 bytes into a packet buffer, written
// to the start of a heap block. Both buffers sit at fixed offsets within a cache line, since
// memcpy's speed depends on how source and destination are placed against each other.
struct FrameBuffers {
    std::vector<uint8_t> inStorage = std::vector<uint8_t>(zovra::kThermalValues * 2 + 128);
    std::vector<uint8_t> outStorage = std::vector<uint8_t>(zovra::kThermalValues * 2 + 128);
    uint8_t* in = Align(inStorage) + 12;
    uint16_t* out = reinterpret_cast<uint16_t*>(Align(outStorage) + 16);
    FrameBuffers() {
        uint32_t seed = 7;
        for (size_t i = 0; i < zovra::kThermalValues * 2; ++i) {
            seed = seed * 1664525u + 1013904223u;
            in[i] = static_cast<uint8_t>(seed >> 24);
        }
    }
    static uint8_t* Align(std::vector<uint8_t>& v) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(v.data());
        return v.data() + (((p + 63) & ~uintptr_t{63}) - p);
    }
};

void BM_TransformThermalFrame(benchmark::State& state) {
    FrameBuffers b;
    const int orientation = static_cast<int>(state.range(0));
    for (auto _ : state) {
        zovra::TransformThermalFrame(b.in, orientation, b.out);
        benchmark::ClobberMemory();
    }
}

void BM_ThermalFrameMemcpy(benchmark::State& state) {
    FrameBuffers b;
    for (auto _ : state) {
        std::memcpy(b.out, b.in, zovra::kThermalValues * 2);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_TransformThermalFrame)->Arg(zovra::kThermalTransposed)->Arg(zovra::kThermalAsReceived)->Arg(zovra::kThermalRotatedCw);
BENCHMARK(BM_ThermalFrameMemcpy);

// Console output as usual; remembers the median CPU time of the transform runs for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            const std::string name = run.run_name.function_name;
            const double ns = run.GetAdjustedCPUTime();
            if (name == "BM_ThermalFrameMemcpy") g_memcpyNs = ns;
            if (name == "BM_TransformThermalFrame") g_transformNs[std::stoi(run.run_name.args)] = ns;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nface frame written -> result callback: p50 %.1f us, p99 %.1f us (target p99 < 2000 us)\n",
                g_push.p50, g_push.p99);
    std::printf("plain loopback receive of the same packet: p50 %.1f us, p99 %.1f us\n", g_plain.p50, g_plain.p99);
    if (g_plain.p50 > 0 && g_plain.p99 > 0) {
        std::printf("ratio push / plain: p50 %.2f, p99 %.2f (target p99 <= 1.3)\n", g_push.p50 / g_plain.p50,
                    g_push.p99 / g_plain.p99);
    }
    for (const auto& [orientation, ns] : g_transformNs) {
        if (g_memcpyNs > 0) {
            std::printf("thermal transform, orientation %d: %.1f us, %.2fx a memcpy of the frame (%.1f us; target <= 3)\n",
                        orientation, ns / 1000, ns / g_memcpyNs, g_memcpyNs / 1000);
        }
    }
    return 0;
}
