// JSON payloads and times of the gateway's messages.
#include "gateway/Payloads.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace gateway {

// Reads the wall clock, which can jump when the system time is set, so a difference between two
// results is no reliable duration.
int64_t NowUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string IsoTime(int64_t unixMs) {
    // Rounds down, where plain integer division would round towards zero: -1 ms gives day -1, not
    // day 0, and the next line then gets 86399999, which prints as 23:59:59.999 of 1969-12-31.
    int64_t days = unixMs >= 0 ? unixMs / 86400000 : (unixMs - 86399999) / 86400000;
    int64_t msOfDay = unixMs - days * 86400000;
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    int64_t z = days + 719468;
    // Splits the days into 400-year cycles of 146097 days, again rounding down, so doe stays
    // within 0 to 146096. Years are counted from 1 March, which puts the leap day last. 1970-01-01
    // gives z 719468, era 4, doe 135080.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days gone by before dividing by 365, so the last day of a leap year does
    // not slip into the next. Continuing the example: (135080 - 92 + 3 - 0) / 365 is 369, and doy
    // becomes 306.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and (153 * mp + 2) / 5 is the number of days before month mp.
    // Day 306 gives mp 10, day 1, month 1.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, hence the extra one:
    // 369 + 1600 + 1 is 1970.
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(msOfDay / 3600000), static_cast<long long>(msOfDay / 60000 % 60),
                  static_cast<long long>(msOfDay / 1000 % 60), static_cast<long long>(msOfDay % 1000));
    return text;
}

EventIds::EventIds(const std::string& gatewayId) : prefix_(gatewayId + "-" + std::to_string(NowUnixMs()) + "-") {}

// The atomic counter lets several threads draw ids without a lock and never the same number; the
// first id ends in 1.
std::string EventIds::Next() { return prefix_ + std::to_string(next_.fetch_add(1)); }

namespace {

// Temperatures to 0.01 deg C; a face without a reading has none (null).
nlohmann::json Degrees(float value) {
    // Written as a negated comparison so that NaN gives null too, along with zero and negative
    // values.
    if (!(value > 0)) return nullptr;
    // Widened to double before rounding, otherwise the float's own error would show in the JSON:
    // 36.6f would print as 36.599998 and more digits.
    return std::round(static_cast<double>(value) * 100.0) / 100.0;
}

nlohmann::json Box(const TrackEvent& e) {
    // Four decimals: 0.123456 becomes 0.1235.
    auto fraction = [](float v) { return std::round(static_cast<double>(v) * 10000.0) / 10000.0; };
    return {{"left", fraction(e.box[0])}, {"top", fraction(e.box[1])}, {"width", fraction(e.box[2])},
            {"height", fraction(e.box[3])}};
}

}  // namespace

nlohmann::json TrackPayload(const std::string& eventId, const std::string& camera, const TrackEvent& e,
                            const std::string& mask) {
    // An empty mask and a missing temperature are written as null, so their keys are present in
    // every track message.
    nlohmann::json payload = {{"event_id", eventId},
            {"type", KindName(e.kind)},
            {"camera", camera},
            {"track_id", e.trackId},
            {"face_id", e.faceId},
            {"box", Box(e)},
            {"temperature", {{"current", Degrees(e.current)}, {"highest", Degrees(e.highest)}}},
            {"mask", mask.empty() ? nlohmann::json(nullptr) : nlohmann::json(mask)},
            {"frames", e.frames},
            {"first_seen", IsoTime(e.firstSeenMs)},
            {"time", IsoTime(e.atMs)}};
    // Only an End carries a reason; a null one falls back to kEndOutOfView.
    if (e.kind == TrackEvent::Kind::End) payload["reason"] = e.reason != nullptr ? e.reason : kEndOutOfView;
    return payload;
}

nlohmann::json CrashEndPayload(const std::string& eventId, const nlohmann::json& newPayload, int64_t atMs) {
    // Anything but an object is replaced by an empty one, since setting a key on a string or array
    // would throw. Fields not overwritten below, such as first_seen, box and temperature, keep
    // their values from the track's first message.
    nlohmann::json end = newPayload.is_object() ? newPayload : nlohmann::json::object();
    end["event_id"] = eventId;
    end["type"] = KindName(TrackEvent::Kind::End);
    end["time"] = IsoTime(atMs);
    end["reason"] = kEndGatewayCrash;
    return end;
}

nlohmann::json FeverPayload(const std::string& eventId, const std::string& camera, const TrackEvent& e,
                            float threshold) {
    // Here temperature is the single current reading, not the current and highest pair of
    // TrackPayload.
    return {{"event_id", eventId},        {"camera", camera},
            {"track_id", e.trackId},      {"face_id", e.faceId},
            {"temperature", Degrees(e.current)}, {"threshold", Degrees(threshold)},
            {"box", Box(e)},              {"time", IsoTime(e.atMs)}};
}

nlohmann::json FaceEventPayload(const std::string& eventId, const std::string& camera, uint32_t snapId, uint32_t value,
                                uint32_t pictureBytes, int64_t atMs) {
    return {{"event_id", eventId},   {"camera", camera},          {"snap_id", snapId},
            {"value", value},        {"picture_bytes", pictureBytes}, {"time", IsoTime(atMs)}};
}

nlohmann::json AlarmPayload(const std::string& eventId, const std::string& camera, uint32_t kind, uint32_t number,
                            uint32_t state, uint32_t extra, const std::string& sourceIp, uint16_t sourcePort,
                            int64_t atMs) {
    return {{"event_id", eventId}, {"camera", camera},  {"kind", kind},
            {"number", number},    {"state", state},    {"extra", extra},
            {"source", {{"ip", sourceIp}, {"port", sourcePort}}}, {"time", IsoTime(atMs)}};
}

nlohmann::json StatePayload(const std::string& gatewayId, const std::string& camera, int64_t atMs, int faces,
                            float hottest, bool fever, size_t tracks, bool online) {
    // Offline ignores the faces, hottest, fever and tracks arguments but writes the same keys as
    // online, so a reader finds one shape in both states.
    if (!online) {
        return {{"camera", camera}, {"gateway", gatewayId}, {"time", IsoTime(atMs)}, {"online", false},
                {"faces", nullptr}, {"temperature", nullptr}, {"fever", nullptr}, {"tracks", 0}};
    }
    return {{"camera", camera}, {"gateway", gatewayId}, {"time", IsoTime(atMs)}, {"online", true}, {"faces", faces},
            {"temperature", Degrees(hottest)}, {"fever", fever}, {"tracks", tracks}};
}

}  // namespace gateway
