// The gateway's simulated fleet on camsim.
#include "gateway/SimFleet.h"

#include "camsim/CameraSim.h"
#include "camsim/DeviceAnswerService.h"
#include "camsim/EventSender.h"
#include "camsim/FaceDbService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/HttpService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/PtzCapture.h"
#include "camsim/SceneGenerator.h"
#include "camsim/SnapshotService.h"
#include "camsim/ThermalStreamService.h"
#include "core/InfPacket.h"
#include "gateway/ScenePicture.h"
#include "platform/Socket.h"

namespace gateway {

// Runs a set of simulated cameras, each a bundle of camsim services around one CameraSim, and
// describes them as gateway camera entries. Start builds and starts them one by one, storing each
// camera in cameras_ and its address and port in addresses_ under the same index. StopCamera
// empties a camera's slot but leaves its address, which RestartCamera uses to bring up a newly
// built camera in the same place. The methods that act on a running camera therefore check for an
// empty slot as well as for the index range.
struct SimFleet::Camera {
    // Declared first so that it is destroyed last, after the services below that are built on it
    // or attached to it.
    camsim::CameraSim sim;
    std::unique_ptr<camsim::FaceDbService> faceDb;
    std::unique_ptr<camsim::PtzCapture> ptz;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    camsim::HttpService http{SimFleet::kHttpPort};  // snapshots
    camsim::SnapshotService snapshots{http};
    std::shared_ptr<camsim::SceneGenerator> scene;
    camsim::DeviceAnswerService deviceAnswer;  // heartbeats
    // The body runs before any member is destroyed, so both are stopped while the attached
    // services still exist.
    ~Camera() {
        deviceAnswer.Stop();
        sim.Stop();
    }
};

SimFleet::SimFleet() = default;
SimFleet::~SimFleet() { Stop(); }

camsim::SceneConfig SimFleet::DefaultScene() {
    camsim::SceneConfig scene;
    scene.cgiAvailable = false;  // the push then uses its defaults, which the scene follows
    return scene;
}

// Only assembles the camera; Start and RestartCamera start it. It reads scene_ and sharedScene_,
// so these must be set before the call.
std::unique_ptr<SimFleet::Camera> SimFleet::Build(size_t index) const {
    auto camera = std::make_unique<Camera>();
    camera->faceDb = std::make_unique<camsim::FaceDbService>(camera->sim);
    camera->faceDb->Seed(5);
    camera->ptz = std::make_unique<camsim::PtzCapture>(camera->sim);
    camera->faces.Attach(camera->sim);
    camera->thermal.Attach(camera->sim);
    camera->mask.Attach(camera->sim);
    camera->http.Attach(camera->sim);
    if (sharedScene_ != nullptr) {
        camera->scene = sharedScene_;
    } else {
        camsim::SceneConfig scene = scene_;
        // The seed depends only on the index, so a restarted camera gets the same one again: with
        // a base seed of 10, index 2 has 12 each time.
        scene.seed = scene_.seed + static_cast<uint32_t>(index);
        camera->scene = std::make_shared<camsim::SceneGenerator>(scene);
    }
    camsim::SceneGenerator::Drive(camera->scene, camera->faces, camera->thermal);
    // The snapshot source holds the scene weakly, so it does not prolong the scene's life; once
    // the scene is gone it returns an empty string.
    std::weak_ptr<camsim::SceneGenerator> weak = camera->scene;
    camera->snapshots.SetSource([weak] {
        std::shared_ptr<camsim::SceneGenerator> alive = weak.lock();
        return alive ? ScenePicture(*alive) : std::string();
    });
    camera->mask.SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6); }, 1000);
    return camera;
}

// Keeps its arguments in members because RestartCamera builds from them again. When a camera fails
// to start, those started before it stay in the fleet and run on until Stop or the destructor.
bool SimFleet::Start(int count, int faceEventMs, const camsim::SceneConfig& scene, bool oneScene) {
    faceEventMs_ = faceEventMs;
    scene_ = scene;
    sharedScene_ = oneScene ? std::make_shared<camsim::SceneGenerator>(scene) : nullptr;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Camera> camera = Build(cameras_.size());
        // The simulator goes first, since deviceAnswer needs the address it came up on.
        if (!camera->sim.Start() || !camera->deviceAnswer.Start(camera->sim.AddressValue())) return false;
        if (faceEventMs > 0) camera->faceDb->StartEventGenerator(faceEventMs);
        // Recorded only once the camera has started, so that addresses_ and cameras_ stay the same
        // length.
        addresses_.emplace_back(camera->sim.AddressValue(), camera->sim.InfPort());
        cameras_.push_back(std::move(camera));
    }
    return true;
}

void SimFleet::StopCamera(size_t index) {
    if (index < cameras_.size()) cameras_[index].reset();
}

bool SimFleet::RestartCamera(size_t index) {
    if (index >= cameras_.size()) return false;
    // The old camera must go first to release the address and port that the new one takes over. If
    // the restart then fails, the slot stays empty and the call can be repeated.
    cameras_[index].reset();
    std::unique_ptr<Camera> camera = Build(index);
    if (!camera->sim.Start(addresses_[index].first, addresses_[index].second)) return false;
    if (!camera->deviceAnswer.Start(addresses_[index].first)) return false;
    if (faceEventMs_ > 0) camera->faceDb->StartEventGenerator(faceEventMs_);
    cameras_[index] = std::move(camera);
    return true;
}

void SimFleet::Stop() {
    cameras_.clear();
    addresses_.clear();
}

bool SimFleet::SendAlarm(size_t index, uint8_t kind, uint32_t number, uint8_t state) {
    if (index >= cameras_.size() || !cameras_[index]) return false;
    camsim::EventSender sender(addresses_[index].first);
    return sender.SendAlarm(camsim::EventSender::AlarmDatagram(kind, number, state, 0)).acknowledged;
}

void SimFleet::SetHeartbeatSilent(size_t index, bool silent) {
    if (index >= cameras_.size() || !cameras_[index]) return;
    cameras_[index]->deviceAnswer.SetMode(silent ? camsim::DeviceAnswerService::Mode::Silent
                                                 : camsim::DeviceAnswerService::Mode::Answer);
}

void SimFleet::SetSnapshotSilent(size_t index, bool silent) {
    if (index >= cameras_.size() || !cameras_[index]) return;
    cameras_[index]->snapshots.SetMode(silent ? camsim::SnapshotService::Mode::Silent
                                              : camsim::SnapshotService::Mode::Normal);
}

// Counts stopped cameras too, since their slots remain.
size_t SimFleet::Size() const { return cameras_.size(); }

std::vector<CameraConfig> SimFleet::Cameras() const {
    std::vector<CameraConfig> out;
    int n = 0;
    // Goes through addresses_, not cameras_, so a stopped camera keeps its entry and the ids do
    // not shift: index 0 is "sim-1" throughout.
    for (const auto& [ip, port] : addresses_) {
        CameraConfig c;
        c.id = "sim-" + std::to_string(++n);
        // Room for the longest dotted address, 15 characters, and its terminator.
        char text[16];
        zovra::platform::FormatIpv4(ip, text);
        c.address = text;
        c.port = port;
        c.httpPort = kHttpPort;
        c.user = "admin";
        c.password = "admin";
        c.faceEvents = true;
        c.commands = true;
        c.alarms = true;
        c.heartbeat = true;
        c.heartbeatIntervalMs = 500;
        out.push_back(c);
    }
    return out;
}

}  // namespace gateway
