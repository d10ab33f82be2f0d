// The gateway's simulated fleet on camsim.
#include "gateway/SimFleet.h"

#include "camsim/CameraSim.h"
#include "camsim/FaceDbService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/PtzCapture.h"
#include "camsim/SceneGenerator.h"
#include "camsim/ThermalStreamService.h"
#include "core/InfPacket.h"

namespace gateway {

struct SimFleet::Camera {
    camsim::CameraSim sim;
    std::unique_ptr<camsim::FaceDbService> faceDb;
    std::unique_ptr<camsim::PtzCapture> ptz;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    std::shared_ptr<camsim::SceneGenerator> scene;
    ~Camera() { sim.Stop(); }
};

SimFleet::SimFleet() = default;
SimFleet::~SimFleet() { Stop(); }

bool SimFleet::Start(int count, int faceEventMs) {
    for (int i = 0; i < count; ++i) {
        auto camera = std::make_unique<Camera>();
        camera->faceDb = std::make_unique<camsim::FaceDbService>(camera->sim);
        camera->faceDb->Seed(5);
        camera->ptz = std::make_unique<camsim::PtzCapture>(camera->sim);
        camera->faces.Attach(camera->sim);
        camera->thermal.Attach(camera->sim);
        camera->mask.Attach(camera->sim);
        camsim::SceneConfig scene;
        scene.cgiAvailable = false;  // the push then uses its defaults, which the scene follows
        scene.seed = 7 + static_cast<uint32_t>(i);
        camera->scene = std::make_shared<camsim::SceneGenerator>(scene);
        camsim::SceneGenerator::Drive(camera->scene, camera->faces, camera->thermal);
        camera->mask.SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6); }, 1000);
        if (!camera->sim.Start()) return false;
        if (faceEventMs > 0) camera->faceDb->StartEventGenerator(faceEventMs);
        cameras_.push_back(std::move(camera));
    }
    return true;
}

void SimFleet::Stop() { cameras_.clear(); }

size_t SimFleet::Size() const { return cameras_.size(); }

std::vector<CameraConfig> SimFleet::Cameras() const {
    std::vector<CameraConfig> out;
    int n = 0;
    for (const auto& camera : cameras_) {
        CameraConfig c;
        c.id = "sim-" + std::to_string(++n);
        c.address = camera->sim.Address();
        c.port = camera->sim.InfPort();
        c.user = "admin";
        c.password = "admin";
        c.faceEvents = true;
        c.commands = true;
        out.push_back(c);
    }
    return out;
}

}  // namespace gateway
