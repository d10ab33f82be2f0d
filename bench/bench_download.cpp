// Download rate: the fetch phase of ZOVRA_GetFileByName (the range request, the body into the
// temporary file) from a real web server (lighttpd on loopback), next to `curl -o` of the same
// range of the same file from the same server in the same run. The figure is bytes per second of
// the fetch for both and their ratio (target at least 0.8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The Range header in the curl command repeats this number as text, so the two must change
// together.
constexpr size_t kLeadIn = 10000000;  // the range the download asks for starts here
// 256 MiB, or 268,435,456 bytes: the part after the lead-in, and all that is counted as
// transferred.
constexpr size_t kBody = 256u << 20;

struct Peer {
    camsim::CameraSim sim;
    std::unique_ptr<testsupport::LighttpdPeer> web = std::make_unique<testsupport::LighttpdPeer>();
    testsupport::TempFolder dir;
    bool ok = false;
    // Either start failing leaves ok false, and both benchmarks then skip with an error.
    Peer() {
        if (!sim.Start()) return;
        std::string file(kLeadIn + kBody, '\0');
        // Gives values from 0x40 to 0x7C in a pattern that repeats every 61 bytes: index 1 gives
        // 0x47, and index 9 gives 0x42 because 63 % 61 is 2. No byte is zero.
        for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(0x40 + (i * 7) % 61);
        web->AddFile("sd/rec/big.264", file);
        // The web server takes the simulator's address because ZOVRA_GetFileByName is given a
        // login and a port, but no separate host.
        ok = web->Start(sim.Address());
    }
};

Peer& Server() {
    static Peer peer;
    return peer;
}

void BM_DownloadFetch(benchmark::State& state) {
    Peer& peer = Server();
    if (!peer.ok || !ZOVRA_Init()) return state.SkipWithError("no camera or web server");
    const int32_t login = ZOVRA_Login(peer.sim.Address().c_str(), peer.sim.InfPort(), "admin", "admin", 0);
    const std::string local = peer.dir / "ours";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t handle = ZOVRA_GetFileByName(login, "/sd/rec/big.264", local.c_str(), peer.web->Port());
        // A position of 80 is taken as the end of the fetch phase. A position that stays below it,
        // for whatever reason, ends the wait after 60 s.
        while (ZOVRA_GetDownloadPos(handle) < 80 && testsupport::SecondsSince(start) < 60) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(testsupport::SecondsSince(start));
        // Asked again because the loop may have ended on the time limit. The clock has already
        // been read, so neither this call nor the stop is timed.
        const bool fetched = ZOVRA_GetDownloadPos(handle) >= 80;
        // Comes before the failure return so that the handle is stopped on both paths, and before
        // the next iteration writes to the same local path.
        ZOVRA_StopGetFile(handle);
        if (!fetched) return state.SkipWithError("the fetch did not finish");
    }
    ZOVRA_Cleanup();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
    // Five iterations move 1,280 MiB; if they took 2 s in total, the rate would be 640 MiB per
    // second.
    state.counters["bytes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBody), benchmark::Counter::kIsRate);
}

void BM_CurlOutputBaseline(benchmark::State& state) {
    Peer& peer = Server();
    if (!peer.ok) return state.SkipWithError("no web server");
    // The open-ended range runs to the end of the file, which makes it exactly kBody bytes long.
    // The -0 option selects HTTP/1.0.
    const std::string command = "curl -s -0 -H 'Range: bytes=10000000-' -o '" + (peer.dir / "curl.temp") + "' '" +
                                peer.web->Url("/sd/rec/big.264") + "'";
    for (auto _ : state) {
        // Removed before the clock starts, so curl does not spend measured time truncating the
        // previous 256 MiB file.
        std::remove((peer.dir / "curl.temp").c_str());
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
        state.SetIterationTime(testsupport::SecondsSince(start));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
    state.counters["bytes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBody), benchmark::Counter::kIsRate);
}


}  // namespace

BENCHMARK(BM_DownloadFetch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_CurlOutputBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv) {
    // Must be the counter name both benchmarks set; with another name every Figure call would
    // return 0 and no table would appear.
    benchsupport::FigureReporter reporter("bytes_per_s");
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    const double ours = reporter.Figure("DownloadFetch");
    const double curl = reporter.Figure("Curl");
    if (ours > 0 && curl > 0) {
        std::printf("\ndownload fetch phase, %zu MiB from lighttpd on loopback:\n", kBody >> 20);
        std::printf("  ZOVRA_GetFileByName fetch     %8.0f MiB/s\n", ours / (1 << 20));
        std::printf("  curl -o (baseline)            %8.0f MiB/s\n", curl / (1 << 20));
        std::printf("  ratio                         %8.2f (target >= 0.8)\n", ours / curl);
    }
    return 0;
}
