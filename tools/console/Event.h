// One message of a gateway, checked and reduced to what the store keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace console {

enum class EventKind { TrackBegin, TrackEnd, Fever, FaceEvent, Alarm, Availability, CameraState, Picture };

struct Event {
    EventKind kind = EventKind::TrackEnd;
    std::string prefix;   // the gateway fleet's topic prefix
    std::string camera;   // empty for a gateway's own availability
    std::string eventId;  // the gateway's id; pictures carry their event's
    std::string digest;   // of the content, to tell a redelivery from a reused id
    int64_t atMs = 0;     // the event's time (a track's end)
    int64_t startMs = 0;  // a track's first frame
    std::string trackId;
    int64_t faceId = 0;
    std::optional<double> temperature;  // a track's highest, a fever's reading
    std::optional<double> threshold;
    std::optional<std::string> mask;
    std::string box;      // JSON object text
    int64_t numbers[4] = {0, 0, 0, 0};  // alarm kind, number, state, extra; face event snap_id, value, picture_bytes
    std::string source;   // an alarm's sender, JSON object text
    std::string subject;  // availability: a camera id or "gateway/GATEWAY"
    bool online = false;
    std::string payload;      // a camera's state (JSON text) or a picture's bytes
    std::string pictureKind;  // "snapshot" or "thermal"
    std::string contentType;
    std::string live;  // the JSON line the live stream shows, empty when it shows none
    int64_t receivedUs = 0;  // steady clock at arrival
};

}  // namespace console
