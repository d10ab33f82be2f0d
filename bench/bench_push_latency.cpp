// Latency of the face-and-temperature push: from camsim writing a face-position frame to the
// push's result callback, p50 and p99 on loopback. Baseline: a plain blocking receive loop that
// logs in, requests the same stream from the same camsim service and reads its 532-byte packets.
// In each round both are connected at once and the frames alternate between them, one in flight
// at a time, so whatever the machine does meanwhile falls on both alike. The two camsim senders
// share one CPU, the two receiving threads another, the measuring thread a third, and every other
// thread (the push's temperature and mask readers, camsim's other streams) runs on the remaining
// CPUs; senders and receivers run at a real-time priority where allowed (root), so another task on
// their CPU does not delay their wake-up (the measuring thread's own wake-up is not in the
// figure). The figures are the medians of the per-round p50 and p99 (target: push at most 1.3x
// the plain loop's in both). Also the thermal frame transform per orientation against a memcpy of
// the frame (target: at most 3x).
//
// Options besides the benchmark library's: --rounds=N (10), --samples=N (5000 frames of each case
// per round), --no-pin (placement left to the scheduler), --no-realtime (ordinary priority).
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
// CPUs of the senders, the receiving threads and the measuring thread (-1: the scheduler places
// them), and the CPUs left for every other thread.
int g_senderCpu = -1;
int g_receiverCpu = -1;
int g_measureCpu = -1;
std::vector<int> g_otherCpus;
bool g_realtime = true;
constexpr int kRealtimePriority = 10;
std::atomic<bool> g_realtimeRefused{false};

enum Kind { kPlain = 0, kPush = 1 };

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles Summarise(std::vector<double> us) {
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Places the calling thread on its CPU and priority once (each thread of a role is new per round).
void Place(int cpu) {
    if (cpu >= 0) bench::PinThread(0, cpu);
    if (g_realtime && !bench::RunRealtime(kRealtimePriority)) g_realtimeRefused = true;
}

// One frame in flight at a time, for one of the two connections: the measuring thread asks for
// it, that connection's sender stamps it just before writing, the receiver marks it.
struct Handoff {
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;
    Kind pendingKind = kPlain;
    uint64_t sequence = 0;
    Clock::time_point written;
    uint64_t received = 0;
    Clock::time_point receivedAt;
    // The camsim thread that serves each connection's stream; the next new one is `enrolling`'s.
    std::thread::id senders[2];
    int enrolling = -1;

    void Received(uint64_t sequenceSeen) {
        static thread_local bool placed = false;
        if (!placed) {
            placed = true;
            Place(g_receiverCpu);
        }
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> guard(lock);
            if (sequenceSeen != sequence) return;
            received = sequenceSeen;
            receivedAt = now;
        }
        changed.notify_all();
    }
    // Requests the next frame on one connection and waits for it; the latency in us, or -1.
    double RoundTrip(Kind kind) {
        std::unique_lock<std::mutex> guard(lock);
        ++sequence;
        pending = true;
        pendingKind = kind;
        const uint64_t want = sequence;
        if (!changed.wait_for(guard, std::chrono::seconds(3), [&] { return received == want; })) return -1;
        return std::chrono::duration<double, std::micro>(receivedAt - written).count();
    }
    // Sender side: the sequence to send on this thread's connection, or 0 when none is pending.
    uint64_t Take() {
        static thread_local bool placed = false;
        if (!placed) {
            placed = true;
            Place(g_senderCpu);
        }
        const std::thread::id me = std::this_thread::get_id();
        std::lock_guard<std::mutex> guard(lock);
        if (me != senders[kPlain] && me != senders[kPush] && enrolling >= 0) {
            senders[enrolling] = me;
            enrolling = -1;
            changed.notify_all();
        }
        if (!pending || me != senders[pendingKind]) return 0;
        pending = false;
        return sequence;
    }
    // Stamped once the packet is built, right before the sender writes it.
    void Written() {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(lock);
        written = now;
    }
    // The next new sender thread serves kind's connection; WaitEnrolled waits until it asked.
    void Expect(Kind kind) {
        std::lock_guard<std::mutex> guard(lock);
        senders[kind] = std::thread::id();
        enrolling = kind;
    }
    bool WaitEnrolled() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(8), [&] { return enrolling < 0; });
    }
    void NewRound() {
        std::lock_guard<std::mutex> guard(lock);
        pending = false;
        senders[kPlain] = senders[kPush] = std::thread::id();
        enrolling = -1;
    }
};

// Creates threads (camsim's, the library's) on the CPUs left over: they inherit the creator's.
template <class F>
auto OnOtherCpus(F create) {
    if (!g_otherCpus.empty()) bench::PinThreadTo(g_otherCpus);
    auto result = create();
    if (g_measureCpu >= 0) bench::PinThread(0, g_measureCpu);
    return result;
}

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
                std::vector<uint8_t> packet =
                    camsim::BuildFaceFramePacket({camsim::FaceBox{sequence, 400, 500, 560, 700}});
                handoff.Written();
                return packet;
            },
            kPollInterval);
        ok = true;
    }
    // Waits until the previous round's face streams are gone, so no old sender takes a frame.
    bool Quiet() {
        for (int i = 0; i < 500 && faces.OpenStreams() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return faces.OpenStreams() == 0;
    }
};

