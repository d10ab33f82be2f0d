// zovra-cli: running a face-and-temperature push and printing its results, frame by frame (text
// or one JSON object per frame), then a summary. Shared by the demo and the push command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zovra.h"

namespace cli {

// Temperatures at or above this are flagged as fever.
constexpr float kFeverThreshold = 37.3f;

struct PushOptions {
    std::string mode = "compensated";  // raw | compensated | blackbody
    int seconds = 5;
    bool json = false;
    float blackbodyTemp = 35.0f;
    ZOVRA_FaceTempRect blackbodyRect{0.86f, 0.06f, 0.94f, 0.14f};
};

// Reads --mode, --seconds, --json, --blackbody-temp; false with a message for a bad value.
bool ParsePushOptions(const struct Args& args, PushOptions* out, std::string* error);
ZOVRA_FaceTempConfig ConfigFor(const PushOptions& options);

// Starts the push on loginHandle, prints for options.seconds, stops it and prints the summary.
// hasFever, when set, marks the faces the scene gave a fever (the demo knows); returns the exit code.
int RunPush(int32_t loginHandle, const PushOptions& options, const std::function<bool(uint64_t)>& hasFever = {});

}  // namespace cli
