// Latency of the face-and-temperature push: from camsim writing a face-position frame to the
// push's result callback, p50 and p99 on loopback. Baseline: a plain blocking receive loop that
// logs in, requests the same stream from the same camsim sender and reads its 532-byte packets.
// Both cases share the sender (camsim's face stream, polling for the next requested frame every
// 200 us) and alternate round by round in this process; the sender, the receiving thread and the
// measuring thread are each bound to a CPU of their own where the machine allows. The figures are
// the medians of the per-round p50 and p99 (target: push at most 1.3x the plain loop's in both).
// Also the thermal frame transform per orientation against a memcpy of the frame (target: at
// most 3x).
//
// Options besides the benchmark library's: --rounds=N (10 of each case), --samples=N (5000 per
// round), --no-pin (placement left to the scheduler).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "BenchSupport.h"
#include "camsim/CameraSim.h"
#include "camsim/FaceStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/ThermalStreamService.h"
#include "core/InfPacket.h"
#include "face/ThermalMatrix.h"
#include "platform/Socket.h"
#include "zovra.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 500;
int g_samples = 5000;
int g_rounds = 10;
// How often the sender looks for a requested frame.
constexpr std::chrono::microseconds kPollInterval{200};
using zovra::platform::Socket;
using zovra::platform::SocketScope;
// CPUs of the sender, the receiving thread and the measuring thread; -1: the scheduler places them.
int g_senderCpu = -1;
int g_receiverCpu = -1;
int g_measureCpu = -1;

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles Summarise(std::vector<double> us) {
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Binds the calling thread once per round; the threads are new each round.
void PinOnce(std::atomic<bool>& pinned, int cpu) {
    if (cpu >= 0 && !pinned.exchange(true)) bench::PinThread(0, cpu);
}

// One frame in flight at a time: the writer stamps it just before writing, the receiver marks it.
struct Handoff {
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;
    uint64_t sequence = 0;
    Clock::time_point written;
    uint64_t received = 0;
    Clock::time_point receivedAt;
    std::atomic<bool> senderPinned{false};
    std::atomic<bool> receiverPinned{false};

    void Received(uint64_t sequenceSeen) {
        PinOnce(receiverPinned, g_receiverCpu);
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
        PinOnce(senderPinned, g_senderCpu);
        std::lock_guard<std::mutex> guard(lock);
        if (!pending) return 0;
        pending = false;
        written = Clock::now();
        return sequence;
    }
    // A new round: new threads on both sides, nothing in flight.
    void NewRound() {
        std::lock_guard<std::mutex> guard(lock);
        pending = false;
        senderPinned = false;
        receiverPinned = false;
    }
};

// The camera of both cases: camsim with the face stream fed from the handoff and a real thermal
// scene, so every face frame of the push runs the matching on a matrix.
struct Camera {
    camsim::CameraSim sim;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    Handoff handoff;
    bool ok = false;
    Camera() {
        faces.SetNoDelay(true);
        faces.Attach(sim);
        thermal.Attach(sim);
        mask.Attach(sim);
        if (!sim.Start()) return;
        camsim::SceneConfig sceneConfig;
        sceneConfig.cgiAvailable = false;
        auto scene = std::make_shared<camsim::SceneGenerator>(sceneConfig);
        const std::vector<uint8_t> frame = camsim::BuildThermalPacket(scene->ThermalPayloadAt(0));
        thermal.SetGenerator([frame] { return frame; }, 110);
        faces.SetGenerator(
            [this] {
                const uint64_t sequence = handoff.Take();
                if (sequence == 0) return std::vector<uint8_t>{};
                return camsim::BuildFaceFramePacket({camsim::FaceBox{sequence, 400, 500, 560, 700}});
            },
            kPollInterval);
        ok = true;
    }
    // Waits until the previous round's face stream is gone, so no old sender takes a frame.
    bool Quiet() {
        for (int i = 0; i < 500 && faces.OpenStreams() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return faces.OpenStreams() == 0;
    }
    // One round's samples once a client's stream is open.
    std::vector<double> Measure(int streamsBefore) {
        std::vector<double> latencies;
        if (!faces.WaitForStreams(streamsBefore + 1, 8000)) return latencies;
        for (int i = 0; i < kWarmUp; ++i) handoff.RoundTrip();
        latencies.reserve(static_cast<size_t>(g_samples));
        for (int i = 0; i < g_samples; ++i) {
            const double us = handoff.RoundTrip();
            if (us >= 0) latencies.push_back(us);
        }
        return latencies;
    }
};

// The plain loop: login, stream request, then blocking receives of whole packets.
std::vector<double> PlainRound(Camera& camera) {
    uint32_t ip = 0;
    zovra::platform::ParseIpv4(camera.sim.Address().c_str(), &ip);
    Socket socket = zovra::platform::ConnectTcp(ip, camera.sim.InfPort(), 2000, SocketScope::Unmanaged);
    if (!socket.IsOpen()) return {};
    socket.SetNoDelay(true);
    const auto login = zovra::BuildLoginRequest("admin", "admin", 0);
    uint8_t reply[4096];
    if (!socket.SendAll(login.data(), login.size()) || socket.Recv(reply, sizeof reply) < 18) return {};
    uint8_t request[zovra::kInfHeaderSize + 8] = {};
    zovra::WriteInfHeader(request, zovra::kInfPushRequest, 8);
    const int streamsBefore = camera.faces.Streams();
    if (!socket.SendAll(request, sizeof request)) return {};
    std::thread reader([&] {
        uint8_t packet[532];
        for (;;) {
            size_t have = 0;
            while (have < sizeof packet) {
                const int got = socket.Recv(packet + have, sizeof packet - have);
                if (got <= 0) return;
                have += static_cast<size_t>(got);
            }
            uint64_t id = 0;
            std::memcpy(&id, packet + 12 + 8, 8);
            camera.handoff.Received(id);
        }
    });
    std::vector<double> latencies = camera.Measure(streamsBefore);
    socket.Shutdown();
    reader.join();
    return latencies;
}

Camera* g_camera = nullptr;

void OnResult(int32_t, const ZOVRA_FaceTempResult* result, void*) {
    if (result->Count > 0) g_camera->handoff.Received(result->Entries[0].FaceId);
}

std::vector<double> PushRound(Camera& camera, int32_t login) {
    ZOVRA_FaceTempConfig config{};
    config.Mode = 2;
    const int streamsBefore = camera.faces.Streams();
    const int32_t push = ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, nullptr, nullptr);
    if (push < 0) return {};
    camera.thermal.WaitForStreams(1, 8000);
    std::vector<double> latencies = camera.Measure(streamsBefore);
    ZOVRA_StopFaceAndTemperaturePush(push);
    return latencies;
}

struct Figures {
    std::vector<double> p50[2];
    std::vector<double> p99[2];
};
Figures g_latency;  // [0] plain, [1] push

void BM_PushLatencyRounds(benchmark::State& state) {
    Camera camera;
    if (!camera.ok) return state.SkipWithError("no loopback address for camsim");
    g_camera = &camera;
    if (g_measureCpu >= 0) bench::PinThread(0, g_measureCpu);
    ZOVRA_Init();
    const int32_t login = ZOVRA_Login(camera.sim.Address().c_str(), camera.sim.InfPort(), "admin", "admin", 0);
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            for (int which = 0; which < 2; ++which) {
                // Alternate which case goes first, so neither always follows the other.
                const int kind = (round % 2 == 0) ? which : 1 - which;
                if (!camera.Quiet()) return state.SkipWithError("an old face stream stays open");
                camera.handoff.NewRound();
                const std::vector<double> latencies = kind == 0 ? PlainRound(camera) : PushRound(camera, login);
                if (latencies.size() < static_cast<size_t>(g_samples) * 9 / 10) {
                    return state.SkipWithError("frames went missing");
                }
                const Percentiles p = Summarise(latencies);
                g_latency.p50[kind].push_back(p.p50);
                g_latency.p99[kind].push_back(p.p99);
            }
        }
    }
    ZOVRA_Logout(login);
    ZOVRA_Cleanup();
    state.counters["plain_p99_us"] = bench::Median(g_latency.p99[0]);
    state.counters["push_p99_us"] = bench::Median(g_latency.p99[1]);
    state.counters["plain_p50_us"] = bench::Median(g_latency.p50[0]);
    state.counters["push_p50_us"] = bench::Median(g_latency.p50[1]);
}

