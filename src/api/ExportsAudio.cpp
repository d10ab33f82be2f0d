// Talk and audio-send exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// There is no login or talk handle here, so the setting goes to the manager and not to one talk.
// False also covers a call made while no manager exists.
ZOVRA_API bool ZOVRA_SetTalkParam(const ZOVRA_TalkParam* param) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.SetTalkParam(param); });
}

// The guard fails with 0 here but with -1 in ZOVRA_TalkSendPCM, so a caller needs a different test
// for each.
ZOVRA_API int32_t ZOVRA_StartTalk(int32_t loginHandle, uint32_t coderMode) {
    return ForwardToManager(0, [&](CClientManager& manager) { return manager.StartTalk(loginHandle, coderMode); });
}

ZOVRA_API int32_t ZOVRA_TalkSendPCM(int32_t talkHandle, const void* pcm, uint32_t bytes) {
    return ForwardToManager(-1, [&](CClientManager& manager) { return manager.TalkSendPCM(talkHandle, pcm, bytes); });
}

ZOVRA_API bool ZOVRA_StopTalk(int32_t talkHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StopTalk(talkHandle); });
}

ZOVRA_API int32_t ZOVRA_StartAudioSend(int32_t loginHandle) {
    return ForwardToManager(0, [&](CClientManager& manager) { return manager.StartAudioSend(loginHandle); });
}

// The last parameter is unnamed and not forwarded, so its value has no effect. As with
// ZOVRA_StartTalk, the guard's failure value is 0.
ZOVRA_API int32_t ZOVRA_AudioSend(int32_t handle, const uint8_t* data, uint32_t length, int32_t /*reserved*/) {
    return ForwardToManager(0, [&](CClientManager& manager) { return manager.AudioSend(handle, data, length); });
}

ZOVRA_API int32_t ZOVRA_StopAudioSend(int32_t handle) {
    return ForwardToManager(0, [&](CClientManager& manager) { return manager.StopAudioSend(handle); });
}

}  // extern "C"
