// zovra-cli push: the face-and-temperature push against a camera, printed frame by frame.
#include <cstdio>
#include <string>

#include "cli/Cli.h"
#include "cli/PushPrinter.h"
#include "zovra.h"

namespace {

int RunPushCommand(const cli::Args& args) {
    cli::CameraOptions camera;
    cli::PushOptions options;
    options.seconds = 10;
    std::string error;
    if (!cli::ParseCamera(args, &camera, &error) || !cli::ParsePushOptions(args, &options, &error)) {
        std::fprintf(stderr, "zovra-cli push: %s\n", error.c_str());
        return 2;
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
    return rc;
}

cli::CommandRegistrar registrar(
    {"push",
     std::string(cli::CameraUsage()) +
         " [--mode raw|compensated|blackbody] [--seconds N] [--blackbody-temp C] [--json]",
     "run the face-and-temperature push against a camera and print every face with its temperature",
     RunPushCommand, {"json"}});

}  // namespace
