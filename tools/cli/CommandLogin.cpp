// zovra-cli login: one login against a camera, with the outcome by name.
#include <cstdio>
#include <string>

#include "camsim/CameraSim.h"
#include "cli/Cli.h"
#include "zovra.h"

namespace {

// Gets the camera from --sim or from the arguments, logs in once and logs out again. Wrong
// arguments give 2, any other failure 1, and only a login handle of 0 or more gives 0.
int RunLogin(const cli::Args& args) {
    cli::CameraOptions camera;
    std::string error;
    camsim::CameraSim sim;
    if (args.Has("sim")) {
        if (!cli::StartSimulatedCamera(sim, &camera)) {
            std::fprintf(stderr, "zovra-cli login: cannot start the simulated camera on loopback\n");
            return 1;
        }
    } else if (!cli::ParseCamera(args, &camera, &error)) {
        std::fprintf(stderr, "zovra-cli login: %s\nusage: zovra-cli login %s | --sim\n", error.c_str(),
                     cli::CameraUsage());
        return 2;
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    // A negative handle means the login failed; rc then stays at 1 and the logout is skipped, but
    // ZOVRA_Cleanup still runs to match ZOVRA_Init.
    int32_t handle = cli::LoginOrReport(camera);
    int rc = 1;
    if (handle >= 0) {
        std::printf("logged in to %s:%u as '%s': login handle %d\n", camera.address.c_str(), camera.port,
                    camera.user.c_str(), handle);
        ZOVRA_Logout(handle);
        rc = 0;
    }
    ZOVRA_Cleanup();
    return rc;
}

// The usage text is put together here because the camera options come from cli::CameraUsage, which
// the error message above uses as well.
cli::CommandRegistrar registrar({"login", std::string(cli::CameraUsage()) + " | --sim",
                                 "log in to a camera once and report the outcome", RunLogin, {"sim"}});

}  // namespace
