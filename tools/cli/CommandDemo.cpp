// zovra-cli demo: the built-in simulated camera on loopback with people walking through its view,
// and the face-and-temperature push against it, printed frame by frame.
#include <cstdio>
#include <memory>
#include <string>

#include "camsim/CameraSim.h"
#include "camsim/CgiService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/ThermalStreamService.h"
#include "cli/Cli.h"
#include "cli/PushPrinter.h"
#include "core/InfPacket.h"
#include "zovra.h"

namespace {

struct DemoCamera {
    camsim::CameraSim sim;
    camsim::CgiService cgi;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
};

// The camera with its CGI settings on port 80 if it may bind it, else without them.
std::unique_ptr<DemoCamera> StartCamera(bool* withCgi) {
    for (bool cgi : {true, false}) {
        auto camera = std::make_unique<DemoCamera>();
        if (cgi) camera->cgi.Attach(camera->sim);
        camera->faces.Attach(camera->sim);
        camera->thermal.Attach(camera->sim);
        camera->mask.Attach(camera->sim);
        if (camera->sim.Start()) {
            *withCgi = cgi;
            return camera;
        }
    }
    return nullptr;
}

int RunDemo(const cli::Args& args) {
    cli::PushOptions options;
    std::string error;
    if (!cli::ParsePushOptions(args, &options, &error)) {
        std::fprintf(stderr, "zovra-cli demo: %s\n", error.c_str());
        return 2;
    }
    bool withCgi = false;
    std::unique_ptr<DemoCamera> camera = StartCamera(&withCgi);
    if (camera == nullptr) {
        std::fprintf(stderr, "zovra-cli demo: cannot start the simulated camera on loopback\n");
        return 1;
    }
    camsim::SceneConfig sceneConfig;
    sceneConfig.cgiAvailable = withCgi;
    sceneConfig.people = static_cast<int>(args.GetInt("people", 3));
    // Blackbody mode shows its point best with a sensor that reads low.
    if (options.mode == "blackbody") sceneConfig.sensorBias = -1.2;
    options.blackbodyTemp = static_cast<float>(sceneConfig.blackbodyTemp);
    options.blackbodyRect = {sceneConfig.blackbodyLeft, sceneConfig.blackbodyTop, sceneConfig.blackbodyRight,
                             sceneConfig.blackbodyBottom};
    auto scene = std::make_shared<camsim::SceneGenerator>(sceneConfig);
    camsim::SceneGenerator::Drive(scene, camera->faces, camera->thermal);
    camera->mask.SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6); }, 1000);

    if (!options.json) {
        std::printf("simulated camera on %s:%u, %d people walking through, one with fever\n",
                    camera->sim.Address().c_str(), camera->sim.InfPort(), sceneConfig.people);
        if (!withCgi) {
            std::printf("port 80 is not available (not root?): the camera serves no CGI settings, so its scene "
                        "follows the push's defaults (192 x 256 transposed, offset 0.12)\n");
        }
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    int rc = 1;
    const int32_t login = ZOVRA_Login(camera->sim.Address().c_str(), camera->sim.InfPort(), "admin", "admin", 0);
    if (login < 0) {
        cli::PrintFailure("login");
    } else {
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
