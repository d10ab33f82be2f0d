// Download rate: the fetch phase of ZOVRA_GetFileByName (the range request, the body into the
// temporary file; position 0 to 80), from a real web server (lighttpd on loopback), next to
// `curl -o` of the same range of the same file from the same server in the same run, both into
// a folder on the disk (ext4 here) and on tmpfs; curl into /dev/null shows what the server and
// loopback deliver with no file at all. The figure is bytes per second of the fetch for both and
// their ratio (target at least 0.8). The whole download with its conversion (position 100) is
// timed separately: the body holds no start code, so the conversion scans it and writes nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "BenchFigures.h"
#include "../tests/support/LibraryFixture.h"
#include "../tests/support/LighttpdPeer.h"
#include "../tests/support/MediaFiles.h"
#include "camsim/CameraSim.h"
#include "zovra.h"

namespace {

constexpr size_t kLeadIn = 10000000;  // the range the download asks for starts here
constexpr size_t kBody = 256u << 20;
// Where the files go: 0 the disk, 1 tmpfs, 2 /dev/null (curl only).
constexpr const char* kTargetNames[] = {"disk", "tmpfs", "/dev/null"};

// A folder on tmpfs, removed with its files.
struct ShmFolder {
    std::string path;
    ShmFolder() {
        char pattern[] = "/dev/shm/zovra-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~ShmFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

struct Peer {
    camsim::CameraSim sim;
    std::unique_ptr<testsupport::LighttpdPeer> web = std::make_unique<testsupport::LighttpdPeer>();
    testsupport::TempFolder dir;
    ShmFolder shm;
    bool ok = false;
    std::string Folder(int64_t target) const { return target == 1 ? shm.path : dir.Path(); }
    Peer() {
        if (!sim.Start()) return;
        std::string file(kLeadIn + kBody, '\0');
        for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(0x40 + (i * 7) % 61);
        web->AddFile("sd/rec/big.264", file);
        ok = web->Start(sim.Address());
    }
};

Peer& Server() {
    static Peer peer;
    return peer;
}

// Starts the download and waits until its position reaches `until` (80: fetched, 100: converted);
// the seconds, or -1.
double Download(Peer& peer, int32_t login, const std::string& local, int32_t until) {
    const auto start = std::chrono::steady_clock::now();
    const int32_t handle = ZOVRA_GetFileByName(login, "/sd/rec/big.264", local.c_str(), peer.web->Port());
    while (ZOVRA_GetDownloadPos(handle) < until && testsupport::SecondsSince(start) < 60) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = testsupport::SecondsSince(start);
    const bool done = ZOVRA_GetDownloadPos(handle) >= until;
    ZOVRA_StopGetFile(handle);
    return done ? seconds : -1;
}

void Rate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
    state.counters["bytes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBody), benchmark::Counter::kIsRate);
}

// Times downloads into folder/name until position `until`, one per iteration.
void TimeDownloads(benchmark::State& state, int64_t target, const std::string& name, int32_t until) {
    Peer& peer = Server();
    if (!peer.ok || !ZOVRA_Init()) return state.SkipWithError("no camera or web server");
    const std::string folder = peer.Folder(target);
    if (folder.empty()) return state.SkipWithError("no folder");
    const int32_t login = ZOVRA_Login(peer.sim.Address().c_str(), peer.sim.InfPort(), "admin", "admin", 0);
    for (auto _ : state) {
        const double seconds = Download(peer, login, folder + "/" + name, until);
        if (seconds < 0) return state.SkipWithError("the download did not reach its position");
        state.SetIterationTime(seconds);
        std::filesystem::remove(folder + "/" + name + ".temp");
    }
    ZOVRA_Cleanup();
    Rate(state);
}

void BM_DownloadFetch(benchmark::State& state) { TimeDownloads(state, state.range(0), "ours", 80); }

void BM_DownloadAndConvert(benchmark::State& state) { TimeDownloads(state, 0, "whole", 100); }

void BM_CurlOutputBaseline(benchmark::State& state) {
    Peer& peer = Server();
    if (!peer.ok) return state.SkipWithError("no web server");
    const int64_t target = state.range(0);
    const std::string output = target == 2 ? "/dev/null" : peer.Folder(target) + "/curl.temp";
    const std::string command = "curl -s -0 -H 'Range: bytes=10000000-' -o '" + output + "' '" +
                                peer.web->Url("/sd/rec/big.264") + "'";
    for (auto _ : state) {
        if (target != 2) std::remove(output.c_str());
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
        state.SetIterationTime(testsupport::SecondsSince(start));
    }
    if (target != 2) std::remove(output.c_str());
    Rate(state);
}

}  // namespace

BENCHMARK(BM_DownloadFetch)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(0)->Arg(1)->Iterations(5);
BENCHMARK(BM_CurlOutputBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Arg(0)->Arg(1)->Arg(2)->Iterations(5);
BENCHMARK(BM_DownloadAndConvert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter("bytes_per_s");
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    std::printf("\ndownload fetch phase, %zu MiB from lighttpd on loopback (MiB/s):\n", kBody >> 20);
    std::printf("  into       ZOVRA_GetFileByName   curl -o   ratio\n");
    for (int target = 0; target < 3; ++target) {
        const std::string arg = "/" + std::to_string(target) + "/";
        const double ours = reporter.Figure("DownloadFetch" + arg);
        const double curl = reporter.Figure("Curl" + std::string("OutputBaseline") + arg);
        if (curl <= 0) continue;
        if (ours > 0) {
            std::printf("  %-10s %19.0f %9.0f %7.2f%s\n", kTargetNames[target], ours / (1 << 20), curl / (1 << 20),
                        ours / curl, target == 0 ? " (target >= 0.8)" : "");
            benchsupport::PrintResult(std::string("download fetch, ") + kTargetNames[target] + " (MiB/s)", ours / (1 << 20),
                                      curl / (1 << 20), target == 0 ? ">= 0.8" : "-");
        } else {
            std::printf("  %-10s %19s %9.0f\n", kTargetNames[target], "-", curl / (1 << 20));
            benchsupport::PrintLimit("download, curl into /dev/null (MiB/s)", curl / (1 << 20));
        }
    }
    const double whole = reporter.Figure("DownloadAndConvert");
    if (whole > 0) {
        std::printf("  fetch and conversion to position 100, disk: %.0f MiB/s (%.2f s)\n", whole / (1 << 20),
                    static_cast<double>(kBody) / whole);
        std::printf("result | download and conversion, disk (s) | %.3g | - | - | -\n", static_cast<double>(kBody) / whole);
    }
    return 0;
}
