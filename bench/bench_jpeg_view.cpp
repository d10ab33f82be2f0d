// JPEG view drawing: pictures per second that the view's drawing (decode, area-averaging stretch,
// put into the window) gets through for a 1920 x 1080 camera-like JPEG into a 960 x 540 window on
// an Xvfb of its own, set against TurboJPEG decoding the same JPEG at full size alone, in the same
// run, rounds alternating. The ratio is the figure (target at least 1.0: the view decodes at half
// size, a whole fraction of the window, where the full decode does all the pixels). The view
// itself fetches with a 100 ms pause, so in use it draws at most about ten pictures per second;
// this measures the drawing that pause leaves room for.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "BenchFigures.h"
#include "media/ImageStretch.h"
#include "platform/JpegWindow.h"
#include "support/XvfbDisplay.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSpanSeconds = 1.5;
constexpr int kRounds = 3;
double g_drawn = 0;
double g_decoded = 0;

// A camera-like picture: smooth shading with texture, quality 85, 4:2:0.
std::vector<uint8_t> CameraPicture() {
    return testsupport::MakeJpeg(
        1920, 1080,
        [](int x, int y) {
            const auto r = static_cast<uint32_t>(128 + 100 * std::sin(x / 90.0) + ((x * 7 + y * 13) % 17));
            const auto g = static_cast<uint32_t>(128 + 90 * std::cos(y / 70.0) + ((x * 11 + y * 5) % 19));
            const auto b = static_cast<uint32_t>((x + y) / 12 % 256);
            return (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | b;
        },
        85, TJSAMP_420);
}

template <class F>
double PerSecond(F once) {
    once();  // warm-up: buffers, tables, the display connection
    int count = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < kSpanSeconds) {
        once();
        ++count;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return count / elapsed;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_JpegView(benchmark::State& state) {
    testsupport::XvfbDisplay xvfb;
    testsupport::TestWindow window;
    if (!xvfb.Start() || !window.Create(960, 540)) {
        state.SkipWithError("no Xvfb or window");
        return;
    }
    const std::vector<uint8_t> jpeg = CameraPicture();
    zovra::ImageStretch stretch;
    zovra::platform::JpegWindow view(window.Id(), stretch);
    tjhandle decoder = tjInitDecompress();
    std::vector<uint8_t> pixels(1920 * 1080 * 4);
    bool failed = false;
    std::vector<double> drawn, decoded;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            decoded.push_back(PerSecond([&] {
                failed |= tjDecompress2(decoder, jpeg.data(), jpeg.size(), pixels.data(), 1920, 1920 * 4, 1080,
                                        TJPF_BGRX, 0) != 0;
            }));
            drawn.push_back(PerSecond([&] {
                failed |= view.Draw(jpeg.data(), jpeg.size()) != zovra::platform::DrawResult::kDrawn;
            }));
        }
    }
    tjDestroy(decoder);
    if (failed) {
        state.SkipWithError("a decode or a drawing failed");
        return;
    }
    const double d = Median(drawn), c = Median(decoded);
    state.counters["jpeg_KiB"] = static_cast<double>(jpeg.size()) / 1024;
    state.counters["decode_per_s"] = c;
    state.counters["drawn_per_s"] = d;
    state.counters["ratio"] = c > 0 ? d / c : 0;
    g_drawn = d;
    g_decoded = c;
}

}  // namespace

BENCHMARK(BM_JpegView)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_decoded > 0) {
        std::printf("\nJPEG view, 1920x1080 into 960x540: drawn %.0f/s, full decode alone %.0f/s, ratio %.2f (target >= 1.0)\n",
                    g_drawn, g_decoded, g_drawn / g_decoded);
        benchsupport::PrintResult("JPEG view, 1920x1080 into 960x540 (pictures/s)", g_drawn, g_decoded, ">= 1.0");
    }
    return 0;
}
