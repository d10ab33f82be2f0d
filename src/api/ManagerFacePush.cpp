// Manager operations of the face-and-temperature push.
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "face/CThreadFaceAndTemperaturePush.h"

namespace zovra {

int32_t CClientManager::StartFaceAndTemperaturePush(int32_t loginHandle, const ZOVRA_FaceTempConfig* config,
                                                    ZOVRA_FaceTempCallback resultCallback,
                                                    ZOVRA_MaskStreamCallback maskCallback, void* user) {
    if (resultCallback == nullptr || config == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::shared_ptr<CDeviceSession> session = FindSessionOrFail(loginHandle);
    if (session == nullptr) return -1;
    std::unique_ptr<CThreadFaceAndTemperaturePush> push(new (std::nothrow) CThreadFaceAndTemperaturePush(
        session->Address().c_str(), session->Port(), *config, resultCallback, maskCallback, user));
    if (push == nullptr) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    CThreadFaceAndTemperaturePush* started = push.get();
    const int32_t handle = Table(TableId::FaceTempPushes).Add(std::move(push));
    started->Start(handle);
    return handle;
}

bool CClientManager::StopFaceAndTemperaturePush(int32_t pushHandle) {
    HandleTable& table = Table(TableId::FaceTempPushes);
    // A stopped push leaves its key without an object: a second stop is refused.
    if (table.Find<CThreadFaceAndTemperaturePush>(pushHandle) == nullptr) return false;
    return table.Remove(pushHandle);
}

}  // namespace zovra
