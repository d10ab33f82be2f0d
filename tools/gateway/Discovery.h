// Home Assistant MQTT discovery: per camera a temperature sensor, a fever binary sensor and a
// connectivity sensor, all unavailable while the camera or the gateway is offline.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gateway/GatewayConfig.h"
#include "gateway/Payloads.h"

namespace gateway {

// (topic, retained JSON config) for each entity of the camera.
std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const GatewayConfig& config,
                                                                    const CameraConfig& camera, const Topics& topics);

}  // namespace gateway
