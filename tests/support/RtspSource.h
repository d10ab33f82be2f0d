// Test helper: why this build of the library cannot play RTSP sessions; empty where it can.
#pragma once

#include <string>

namespace testsupport {

inline std::string MissingRtspSource() { return {}; }

}  // namespace testsupport
