// The cameras' live pictures (PREFIX/CAMERA/picture/live: a retained JPEG every few seconds with
// its "captured_at" user property). Only the latest per camera is kept, in memory and never in the
// store, bounded in cameras and bytes; an empty payload clears a camera's picture.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace console {

constexpr size_t kMaxLivePicture = 1024 * 1024;

struct LivePicture {
    std::string camera, prefix;
    std::shared_ptr<const std::string> jpeg;  // shared with responses still being sent
    int64_t capturedMs = 0;
    int64_t receivedMs = 0;
    uint64_t version = 0;  // rises with every picture the console takes in, across cameras
};

class LivePictures {
public:
    explicit LivePictures(size_t maxCameras = 2000, size_t maxBytes = 256 * 1024 * 1024)
        : maxCameras_(maxCameras), maxBytes_(maxBytes) {}

    enum class Outcome {
        Kept,       // a new picture: *notice tells the live stream
        Cleared,    // the camera's picture was removed: *notice tells the live stream
        Unchanged,  // the same picture again (a retained copy after a reconnect)
        Rejected,   // *reason says why
    };
    // One message on a live picture topic. capturedAt: its "captured_at" property, empty when absent.
    Outcome Offer(const std::vector<std::string>& prefixes, const std::string& topic, const std::string& payload,
                  const std::string& capturedAt, int64_t nowMs, std::string* notice, std::string* reason);
    std::optional<LivePicture> Find(const std::string& camera) const;
    size_t Cameras() const;
    size_t Bytes() const;

private:
    size_t maxCameras_, maxBytes_;
    mutable std::mutex lock_;
    std::map<std::string, LivePicture> pictures_;
    size_t bytes_ = 0;
    uint64_t version_ = 0;
};

// true for a topic of the form PREFIX/CAMERA/picture/live.
bool IsLivePictureTopic(const std::string& topic);

}  // namespace console
