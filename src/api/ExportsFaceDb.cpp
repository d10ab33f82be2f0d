// Face-database, import and face-event exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// The braces fix R as int32_t whatever type the constant has, so the guard's failure value and the
// manager's result share one type. The same form is used by the other face exports. The constant
// does not prove that the library is uninitialised: an exception inside the manager call returns
// it too, with ZOVRA_ERR_NO_MEMORY for std::bad_alloc and with the last error left as it was for
// anything else.
ZOVRA_API int32_t ZOVRA_AddOneFDInfo(int32_t loginHandle, const ZOVRA_FDInfo* info) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.AddOneFDInfo(loginHandle, info); });
}

ZOVRA_API int32_t ZOVRA_DelOneFDInfo(int32_t loginHandle, uint32_t faceId) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.DelOneFDInfo(loginHandle, faceId); });
}

// Only the login handle selects what is deleted; there is no face id to narrow it, as there is in
// ZOVRA_DelOneFDInfo.
ZOVRA_API int32_t ZOVRA_DelAllFDInfo(int32_t loginHandle) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.DelAllFDInfo(loginHandle); });
}

ZOVRA_API int32_t ZOVRA_UpdateFDInfo(int32_t loginHandle, const ZOVRA_FDInfo* info) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.UpdateFDInfo(loginHandle, info); });
}

// The JPEG is passed as a pointer and a signed length, both forwarded as given. The pointers are
// used within this call's lambda, which has finished when the export returns.
ZOVRA_API int32_t ZOVRA_UpdateFDInfoAndJpg(int32_t loginHandle, const ZOVRA_FDInfo* info, const uint8_t* jpeg, int32_t jpegLength) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.UpdateFDInfoAndJpg(loginHandle, info, jpeg, jpegLength); });
}

// The count shares the return value with the failure codes. An unknown login handle gives -999,
// for example, so check the result before using it as a size or a loop limit.
ZOVRA_API int32_t ZOVRA_GetFDInfoCount(int32_t loginHandle) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.GetFDInfoCount(loginHandle); });
}

// start and count have the same type, so swapping them would still compile; keep the order when
// changing the signature. A guard failure before the manager is reached leaves recordCount
// unwritten.
ZOVRA_API int32_t ZOVRA_GetFDInfo(int32_t loginHandle, uint32_t start, uint32_t count, uint32_t* recordCount, uint8_t* buffer, uint32_t bufferSize) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.GetFDInfo(loginHandle, start, count, recordCount, buffer, bufferSize); });
}

ZOVRA_API int32_t ZOVRA_GetFDJpg(int32_t loginHandle, uint32_t faceId, uint8_t* buffer, int32_t bufferSize) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.GetFDJpg(loginHandle, faceId, buffer, bufferSize); });
}

// Two outputs are filled through one call, snap and buffer, and bufferSize describes only the
// second.
ZOVRA_API int32_t ZOVRA_GetCurFDInfoAndJpg(int32_t loginHandle, ZOVRA_FDSnapInfo* snap, uint8_t* buffer, int32_t bufferSize) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.GetCurFDInfoAndJpg(loginHandle, snap, buffer, bufferSize); });
}

ZOVRA_API int32_t ZOVRA_SetFDRecInfo(int32_t loginHandle, const ZOVRA_FDRecInfo* info) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.SetFDRecInfo(loginHandle, info); });
}

ZOVRA_API int32_t ZOVRA_GetFDSnapAndRecInfo(int32_t loginHandle, ZOVRA_FDSnapAndRecInfo* info) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.GetFDSnapAndRecInfo(loginHandle, info); });
}

// The wrapper gives queryA and queryB no meaning of its own and passes them on in order. Both are
// uint32_t, so the compiler would not notice an exchange.
ZOVRA_API int32_t ZOVRA_GetFDLogInfo(int32_t loginHandle, uint32_t queryA, uint32_t queryB, uint8_t* buffer, uint32_t bufferSize) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.GetFDLogInfo(loginHandle, queryA, queryB, buffer, bufferSize); });
}

ZOVRA_API int32_t ZOVRA_GetFDJpgLogInfo(int32_t loginHandle, uint32_t queryA, uint32_t queryB, uint8_t* buffer, uint32_t bufferSize) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.GetFDJpgLogInfo(loginHandle, queryA, queryB, buffer, bufferSize); });
}

// The exported name ends in _JPG while the manager method ends in Jpg. Unlike the other
// buffer-filling exports here, this one has no capacity passed by value: size travels as a
// pointer.
ZOVRA_API int32_t ZOVRA_GetFDJpgLogInfo_JPG(int32_t loginHandle, const char* name, uint8_t* buffer, uint32_t* size) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.GetFDJpgLogInfoJpg(loginHandle, name, buffer, size); });
}

// The result is a status, not an import handle. The import and stop calls that go with it are tied
// together by the same loginHandle.
ZOVRA_API int32_t ZOVRA_StartImportFDInfoAndJpg(int32_t loginHandle) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.StartImportFDInfoAndJpg(loginHandle); });
}

ZOVRA_API int32_t ZOVRA_ImportFDInfoAndJpg(int32_t loginHandle, const ZOVRA_FDInfo* info, const uint8_t* jpeg, int32_t jpegLength) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.ImportFDInfoAndJpg(loginHandle, info, jpeg, jpegLength); });
}

// Takes the login handle used for ZOVRA_StartImportFDInfoAndJpg, as no separate handle identifies
// the import.
ZOVRA_API int32_t ZOVRA_StopImportFDInfoAndJpg(int32_t loginHandle) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.StopImportFDInfoAndJpg(loginHandle); });
}

// The user pointer is forwarded untouched with the callback. No event handle is returned, so
// ZOVRA_StopFDServer finds what to stop by the login handle.
ZOVRA_API int32_t ZOVRA_StartFDServer(int32_t loginHandle, ZOVRA_FDEventCallback callback, void* user) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.StartFDServer(loginHandle, callback, user); });
}

// After ZOVRA_Cleanup has taken the manager away this returns ZOVRA_FD_NOT_INIT with code 7, so
// stop the events before the teardown if the result matters.
ZOVRA_API int32_t ZOVRA_StopFDServer(int32_t loginHandle) {
    return ForwardToManager(int32_t{ZOVRA_FD_NOT_INIT},
                            [&](CClientManager& manager) { return manager.StopFDServer(loginHandle); });
}

}  // extern "C"
