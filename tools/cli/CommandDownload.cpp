// zovra-cli download: one recorded file from the camera, converted to AVI, with a progress bar
// for both phases (the fetch, then the conversion).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "camsim/CameraSim.h"
#include "camsim/H264Writer.h"
#include "camsim/HttpService.h"
#include "camsim/RecordingService.h"
#include "cli/Cli.h"
#include "zovra.h"

namespace {

// Fetches one recorded file through the library's download handle and reports the AVI files that
// result. RunDownload settles the name, the port and the camera, which is either a real one or the
// built-in one, and hands Download to cli::WithLogin. Download starts the transfer, polls its
// position until it is complete, negative or stalled, stops the handle, and then looks for the
// output files on disk. The position is a single number covering both phases, and PrintProgress
// splits it into two bars.
constexpr uint16_t kSimulatedHttpPort = 8080;
constexpr int kBarWidth = 20;

const char* kUsage =
    "NAME --out BASE [--http-port N] [--timeout S] (--camera ADDR [--port N] --user U --password P | --sim)\n"
    "  NAME: the file's path on the camera's web server; BASE: the local name without extension\n"
    "  (BASE.avi, then BASE_1.avi ... when the picture size or rate changes); --timeout: give up\n"
    "  after S seconds without progress of the fetch (default 30)";

// The built-in camera for --sim: a web server with 10 s of synthetic video at the requested name.
struct SimulatedCamera {
    // Member order matters: http is passed to recordings, so it must be built first, and members
    // are destroyed in reverse. The destructor body stops sim before any of the three goes away.
    camsim::CameraSim sim;
    camsim::HttpService http{kSimulatedHttpPort};
    camsim::RecordingService recordings{http};
    ~SimulatedCamera() { sim.Stop(); }
};

// The percentage must lie between 0 and 100, because a negative length would turn into a huge
// size_t. Division rounds down: 37 gives 740 / 100 = 7 marks and 13 dashes.
std::string Bar(int percent) {
    const int filled = percent * kBarWidth / 100;
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
}

// Both phases of a position: 0-80 is the fetch, 80-100 the conversion.
void PrintProgress(int32_t position) {
    const int fetch = position >= 80 ? 100 : position * 100 / 80;
    const int convert = position <= 80 ? 0 : (position - 80) * 5;
    std::printf("\rfetch %s %3d%%  convert %s %3d%%", Bar(fetch).c_str(), fetch, Bar(convert).c_str(), convert);
    std::fflush(stdout);
}

int Download(int32_t login, const std::string& name, const std::string& base, uint32_t port, int timeoutSeconds) {
    const int32_t handle = ZOVRA_GetFileByName(login, name.c_str(), base.c_str(), static_cast<int32_t>(port));
    if (handle < 0) {
        cli::PrintFailure("download");
        return 1;
    }
    // Starts at a value other than -1 or any real position, so the first poll normally counts as a
    // change and sets the stall clock.
    int32_t shown = -2;
    auto lastChange = std::chrono::steady_clock::now();
    int rc = 0;
    for (;;) {
        const int32_t position = ZOVRA_GetDownloadPos(handle);
        if (position != shown) {
            shown = position;
            lastChange = std::chrono::steady_clock::now();
            if (position >= 0) PrintProgress(position);
        }
        // Tested before the stall check, so a finished download is never taken for a failure.
        if (position == 100) break;
        // Only the fetch can stall (the camera); the conversion always moves on, if slowly.
        const bool stalled =
            position < 80 && std::chrono::steady_clock::now() - lastChange > std::chrono::seconds(timeoutSeconds);
        // A negative position ends the wait at once, while a stall must first outlast the timeout.
        // The newline leaves the progress line before the error is printed.
        if (position < 0 || stalled) {
            std::printf("\n");
            std::fflush(stdout);
            std::fprintf(stderr, "zovra-cli download: no progress for %d s at position %d (camera unreachable, file "
                         "refused or stalled)\n", timeoutSeconds, position);
            rc = 1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Reached on success and on failure alike, so every handle that was opened is stopped once.
    ZOVRA_StopGetFile(handle);
    if (rc != 0) return rc;
    std::printf("\n");
    int files = 0;
    // Tries BASE.avi, BASE_1.avi, BASE_2.avi and so on, and ends at the first name that does not
    // exist. The library returns no file list here, so the disk is what gets counted.
    for (int n = 0;; ++n) {
        const std::string avi = n == 0 ? base + ".avi" : base + "_" + std::to_string(n) + ".avi";
        if (!std::filesystem::exists(avi)) break;
        std::printf("wrote %s (%ju bytes)\n", avi.c_str(), static_cast<uintmax_t>(std::filesystem::file_size(avi)));
        ++files;
    }
    if (files == 0) {
        std::fprintf(stderr, "zovra-cli download: the file held no H.264 video; no AVI file was written\n");
        return 1;
    }
    return 0;
}

int RunDownload(const cli::Args& args) {
    const std::string base = args.Get("out");
    if (args.positional.size() != 1 || base.empty()) {
        std::fprintf(stderr, "zovra-cli download: NAME and --out BASE are needed\nusage: zovra-cli download %s\n",
                     kUsage);
        return 2;
    }
    // Adds the leading slash when it is missing, so "rec/a.264" and "/rec/a.264" ask for the same
    // file. The simulated recording is stored under this same normalised name.
    const std::string name = args.positional[0][0] == '/' ? args.positional[0] : "/" + args.positional[0];
    // Zero means that no port was given; the default is chosen later, as it differs between the
    // built-in camera and a real one.
    auto port = static_cast<uint32_t>(args.GetInt("http-port", 0));
    const int timeout = static_cast<int>(args.GetInt("timeout", 30));
    // Declared outside the --sim branch so that the camera keeps running until the download has
    // returned.
    std::unique_ptr<SimulatedCamera> sim;
    cli::CameraOptions camera;
    if (args.Has("sim")) {
        sim = std::make_unique<SimulatedCamera>();
        // The recording and the web service are in place before the camera starts, so the first
        // request already finds them.
        sim->recordings.AddRecording(name, camsim::SyntheticH264(320, 240, 25, 250, 25));
        sim->http.Attach(sim->sim);
        if (!cli::StartSimulatedCamera(sim->sim, &camera)) {
            std::fprintf(stderr, "zovra-cli download: the built-in camera could not start\n");
            return 1;
        }
        if (port == 0) port = kSimulatedHttpPort;
    } else {
        std::string error;
        if (!cli::ParseCamera(args, &camera, &error)) {
            std::fprintf(stderr, "zovra-cli download: %s\nusage: zovra-cli download %s\n", error.c_str(), kUsage);
            return 2;
        }
    }
    if (port == 0) port = 80;
    // A timeout of zero or less falls back to 30 seconds. The lambda holds references to locals,
    // so it must not be kept beyond this call.
    return cli::WithLogin(camera, [&](int32_t login) { return Download(login, name, base, port, timeout > 0 ? timeout : 30); });
}

cli::CommandRegistrar registrar({"download", kUsage, "download a recorded file and convert it to AVI", RunDownload,
                                 {"sim"}});

}  // namespace
