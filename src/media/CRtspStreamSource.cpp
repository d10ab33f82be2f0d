// Playback stream source: RTSP session, unit assembly, reconnect.
#include "media/CRtspStreamSource.h"

#include "media/CThreadRtspClient.h"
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
    const PlaybackUnitAssembler::Deliver deliver = [this](const uint8_t* unit, uint32_t length) {
        channel_.OnStreamData(nullptr, 1, unit, length);
    };
    while (!StopRequested()) {
        if (reader.Open(channel_.Url(), user_, password_, stop, kStallMs)) {
            size_t setsLength = 0;
            const uint8_t* sets = reader.ParameterSets(&setsLength);
            units_.StartSession(sets, setsLength);
            platform::RtspPacket packet;
            while (!StopRequested() && reader.Read(&packet)) {
                units_.Add(packet.data, packet.length, packet.timestamp, packet.timeMs, deliver);
                if (units_.Refused() != channel_.RefusedUnits()) channel_.SetRefusedUnits(units_.Refused());
            }
            if (!StopRequested()) units_.EndSession(deliver);
            reader.Close();
        }
        if (StopEvent().Wait(kReconnectPauseMs)) break;
    }
}

}  // namespace zovra
