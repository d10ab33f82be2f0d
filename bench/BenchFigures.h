// Runs the registered benchmarks and keeps one counter of each run by benchmark name, so a
// program can print its figure next to its baseline and their ratio at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

class FigureReporter : public benchmark::ConsoleReporter {
public:
    explicit FigureReporter(std::string counter) : counter_(std::move(counter)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find(counter_);
            if (it != run.counters.end() && !run.error_occurred) figures[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The counter of the first run whose name contains part; 0 when none ran.
    double Figure(const std::string& part) const {
        for (const auto& [name, value] : figures) {
            if (name.find(part) != std::string::npos) return value;
        }
        return 0;
    }
    std::map<std::string, double> figures;

private:
    std::string counter_;
};

// benchmark's own main, with the reporter; false for unrecognised arguments.
inline bool RunBenchmarks(int argc, char** argv, FigureReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

// One line of the results table that scripts/bench.sh collects: the library's figure, its
// baseline's, library / baseline, and the target for that ratio.
inline void PrintResult(const std::string& benchmark, double library, double baseline, const std::string& target) {
    std::printf("result | %s | %.4g | %.4g | %.3f | %s\n", benchmark.c_str(), library, baseline,
                baseline != 0 ? library / baseline : 0.0, target.c_str());
    std::fflush(stdout);
}

// A figure with no baseline to set it against, with its own target (or "-").
inline void PrintFigure(const std::string& what, double value, const std::string& target) {
    std::printf("result | %s | %.4g | - | - | %s\n", what.c_str(), value, target.c_str());
    std::fflush(stdout);
}

// A physical limit beside the results: a figure with no library side.
inline void PrintLimit(const std::string& what, double value) {
    std::printf("result | %s | - | %.4g | - | limit\n", what.c_str(), value);
    std::fflush(stdout);
}

}  // namespace benchsupport
