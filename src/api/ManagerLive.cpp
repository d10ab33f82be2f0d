// Manager operations of live streams.
#include <memory>
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/CThreadINFClient.h"
#include "core/LastError.h"

namespace zovra {

namespace {

// The Start pattern shared by real-data and raw-data streams; exactly one callback is set.
int32_t StartLiveClient(CClientManager& manager, TableId table, int32_t loginHandle, const ZOVRA_ClientInfo* info,
                        ZOVRA_RealDataCallback realCallback, ZOVRA_RawDataCallback rawCallback, void* user) {
    // One callback is enough. Both are null only when the application passed none, since each
    // public start fills in one of them and leaves the other null.
    if (info == nullptr || (realCallback == nullptr && rawCallback == nullptr)) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::shared_ptr<CDeviceSession> session = manager.FindSession(loginHandle);
    if (session == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_HANDLE);
        return -1;
    }
    std::unique_ptr<CThreadINFClient> client(new (std::nothrow) CThreadINFClient(
        session->Address(), session->Port(), session->User(), session->Password()));
    // The order matters: the null test guards the two calls behind it. A client that exists but
    // lacks its resources counts as out of memory too, and the unique_ptr frees it on return.
    if (client == nullptr || !client->Valid() || !client->HasThread()) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    client->SetStream(loginHandle, *info);
    // Taken before the move, which leaves client empty; the table owns the object from then on.
    CThreadINFClient* worker = client.get();
    // The handle is given out on storing; the worker, still suspended, learns it before it starts.
    const int32_t handle = manager.Table(table).Add(std::move(client));
    // The callbacks are registered together with the handle, so this cannot happen before Add, and
    // it must be done before Start lets the worker run.
    if (realCallback != nullptr) worker->SetRealDataCallback(realCallback, handle, user);
    if (rawCallback != nullptr) worker->SetRawDataCallback(rawCallback, handle, user);
    worker->Start();
    return handle;
}

}  // namespace

int32_t CClientManager::StartRealData(int32_t loginHandle, const ZOVRA_ClientInfo* clientInfo,
                                      ZOVRA_RealDataCallback callback, void* user) {
    return StartLiveClient(*this, TableId::RealData, loginHandle, clientInfo, callback, nullptr, user);
}

int32_t CClientManager::StartRawData(int32_t loginHandle, const ZOVRA_ClientInfo* clientInfo,
                                     ZOVRA_RawDataCallback callback, void* user) {
    return StartLiveClient(*this, TableId::RawData, loginHandle, clientInfo, nullptr, callback, user);
}

// Removes from the RealData table only; a handle from StartRawData belongs to StopRawData, which
// uses the RawData table.
bool CClientManager::StopRealData(int32_t streamHandle) { return Table(TableId::RealData).Remove(streamHandle); }

bool CClientManager::StopRawData(int32_t streamHandle) { return Table(TableId::RawData).Remove(streamHandle); }

}  // namespace zovra
