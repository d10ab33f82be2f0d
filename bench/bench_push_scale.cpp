// Scale of the face-and-temperature push: 1, 10 and 50 pushes, each on a simulated camera of its
// own (the camsim program, one process per camera, streaming face frames 10/s, thermal frames
// 9/s and mask messages 1/s). Each point runs in a fresh process of its own, so it measures only
// the receiving side, from a clean start: CPU time, resident memory and address space per push.
// Baseline: the same cameras read by plain receive loops (login, stream request, read and
// discard on each of the three connections), so the difference is the push's own. Each point is
// repeated, alternating push and baseline; the medians are printed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "BenchSupport.h"
#include "core/InfPacket.h"
#include "platform/Socket.h"
#include "zovra.h"

namespace {

using zovra::platform::Socket;

// Length of the measured window. CPU time and result counts are both divided by it, so the printed
// rates stay per second if it changes.
constexpr int kRunSeconds = 3;
constexpr int kRepeats = 3;

// Travels to the child process as "address:port" text, which main splits back into the two fields.
struct Target {
    std::string address;
    uint16_t port = 0;
};

// ---- one point, in a process of its own

// The baseline client of one stream: log in, request, read and discard until stopped.
void PlainStream(const Target& camera, uint8_t requestType, std::atomic<bool>& stop) {
    uint32_t ip = 0;
    zovra::platform::ParseIpv4(camera.address.c_str(), &ip);
    Socket socket = zovra::platform::ConnectTcp(ip, camera.port, 3000, zovra::platform::SocketScope::Unmanaged);
    if (!socket.IsOpen()) return;
    // The mask stream can be silent for about a second, and stop is tested only between reads. The
    // 200 ms timeout lets a quiet stream notice it, so the join in RunPoint does not wait for the
    // next message.
    socket.SetRecvTimeout(200);
    const auto login = zovra::BuildLoginRequest("", "", 0);
    socket.SendAll(login.data(), login.size());
    // The first byte is 1 for the temperature request and 0 for the other two; the bytes not
    // listed are zero-initialised.
    uint8_t payload[8] = {requestType == zovra::kInfTempRequest ? uint8_t{1} : uint8_t{0}};
    // The push request sends all 8 payload bytes, the others only the first 4.
    const auto request = zovra::BuildInfPacket(requestType, payload, requestType == zovra::kInfPushRequest ? 8 : 4);
    socket.SendAll(request.data(), request.size());
    // Each read overwrites the last and nothing is parsed, so the thread costs little more than
    // the receiving itself.
    std::vector<uint8_t> buffer(256 * 1024);
    while (!stop.load()) socket.Recv(buffer.data(), buffer.size());
}

// Counts face-temperature results only, since OnMask adds nothing. Relaxed order is enough because
// no other data is published through the counter.
std::atomic<uint64_t> g_results{0};
void OnResult(int32_t, const ZOVRA_FaceTempResult*, void*) { g_results.fetch_add(1, std::memory_order_relaxed); }
void OnMask(int32_t, int32_t, const char*, int32_t, void*) {}

// The field order is a contract: the printf in RunPoint, the sscanf in MeasureInChild and the
// braced list in MedianOf all follow it. A new or moved field must change in all three, or values
// land in the wrong column.
struct Figures {
    double cpuMsPerSecond = 0;  // per push (or per set of three plain streams)
    double rssKiB = 0;          // resident memory per push
    double vmKiB = 0;           // address space per push
    double resultsPerSecond = 0;
    double stopMs = 0;  // stopping every push, one after the other
};

// Child side of one measurement: connects all cameras, lets them warm up, measures a fixed window,
// then prints a single line for MeasureInChild to parse. The list must not be empty, because every
// per-push figure is divided by n; main checks this.
int RunPoint(bool push, const std::vector<Target>& cameras) {
    const int n = static_cast<int>(cameras.size());
    Figures f;
    if (push) {
        ZOVRA_Init();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Read after ZOVRA_Init and a short wait, so the library's start-up memory belongs to the
        // starting level and is not charged to the pushes.
        const long rss0 = bench::StatusKiB("VmRSS");
        const long vm0 = bench::StatusKiB("VmSize");
        std::vector<int32_t> pushes;
        ZOVRA_FaceTempConfig config{};
        config.Mode = 0;
        config.RawThreshold = 37.5f;
        for (const Target& camera : cameras) {
            const int32_t login = ZOVRA_Login(camera.address.c_str(), camera.port, "a", "b", 0);
            pushes.push_back(ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, OnMask, nullptr));
        }
        // Keeps logins and stream set-up out of the CPU window, which should show steady streaming
        // only.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // Drops the results that arrived during the warm-up, so that the count covers nearly the
        // same window as the two CPU readings.
        g_results = 0;
        const double cpu0 = bench::ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(kRunSeconds));
        const double cpu1 = bench::ProcessCpuSeconds();
        // Memory is read while the pushes still run, since stopping them could give some of it
        // back. A growth of 10240 KiB over 10 pushes gives 1024 KiB each.
        f.rssKiB = static_cast<double>(bench::StatusKiB("VmRSS") - rss0) / n;
        f.vmKiB = static_cast<double>(bench::StatusKiB("VmSize") - vm0) / n;
        // For example, 1500 results in 3 s from 50 pushes give 10 per second for each push.
        f.resultsPerSecond = static_cast<double>(g_results.load()) / kRunSeconds / n;
        const auto stopStart = std::chrono::steady_clock::now();
        // The stops run in sequence, so stopMs is their sum: 1000 ms for 50 pushes means 20 ms
        // each on average.
        for (int32_t p : pushes) ZOVRA_StopFaceAndTemperaturePush(p);
        f.stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopStart).count();
        ZOVRA_Cleanup();
        // CPU seconds become milliseconds per second per push: 0.3 s used over 3 s by 10 pushes
        // gives 10. Both readings were taken before the stops, so teardown is not included.
        f.cpuMsPerSecond = (cpu1 - cpu0) / kRunSeconds / n * 1000;
    } else {
        // Taken before any thread exists, so the threads' stacks and read buffers count towards
        // the baseline's memory.
        const long rss0 = bench::StatusKiB("VmRSS");
        const long vm0 = bench::StatusKiB("VmSize");
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (const Target& camera : cameras) {
            for (uint8_t type : {zovra::kInfPushRequest, zovra::kInfTempRequest, zovra::kInfMaskRequest}) {
                // The camera and stop are captured by reference, which holds because both outlive
                // the joins below. The type is a loop variable that ends with each pass, so it is
                // copied.
                threads.emplace_back([&camera, type, &stop] { PlainStream(camera, type, stop); });
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const double cpu0 = bench::ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(kRunSeconds));
        const double cpu1 = bench::ProcessCpuSeconds();
        f.rssKiB = static_cast<double>(bench::StatusKiB("VmRSS") - rss0) / n;
        f.vmKiB = static_cast<double>(bench::StatusKiB("VmSize") - vm0) / n;
        // Set only after the memory readings, because finished threads release their buffers.
        stop = true;
        for (std::thread& t : threads) t.join();
        f.cpuMsPerSecond = (cpu1 - cpu0) / kRunSeconds / n * 1000;
    }
    // The leading word "point" is what MeasureInChild looks for; changing this format means
    // changing its sscanf too.
    std::printf("point %.4f %.1f %.1f %.2f %.1f\n", f.cpuMsPerSecond, f.rssKiB, f.vmKiB, f.resultsPerSecond, f.stopMs);
    return 0;
}

