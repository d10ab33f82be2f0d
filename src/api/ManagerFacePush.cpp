// Manager operations of the face-and-temperature push.
#include <cstring>
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "face/CThreadFaceAndTemperaturePush.h"

namespace zovra {

// Creates and ends pushes that are kept in the FaceTempPushes table, which owns them from the
// moment they are stored. A start checks its arguments and the login, builds the push from the
// session's address and port, stores it to obtain a handle, and only then starts it, because Start
// takes that handle. Every refusal in a start returns -1 before anything reaches the table.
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
    // The plain pointer must be taken before the move: afterwards push is empty, and Start still
    // has to reach the object.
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

int32_t CClientManager::GetThermalFrame(int32_t pushHandle, uint16_t* buffer, uint32_t capacity, int32_t* width,
                                       int32_t* height, float* verticalOffset) {
    std::shared_ptr<CThreadFaceAndTemperaturePush> push =
        Table(TableId::FaceTempPushes).Find<CThreadFaceAndTemperaturePush>(pushHandle);
    if (push == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_HANDLE);
        return -1;
    }
    if (buffer == nullptr || width == nullptr || height == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    int32_t result = ZOVRA_THERMAL_NO_FRAME;
    push->Matrix().Read([&](const uint16_t* values, int w, int h, bool valid) {
        if (!valid) return;
        *width = w;
        *height = h;
        const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
        if (count > capacity) {
            result = ZOVRA_THERMAL_SMALL_BUFFER;
            return;
        }
        std::memcpy(buffer, values, count * sizeof(uint16_t));
        result = static_cast<int32_t>(count);
    });
    if (result >= 0 && verticalOffset != nullptr) *verticalOffset = push->VerticalOffset();
    return result;
}

}  // namespace zovra
