// Heartbeat and LAN search exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// Forwards heartbeat start and stop and a LAN search to the manager. A failed start yields -1
// because its result is otherwise a handle, which the stop then takes.
ZOVRA_API int32_t ZOVRA_StartHeartbeat(const char* address, uint32_t intervalMs, ZOVRA_HeartbeatCallback callback,
                                       void* user) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.StartHeartbeat(address, intervalMs, callback, user);
    });
}

ZOVRA_API bool ZOVRA_StopHeartbeat(int32_t heartbeatHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StopHeartbeat(heartbeatHandle); });
}

// Has no handle and no matching stop; a bool is all that comes back.
ZOVRA_API bool ZOVRA_Lan_Search(void* records, int32_t maxDevices, uint32_t quietMs) {
    return ForwardToManager(false, [&](CClientManager& manager) {
        return manager.LanSearch(records, maxDevices, quietMs);
    });
}

}  // extern "C"
