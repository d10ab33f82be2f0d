// Playback stream source: RTSP session, framing, reconnect.
#include "media/CRtspStreamSource.h"

#include "media/AnnexB.h"
#include "media/CThreadRtspClient.h"
#include "media/PlaybackUnit.h"
#include "platform/RtspReader.h"

namespace zovra {

namespace {
constexpr int kNalSps = 7;
}  // namespace

CRtspStreamSource::CRtspStreamSource(CThreadRtspClient& channel, std::string user, std::string password)
    : channel_(channel), user_(std::move(user)), password_(std::move(password)) {}

CRtspStreamSource::~CRtspStreamSource() { Stop(); }

void CRtspStreamSource::Run() {
    platform::RtspReader reader;
    const auto stop = [this] { return StopRequested(); };
    while (!StopRequested()) {
        if (reader.Open(channel_.Url(), user_, password_, stop, kStallMs)) {
            std::vector<uint8_t> parameterSets;
            size_t setsLength = 0;
            const uint8_t* sets = reader.ParameterSets(&setsLength);
            if (setsLength > 0) AppendAnnexB(sets, setsLength, &parameterSets);
            platform::AccessUnit unit;
            while (!StopRequested() && reader.Read(&unit)) {
                // Every NAL unit goes behind a four-byte start code, after room for the head.
                unit_.resize(kPlaybackHeadSize);
                const bool hasSps = AppendAnnexB(unit.data, unit.length, &unit_, kNalSps);
                // A key frame without its parameter sets gets those of the session description,
                // so every key frame can start decoding.
                if (unit.key && !hasSps && !parameterSets.empty())
                    unit_.insert(unit_.begin() + kPlaybackHeadSize, parameterSets.begin(), parameterSets.end());
                const size_t length = unit_.size() - kPlaybackHeadSize;
                if (length > UINT32_MAX - 24 - kPlaybackHeadSize) continue;
                PlaybackHeadFields head;
                head.accessUnitLength = static_cast<uint32_t>(length);
                head.key = unit.key;
                if (++sequence_ == 0) sequence_ = 1;
                head.sequence = sequence_;
                head.timeMs = unit.timeMs;
                head.width = unit.width;
                head.height = unit.height;
                WritePlaybackHead(unit_.data(), head);
                channel_.OnStreamData(nullptr, 1, unit_.data(), static_cast<uint32_t>(unit_.size()));
            }
            reader.Close();
        }
        if (StopEvent().Wait(kReconnectPauseMs)) break;
    }
}

}  // namespace zovra
