// Scale of the face-and-temperature push: 1, 10 and 50 pushes, each on a simulated camera of its
// own streaming face frames (10/s), thermal frames (9/s) and mask messages (1/s). Reports CPU
// time and resident memory per push. Baseline: the same cameras read by plain receive loops
// (login, stream request, read and discard on each of the three connections), so the camera
// side's cost is in both and the difference is the push's own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/FaceStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/ThermalStreamService.h"
#include "core/InfPacket.h"
#include "platform/Socket.h"
#include "zovra.h"

namespace {

using zovra::platform::Socket;

constexpr int kRunSeconds = 3;

// OS figures read by the bench itself: resident set and process CPU time.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Camera {
    camsim::CameraSim sim;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
};

std::vector<uint8_t>& ThermalFrame() {
    static std::vector<uint8_t> frame = [] {
        camsim::SceneConfig config;
        config.cgiAvailable = false;
        camsim::SceneGenerator scene(config);
        return camsim::BuildThermalPacket(scene.ThermalPayloadAt(1.0));
    }();
    return frame;
}

std::vector<std::unique_ptr<Camera>> StartCameras(int n) {
    std::vector<std::unique_ptr<Camera>> cameras;
    const std::vector<uint8_t> face = camsim::BuildFaceFramePacket(
        {camsim::FaceBox{1001, 400, 500, 560, 700}, camsim::FaceBox{2001, 1200, 400, 1340, 580}});
    const std::vector<uint8_t> thermal = ThermalFrame();
    const std::vector<uint8_t> mask = zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6);
    for (int i = 0; i < n; ++i) {
        auto camera = std::make_unique<Camera>();
        camera->faces.Attach(camera->sim);
        camera->thermal.Attach(camera->sim);
        camera->mask.Attach(camera->sim);
        if (!camera->sim.Start()) break;
        camera->faces.SetGenerator([face] { return face; }, 100);
        camera->thermal.SetGenerator([thermal] { return thermal; }, 110);
        camera->mask.SetGenerator([mask] { return mask; }, 1000);
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

// The baseline client of one stream: log in, request, read and discard until stopped.
void PlainStream(const Camera& camera, uint8_t requestType, std::atomic<bool>& stop) {
    Socket socket = zovra::platform::ConnectTcp(camera.sim.AddressValue(), camera.sim.InfPort(), 3000,
                                                zovra::platform::SocketScope::Unmanaged);
    if (!socket.IsOpen()) return;
    socket.SetRecvTimeout(200);
    const auto login = zovra::BuildLoginRequest("", "", 0);
    socket.SendAll(login.data(), login.size());
    uint8_t payload[8] = {requestType == zovra::kInfTempRequest ? uint8_t{1} : uint8_t{0}};
    const auto request = zovra::BuildInfPacket(requestType, payload, requestType == zovra::kInfPushRequest ? 8 : 4);
    socket.SendAll(request.data(), request.size());
    std::vector<uint8_t> buffer(256 * 1024);
    while (!stop.load()) socket.Recv(buffer.data(), buffer.size());
}

struct Figures {
    double cpuPerPush = 0;  // CPU seconds per push per second of streaming
    double rssPerPushKiB = 0;
    uint64_t results = 0;
    double stopMs = 0;  // stopping every push, one after the other
};

std::map<int, Figures> g_push;
std::map<int, Figures> g_plain;

std::atomic<uint64_t> g_results{0};
void OnResult(int32_t, const ZOVRA_FaceTempResult*, void*) { g_results.fetch_add(1, std::memory_order_relaxed); }
void OnMask(int32_t, int32_t, const char*, int32_t, void*) {}

void BM_PlainReceivers(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto cameras = StartCameras(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long rss0 = ResidentKiB();
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (auto& camera : cameras) {
            for (uint8_t type : {zovra::kInfPushRequest, zovra::kInfTempRequest, zovra::kInfMaskRequest}) {
                threads.emplace_back([&camera, type, &stop] { PlainStream(*camera, type, stop); });
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double cpu0 = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(kRunSeconds));
        const double cpu1 = CpuSeconds();
        const long rss1 = ResidentKiB();
        stop = true;
        for (std::thread& t : threads) t.join();
        Figures& f = g_plain[n];
        f.cpuPerPush = (cpu1 - cpu0) / kRunSeconds / n;
        f.rssPerPushKiB = static_cast<double>(rss1 - rss0) / n;
        state.counters["cpu_ms_per_s_per_stream_set"] = f.cpuPerPush * 1000;
        state.counters["rss_KiB_per_stream_set"] = f.rssPerPushKiB;
    }
}

void BM_Pushes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto cameras = StartCameras(n);
        ZOVRA_Init();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long rss0 = ResidentKiB();
        std::vector<int32_t> pushes;
        ZOVRA_FaceTempConfig config{};
        config.Mode = 0;
        config.RawThreshold = 37.5f;
        for (auto& camera : cameras) {
            const int32_t login = ZOVRA_Login(camera->sim.Address().c_str(), camera->sim.InfPort(), "a", "b", 0);
            pushes.push_back(ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, OnMask, nullptr));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        g_results = 0;
        const double cpu0 = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(kRunSeconds));
        const double cpu1 = CpuSeconds();
        const long rss1 = ResidentKiB();
        Figures& f = g_push[n];
        f.results = g_results.load();
        const auto stopStart = std::chrono::steady_clock::now();
        for (int32_t push : pushes) ZOVRA_StopFaceAndTemperaturePush(push);
        f.stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopStart).count();
        ZOVRA_Cleanup();
        f.cpuPerPush = (cpu1 - cpu0) / kRunSeconds / n;
        f.rssPerPushKiB = static_cast<double>(rss1 - rss0) / n;
        state.counters["cpu_ms_per_s_per_push"] = f.cpuPerPush * 1000;
        state.counters["rss_KiB_per_push"] = f.rssPerPushKiB;
        state.counters["results_per_s_per_push"] = static_cast<double>(f.results) / kRunSeconds / n;
        state.counters["stop_ms_all"] = f.stopMs;
    }
}

BENCHMARK(BM_PlainReceivers)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pushes)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%8s %22s %22s %20s %20s %18s\n", "pushes", "push CPU ms/s each", "plain CPU ms/s each",
                "push RSS KiB each", "plain RSS KiB each", "stop all ms");
    for (const auto& [n, push] : g_push) {
        const Figures& plain = g_plain[n];
        std::printf("%8d %22.3f %22.3f %20.0f %20.0f %18.0f\n", n, push.cpuPerPush * 1000, plain.cpuPerPush * 1000,
                    push.rssPerPushKiB, plain.rssPerPushKiB, push.stopMs);
    }
    std::printf("(targets: both grow linearly with the number of pushes; resident memory per push under 2048 KiB;\n"
                " stopping a push wakes its readers at once, so stop all stays well under 1 s per push)\n");
    return 0;
}
