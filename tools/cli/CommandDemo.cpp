// zovra-cli demo: the built-in simulated camera on loopback with people walking through its view,
// and the face-and-temperature push against it, printed frame by frame.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "cli/PushPrinter.h"
#include "cli/SceneCamera.h"
#include "zovra.h"

namespace {

// Runs the whole demo in one call: parse the push options, start the scene camera, initialise the
// library, log in, push, then undo those steps in reverse. Bad options return 2, a failed setup
// step returns 1, and otherwise the result of the push becomes the exit code. The registrar at the
// end makes this function reachable as a command.
int RunDemo(const cli::Args& args) {
    cli::PushOptions options;
    std::string error;
    if (!cli::ParsePushOptions(args, &options, &error)) {
        std::fprintf(stderr, "zovra-cli demo: %s\n", error.c_str());
        return 2;
    }
    // The options go in by pointer after parsing, so the camera start works on the values the user
    // chose. Without --people the scene gets 3 people.
    std::unique_ptr<cli::SceneCamera> camera = cli::StartSceneCamera(static_cast<int>(args.GetInt("people", 3)), &options);
    if (camera == nullptr) {
        std::fprintf(stderr, "zovra-cli demo: cannot start the simulated camera on loopback\n");
        return 1;
    }
    const bool withCgi = camera->withCgi;
    auto scene = camera->scene;
    // With --json these notes are left out, so they cannot mix with the frames on stdout.
    if (!options.json) {
        std::printf("simulated camera on %s:%u, %d people walking through, one with fever\n",
                    camera->sim.Address().c_str(), camera->sim.InfPort(), camera->config.people);
        if (!withCgi) {
            std::printf("port 80 is not available (not root?): the camera serves no CGI settings, so its scene "
                        "follows the push's defaults (192 x 256 transposed, offset 0.12)\n");
        }
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    // Stays 1 unless the login succeeds and RunPush replaces it.
    int rc = 1;
    const int32_t login = ZOVRA_Login(camera->sim.Address().c_str(), camera->sim.InfPort(), "admin", "admin", 0);
    if (login < 0) {
        cli::PrintFailure("login");
    } else {
        // The callback captures its own copy of the scene handle and tells the push which face ids
        // have fever.
        rc = cli::RunPush(login, options, [scene](uint64_t id) { return scene->HasFever(id); });
        ZOVRA_Logout(login);
    }
    ZOVRA_Cleanup();
    camera->sim.Stop();
    return rc;
}

cli::CommandRegistrar registrar({"demo", "[--mode raw|compensated|blackbody] [--seconds N] [--people N] [--json]",
                                 "run the face-and-temperature push against the built-in simulated camera",
                                 RunDemo, {"json"}});

}  // namespace
