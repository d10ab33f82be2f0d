// The gateway's MQTT topics and JSON payloads (documented in docs/mqtt.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/TrackBook.h"

namespace gateway {

// Milliseconds since 1970 as UTC ISO 8601 with milliseconds: "2026-12-24T08:41:00.123Z".
std::string IsoTime(int64_t unixMs);
// Wall-clock time in the unit that IsoTime formats and that the atMs parameters below take.
int64_t NowUnixMs();

// Event ids unique across restarts of a gateway: "<gateway>-<start ms>-<sequence>".
class EventIds {
public:
    // The gateway id becomes part of each event id, so gateways that share a broker need different
    // ids to keep their events apart.
    explicit EventIds(const std::string& gatewayId);
    std::string Next();

private:
    std::string prefix_;
    // Atomic, so threads can draw distinct numbers without a lock; the first number is 1.
    std::atomic<uint64_t> next_{1};
};

// Builds topic strings by plain joining, without escaping. A camera id that contains "/" would add
// a topic level, and CommandFilter would no longer match that camera's commands.
class Topics {
public:
    explicit Topics(std::string prefix) : prefix_(std::move(prefix)) {}
    const std::string& Prefix() const { return prefix_; }
    std::string Camera(const std::string& camera, const char* leaf) const { return prefix_ + "/" + camera + "/" + leaf; }
    // gatewayId is the instance: the gateway's id, with its shard when there are several.
    std::string GatewayAvailability(const std::string& gatewayId) const {
        return prefix_ + "/gateway/" + gatewayId + "/availability";
    }
    // In MQTT "+" matches exactly one level, so with prefix "zovra" the filter takes
    // "zovra/sim-1/cmd/x" but not "zovra/sim-1/cmd/x/y".
    std::string CommandFilter() const { return prefix_ + "/+/cmd/+"; }

private:
    std::string prefix_;
};

nlohmann::json TrackPayload(const std::string& eventId, const std::string& camera, const TrackEvent& e,
                            const std::string& mask);
nlohmann::json FeverPayload(const std::string& eventId, const std::string& camera, const TrackEvent& e,
                            float threshold);
nlohmann::json FaceEventPayload(const std::string& eventId, const std::string& camera, uint32_t snapId, uint32_t value,
                                uint32_t pictureBytes, int64_t atMs);
nlohmann::json AlarmPayload(const std::string& eventId, const std::string& camera, uint32_t kind, uint32_t number,
                            uint32_t state, uint32_t extra, const std::string& sourceIp, uint16_t sourcePort,
                            int64_t atMs);
// online false: the camera is away (or its gateway stopped); the reading fields are then empty.
nlohmann::json StatePayload(const std::string& gatewayId, const std::string& camera, int64_t atMs, int faces,
                            float hottest, bool fever, size_t tracks, bool online = true);
// The end of a track found open after a crash, from the track's "new" message.
nlohmann::json CrashEndPayload(const std::string& eventId, const nlohmann::json& newPayload, int64_t atMs);

}  // namespace gateway
