// File download exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// The by-reference captures hold because ForwardToManager runs the lambda before it returns.
ZOVRA_API int32_t ZOVRA_GetFileByName(int32_t loginHandle, const char* remotePath, const char* localName,
                                      int32_t port) {
    return ForwardToManager(-1, [&](CClientManager& manager) {
        return manager.GetFileByName(loginHandle, remotePath, localName, port);
    });
}

// A poll made once ZOVRA_Cleanup has taken the manager away gets -1 with code 7, so a polling loop
// must not read -1 as progress.
ZOVRA_API int32_t ZOVRA_GetDownloadPos(int32_t downloadHandle) {
    return ForwardToManager(-1, [&](CClientManager& manager) { return manager.GetDownloadPos(downloadHandle); });
}

ZOVRA_API bool ZOVRA_StopGetFile(int32_t downloadHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.StopGetFile(downloadHandle); });
}

}  // extern "C"
