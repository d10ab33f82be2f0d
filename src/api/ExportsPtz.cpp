// PTZ exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// Forwards three PTZ operations to the manager, with false as the result when no manager can be
// reached. They keep no handle of their own: the login handle and channel name the target on every
// call.
ZOVRA_API bool ZOVRA_PTZControl(int32_t loginHandle, uint32_t channel, uint32_t command, int32_t param1,
                                uint32_t param2, uint8_t stop) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.PTZControl(loginHandle, channel, command, param1, param2, stop);
    });
}

// The three pointers are passed on untested, so a null one reaches the manager's method as it is.
ZOVRA_API bool ZOVRA_PTZSelZoomIn(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzRect* first,
                                  const ZOVRA_PtzRect* second, const ZOVRA_PtzZoomParam* param) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.PTZSelZoomIn(loginHandle, channel, first, second, param);
    });
}

ZOVRA_API bool ZOVRA_PTZVectorControl(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzPoint* from,
                                      const ZOVRA_PtzPoint* to, const ZOVRA_PtzRect* area) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.PTZVectorControl(loginHandle, channel, from, to, area);
    });
}

}  // extern "C"
