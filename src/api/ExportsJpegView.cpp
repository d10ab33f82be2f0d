// JPEG view exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// Forwards the start and stop of a JPEG view. With no manager to reach, the start yields 0, not
// the -1 of the other starts.
ZOVRA_API int32_t ZOVRA_StartJpegData(int32_t loginHandle, uint32_t port, void* window) {
    return ForwardToManager(int32_t{0},
                            [&](CClientManager& manager) { return manager.StartJpegData(loginHandle, port, window); });
}

ZOVRA_API bool ZOVRA_StopJpegData(int32_t jpegHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StopJpegData(jpegHandle); });
}

}  // extern "C"
