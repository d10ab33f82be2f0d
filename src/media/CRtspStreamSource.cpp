// Playback stream source: RTSP session, framing, reconnect.
#include "media/CRtspStreamSource.h"

#include <cstring>

#include "media/CThreadRtspClient.h"
#include "media/PlaybackUnit.h"
#include "platform/RtspReader.h"

namespace zovra {

// Feeds a playback channel from an RTSP session until a stop is requested. Run opens the reader,
// builds head plus access unit in the reused unit_ buffer and passes it to the channel's
// OnStreamData; after a failed open or read it pauses and opens again. The channel is held by
// reference, so it must outlive this object.
CRtspStreamSource::CRtspStreamSource(CThreadRtspClient& channel, std::string user, std::string password)
    : channel_(channel), user_(std::move(user)), password_(std::move(password)) {}

// Stopped here because Run uses members that are destroyed before the base class destructor runs.
CRtspStreamSource::~CRtspStreamSource() { Stop(); }

void CRtspStreamSource::Run() {
    platform::RtspReader reader;
    const auto stop = [this] { return StopRequested(); };
    while (!StopRequested()) {
        if (reader.Open(channel_.Url(), user_, password_, stop, kStallMs)) {
            platform::AccessUnit unit;
            while (!StopRequested() && reader.Read(&unit)) {
                if (unit.length > UINT32_MAX - 24 - kPlaybackHeadSize) continue;
                PlaybackHeadFields head;
                head.accessUnitLength = static_cast<uint32_t>(unit.length);
                head.key = unit.key;
                // Numbering continues across reconnects and skips 0: 4294967295 is followed by 1.
                if (++sequence_ == 0) sequence_ = 1;
                head.sequence = sequence_;
                head.timeMs = unit.timeMs;
                head.width = unit.width;
                head.height = unit.height;
                unit_.resize(kPlaybackHeadSize + unit.length);
                WritePlaybackHead(unit_.data(), head);
                std::memcpy(unit_.data() + kPlaybackHeadSize, unit.data, unit.length);
                channel_.OnStreamData(nullptr, 1, unit_.data(), static_cast<uint32_t>(unit_.size()));
            }
            reader.Close();
        }
        if (StopEvent().Wait(kReconnectPauseMs)) break;
    }
}

}  // namespace zovra