// ---- the driver

std::map<int, Figures> g_push;
std::map<int, Figures> g_plain;

// Parent side of one measurement: runs this same executable again with --point and reads its
// figures back from the output. If the child cannot be started, the result is all zeros.
Figures MeasureInChild(bool push, const std::vector<Target>& cameras) {
    std::vector<std::string> args{bench::SelfExe(), "--point", push ? "push" : "plain"};
    for (const Target& c : cameras) args.push_back(c.address + ":" + std::to_string(c.port));
    bench::ChildProcess child;
    Figures f;
    if (!child.Start(args)) return f;
    // Up to five lines are read, so other output ahead of the figures is passed over. Only a line
    // that yields all five numbers ends the search with a result; an empty line ends it without
    // one.
    for (int i = 0; i < 5; ++i) {
        const std::string line = child.ReadLine(30000);
        if (std::sscanf(line.c_str(), "point %lf %lf %lf %lf %lf", &f.cpuMsPerSecond, &f.rssKiB, &f.vmKiB,
                        &f.resultsPerSecond, &f.stopMs) == 5) {
            break;
        }
        if (line.empty()) break;
    }
    child.Stop();
    return f;
}

// Takes the median of each field on its own, so the returned set may combine values from different
// runs.
Figures MedianOf(const std::vector<Figures>& runs) {
    auto pick = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : runs) v.push_back(f.*field);
        return bench::Median(v);
    };
    return {pick(&Figures::cpuMsPerSecond), pick(&Figures::rssKiB), pick(&Figures::vmKiB),
            pick(&Figures::resultsPerSecond), pick(&Figures::stopMs)};
}

