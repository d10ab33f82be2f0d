// Manager operations of heartbeats and LAN search.
#include <memory>
#include <new>

#include "api/CClientManager.h"
#include "core/LastError.h"
#include "events/CLanSearch.h"
#include "events/CThreadHeartbeat.h"

namespace zovra {

int32_t CClientManager::StartHeartbeat(const char* address, uint32_t intervalMs, ZOVRA_HeartbeatCallback callback,
                                       void* user) {
    if (address == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::unique_ptr<CThreadHeartbeat> heartbeat(new (std::nothrow) CThreadHeartbeat());
    if (heartbeat == nullptr || !heartbeat->HasThread()) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    CThreadHeartbeat* worker = heartbeat.get();
    // The handle is given out on storing; the worker, still suspended, learns it before it starts.
    const int32_t handle = Table(TableId::Heartbeats).Add(std::move(heartbeat));
    worker->Configure(handle, address, intervalMs, callback, user);
    worker->Start();
    return handle;
}

bool CClientManager::StopHeartbeat(int32_t heartbeatHandle) { return Table(TableId::Heartbeats).Remove(heartbeatHandle); }

bool CClientManager::LanSearch(void* records, int32_t maxDevices, uint32_t quietMs) {
    if (records == nullptr && maxDevices > 0) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    // The search lives on the caller's thread for this call only; its table grows with the
    // answers, never beyond maxDevices.
    CLanSearch search(maxDevices, quietMs);
    search.Run();
    search.WriteRecords(static_cast<ZOVRA_LanSearchRecord*>(records));
    return true;
}

}  // namespace zovra
