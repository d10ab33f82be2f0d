// Home Assistant discovery documents.
#include "gateway/Discovery.h"

namespace gateway {

// Builds the Home Assistant discovery topics and documents for one camera, without publishing
// them. The three entities share one device block, which groups them under a single device, and
// take their values from the camera's state and availability topics. Their ids and topics derive
// from the camera id, so a changed id makes new entities and leaves the old retained documents
// behind.
std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const GatewayConfig& config,
                                                                    const CameraConfig& camera, const Topics& topics) {
    // Camera "door1" gives "zovra_door1", the stem of the unique ids and config topics.
    const std::string node = "zovra_" + camera.id;
    const nlohmann::json device = {{"identifiers", {node}},
                                   {"name", "zovra camera " + camera.id},
                                   {"manufacturer", "zovra"},
                                   {"model", "temperature screening camera"},
                                   {"via_device", "zovra_gateway_" + config.gatewayId}};
    // Used with mode "all" below: both the gateway and the camera must be online, else the entity
    // shows as unavailable.
    const nlohmann::json availability = nlohmann::json::array(
        {{{"topic", topics.GatewayAvailability(config.gatewayId)}}, {{"topic", topics.Camera(camera.id, "availability")}}});
    const std::string ha = config.homeAssistantPrefix;
    std::vector<std::pair<std::string, std::string>> out;

    nlohmann::json temperature = {{"name", "Temperature"},
                                  {"unique_id", node + "_temperature"},
                                  {"object_id", node + "_temperature"},
                                  {"device_class", "temperature"},
                                  {"unit_of_measurement", "\u00B0C"},
                                  {"state_topic", topics.Camera(camera.id, "state")},
                                  {"value_template", "{{ value_json.temperature }}"},
                                  {"availability", availability},
                                  {"availability_mode", "all"},
                                  {"device", device}};
    // With the prefix "homeassistant" and camera "door1" this is
    // homeassistant/sensor/zovra_door1/temperature/config.
    out.emplace_back(ha + "/sensor/" + node + "/temperature/config", temperature.dump());

    // Reads the same state message as the temperature. The template turns the JSON boolean into ON
    // or OFF, the payloads a binary sensor expects by default.
    nlohmann::json fever = {{"name", "Fever"},
                            {"unique_id", node + "_fever"},
                            {"object_id", node + "_fever"},
                            {"device_class", "problem"},
                            {"state_topic", topics.Camera(camera.id, "state")},
                            {"value_template", "{{ 'ON' if value_json.fever else 'OFF' }}"},
                            {"availability", availability},
                            {"availability_mode", "all"},
                            {"device", device}};
    out.emplace_back(ha + "/binary_sensor/" + node + "/fever/config", fever.dump());

    // Lists only the gateway's availability. With the camera's own topic there as well, the sensor
    // would become unavailable when the camera goes away, instead of showing it as disconnected.
    nlohmann::json online = {{"name", "Online"},
                             {"unique_id", node + "_online"},
                             {"object_id", node + "_online"},
                             {"device_class", "connectivity"},
                             {"state_topic", topics.Camera(camera.id, "availability")},
                             {"payload_on", "online"},
                             {"payload_off", "offline"},
                             {"availability", nlohmann::json::array({{{"topic", topics.GatewayAvailability(config.gatewayId)}}})},
                             {"device", device}};
    out.emplace_back(ha + "/binary_sensor/" + node + "/online/config", online.dump());
    return out;
}

}  // namespace gateway
