// Test helper, Windows build: zovra.dll has no RTSP source (RtspReader opens nothing), so its
// playback channels are registered, retry and stop as anywhere but deliver no units; the tests
// that need units skip.
#pragma once

#include <string>

namespace testsupport {

inline std::string MissingRtspSource() { return "zovra.dll has no RTSP source: playback channels deliver no units"; }

}  // namespace testsupport
