// The latest live picture per camera.
#include "console/LivePictures.h"

#include <nlohmann/json.hpp>

#include "common/TomlSchema.h"
#include "console/EventParser.h"
#include "gateway/Payloads.h"

namespace console {

namespace {

// Checks messages on live picture topics and keeps the newest JPEG per camera in a map with a
// running byte total. Offer tests topic, payload and capture time without the lock, then takes it
// to compare, bound and replace the entry, and writes the notice for the live stream. Find hands
// out copies that share the JPEG bytes, so readers hold the lock only briefly.
constexpr const char kSuffix[] = "/picture/live";

}  // namespace

bool IsLivePictureTopic(const std::string& topic) {
    const size_t n = sizeof kSuffix - 1;
    // Strictly longer than the suffix, so a bare "/picture/live" does not match.
    return topic.size() > n && topic.compare(topic.size() - n, n, kSuffix) == 0;
}

LivePictures::Outcome LivePictures::Offer(const std::vector<std::string>& prefixes, const std::string& topic,
                                          const std::string& payload, const std::string& capturedAt, int64_t nowMs,
                                          std::string* notice, std::string* reason) {
    // PREFIX/CAMERA/picture/live, nothing more.
    const size_t first = topic.find('/');
    // For "p/cam/picture/live" the second slash is at 5 and 5 + 13 is the length, 18. In
    // "p/a/b/picture/live" it is at 3, and 16 is not 18, so an extra level is refused.
    const size_t second = first == std::string::npos ? std::string::npos : topic.find('/', first + 1);
    if (topic.size() > 1024 || !IsLivePictureTopic(topic) || second == std::string::npos ||
        second + sizeof kSuffix - 1 != topic.size()) {
        *reason = "not a live picture topic";
        return Outcome::Rejected;
    }
    const std::string prefix = topic.substr(0, first), camera = topic.substr(first + 1, second - first - 1);
    bool known = false;
    for (const std::string& p : prefixes) known = known || p == prefix;
    if (!known || !tools::IsTopicWord(camera)) {
        *reason = known ? "camera id is not a topic word" : "not a gateway topic";
        return Outcome::Rejected;
    }
    int64_t capturedMs = 0;
    if (!payload.empty()) {
        if (payload.size() > kMaxLivePicture) {
            *reason = "live picture larger than " + std::to_string(kMaxLivePicture) + " bytes";
            return Outcome::Rejected;
        }
        // Served as image/jpeg to browsers: it must at least start like one.
        if (payload.size() < 4 || static_cast<unsigned char>(payload[0]) != 0xFF ||
            static_cast<unsigned char>(payload[1]) != 0xD8 || static_cast<unsigned char>(payload[2]) != 0xFF) {
            *reason = "live picture is not a JPEG";
            return Outcome::Rejected;
        }
        if (capturedAt.size() > 64 || !ParseIsoMs(capturedAt, &capturedMs)) {
            *reason = "live picture without a valid captured_at property";
            return Outcome::Rejected;
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pictures_.find(camera);
    if (payload.empty()) {
        // Clearing a camera that has no picture uses up no version and sends no notice.
        if (it == pictures_.end()) return Outcome::Unchanged;
        bytes_ -= it->second.jpeg->size();
        pictures_.erase(it);
        *notice = nlohmann::json{{"camera", camera}, {"prefix", prefix}, {"captured_at", nullptr}, {"version", ++version_}}.dump();
        return Outcome::Cleared;
    }
    // Both time and bytes must match: the same image with a new capture time is a new picture.
    if (it != pictures_.end() && it->second.capturedMs == capturedMs && *it->second.jpeg == payload) return Outcome::Unchanged;
    const size_t old = it == pictures_.end() ? 0 : it->second.jpeg->size();
    // The camera limit holds back new cameras only; a known one can still replace its picture when
    // the map is full.
    if (it == pictures_.end() && pictures_.size() >= maxCameras_) {
        *reason = "live pictures of more than " + std::to_string(maxCameras_) + " cameras";
        return Outcome::Rejected;
    }
    // The old picture's size comes off first, since it is about to be replaced. It is part of
    // bytes_, so the unsigned subtraction cannot wrap.
    if (bytes_ - old + payload.size() > maxBytes_) {
        *reason = "live pictures over their memory bound of " + std::to_string(maxBytes_) + " bytes";
        return Outcome::Rejected;
    }
    LivePicture& p = pictures_[camera];
    p.camera = camera;
    p.prefix = prefix;
    // A new string rather than an overwrite: a response that holds the previous pointer goes on
    // reading unchanged bytes.
    p.jpeg = std::make_shared<const std::string>(payload);
    p.capturedMs = capturedMs;
    p.receivedMs = nowMs;
    p.version = ++version_;
    bytes_ = bytes_ - old + payload.size();
    *notice = nlohmann::json{{"camera", camera}, {"prefix", prefix}, {"captured_at", gateway::IsoTime(capturedMs)},
                             {"version", p.version}}
                  .dump();
    return Outcome::Kept;
}

std::optional<LivePicture> LivePictures::Find(const std::string& camera) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pictures_.find(camera);
    if (it == pictures_.end()) return std::nullopt;
    return it->second;
}

size_t LivePictures::Cameras() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pictures_.size();
}

size_t LivePictures::Bytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
}

}  // namespace console
