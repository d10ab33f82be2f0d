// Simulated cameras for the gateway's demo and tests: each plays a scene of people walking through
// its view (one with fever), keeps a small face database with face events and takes PTZ commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/GatewayConfig.h"

namespace gateway {

class SimFleet {
public:
    SimFleet();
    ~SimFleet();
    // Starts count cameras on free loopback addresses; false if one could not start.
    bool Start(int count, int faceEventMs = 0);
    void Stop();
    // Camera entries for a gateway configuration ("sim-1", "sim-2", ...), all channels on.
    std::vector<CameraConfig> Cameras() const;
    size_t Size() const;

private:
    struct Camera;
    std::vector<std::unique_ptr<Camera>> cameras_;
};

}  // namespace gateway
