// Face tracks from push frames.
#include "gateway/TrackBook.h"

#include <algorithm>

namespace gateway {

// Turns successive result frames into track events, with one Track per face id in tracks_. Each
// Track holds its latest event, which OnFrame refreshes and copies out when there is something to
// report, so the End events of Expire and EndAll carry the last known box and temperatures.
// OnFrame finishes with Expire; when no frames arrive, Expire has to be called on its own for
// tracks to end. The caller supplies the time.
const char* KindName(TrackEvent::Kind kind) {
    switch (kind) {
    case TrackEvent::Kind::New: return "new";
    case TrackEvent::Kind::Update: return "update";
    case TrackEvent::Kind::End: return "end";
    case TrackEvent::Kind::Fever: return "fever";
    }
    return "unknown";
}

TrackBook::TrackBook(std::string cameraId, const TrackOptions& options)
    : cameraId_(std::move(cameraId)), options_(options) {}

std::vector<TrackEvent> TrackBook::OnFrame(const ZOVRA_FaceTempResult& result, int64_t nowMs) {
    std::vector<TrackEvent> events;
    // A negative count becomes no faces, and one that is too large stops at the maximum.
    const int count = std::clamp(result.Count, 0, ZOVRA_FACE_TEMP_MAX_FACES);
    for (int i = 0; i < count; ++i) {
        const ZOVRA_FaceTempEntry& entry = result.Entries[i];
        auto [it, created] = tracks_.try_emplace(entry.FaceId);
        Track& track = it->second;
        TrackEvent& e = track.last;
        if (created) {
            e.faceId = entry.FaceId;
            e.firstSeenMs = nowMs;
            // The time of first sighting sets a returning face apart: face 7 of "door" seen first
            // at 1000 is "door-7-1000", and a later track of the same id ends in another time.
            e.trackId = cameraId_ + "-" + std::to_string(entry.FaceId) + "-" + std::to_string(nowMs);
        }
        e.box[0] = entry.Left;
        e.box[1] = entry.Top;
        e.box[2] = entry.Width;
        e.box[3] = entry.Height;
        e.current = entry.Temperature;
        e.highest = std::max(e.highest, entry.Temperature);
        e.atMs = nowMs;
        ++e.frames;
        track.lastSeenMs = nowMs;
        if (created) {
            e.kind = TrackEvent::Kind::New;
            track.lastUpdateMs = nowMs;
            events.push_back(e);
        } else if (nowMs - track.lastUpdateMs >= options_.updateIntervalMs) {
            e.kind = TrackEvent::Kind::Update;
            // The interval runs from the last New or Update. With 1000 ms and frames every 400 ms,
            // New at 0 is followed by an Update at 1200.
            track.lastUpdateMs = nowMs;
            events.push_back(e);
        }
        // The test against 0 keeps a missing reading from counting as fever, whatever the
        // threshold. feverSent stays set, so cooling down and rising again raises no second event
        // in the same track.
        if (!track.feverSent && entry.Temperature > 0 && entry.Temperature >= options_.feverThreshold) {
            track.feverSent = true;
            TrackEvent fever = e;
            fever.kind = TrackEvent::Kind::Fever;
            events.push_back(fever);
        }
    }
    std::vector<TrackEvent> ended = Expire(nowMs);
    events.insert(events.end(), ended.begin(), ended.end());
    return events;
}

std::vector<TrackEvent> TrackBook::Expire(int64_t nowMs) {
    std::vector<TrackEvent> events;
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        if (nowMs - it->second.lastSeenMs >= options_.endAfterMs) {
            TrackEvent e = it->second.last;
            e.kind = TrackEvent::Kind::End;
            // The time the end was noticed, not the last sighting: a face last seen at 1000 and
            // expired at 2600 ends at 2600.
            e.atMs = nowMs;
            e.reason = kEndOutOfView;
            events.push_back(e);
            it = tracks_.erase(it);
        } else {
            ++it;
        }
    }
    return events;
}

std::vector<TrackEvent> TrackBook::EndAll(int64_t nowMs, const char* reason) {
    std::vector<TrackEvent> events;
    for (auto& [id, track] : tracks_) {
        TrackEvent e = track.last;
        e.kind = TrackEvent::Kind::End;
        e.atMs = nowMs;
        // Only the pointer is stored, so the text must outlive the events; the kEnd constants do.
        e.reason = reason;
        events.push_back(e);
    }
    tracks_.clear();
    return events;
}

}  // namespace gateway
