// Decoder session and device-configuration exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// The guard's failure value is -1, not the 0 of ZOVRA_StartTalk, so a test for zero would miss it.
ZOVRA_API int32_t ZOVRA_LoginDec(const char* address, uint32_t port, const char* user, const char* password,
                                 void* extra) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.LoginDec(address, port, user, password, extra);
    });
}

// Decoder sessions have a table and a counter of their own, so a login handle with the same number
// names a different object.
ZOVRA_API bool ZOVRA_LogoutDec(int32_t decoderHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.LogoutDec(decoderHandle); });
}

// When the guard fails before the manager is reached, neither buffer nor returnedLength is
// written, so read them only after a true result.
ZOVRA_API bool ZOVRA_GetDeviceConfig(int32_t decoderHandle, uint32_t command, uint32_t third, void* buffer,
                                     uint32_t bufferSize, uint32_t* returnedLength) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.GetDeviceConfig(decoderHandle, command, third, buffer, bufferSize, returnedLength);
    });
}

ZOVRA_API bool ZOVRA_SetDeviceConfig(int32_t decoderHandle, uint32_t command, uint32_t third, const void* buffer,
                                     uint32_t bufferSize) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.SetDeviceConfig(decoderHandle, command, third, buffer, bufferSize);
    });
}

}  // extern "C"
