// Playback channel exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// Forwards two kinds of playback channel to the manager, each with its own start and stop. The
// starts yield a playback handle, or -1 when no manager can be reached; the stops fall back to
// false.
ZOVRA_API int32_t ZOVRA_StartPlaybackData(int32_t loginHandle, const char* path, ZOVRA_PlaybackDataCallback callback,
                                          void* user, uint32_t rtspPort) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.StartPlaybackData(loginHandle, path, callback, user, rtspPort);
    });
}

// Has the same parameter list and callback type as ZOVRA_StartPlaybackData, so a mix-up of the two
// would compile without complaint.
ZOVRA_API int32_t ZOVRA_StartPlaybackRawData(int32_t loginHandle, const char* path,
                                             ZOVRA_PlaybackDataCallback callback, void* user, uint32_t rtspPort) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.StartPlaybackRawData(loginHandle, path, callback, user, rtspPort);
    });
}

ZOVRA_API bool ZOVRA_StopPlaybackData(int32_t playbackHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StopPlaybackData(playbackHandle); });
}

// Reaches StopPlaybackRawData, the counterpart of the raw start.
ZOVRA_API bool ZOVRA_StopPlaybackRawData(int32_t playbackHandle) {
    return ForwardToManager(false,
                            [&](CClientManager& manager) { return manager.StopPlaybackRawData(playbackHandle); });
}

}  // extern "C"
