// Playback channel: URL, delivery under the channel's lock, the built-in source.
#include "media/CThreadRtspClient.h"

#include <cstdio>
#include <new>

#include "media/CRtspStreamSource.h"
#include "media/PlaybackUnit.h"

namespace zovra {

// Turns the address, port and path into one RTSP URL, starts a source on request and hands the
// units it delivers to the application's callbacks. The source is given a reference to this
// channel, so it must not outlive it.
CThreadRtspClient::CThreadRtspClient(const std::string& address, uint32_t port, const char* path,
                                     ZOVRA_PlaybackDataCallback dataCallback, ZOVRA_PlaybackDataCallback rawCallback,
                                     void* user)
    : dataCallback_(dataCallback), rawCallback_(rawCallback), user_(user) {
    char prefix[64];
    // Supplies the slash before the path: port 554 and path "clip" end the URL in ":554/clip".
    std::snprintf(prefix, sizeof prefix, ":%d/", static_cast<int>(port));
    url_ = "rtsp://" + address + prefix + path;
}

CThreadRtspClient::~CThreadRtspClient() { source_.reset(); }

void CThreadRtspClient::OnStreamData(void* /*context*/, int32_t status, const uint8_t* bytes, uint32_t length) {
    if (status == 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (dataCallback_ != nullptr) dataCallback_(handle_, bytes, length, user_);
    // A unit of exactly 36 bytes still reaches the raw callback, with length 0.
    if (rawCallback_ != nullptr && length >= kPlaybackHeadSize)
        rawCallback_(handle_, bytes + kPlaybackHeadSize, length - static_cast<uint32_t>(kPlaybackHeadSize), user_);
}

bool CThreadRtspClient::StartSource(const std::string& user, const std::string& password) {
    source_.reset(new (std::nothrow) CRtspStreamSource(*this, user, password));
    // The nothrow new yields null when memory runs out, so both failures end here with no source
    // kept.
    if (source_ == nullptr || !source_->HasThread()) {
        source_.reset();
        return false;
    }
    source_->Start();
    return true;
}

}  // namespace zovra
