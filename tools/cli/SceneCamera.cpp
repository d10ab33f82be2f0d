// The built-in camera with its scene.
#include "cli/SceneCamera.h"

#include "cli/PushPrinter.h"
#include "core/InfPacket.h"

namespace cli {

// Builds a simulated camera, trying first with the CGI service and then without it. The services
// are attached before the start, and the scene is made afterwards from the finished configuration
// to drive the face and thermal streams. The caller's blackbody options are overwritten with the
// scene's values in every mode, so they must be turned into a push configuration after this call.
std::unique_ptr<SceneCamera> StartSceneCamera(int people, PushOptions* options) {
    for (bool cgi : {true, false}) {
        // A new camera for each try, so nothing attached in a failed start carries over to the
        // second.
        auto camera = std::make_unique<SceneCamera>();
        if (cgi) camera->cgi.Attach(camera->sim);
        camera->faces.Attach(camera->sim);
        camera->thermal.Attach(camera->sim);
        camera->mask.Attach(camera->sim);
        if (!camera->sim.Start()) continue;
        camera->withCgi = cgi;
        camera->config.cgiAvailable = cgi;
        camera->config.people = people;
        // Blackbody mode shows its point best with a sensor that reads low.
        if (options->mode == "blackbody") camera->config.sensorBias = -1.2;
        options->blackbodyTemp = static_cast<float>(camera->config.blackbodyTemp);
        options->blackbodyRect = {camera->config.blackbodyLeft, camera->config.blackbodyTop,
                                  camera->config.blackbodyRight, camera->config.blackbodyBottom};
        camera->scene = std::make_shared<camsim::SceneGenerator>(camera->config);
        camsim::SceneGenerator::Drive(camera->scene, camera->faces, camera->thermal);
        camera->mask.SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6); }, 1000);
        return camera;
    }
    return nullptr;
}

}  // namespace cli
