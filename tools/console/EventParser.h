// Turns a gateway's MQTT message (topic, payload, event_id property) into an Event, or a clear
// reason why not: wrong topic, not JSON, wrong types, out of range, too large.
#pragma once

#include <string>
#include <vector>

#include "console/Event.h"

namespace console {

constexpr size_t kMaxJsonPayload = 64 * 1024;
constexpr size_t kMaxPicturePayload = 16 * 1024 * 1024;

struct ParseResult {
    bool ok = false;
    bool ignored = false;  // a message the console does not record (track updates, commands);
                           // event.live is set for a track update, which the live stream shows
    std::string reason;    // when neither ok nor ignored
    Event event;
};

// eventIdProperty: the message's "event_id" MQTT 5 user property (pictures), empty when absent.
ParseResult ParseMessage(const std::vector<std::string>& prefixes, const std::string& topic, const std::string& payload,
                         const std::string& eventIdProperty);

// "2026-12-24T08:52:41.291Z" (or without milliseconds) to milliseconds since 1970; false when malformed.
bool ParseIsoMs(const std::string& text, int64_t* ms);

}  // namespace console
