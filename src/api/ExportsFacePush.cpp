// Face-and-temperature push exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// Forwards the start and stop of a push to the manager. ForwardToManager's first argument is the
// result when no manager can be reached: -1 for the start, false for the stop.
ZOVRA_API int32_t ZOVRA_StartFaceAndTemperaturePush(int32_t loginHandle, const ZOVRA_FaceTempConfig* config,
                                                    ZOVRA_FaceTempCallback resultCallback,
                                                    ZOVRA_MaskStreamCallback maskCallback, void* user) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.StartFaceAndTemperaturePush(loginHandle, config, resultCallback, maskCallback, user);
    });
}

// Takes the push handle from the start, not the login handle.
ZOVRA_API bool ZOVRA_StopFaceAndTemperaturePush(int32_t pushHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.StopFaceAndTemperaturePush(pushHandle);
    });
}

ZOVRA_API int32_t ZOVRA_GetThermalFrame(int32_t pushHandle, uint16_t* buffer, uint32_t capacity, int32_t* width,
                                        int32_t* height, float* verticalOffset) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.GetThermalFrame(pushHandle, buffer, capacity, width, height, verticalOffset);
    });
}

}  // extern "C"
