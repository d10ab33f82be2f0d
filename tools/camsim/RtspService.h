// camsim RTSP peer: serves H.264 clips over RTSP with RTP interleaved on the RTSP connection
// (RTP/AVP/TCP, single NAL unit and FU-A packets), behind Basic authentication, paced at the
// clip's frame rate; scriptable to close mid-stream.
//
//   camsim::CameraSim sim;
//   camsim::RtspService rtsp(8554);
//   rtsp.AddClip("clip", camsim::ReadH264File("clip.264"), 25);   // rtsp://ADDRESS:8554/clip
//   rtsp.Attach(sim);                                            // before sim.Start()
//
// One session per connection: OPTIONS, DESCRIBE, SETUP, PLAY, then the clip once (the connection
// closes at its end), TEARDOWN, GET_PARAMETER as keep-alive. State is shared with the registered
// service, so the object may go before or after the camera.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camsim/H264AccessUnits.h"

namespace camsim {

class CameraSim;

class RtspService {
public:
    static constexpr const char* kDefaultUser = "admin";
    static constexpr const char* kDefaultPassword = "admin";

    explicit RtspService(uint16_t port = 554);
    ~RtspService();
    RtspService(const RtspService&) = delete;
    RtspService& operator=(const RtspService&) = delete;

    void Attach(CameraSim& sim);
    uint16_t Port() const { return port_; }

    // Serves units under rtsp://ADDRESS:PORT/path at framesPerSecond (0: as fast as the connection
    // takes them).
    void AddClip(const std::string& path, std::vector<H264AccessUnit> units, int framesPerSecond);
    // Empty user: no authentication.
    void SetCredentials(const std::string& user, const std::string& password);
    // Each session closes its connection after this many units (0: at the end of the clip).
    void SetCloseAfterUnits(int units);

    // Request lines received ("DESCRIBE rtsp://... RTSP/1.0"), in order.
    std::vector<std::string> Requests() const;
    // Sessions that reached PLAY.
    int Plays() const;

    struct State;

private:
    uint16_t port_;
    std::shared_ptr<State> state_;
};

}  // namespace camsim
