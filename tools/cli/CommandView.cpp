// zovra-cli view: opens a window and runs the camera's JPEG view in it, optionally for a fixed
// time and with a screenshot at the end (for headless use under Xvfb).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"
#include "camsim/SnapshotService.h"
#include "cli/Cli.h"
#include "platform/AppWindow.h"
#include "zovra.h"

namespace {

// Shows a camera's JPEG pictures in a window until it is closed, Ctrl-C is pressed or the time is
// up. RunView checks the options, starts the built-in camera if asked, opens the window, and only
// then initialises the library and logs in. The view gets the window's handle and draws there,
// while RunView's own loop keeps the window's events moving. The way back is the reverse: view,
// login, library, simulator.
const char* kUsage =
    "(--camera ADDR [--port N] --user U --password P | --sim) [--http-port N] [--width W] [--height H] "
    "[--seconds N] [--screenshot FILE.ppm]";

int Usage(const std::string& error) {
    std::fprintf(stderr, "zovra-cli view: %s\nusage: zovra-cli view %s\n", error.c_str(), kUsage);
    return 2;
}

int RunView(const cli::Args& args) {
    cli::CameraOptions camera;
    std::string error;
    const bool simulated = args.Has("sim");
    if (!simulated && !cli::ParseCamera(args, &camera, &error)) return Usage(error);
    const long httpPort = args.GetInt("http-port", 80);
    const long width = args.GetInt("width", 640), height = args.GetInt("height", 360);
    const long seconds = args.GetInt("seconds", 0);
    // The range is checked before the port is narrowed to 16 bits for HttpService, where 65616
    // would silently turn into 80.
    if (httpPort < 1 || httpPort > 65535) return Usage("--http-port must be 1 to 65535");
    if (width < 1 || width > 8192 || height < 1 || height > 8192) return Usage("--width and --height: 1 to 8192");
    if (seconds < 0) return Usage("--seconds must be 0 (until the window is closed or Ctrl-C) or more");

    // The built-in camera serves its test picture behind its own account.
    camsim::CameraSim sim;
    camsim::HttpService http(static_cast<uint16_t>(httpPort));
    // Created just for --sim. It is declared after http, which it refers to, and so is destroyed
    // first.
    std::unique_ptr<camsim::SnapshotService> snapshots;
    if (simulated) {
        snapshots = std::make_unique<camsim::SnapshotService>(http);
        // The web server and its snapshot service are in place before the camera starts, so they
        // are there for the first request.
        http.Attach(sim);
        if (!cli::StartSimulatedCamera(sim, &camera)) {
            std::fprintf(stderr, "zovra-cli view: cannot start the simulated camera on loopback\n");
            return 1;
        }
        std::fprintf(stderr, "zovra-cli view: simulated camera on %s, pictures on port %ld\n", camera.address.c_str(),
                     httpPort);
    }

    zovra::platform::AppWindow window;
    // Opened before the library is initialised, so a machine without a display fails here without
    // contacting a real camera.
    if (!window.Create(static_cast<int>(width), static_cast<int>(height), "zovra-cli view " + camera.address)) {
        std::fprintf(stderr, "zovra-cli view: cannot open a window (is DISPLAY set?)\n");
        return 1;
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    int rc = 1;
    const int32_t login = cli::LoginOrReport(camera);
    if (login >= 0) {
        const int32_t view = ZOVRA_StartJpegData(login, static_cast<uint32_t>(httpPort), window.Handle());
        // Zero is a failure here, whereas for the login above it is a valid handle.
        if (view <= 0) {
            cli::PrintFailure("starting the view");
        } else {
            // Lives to the end of this block, so an interrupt ends the loop and the screenshot and
            // the clean-up below still run.
            cli::InterruptWatch interrupt;
            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            // Pump has to be called again and again for the window to respond, here about every 20
            // ms, and a false result ends the loop. With --seconds 0 the time test is bypassed.
            while (!interrupt.Interrupted() && window.Pump() &&
                   (seconds == 0 || Clock::now() - start < std::chrono::seconds(seconds))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            rc = 0;
            // Taken before the view is stopped, while the window still belongs to a running view.
            // It is also tried when the loop ended early, and a failed write turns the exit code
            // into 1.
            if (args.Has("screenshot")) {
                const std::string path = args.Get("screenshot");
                if (window.SaveScreenshot(path)) {
                    std::fprintf(stderr, "zovra-cli view: screenshot written to %s\n", path.c_str());
                } else {
                    std::fprintf(stderr, "zovra-cli view: cannot write the screenshot to %s\n", path.c_str());
                    rc = 1;
                }
            }
            ZOVRA_StopJpegData(view);
        }
        ZOVRA_Logout(login);
    }
    ZOVRA_Cleanup();
    sim.Stop();
    return rc;
}

// Here too, sim is the only option without a value, so the list names just that one.
cli::CommandRegistrar registrar({"view", kUsage, "show the camera's pictures in a window (the JPEG view)", RunView,
                                 {"sim"}});

}  // namespace
