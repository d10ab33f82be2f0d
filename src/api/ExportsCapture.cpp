// Picture capture export.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// The capture runs on the caller's thread and stays counted as in flight throughout, so the
// teardown waits for its return.
ZOVRA_API int32_t ZOVRA_CapturePicture(int32_t loginHandle, uint8_t* buffer, uint32_t bufferSize, int32_t timeoutMs,
                                       uint32_t port) {
    return ForwardToManager(0, [&](CClientManager& manager) {
        return manager.CapturePicture(loginHandle, buffer, bufferSize, timeoutMs, port);
    });
}

}  // extern "C"
