// zovra-cli push: the face-and-temperature push against a camera, printed frame by frame.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "cli/PushPrinter.h"
#include "cli/SceneCamera.h"
#include "zovra.h"

namespace {

// Sets up the camera and push options, logs in and leaves the push itself to cli::RunPush, whose
// result becomes the exit code. Wrong arguments give 2, and a failed start or login gives 1.
int RunPushCommand(const cli::Args& args) {
    cli::CameraOptions camera;
    cli::PushOptions options;
    // Set before ParsePushOptions runs, so it serves as the default that --seconds can replace.
    options.seconds = 10;
    std::string error;
    const bool simulated = args.Has("sim");
    // The camera options are parsed only without --sim, the push options in both cases; whichever
    // fails first supplies the error text.
    if ((!simulated && !cli::ParseCamera(args, &camera, &error)) || !cli::ParsePushOptions(args, &options, &error)) {
        std::fprintf(stderr, "zovra-cli push: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<cli::SceneCamera> scene;
    if (simulated) {
        scene = cli::StartSceneCamera(3, &options);
        // The null test must come first, as the second condition uses scene.
        if (scene == nullptr || !cli::PointAtSimulatedCamera(scene->sim, &camera)) {
            std::fprintf(stderr, "zovra-cli push: cannot start the simulated camera on loopback\n");
            return 1;
        }
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    int rc = 1;
    const int32_t login = cli::LoginOrReport(camera);
    if (login >= 0) {
        rc = cli::RunPush(login, options);
        ZOVRA_Logout(login);
    }
    ZOVRA_Cleanup();
    // The scene exists only with --sim. Its camera is stopped after the logout and cleanup, so it
    // stays up for as long as the client may talk to it.
    if (scene != nullptr) scene->sim.Stop();
    return rc;
}

cli::CommandRegistrar registrar(
    {"push",
     std::string(cli::CameraUsage()) + " (or --sim)" +
         " [--mode raw|compensated|blackbody] [--seconds N] [--blackbody-temp C] [--json]",
     "run the face-and-temperature push against a camera and print every face with its temperature",
     RunPushCommand, {"json", "sim"}});

}  // namespace
