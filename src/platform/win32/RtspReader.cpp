// The RTSP source is not part of the Windows build: Debian ships no RTSP client for MinGW. Every
// open fails, so a playback channel on Windows is registered and stopped as anywhere but delivers
// no frames.
#include "platform/RtspReader.h"

namespace zovra::platform {

struct RtspReader::Impl {};

RtspReader::RtspReader() = default;
RtspReader::~RtspReader() = default;

bool RtspReader::Open(const std::string&, const std::string&, const std::string&, std::function<bool()>, int) {
    return false;
}

bool RtspReader::Read(RtspPacket*) { return false; }

const uint8_t* RtspReader::ParameterSets(size_t* length) const {
    *length = 0;
    return nullptr;
}

void RtspReader::Close() {}

}  // namespace zovra::platform
