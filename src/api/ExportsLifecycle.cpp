// Lifecycle, error and settings exports.
#include <new>

#include "api/ExportGuard.h"
#include "core/Settings.h"
#include "core/WorkerScope.h"
#include "platform/Socket.h"

using namespace zovra;

extern "C" {

ZOVRA_API bool ZOVRA_Init(void) {
    ClearLastErrorOfThread();
    try {
        if (Manager() != nullptr) {
            // A second manager would orphan the first one's objects.
            SetLastError(ZOVRA_ERR_INVALID_PARAM);
            return false;
        }
        auto* manager = new (std::nothrow) CClientManager();
        if (manager == nullptr) {
            SetLastError(ZOVRA_ERR_NO_MEMORY);
            return false;
        }
        SetManager(manager);
        if (!platform::NetworkStartup()) {
            SetLastError(ZOVRA_ERR_SOCKET);
            return false;
        }
        manager->SetNetworkStarted(true);
        // Port 6792 may be taken; alarm-output commands then fail at their send.
        manager->OpenAlarmOutput();
        return true;
    } catch (...) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return false;
    }
}

ZOVRA_API bool ZOVRA_Cleanup(void) {
    ClearLastErrorOfThread();
    if (Manager() != nullptr && OnWorkerThread()) {
        // A callback's thread is one of those the teardown waits for.
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    // Taken away first: exports racing the teardown find no manager and fail with code 7.
    CClientManager* manager = TakeManager();
    if (manager == nullptr) {
        SetLastError(ZOVRA_ERR_NOT_INIT);
        return false;
    }
    manager->ShutdownNetwork();
    WaitForExportsInFlight();
    delete manager;
    return true;
}

ZOVRA_API uint32_t ZOVRA_GetLastError(void) { return GetLastError(); }

ZOVRA_API uint32_t ZOVRA_GetLastErrorOfThread(void) { return GetLastErrorOfThread(); }

ZOVRA_API bool ZOVRA_SetNetExceptionCallBack(ZOVRA_ExceptionCallback callback, void* user) {
    return ForwardToManager(false, [&](CClientManager&) {
        SetExceptionCallback(callback, user);
        return true;
    });
}

ZOVRA_API bool ZOVRA_SetSetting(const char* name, const char* value) {
    ClearLastErrorOfThread();
    try {
        if (SetSetting(name, value)) return true;
    } catch (...) {
    }
    SetLastError(ZOVRA_ERR_INVALID_PARAM);
    return false;
}

}  // extern "C"
