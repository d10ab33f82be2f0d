// Simulated cameras for the gateway's demo and tests: each plays a scene of people walking through
// its view (one with fever), keeps a small face database with face events and takes PTZ commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "camsim/SceneGenerator.h"
#include "gateway/GatewayConfig.h"

namespace gateway {

class SimFleet {
public:
    // The simulated cameras' web server (snapshots); each camera has an address of its own.
    static constexpr uint16_t kHttpPort = 8080;

    SimFleet();
    ~SimFleet();
    // Starts count cameras on free loopback addresses, each playing scene (its seed varied per
    // camera), or with oneScene all playing the same one, rendered once per frame for all (a
    // large fleet in one process); false if one could not start.
    bool Start(int count, int faceEventMs = 0, const camsim::SceneConfig& scene = DefaultScene(),
               bool oneScene = false);
    void Stop();
    // Takes camera index (0-based) off the network, and brings it back on the same address and port.
    void StopCamera(size_t index);
    bool RestartCamera(size_t index);
    static camsim::SceneConfig DefaultScene();
    // Camera index sends one alarm datagram to this host's alarm port; true when acknowledged.
    bool SendAlarm(size_t index, uint8_t kind, uint32_t number, uint8_t state);
    // Camera index stops (or resumes) answering heartbeats.
    void SetHeartbeatSilent(size_t index, bool silent);
    // Camera index's web server answers snapshot requests with nothing (holding the connection).
    void SetSnapshotSilent(size_t index, bool silent);
    // Camera entries for a gateway configuration ("sim-1", "sim-2", ...), all channels on.
    std::vector<CameraConfig> Cameras() const;
    size_t Size() const;

private:
    struct Camera;
    std::unique_ptr<Camera> Build(size_t index) const;
    int faceEventMs_ = 0;
    camsim::SceneConfig scene_;
    std::shared_ptr<camsim::SceneGenerator> sharedScene_;  // with oneScene
    std::vector<std::pair<uint32_t, uint16_t>> addresses_;
    std::vector<std::unique_ptr<Camera>> cameras_;
};

}  // namespace gateway
