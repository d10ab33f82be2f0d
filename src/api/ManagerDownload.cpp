// Manager operations of file downloads.
#include <memory>
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "media/CFileDownload.h"

namespace zovra {

int32_t CClientManager::GetFileByName(int32_t loginHandle, const char* remotePath, const char* localName,
                                      int32_t port) {
    if (remotePath == nullptr || localName == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::shared_ptr<CDeviceSession> session = FindSessionOrFail(loginHandle);
    if (session == nullptr) return -1;
    std::unique_ptr<CFileDownload> download(
        new (std::nothrow) CFileDownload(session->Address(), static_cast<uint32_t>(port)));
    session.reset();
    if (download == nullptr) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    CFileDownload* worker = download.get();
    const int32_t handle = Table(TableId::Downloads).Add(std::move(download));
    worker->Start(remotePath, localName);
    return handle;
}

int32_t CClientManager::GetDownloadPos(int32_t downloadHandle) {
    std::shared_ptr<CFileDownload> download = Table(TableId::Downloads).Find<CFileDownload>(downloadHandle);
    // A stopped download and an unknown handle both give -1, as the lookup finds no object for
    // either.
    return download != nullptr ? download->Position() : -1;
}

bool CClientManager::StopGetFile(int32_t downloadHandle) {
    // Unknown and already released handles are a success too.
    Table(TableId::Downloads).Remove(downloadHandle);
    return true;
}

}  // namespace zovra
