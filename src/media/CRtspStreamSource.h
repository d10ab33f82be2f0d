// The built-in stream source of a playback channel: an RTSP session at the channel's URL whose
// packets are gathered into playback units and handed to the channel, reopened after a pause
// whenever it fails or ends.
#pragma once

#include <cstdint>
#include <string>

#include "core/CThread.h"
#include "media/PlaybackUnitAssembler.h"

namespace zovra {

class CThreadRtspClient;

class CRtspStreamSource : public CThread {
public:
    static constexpr int kReconnectPauseMs = 1000;
    static constexpr int kStallMs = 5000;  // an RTSP step without progress for this long fails

    CRtspStreamSource(CThreadRtspClient& channel, std::string user, std::string password);
    ~CRtspStreamSource() override;

protected:
    void Run() override;

private:
    CThreadRtspClient& channel_;
    std::string user_;
    std::string password_;
    PlaybackUnitAssembler units_;
};

}  // namespace zovra
