// Manager operations of playback channels.
#include <memory>
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "media/CThreadRtspClient.h"

namespace zovra {

namespace {

// The path goes into RTSP request lines, so a control character in it would end the line early.
bool UsablePath(const char* path) {
    // Null and empty paths are refused here, so callers need no null test of their own.
    if (path == nullptr || *path == '\0') return false;
    for (const char* p = path; *p != '\0'; ++p) {
        // Where char is signed, a byte such as 0xC3 would compare as -61, fall below 0x20 and be
        // refused. The cast keeps it at 195, so paths with non-ASCII letters pass.
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// The Start pattern shared by data and raw channels; exactly one callback is set.
int32_t StartPlayback(CClientManager& manager, TableId table, int32_t loginHandle, const char* path,
                      ZOVRA_PlaybackDataCallback dataCallback, ZOVRA_PlaybackDataCallback rawCallback, void* user,
                      uint32_t rtspPort) {
    // The path is checked before the login, so a bad path with an unknown login reports
    // ZOVRA_ERR_INVALID_PARAM.
    if ((dataCallback == nullptr && rawCallback == nullptr) || !UsablePath(path)) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::shared_ptr<CDeviceSession> session = manager.FindSession(loginHandle);
    if (session == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_HANDLE);
        return -1;
    }
    std::unique_ptr<CThreadRtspClient> channel(
        new (std::nothrow) CThreadRtspClient(session->Address(), rtspPort, path, dataCallback, rawCallback, user));
    if (channel == nullptr) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    // Kept because the move empties channel, while the handle and the source still have to be set
    // up on the stored object.
    CThreadRtspClient* started = channel.get();
    const int32_t handle = manager.Table(table).Add(std::move(channel));
    started->SetHandle(static_cast<uint32_t>(handle));
    // The credentials are handed over only here, not in the constructor, so the session pointer
    // has to be held until this call.
    if (!started->StartSource(session->User(), session->Password())) {
        // The channel is already in the table, and the caller gets -1 instead of its handle, so
        // nobody else could remove it. The error code is set after the removal, so that it is the
        // last one written.
        manager.Table(table).Remove(handle);
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    return handle;
}

}  // namespace

int32_t CClientManager::StartPlaybackData(int32_t loginHandle, const char* path, ZOVRA_PlaybackDataCallback callback,
                                          void* user, uint32_t rtspPort) {
    // The position of the null decides the kind of channel: here the raw callback stays empty, and
    // StartPlaybackRawData leaves the data callback empty instead.
    return StartPlayback(*this, TableId::Playbacks, loginHandle, path, callback, nullptr, user, rtspPort);
}

int32_t CClientManager::StartPlaybackRawData(int32_t loginHandle, const char* path,
                                             ZOVRA_PlaybackDataCallback callback, void* user, uint32_t rtspPort) {
    return StartPlayback(*this, TableId::RawPlaybacks, loginHandle, path, nullptr, callback, user, rtspPort);
}

bool CClientManager::StopPlaybackData(int32_t playbackHandle) {
    return Table(TableId::Playbacks).Remove(playbackHandle);
}

bool CClientManager::StopPlaybackRawData(int32_t playbackHandle) {
    return Table(TableId::RawPlaybacks).Remove(playbackHandle);
}

}  // namespace zovra
