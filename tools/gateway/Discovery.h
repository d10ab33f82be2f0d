// Home Assistant MQTT discovery: per camera a temperature sensor, a fever binary sensor and a
// connectivity sensor, all unavailable while the camera or the gateway is offline.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gateway/GatewayConfig.h"
#include "gateway/Payloads.h"

namespace gateway {

// The gateway's own device (an availability sensor), which the cameras' documents refer to.
std::vector<std::pair<std::string, std::string>> GatewayDiscoveryMessages(const GatewayConfig& config,
                                                                           const std::string& instance,
                                                                           const Topics& topics);
// A camera's documents (topic, retained payload); instance is the gateway serving it.
std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const GatewayConfig& config,
                                                                    const std::string& instance,
                                                                    const CameraConfig& camera, const Topics& topics);

}  // namespace gateway
