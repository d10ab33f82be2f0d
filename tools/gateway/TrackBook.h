// Face tracks of one camera, built from the push's result frames: a track starts when a face id
// first appears, is updated at most once per interval, raises one fever event when its
// temperature crosses the threshold and ends once the face has been out of view for a while.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zovra.h"

namespace gateway {

struct TrackOptions {
    float feverThreshold = 37.3f;
    int updateIntervalMs = 1000;
    int endAfterMs = 1500;
};

struct TrackEvent {
    enum class Kind { New, Update, End, Fever };
    Kind kind = Kind::New;
    std::string trackId;  // stable for the track's life: camera id, face id and first sighting
    uint64_t faceId = 0;
    float box[4] = {0, 0, 0, 0};  // left, top, width, height (fractions of 1920 x 1080)
    float current = 0;            // deg C, 0 while the face has no reading
    float highest = 0;
    int64_t firstSeenMs = 0;
    int64_t atMs = 0;  // wall clock, ms since 1970
    int frames = 0;
    const char* reason = nullptr;  // End: why the track ended (kEndOutOfView, ...)
};

// Why a track ended, as its end message says.
inline constexpr const char* kEndOutOfView = "out_of_view";        // the face left the view
inline constexpr const char* kEndCameraLost = "camera_lost";       // the camera went away
inline constexpr const char* kEndGatewayStop = "gateway_stop";     // the gateway stopped
inline constexpr const char* kEndReconfigured = "reconfigured";    // the camera was removed or changed
inline constexpr const char* kEndGatewayCrash = "gateway_restart"; // found open after a crash

const char* KindName(TrackEvent::Kind kind);

class TrackBook {
public:
    TrackBook(std::string cameraId, const TrackOptions& options);

    // One push frame seen at nowMs (wall clock); returns the events it causes, in order.
    std::vector<TrackEvent> OnFrame(const ZOVRA_FaceTempResult& result, int64_t nowMs);
    // Ends the tracks out of view for the end time (also called between frames).
    std::vector<TrackEvent> Expire(int64_t nowMs);
    // Ends every track (the push stopped, the camera went away, the gateway stops) for reason.
    std::vector<TrackEvent> EndAll(int64_t nowMs, const char* reason);

    size_t ActiveTracks() const { return tracks_.size(); }

private:
    struct Track {
        TrackEvent last;
        int64_t lastSeenMs = 0;
        int64_t lastUpdateMs = 0;
        bool feverSent = false;
    };
    std::string cameraId_;
    TrackOptions options_;
    std::map<uint64_t, Track> tracks_;
};

}  // namespace gateway
