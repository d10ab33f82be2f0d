// Transparent serial channel exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// Forwards opening, sending on and closing a serial channel to the manager. The open returns only
// a bool, so the later calls name the channel by the same login handle.
ZOVRA_API bool ZOVRA_OpenTransparantSerialControl(int32_t loginHandle, uint32_t serialPort,
                                                  ZOVRA_SerialDataCallback callback, void* user) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.OpenTransparantSerialControl(loginHandle, serialPort, callback, user);
    });
}

// The data pointer and length are passed on without a check here, as are the kind, value and three
// single bytes.
ZOVRA_API bool ZOVRA_SendTransparantSerialControl(int32_t loginHandle, int32_t kind, uint32_t value, uint8_t byte1,
                                                  uint8_t byte2, uint8_t byte3, const uint8_t* data,
                                                  uint32_t length) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.SendTransparantSerialControl(loginHandle, kind, value, byte1, byte2, byte3, data, length);
    });
}

ZOVRA_API bool ZOVRA_CloseTransparantSerialControl(int32_t loginHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.CloseTransparantSerialControl(loginHandle);
    });
}

}  // extern "C"