// Starts n cameras once and measures push and baseline against those same cameras in every repeat.
// With three repeats the order is plain, push, push, plain, plain, push.
void BM_PushScale(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<bench::CamsimProcess>> cameras;
    std::vector<Target> targets;
    for (int i = 0; i < n; ++i) {
        auto camera = std::make_unique<bench::CamsimProcess>();
        if (!camera->Start({})) {
            state.SkipWithError("no camsim program");
            return;
        }
        targets.push_back({camera->Address(), camera->Port()});
        cameras.push_back(std::move(camera));
    }
    std::vector<Figures> push, plain;
    for (auto _ : state) {
        for (int r = 0; r < kRepeats; ++r) {
            // Alternating order, so a change in the machine's load falls on both alike.
            if (r % 2 == 0) {
                plain.push_back(MeasureInChild(false, targets));
                push.push_back(MeasureInChild(true, targets));
            } else {
                push.push_back(MeasureInChild(true, targets));
                plain.push_back(MeasureInChild(false, targets));
            }
        }
    }
    cameras.clear();
    // Also kept by push count for the table main prints at the end; the map's ordering gives rows
    // of 1, 10 and 50.
    const Figures p = g_push[n] = MedianOf(push);
    const Figures b = g_plain[n] = MedianOf(plain);
    state.counters["push_cpu_ms_per_s"] = p.cpuMsPerSecond;
    state.counters["plain_cpu_ms_per_s"] = b.cpuMsPerSecond;
    state.counters["push_rss_KiB"] = p.rssKiB;
    state.counters["push_vm_KiB"] = p.vmKiB;
    state.counters["results_per_s"] = p.resultsPerSecond;
}

// One iteration, because the body already repeats the measurement itself and each pass takes many
// seconds.
BENCHMARK(BM_PushScale)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--point") == 0) {
        std::vector<Target> cameras;
        for (int i = 3; i < argc; ++i) {
            const char* colon = std::strrchr(argv[i], ':');
            if (colon == nullptr) return 2;
            cameras.push_back({std::string(argv[i], static_cast<size_t>(colon - argv[i])), static_cast<uint16_t>(std::atoi(colon + 1))});
        }
        if (cameras.empty()) return 2;
        return RunPoint(std::strcmp(argv[2], "push") == 0, cameras);
    }
    const double load = bench::LoadAverage();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nper push, medians of %d fresh processes each (load average %.1f at start)\n", kRepeats, load);
    std::printf("%7s %14s %15s %14s %15s %14s %15s %11s %12s\n", "pushes", "push CPU ms/s", "plain CPU ms/s",
                "push RSS KiB", "plain RSS KiB", "push VM KiB", "plain VM KiB", "results/s", "stop all ms");
    for (const auto& [n, push] : g_push) {
        const Figures& plain = g_plain[n];
        std::printf("%7d %14.3f %15.3f %14.0f %15.0f %14.0f %15.0f %11.1f %12.0f\n", n, push.cpuMsPerSecond,
                    plain.cpuMsPerSecond, push.rssKiB, plain.rssKiB, push.vmKiB, plain.vmKiB, push.resultsPerSecond,
                    push.stopMs);
    }
    std::printf("(targets: CPU and memory grow linearly with the number of pushes; resident memory per push under\n"
                " 2048 KiB; stopping a push wakes its readers at once, so stop all stays well under 1 s per push)\n");
    for (const auto& [n, push] : g_push) {
        const Figures& plain = g_plain[n];
        const std::string points = std::to_string(n) + (n == 1 ? " push" : " pushes");
        benchsupport::PrintResult("push scale, " + points + ", CPU per push (ms/s)", push.cpuMsPerSecond,
                                  plain.cpuMsPerSecond, "-");
        benchsupport::PrintResult("push scale, " + points + ", resident memory per push (KiB)", push.rssKiB,
                                  plain.rssKiB, "library < 2048");
        benchsupport::PrintFigure("push scale, " + points + ", stopping all (ms)", push.stopMs, "< 1000 per push");
    }
    return 0;
}
