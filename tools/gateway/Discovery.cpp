// Home Assistant discovery documents.
#include "gateway/Discovery.h"

#ifndef ZOVRA_VERSION
// Builds the retained JSON documents from which Home Assistant creates entities for the gateway
// and its cameras. Each function only returns pairs of topic and payload; publishing them is left
// to the caller. The documents point at the availability and state topics that the gateway
// publishes elsewhere, so topic names, payload words and JSON keys must match on both sides. The
// version here is the fallback when the build defines none.
#define ZOVRA_VERSION "unknown"
#endif

namespace gateway {

namespace {

// Built once, on first use, and shared by every document; initialising a local static is
// thread-safe.
const nlohmann::json& Origin() {
    static const nlohmann::json origin = {{"name", "zovra-gateway"}, {"sw_version", ZOVRA_VERSION}};
    return origin;
}

// Used both as the gateway's identifier and as the cameras' via_device. The two must stay equal,
// or Home Assistant cannot link the devices.
std::string GatewayNode(const std::string& instance) { return "zovra_gateway_" + instance; }

}  // namespace

std::vector<std::pair<std::string, std::string>> GatewayDiscoveryMessages(const GatewayConfig& config,
                                                                           const std::string& instance,
                                                                           const Topics& topics) {
    // The gateway is a device of its own, so the cameras' via_device names one that exists.
    const std::string node = GatewayNode(instance);
    // Home Assistant recognises an entity by its unique_id, so a changed instance name makes a new
    // entity. This one has no availability list: the gateway's absence is its "off" reading.
    nlohmann::json online = {{"name", "Online"},
                             {"unique_id", node + "_online"},
                             {"default_entity_id", "binary_sensor." + node + "_online"},
                             {"device_class", "connectivity"},
                             {"entity_category", "diagnostic"},
                             {"state_topic", topics.GatewayAvailability(instance)},
                             {"payload_on", "online"},
                             {"payload_off", "offline"},
                             {"device",
                              {{"identifiers", {node}},
                               {"name", "zovra gateway " + instance},
                               {"manufacturer", "zovra"},
                               {"model", "zovra-gateway"},
                               {"sw_version", ZOVRA_VERSION}}},
                             {"origin", Origin()}};
    // For instance "east" the topic is PREFIX/binary_sensor/zovra_gateway_east/online/config.
    return {{config.homeAssistantPrefix + "/binary_sensor/" + node + "/online/config", online.dump()}};
}

std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const GatewayConfig& config,
                                                                    const std::string& instance,
                                                                    const CameraConfig& camera, const Topics& topics) {
    const std::string node = "zovra_" + camera.id;
    // All three documents carry the same identifiers, which is how Home Assistant groups their
    // entities under one device.
    const nlohmann::json device = {{"identifiers", {node}},
                                   {"name", "zovra camera " + camera.id},
                                   {"manufacturer", "zovra"},
                                   {"model", "temperature screening camera"},
                                   {"via_device", GatewayNode(instance)}};
    // With availability_mode "all", both topics must say "online". Those words are Home
    // Assistant's defaults, so no payload keys are needed; other words would need them.
    const nlohmann::json availability = nlohmann::json::array(
        {{{"topic", topics.GatewayAvailability(instance)}}, {{"topic", topics.Camera(camera.id, "availability")}}});
    const std::string ha = config.homeAssistantPrefix;
    std::vector<std::pair<std::string, std::string>> out;

    nlohmann::json temperature = {{"name", "Temperature"},
                                  {"unique_id", node + "_temperature"},
                                  {"default_entity_id", "sensor." + node + "_temperature"},
                                  {"device_class", "temperature"},
                                  {"state_class", "measurement"},
                                  {"unit_of_measurement", "\u00B0C"},
                                  {"state_topic", topics.Camera(camera.id, "state")},
                                  {"value_template", "{{ value_json.temperature }}"},
                                  {"availability", availability},
                                  {"availability_mode", "all"},
                                  {"device", device},
                                  {"origin", Origin()}};
    out.emplace_back(ha + "/sensor/" + node + "/temperature/config", temperature.dump());

    // The template yields ON and OFF, the defaults of a binary sensor, so payload_on and
    // payload_off are left out.
    nlohmann::json fever = {{"name", "Fever"},
                            {"unique_id", node + "_fever"},
                            {"default_entity_id", "binary_sensor." + node + "_fever"},
                            {"device_class", "problem"},
                            {"state_topic", topics.Camera(camera.id, "state")},
                            {"value_template", "{{ 'ON' if value_json.fever else 'OFF' }}"},
                            {"availability", availability},
                            {"availability_mode", "all"},
                            {"device", device},
                            {"origin", Origin()}};
    out.emplace_back(ha + "/binary_sensor/" + node + "/fever/config", fever.dump());

    // Only the gateway's topic decides availability here. With the camera's own topic in the list,
    // a lost camera would show as unavailable and this sensor could not report it as off.
    nlohmann::json online = {{"name", "Online"},
                             {"unique_id", node + "_online"},
                             {"default_entity_id", "binary_sensor." + node + "_online"},
                             {"device_class", "connectivity"},
                             {"state_topic", topics.Camera(camera.id, "availability")},
                             {"payload_on", "online"},
                             {"payload_off", "offline"},
                             {"availability", nlohmann::json::array({{{"topic", topics.GatewayAvailability(instance)}}})},
                             {"device", device},
                             {"origin", Origin()}};
    out.emplace_back(ha + "/binary_sensor/" + node + "/online/config", online.dump());
    return out;
}

}  // namespace gateway
