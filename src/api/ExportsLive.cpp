// Live stream exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// Forwards two kinds of live stream to the manager, each with its own start and stop. A start
// returns a stream handle, or -1 when no manager can be reached.
ZOVRA_API int32_t ZOVRA_StartRealData(int32_t loginHandle, const ZOVRA_ClientInfo* clientInfo,
                                      ZOVRA_RealDataCallback callback, void* user) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.StartRealData(loginHandle, clientInfo, callback, user);
    });
}

// Differs from ZOVRA_StartRealData in the callback type and in the manager method it reaches.
ZOVRA_API int32_t ZOVRA_StartRawData(int32_t loginHandle, const ZOVRA_ClientInfo* clientInfo,
                                     ZOVRA_RawDataCallback callback, void* user) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.StartRawData(loginHandle, clientInfo, callback, user);
    });
}

ZOVRA_API bool ZOVRA_StopRealData(int32_t streamHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StopRealData(streamHandle); });
}

// Both stops take a plain int32_t, so the compiler can't tell one kind of stream handle from the
// other.
ZOVRA_API bool ZOVRA_StopRawData(int32_t streamHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StopRawData(streamHandle); });
}

}  // extern "C"
