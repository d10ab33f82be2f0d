// Gateway messages to events.
#include "console/EventParser.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/TomlSchema.h"

namespace console {

namespace {

using nlohmann::json;

// Checks one gateway message and fills an Event from it. ParseMessage splits the topic, which
// decides the kind, then hands JSON payloads to the field helpers; these throw Reject at the first
// fault, and ParseMessage alone catches it and turns it into the result's reason. A result
// therefore ends as ok, ignored or rejected, and the event is complete only when ok. Nothing is
// kept between calls.
struct Reject {
    std::string reason;
};

// Empty levels are kept, so "a//b" gives three parts, and an empty topic gives one empty part. The
// result is never empty, which lets ParseMessage read parts[0] unchecked.
std::vector<std::string> Split(const std::string& topic) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = topic.find('/', start);
        parts.push_back(topic.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// A 64-bit xor-and-multiply hash as 16 hex digits. It tells contents apart but is not
// cryptographic. Changing a constant changes every digest, so a redelivery would no longer match
// one computed earlier.
std::string Digest(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The reference points into doc, so it must not outlive it. A null value counts as present;
// callers that allow null test for it themselves.
const json& Field(const json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end()) throw Reject{std::string("missing \"") + key + "\""};
    return *it;
}

std::string Text(const json& doc, const char* key, size_t maxLength = 200) {
    const json& v = Field(doc, key);
    if (!v.is_string()) throw Reject{std::string("\"") + key + "\" is not a string"};
    std::string s = v.get<std::string>();
    if (s.empty() || s.size() > maxLength) throw Reject{std::string("\"") + key + "\" is empty or too long"};
    return s;
}

// Bounds are inclusive. high must be below INT64_MAX, because high + 1 stands for a number too
// large to hold.
int64_t Whole(const json& doc, const char* key, int64_t low, int64_t high) {
    const json& v = Field(doc, key);
    if (!v.is_number_integer()) throw Reject{std::string("\"") + key + "\" is not an integer"};
    // JSON integers may be unsigned 64-bit. Converted directly, 18446744073709551615 would become
    // -1 and pass as a face_id; high + 1 makes the range check refuse it.
    const int64_t n = v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) ? high + 1 : v.get<int64_t>();
    if (n < low || n > high) throw Reject{std::string("\"") + key + "\" is out of range"};
    return n;
}

// A temperature in deg C, or null; a reading outside -50..150 is not a body temperature.
std::optional<double> Degrees(const json& v, const char* key) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) throw Reject{std::string("\"") + key + "\" is not a number"};
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < -50 || d > 150) throw Reject{std::string("\"") + key + "\" is out of range"};
    return d;
}

int64_t Time(const json& doc, const char* key) {
    int64_t ms = 0;
    if (!ParseIsoMs(Text(doc, key, 40), &ms)) throw Reject{std::string("\"") + key + "\" is not an ISO 8601 UTC time"};
    return ms;
}

// A missing or null box gives an empty string, while a box lacking one of its four numbers rejects
// the whole message.
std::string Box(const json& doc) {
    auto it = doc.find("box");
    if (it == doc.end() || it->is_null()) return "";
    if (!it->is_object()) throw Reject{"\"box\" is not an object"};
    // Rebuilt from the four known keys, so extra members the gateway sends do not reach the event.
    json box = json::object();
    for (const char* k : {"left", "top", "width", "height"}) {
        auto v = it->find(k);
        if (v == it->end() || !v->is_number() || !std::isfinite(v->get<double>())) throw Reject{"\"box\" needs four numbers"};
        box[k] = v->get<double>();
    }
    return box.dump();
}

json Document(const std::string& payload) {
    // The size is tested before parsing, so an oversized payload costs no parse.
    if (payload.size() > kMaxJsonPayload) throw Reject{"payload larger than " + std::to_string(kMaxJsonPayload) + " bytes"};
    // With exceptions turned off, a syntax error comes back as a discarded value. A json exception
    // would slip past ParseMessage, which catches only Reject.
    json doc = json::parse(payload, nullptr, false);
    if (doc.is_discarded()) throw Reject{"payload is not JSON"};
    if (!doc.is_object()) throw Reject{"payload is not a JSON object"};
    return doc;
}

// The digest is of the message's bytes: a redelivery carries the same bytes.
void Common(const json& doc, const std::string& camera, const std::string& payload, Event* e) {
    e->eventId = Text(doc, "event_id");
    if (Text(doc, "camera", 64) != camera) throw Reject{"\"camera\" differs from the topic's camera"};
    e->digest = Digest(payload);
}

