// Face import: 1,000 records with 20 KB pictures into camsim over the kept import connection,
// against the same records sent one connection each with ZOVRA_UpdateFDInfoAndJpg, in the same
// run. The figure is records per second for both, and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchFigures.h"
#include "camsim/CameraSim.h"
#include "camsim/FaceDbService.h"
#include "zovra.h"

namespace {

constexpr int kRecords = 1000;
// 20,480 bytes, so one pass over all records carries 20,480,000 bytes of pictures.
constexpr size_t kPictureSize = 20 * 1024;

// The db member is built from sim and has to be declared after it. Being declared later, it is
// also destroyed before sim.
struct Camera {
    camsim::CameraSim sim;
    camsim::FaceDbService db{sim};
    int32_t handle = -1;
    std::vector<ZOVRA_FDInfo> infos;
    std::vector<std::vector<uint8_t>> pictures;

    // Prepares every record and picture up front, so the timed loops only send. Face ids run from
    // 1 to 1,000, while the picture argument runs from 0 to 999.
    bool Start() {
        if (!sim.Start() || !ZOVRA_Init()) return false;
        handle = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
        for (int i = 0; i < kRecords; ++i) {
            ZOVRA_FDInfo info{};
            info.faceId = static_cast<uint32_t>(i + 1);
            std::snprintf(reinterpret_cast<char*>(info.details), sizeof info.details, "Person %d", i + 1);
            infos.push_back(info);
            pictures.push_back(camsim::FaceDbService::MakeJpeg(kPictureSize, static_cast<uint32_t>(i)));
        }
        return handle > 0;
    }
    // The library is shut down first, while the simulator it is logged in to is still running. The
    // members are destroyed only after this body.
    ~Camera() {
        ZOVRA_Cleanup();
        sim.Stop();
    }
};

double g_kept = 0;
double g_each = 0;

// Runs body once per iteration; body sends all records and returns how many calls failed. Each
// call of Measure builds its own camera, so the two benchmarks do not share a simulator, but the
// iterations within one run do and send the same face ids again.
template <class Body>
void Measure(benchmark::State& state, Body&& body) {
    auto camera = std::make_unique<Camera>();
    if (!camera->Start()) {
        state.SkipWithError("camsim or login failed");
        return;
    }
    int64_t failures = 0;
    for (auto _ : state) {
        // Failures are added up and not acted on at once, so the run goes on to its end. A single
        // one then marks the whole run as failed, and its figure is not kept.
        failures += body(*camera);
        // Clearing the recorded packets is work of the simulator, not of the import, so the clock
        // stands still for it.
        state.PauseTiming();
        camera->sim.ClearReceived();  // camsim records every packet; keep memory flat
        state.ResumeTiming();
    }
    if (failures > 0) state.SkipWithError("an import failed");
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * kRecords * static_cast<int64_t>(kPictureSize));
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRecords),
                                                         benchmark::Counter::kIsRate);
}

void BM_ImportKeptConnection(benchmark::State& state) {
    Measure(state, [](Camera& camera) {
        // The comparison yields 0 or 1, so failures counts failed calls whatever the error code.
        // Opening and closing the import are both inside the timed body, their cost spread over
        // 1,000 records.
        int64_t failures = ZOVRA_StartImportFDInfoAndJpg(camera.handle) != 0;
        for (int i = 0; i < kRecords; ++i) {
            failures += ZOVRA_ImportFDInfoAndJpg(camera.handle, &camera.infos[i], camera.pictures[i].data(),
                                                 static_cast<int32_t>(kPictureSize)) != 0;
        }
        ZOVRA_StopImportFDInfoAndJpg(camera.handle);
        return failures;
    });
}

void BM_UpdateConnectionEach(benchmark::State& state) {
    Measure(state, [](Camera& camera) {
        int64_t failures = 0;
        for (int i = 0; i < kRecords; ++i) {
            // Here every record bears the cost of its own connection, which is the difference the
            // ratio shows.
            failures += ZOVRA_UpdateFDInfoAndJpg(camera.handle, &camera.infos[i], camera.pictures[i].data(),
                                                 static_cast<int32_t>(kPictureSize)) != 0;
        }
        return failures;
    });
}

// Keeps the records-per-second figure of each run for the closing comparison.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("records_per_s");
            if (it == run.counters.end() || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            // Both names contain "Connection", so the searched parts include the word beside it:
            // "KeptConnection" does not occur in BM_UpdateConnectionEach, nor "ConnectionEach" in
            // BM_ImportKeptConnection.
            if (name.find("KeptConnection") != std::string::npos) g_kept = it->second.value;
            if (name.find("ConnectionEach") != std::string::npos) g_each = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// Real time: the work is mostly waiting on loopback round trips, not CPU.
BENCHMARK(BM_ImportKeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The fixed count of three iterations sends 3,000 records in each benchmark.
BENCHMARK(BM_UpdateConnectionEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_kept > 0 && g_each > 0) {
        std::printf("\nface import, %d records of %zu bytes:\n", kRecords, kPictureSize);
        std::printf("  kept import connection        %10.0f records/s\n", g_kept);
        std::printf("  one connection each (baseline) %9.0f records/s\n", g_each);
        std::printf("  ratio                          %9.1fx\n", g_kept / g_each);
        benchsupport::PrintResult("face import, kept connection (records/s)", g_kept, g_each, "-");
    }
    return 0;
}
