// Alarm listener, alarm output, alarm push and event listener exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// No handle comes back because the manager has a single slot for this listener;
// ZOVRA_StopAlarmListen therefore needs no argument.
ZOVRA_API bool ZOVRA_StartAlarmListen(ZOVRA_AlarmCallback callback, void* user) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StartAlarmListen(callback, user); });
}

// An application that skips this call still gets the listener stopped, since the manager's
// destructor calls the same method after the decoder sessions are gone.
ZOVRA_API bool ZOVRA_StopAlarmListen(void) {
    return ForwardToManager(false, [](CClientManager& manager) { return manager.StopAlarmListen(); });
}

// The target is given by address, not by login handle, so no device session is named here.
ZOVRA_API bool ZOVRA_AlarmOutputControl(const char* address, uint32_t output, uint8_t state) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.AlarmOutputControl(address, output, state);
    });
}

// Unlike the listeners, a push belongs to a login and returns its own handle. That handle, not
// loginHandle, goes to ZOVRA_StopIceAlarmPush.
ZOVRA_API int32_t ZOVRA_StartIceAlarmPush(int32_t loginHandle, uint32_t mode, ZOVRA_AlarmPushCallback callback,
                                          void* user) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.StartIceAlarmPush(loginHandle, mode, callback, user);
    });
}

ZOVRA_API bool ZOVRA_StopIceAlarmPush(int32_t pushHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StopIceAlarmPush(pushHandle); });
}

ZOVRA_API bool ZOVRA_StartIceRecListen(ZOVRA_RecordEventCallback callback, void* user) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StartIceRecListen(callback, user); });
}

// The lambda captures nothing because the single listener slot is reached through the manager
// alone.
ZOVRA_API bool ZOVRA_StopIceRecListen(void) {
    return ForwardToManager(false, [](CClientManager& manager) { return manager.StopIceRecListen(); });
}

ZOVRA_API bool ZOVRA_StartVLPRListen(ZOVRA_PlateCallback callback, void* user) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StartVLPRListen(callback, user); });
}

ZOVRA_API bool ZOVRA_StopVLPRListen(void) {
    return ForwardToManager(false, [](CClientManager& manager) { return manager.StopVLPRListen(); });
}

}  // extern "C"
