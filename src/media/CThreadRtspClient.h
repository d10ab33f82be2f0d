// One playback channel: the RTSP URL of a recorded clip, the application's callback and the
// delivery operation a stream source calls for each unit. The built-in stream source
// (CRtspStreamSource) feeds it from the moment it is started until the channel is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "zovra.h"

namespace zovra {

class CRtspStreamSource;

class CThreadRtspClient {
public:
    CThreadRtspClient(const std::string& address, uint32_t port, const char* path,
                      ZOVRA_PlaybackDataCallback dataCallback, ZOVRA_PlaybackDataCallback rawCallback, void* user);
    virtual ~CThreadRtspClient();  // stops the stream source first
    CThreadRtspClient(const CThreadRtspClient&) = delete;
    CThreadRtspClient& operator=(const CThreadRtspClient&) = delete;

    // Delivery of one unit (head and access unit): status 0 does nothing; otherwise the data
    // callback gets the whole unit and the raw callback the bytes after the 36-byte head, both under
    // the channel's lock. A unit shorter than the head never reaches the raw callback.
    virtual void OnStreamData(void* context, int32_t status, const uint8_t* bytes, uint32_t length);
    virtual void Reserved() {}

    const std::string& Url() const { return url_; }
    uint32_t Handle() const { return handle_; }
    // Set once the channel is stored, before its source starts.
    void SetHandle(uint32_t handle) { handle_ = handle; }

    // Creates and starts the built-in source at the channel's URL; false when it cannot be created.
    bool StartSource(const std::string& user, const std::string& password);

    // Access units the source refused for their size (kMaxPlaybackUnitBytes); any thread.
    uint64_t RefusedUnits() const { return refusedUnits_.load(std::memory_order_relaxed); }
    void SetRefusedUnits(uint64_t count) { refusedUnits_.store(count, std::memory_order_relaxed); }

private:
    std::string url_;
    std::mutex lock_;
    uint32_t handle_ = 0;
    ZOVRA_PlaybackDataCallback dataCallback_;
    ZOVRA_PlaybackDataCallback rawCallback_;
    void* user_;
    std::atomic<uint64_t> refusedUnits_{0};
    std::unique_ptr<CRtspStreamSource> source_;
};

}  // namespace zovra
