// Test helper: gateway messages as the gateway writes them (docs/mqtt.md), and the events the
// console's parser makes of them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "console/EventParser.h"
#include "gateway/Payloads.h"

namespace testsupport {

struct Message {
    std::string topic, payload, eventId;
};

inline Message TrackMessage(const std::string& eventId, const std::string& camera, const std::string& trackId,
                            const std::string& type, int64_t firstMs, int64_t atMs, double highest) {
    nlohmann::json doc = {{"event_id", eventId}, {"type", type}, {"camera", camera}, {"track_id", trackId},
                          {"face_id", 2000},     {"box", {{"left", 0.4}, {"top", 0.2}, {"width", 0.1}, {"height", 0.3}}},
                          {"temperature", {{"current", highest}, {"highest", highest}}},
                          {"mask", "mask:1"},    {"frames", 11},
                          {"first_seen", gateway::IsoTime(firstMs)}, {"time", gateway::IsoTime(atMs)}};
    return {"zovra/" + camera + "/track", doc.dump(), ""};
}

inline Message FeverMessage(const std::string& eventId, const std::string& camera, const std::string& trackId, int64_t atMs,
                            double temperature) {
    nlohmann::json doc = {{"event_id", eventId}, {"camera", camera}, {"track_id", trackId}, {"face_id", 2000},
                          {"temperature", temperature}, {"threshold", 37.3},
                          {"box", {{"left", 0.4}, {"top", 0.2}, {"width", 0.1}, {"height", 0.3}}},
                          {"time", gateway::IsoTime(atMs)}};
    return {"zovra/" + camera + "/fever", doc.dump(), ""};
}

inline Message FaceEventMessage(const std::string& eventId, const std::string& camera, int snapId, int64_t atMs) {
    nlohmann::json doc = {{"event_id", eventId}, {"camera", camera}, {"snap_id", snapId}, {"value", 0},
                          {"picture_bytes", 3200}, {"time", gateway::IsoTime(atMs)}};
    return {"zovra/" + camera + "/face-event", doc.dump(), ""};
}

inline Message PictureMessage(const std::string& feverEventId, const std::string& camera, const std::string& kind,
                              const std::string& bytes) {
    return {"zovra/" + camera + "/picture/" + kind, bytes, feverEventId};
}

inline console::Event ToEvent(const Message& m, int64_t receivedMs = 0) {
    console::ParseResult r = console::ParseMessage({"zovra"}, m.topic, m.payload, m.eventId);
    EXPECT_TRUE(r.ok) << m.topic << ": " << r.reason;
    if (r.event.atMs == 0) r.event.atMs = receivedMs != 0 ? receivedMs : gateway::NowUnixMs();
    return r.event;
}

}  // namespace testsupport