BENCHMARK(BM_PushLatencyRounds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
    bool pin = true;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            g_rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--samples=", 0) == 0) {
            g_samples = std::max(100, std::atoi(arg.c_str() + 10));
        } else if (arg == "--no-pin") {
            pin = false;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Away from the first CPUs, which take most of the interrupts.
    const std::vector<int> cpus = bench::AllowedCpus();
    if (pin && cpus.size() >= 4) {
        g_senderCpu = cpus[cpus.size() - 1];
        g_receiverCpu = cpus[cpus.size() - 2];
        g_measureCpu = cpus[cpus.size() - 3];
    }
    const double load = bench::LoadAverage();
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const Figures& f = g_latency;
    if (!f.p99[0].empty() && !f.p99[1].empty()) {
        std::printf("\nface frame written -> received, medians of %zu alternating rounds of %d frames (load %.1f at start)\n",
                    f.p99[1].size(), g_samples, load);
        if (g_senderCpu >= 0) {
            std::printf("sender on CPU %d, receiving thread on CPU %d, measuring thread on CPU %d\n", g_senderCpu,
                        g_receiverCpu, g_measureCpu);
        }
        std::printf("  round   plain p50   push p50   plain p99   push p99   (us)\n");
        for (size_t i = 0; i < f.p99[0].size() && i < f.p99[1].size(); ++i) {
            std::printf("  %5zu %11.1f %10.1f %11.1f %10.1f\n", i + 1, f.p50[0][i], f.p50[1][i], f.p99[0][i], f.p99[1][i]);
        }
        const double plain50 = bench::Median(f.p50[0]), push50 = bench::Median(f.p50[1]);
        const double plain99 = bench::Median(f.p99[0]), push99 = bench::Median(f.p99[1]);
        std::printf("  median %10.1f %10.1f %11.1f %10.1f\n", plain50, push50, plain99, push99);
        benchsupport::PrintResult("push latency p50 (us)", push50, plain50, "<= 1.3");
        benchsupport::PrintResult("push latency p99 (us)", push99, plain99, "<= 1.3");
    }
    for (const auto& [orientation, ns] : g_transformNs) {
        if (g_memcpyNs > 0) {
            std::printf("thermal transform, orientation %d: %.1f us, %.2fx a memcpy of the frame (%.1f us; target <= 3)\n",
                        orientation, ns / 1000, ns / g_memcpyNs, g_memcpyNs / 1000);
        }
    }
    return 0;
}
