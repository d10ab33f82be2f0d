// Record search exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// Forwards a record search in three steps: FindFile returns a find handle, FindNextFile uses it
// with an output record, and FindClose takes it at the end.
ZOVRA_API int32_t ZOVRA_FindFile(int32_t loginHandle, const ZOVRA_RecordSearchCond* condition) {
    return ForwardToManager(-1, [&](CClientManager& manager) { return manager.FindFile(loginHandle, condition); });
}

// The fallback -1 is a result code here, not a handle.
ZOVRA_API int32_t ZOVRA_FindNextFile(int32_t findHandle, ZOVRA_VideoClipInfo* out) {
    return ForwardToManager(-1, [&](CClientManager& manager) { return manager.FindNextFile(findHandle, out); });
}

ZOVRA_API bool ZOVRA_FindClose(int32_t findHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.FindClose(findHandle); });
}

}  // extern "C"
