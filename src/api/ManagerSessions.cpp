// Manager operations of device sessions.
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "platform/Socket.h"

namespace zovra {

int32_t CClientManager::Login(const char* address, uint32_t port, const char* user, const char* password,
                              uint8_t flag) {
    uint32_t ip = 0;
    if (address == nullptr || user == nullptr || password == nullptr || address[0] == '\0' ||
        !platform::ParseIpv4(address, &ip)) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::unique_ptr<CDeviceSession> session(new (std::nothrow) CDeviceSession(address, port, user, password, flag));
    if (session == nullptr) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    if (!session->CheckLogin()) return -1;
    return Table(TableId::DeviceSessions).Add(std::move(session));
}

// The table waits for operations still running on other threads before it destroys the session,
// so its face-event thread and workers have ended when Logout returns. Cancelling first ends
// those operations' waits on the camera, so the logout does not wait for the camera either.
bool CClientManager::Logout(int32_t loginHandle) {
    return Table(TableId::DeviceSessions).Remove(loginHandle, [](void* session) {
        static_cast<CDeviceSession*>(session)->CancelCalls();
    });
}

}  // namespace zovra
