// Manager operations of JPEG views.
#include <memory>
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "media/CThreadJpegClient.h"

namespace zovra {

int32_t CClientManager::StartJpegData(int32_t loginHandle, uint32_t port, void* window) {
    // Without a window nothing could ever be drawn.
    if (window == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::shared_ptr<CDeviceSession> session = FindSessionOrFail(loginHandle);
    if (session == nullptr) return -1;
    std::unique_ptr<CThreadJpegClient> view(new (std::nothrow) CThreadJpegClient(
        session->Address(), port, session->User(), session->Password(), window));
    if (view == nullptr || !view->HasThread()) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    CThreadJpegClient* started = view.get();
    const int32_t handle = Table(TableId::JpegStreams).Add(std::move(view));
    started->SetHandles(loginHandle, handle);
    started->Start();
    return handle;
}

bool CClientManager::StopJpegData(int32_t jpegHandle) { return Table(TableId::JpegStreams).Remove(jpegHandle); }

}  // namespace zovra