// The plain loop: login, stream request, then blocking receives of whole packets.
class PlainReceiver {
public:
    // Connects and requests the stream; true once camsim's sender for it is enrolled.
    bool Open(Camera& camera) {
        uint32_t ip = 0;
        zovra::platform::ParseIpv4(camera.sim.Address().c_str(), &ip);
        socket_ = zovra::platform::ConnectTcp(ip, camera.sim.InfPort(), 2000, SocketScope::Unmanaged);
        if (!socket_.IsOpen()) return false;
        socket_.SetNoDelay(true);
        const auto login = zovra::BuildLoginRequest("admin", "admin", 0);
        uint8_t reply[4096];
        if (!socket_.SendAll(login.data(), login.size()) || socket_.Recv(reply, sizeof reply) < 18) return false;
        uint8_t request[zovra::kInfHeaderSize + 8] = {};
        zovra::WriteInfHeader(request, zovra::kInfPushRequest, 8);
        camera.handoff.Expect(kPlain);
        if (!socket_.SendAll(request, sizeof request) || !camera.handoff.WaitEnrolled()) return false;
        reader_ = std::thread([this, &camera] {
            uint8_t packet[532];
            for (;;) {
                size_t have = 0;
                while (have < sizeof packet) {
                    const int got = socket_.Recv(packet + have, sizeof packet - have);
                    if (got <= 0) return;
                    have += static_cast<size_t>(got);
                }
                uint64_t id = 0;
                std::memcpy(&id, packet + 12 + 8, 8);
                camera.handoff.Received(id);
            }
        });
        return true;
    }
    ~PlainReceiver() {
        if (socket_.IsOpen()) socket_.Shutdown();
        if (reader_.joinable()) reader_.join();
    }

private:
    Socket socket_;
    std::thread reader_;
};

Camera* g_camera = nullptr;

void OnResult(int32_t, const ZOVRA_FaceTempResult* result, void*) {
    if (result->Count > 0) g_camera->handoff.Received(result->Entries[0].FaceId);
}

struct Figures {
    std::vector<double> p50[2];
    std::vector<double> p99[2];
};
Figures g_latency;

// One round: both connections open, frames alternating between them; false when frames went
// missing or a connection did not open.
bool Round(Camera& camera, int32_t login, int round) {
    camera.handoff.NewRound();
    PlainReceiver plain;
    if (!OnOtherCpus([&] { return plain.Open(camera); })) return false;
    camera.handoff.Expect(kPush);
    ZOVRA_FaceTempConfig config{};
    config.Mode = 2;
    const int thermalBefore = camera.thermal.Streams();
    const int32_t push =
        OnOtherCpus([&] { return ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, nullptr, nullptr); });
    bool ok = push >= 0 && camera.handoff.WaitEnrolled() && camera.thermal.WaitForStreams(thermalBefore + 1, 8000);
    std::vector<double> latencies[2];
    if (ok) {
        // Which case goes first alternates round by round, and frame by frame after that.
        const int first = round % 2;
        for (int i = 0; i < 2 * kWarmUp; ++i) camera.handoff.RoundTrip(static_cast<Kind>((i + first) % 2));
        for (int k = 0; k < 2; ++k) latencies[k].reserve(static_cast<size_t>(g_samples));
        for (int i = 0; i < 2 * g_samples; ++i) {
            const int kind = (i + first) % 2;
            const double us = camera.handoff.RoundTrip(static_cast<Kind>(kind));
            if (us >= 0) latencies[kind].push_back(us);
        }
    }
    if (push >= 0) ZOVRA_StopFaceAndTemperaturePush(push);
    if (!ok) return false;
    for (int kind = 0; kind < 2; ++kind) {
        if (latencies[kind].size() < static_cast<size_t>(g_samples) * 9 / 10) return false;
        const Percentiles p = Summarise(latencies[kind]);
        g_latency.p50[kind].push_back(p.p50);
        g_latency.p99[kind].push_back(p.p99);
    }
    return true;
}

void BM_PushLatencyRounds(benchmark::State& state) {
    Camera* created = OnOtherCpus([] { return new Camera; });
    std::unique_ptr<Camera> camera(created);
    if (!camera->ok) return state.SkipWithError("no loopback address for camsim");
    g_camera = camera.get();
    ZOVRA_Init();
    const int32_t login = ZOVRA_Login(camera->sim.Address().c_str(), camera->sim.InfPort(), "admin", "admin", 0);
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            if (!camera->Quiet()) return state.SkipWithError("an old face stream stays open");
            if (!Round(*camera, login, round)) return state.SkipWithError("frames went missing");
        }
    }
    ZOVRA_Logout(login);
    ZOVRA_Cleanup();
    state.counters["plain_p99_us"] = bench::Median(g_latency.p99[kPlain]);
    state.counters["push_p99_us"] = bench::Median(g_latency.p99[kPush]);
    state.counters["plain_p50_us"] = bench::Median(g_latency.p50[kPlain]);
    state.counters["push_p50_us"] = bench::Median(g_latency.p50[kPush]);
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
        } else if (arg == "--no-realtime") {
            g_realtime = false;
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
        g_otherCpus.assign(cpus.begin(), cpus.end() - 3);
    }
    const double load = bench::LoadAverage();
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const Figures& f = g_latency;
    if (!f.p99[0].empty() && !f.p99[1].empty()) {
        std::printf("\nface frame written -> received, medians of %zu rounds of %d frames of each case, alternating"
                    " (load %.1f at start)\n", f.p99[1].size(), g_samples, load);
        if (g_senderCpu >= 0) {
            std::printf("senders on CPU %d, receiving threads on CPU %d, measuring thread on CPU %d, others on %zu"
                        " CPUs\n", g_senderCpu, g_receiverCpu, g_measureCpu, g_otherCpus.size());
        }
        std::printf("senders and receivers at %s\n", !g_realtime ? "ordinary priority"
                                                  : g_realtimeRefused ? "ordinary priority (real-time refused)"
                                                                      : "real-time priority");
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