// Fills the event from a track's begin or end. For an update it only sets ignored and returns,
// before the remaining fields are checked; ParseMessage then fills the live line.
void Track(const json& doc, Event* e, bool* ignored) {
    const std::string type = Text(doc, "type", 16);
    if (type == "update") {
        *ignored = true;
        return;
    }
    if (type != "new" && type != "end") throw Reject{"\"type\" is not new, update or end"};
    e->kind = type == "new" ? EventKind::TrackBegin : EventKind::TrackEnd;
    e->trackId = Text(doc, "track_id");
    // The range spans signed and unsigned 32-bit numbers, so both -1 and 4294967295 are accepted.
    e->faceId = Whole(doc, "face_id", INT32_MIN, UINT32_MAX);
    e->startMs = Time(doc, "first_seen");
    e->atMs = Time(doc, "time");
    if (e->atMs < e->startMs) throw Reject{"\"time\" is before \"first_seen\""};
    const json& t = Field(doc, "temperature");
    if (!t.is_object()) throw Reject{"\"temperature\" is not an object"};
    // A missing "highest" is treated like null: the track has no reading. The "temperature" object
    // itself is required.
    e->temperature = Degrees(t.contains("highest") ? t["highest"] : json(nullptr), "temperature.highest");
    const json& mask = Field(doc, "mask");
    if (!mask.is_null() && !mask.is_string()) throw Reject{"\"mask\" is not a string"};
    // Cut to 200 bytes rather than rejected, unlike the ids read through Text.
    if (mask.is_string()) e->mask = mask.get<std::string>().substr(0, 200);
    e->box = Box(doc);
}

// Unlike a track, "temperature" is a plain number here, not an object. Both it and "threshold"
// must be present but may be null.
void Fever(const json& doc, Event* e) {
    e->kind = EventKind::Fever;
    e->trackId = Text(doc, "track_id");
    e->faceId = Whole(doc, "face_id", INT32_MIN, UINT32_MAX);
    e->temperature = Degrees(Field(doc, "temperature"), "temperature");
    e->threshold = Degrees(Field(doc, "threshold"), "threshold");
    e->atMs = Time(doc, "time");
    e->box = Box(doc);
}

}  // namespace

// Reads the fixed part with sscanf, checks what follows it by hand, then counts days since 1970.
// *ms is written only on success.
bool ParseIsoMs(const std::string& text, int64_t* ms) {
    int year, month, day, hour, minute, second, millis = 0;
    char tail[8] = {0};
    int consumed = 0;
    // %n stores how many characters were read and is not counted in the result, hence 6 for seven
    // conversions.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) != 6) {
        return false;
    }
    std::string rest = text.substr(static_cast<size_t>(consumed));
    if (!rest.empty() && rest[0] == '.') {
        // The fraction must be exactly three digits and Z, five characters as in ".291Z"; ".5Z" is
        // refused, as its 5 would otherwise be read as 5 ms instead of 500.
        if (rest.size() < 5 || std::sscanf(rest.c_str(), ".%3d%1s", &millis, tail) != 2 || tail[0] != 'Z' || rest.size() != 5) {
            return false;
        }
    } else if (rest != "Z") {
        return false;
    }
    // Second 60 is let through for leap seconds: 23:59:60 yields the same value as the next
    // midnight.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60 || hour < 0 || minute < 0 || second < 0 || millis < 0) {
        return false;
    }
    // Days from civil (proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    // The year is counted from March, so a leap day falls at its end and shifts no later month.
    // Eras are 400 years of 146097 days each.
    const int era = y / 400;
    const int yoe = y - era * 400;
    // Days since 1 March: that day gives 0, and 1 January gives (153 * 10 + 2) / 5 = 306.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the origin to 1970. For 1970-01-01, y is 1969, era 4, yoe 369 and doe 135080,
    // so 584388 + 135080 - 719468 = 0.
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    *ms = ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + millis;
    return true;
}

