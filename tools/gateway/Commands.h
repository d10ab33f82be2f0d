// Commands that arrive over MQTT for one camera ("PREFIX/CAMERA/cmd/NAME" with a JSON body), run
// through the library, answered with a JSON result. Bad JSON or arguments give an error result.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace gateway {

// Runs command name ("ptz", "alarm-out", "faces") on the camera logged in under loginHandle
// (-1: the camera is away). request is the raw payload. The result always has "command" and "ok";
// on failure "error" (a code name or a reason) and "message".
nlohmann::json RunCommand(const std::string& name, const std::string& request, int32_t loginHandle,
                          const std::string& cameraAddress);

}  // namespace gateway