// The topic is judged first and the payload only as far as its kind needs. Kinds other than
// tracks, fevers, face events and alarms leave atMs at 0, so the caller must not read it as a time
// there.
ParseResult ParseMessage(const std::vector<std::string>& prefixes, const std::string& topic, const std::string& payload,
                         const std::string& eventIdProperty) {
    ParseResult result;
    Event& e = result.event;
    try {
        const std::vector<std::string> parts = Split(topic);
        bool known = false;
        for (const std::string& p : prefixes) known = known || (parts[0] == p);
        // Prefixes are compared with the first topic level only, so a configured prefix containing
        // a slash would never match.
        if (!known || parts.size() < 3) throw Reject{"not a gateway topic"};
        e.prefix = parts[0];
        // Tested before the camera branch, as "gateway" would otherwise be taken for a camera id.
        // "zovra/gateway/g1/availability" gives the subject "gateway/g1" and leaves camera empty.
        if (parts.size() == 4 && parts[1] == "gateway" && parts[3] == "availability") {
            e.kind = EventKind::Availability;
            e.subject = "gateway/" + parts[2];
        } else {
            e.camera = parts[1];
            if (!tools::IsTopicWord(e.camera)) throw Reject{"camera id is not a topic word"};
            e.subject = e.camera;
        }
        const std::string& what = parts.size() == 3 ? parts[2] : (parts.size() == 4 ? parts[2] : std::string());
        // Availability payloads are the bare words online and offline, not JSON, so this branch
        // must come before Document is called.
        if (e.kind == EventKind::Availability || (parts.size() == 3 && what == "availability")) {
            e.kind = EventKind::Availability;
            if (payload != "online" && payload != "offline") throw Reject{"availability is not online or offline"};
            e.online = payload == "online";
            e.live = json{{"subject", e.subject}, {"prefix", e.prefix}, {"online", e.online}}.dump();
            return result.ok = true, result;
        }
        if (parts.size() == 4 && what == "picture") {
            e.kind = EventKind::Picture;
            e.pictureKind = parts[3];
            if (e.pictureKind == "snapshot") {
                e.contentType = "image/jpeg";
            } else if (e.pictureKind == "thermal") {
                e.contentType = "image/png";
            } else {
                throw Reject{"unknown picture kind"};
            }
            // A picture's payload is only image bytes, so the property is its one link to an
            // event. The 200 limit equals the one Text sets for "event_id".
            if (eventIdProperty.empty() || eventIdProperty.size() > 200) throw Reject{"picture without an event_id property"};
            if (payload.empty() || payload.size() > kMaxPicturePayload) throw Reject{"picture empty or too large"};
            e.eventId = eventIdProperty;
            e.payload = payload;
            e.digest = Digest(payload);
            return result.ok = true, result;
        }
        // Any other depth is skipped without an error, whatever its payload holds.
        if (parts.size() != 3) {
            result.ignored = true;  // commands and their results
            return result;
        }
        if (what == "state") {
            json doc = Document(payload);
            e.kind = EventKind::CameraState;
            // Stored as re-serialised compact JSON, not as the bytes that came. A state has no
            // event id or digest, since Common is not called for it.
            e.payload = doc.dump();
            return result.ok = true, result;
        }
        // Unknown kinds are ignored before their payload is parsed, so a new gateway message does
        // not show up as an error.
        if (what != "track" && what != "fever" && what != "face-event" && what != "alarm") {
            result.ignored = true;
            return result;
        }
        json doc = Document(payload);
        // Runs before the kind's own checks, so even a track update needs a valid event_id and a
        // matching camera.
        Common(doc, e.camera, payload, &e);
        if (what == "track") {
            Track(doc, &e, &result.ignored);
            if (result.ignored) {
                // Not recorded, but the live stream carries it: the wall moves the box with it.
                e.live = payload.find_first_of("\r\n") == std::string::npos ? payload : doc.dump();
                return result;
            }
        } else if (what == "fever") {
            Fever(doc, &e);
        } else if (what == "face-event") {
            e.kind = EventKind::FaceEvent;
            e.numbers[0] = Whole(doc, "snap_id", 0, UINT32_MAX);
            e.numbers[1] = Whole(doc, "value", 0, UINT32_MAX);
            e.numbers[2] = Whole(doc, "picture_bytes", 0, UINT32_MAX);
            e.atMs = Time(doc, "time");
        } else {
            e.kind = EventKind::Alarm;
            e.numbers[0] = Whole(doc, "kind", 0, 255);
            e.numbers[1] = Whole(doc, "number", 0, UINT32_MAX);
            e.numbers[2] = Whole(doc, "state", 0, 255);
            e.numbers[3] = Whole(doc, "extra", 0, 255);
            e.atMs = Time(doc, "time");
            auto src = doc.find("source");
            // The source is optional: when absent or not an object it is left out and the alarm is
            // still recorded.
            if (src != doc.end() && src->is_object()) e.source = src->dump();
        }
        if (e.kind == EventKind::TrackBegin || e.kind == EventKind::TrackEnd || e.kind == EventKind::Fever) {
            // The gateway's JSON as it came, unless a line break in it could end the SSE line early.
            e.live = payload.find_first_of("\r\n") == std::string::npos ? payload : doc.dump();
        }
        result.ok = true;
    } catch (const Reject& r) {
        // The event may be half filled at this point, so only reason is meaningful after a
        // rejection.
        result.ok = false;
        result.ignored = false;
        result.reason = r.reason;
    }
    return result;
}

}  // namespace console
