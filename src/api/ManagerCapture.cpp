// Manager operation of picture capture.
#include <memory>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "media/PictureFetch.h"

namespace zovra {

// Fetches one picture from a logged-in device into the caller's buffer, blocking the calling
// thread and passing on the result of FetchPicture.
int32_t CClientManager::CapturePicture(int32_t loginHandle, uint8_t* buffer, uint32_t bufferSize, int32_t timeoutMs,
                                       uint32_t port) {
    std::shared_ptr<CDeviceSession> session = FindSessionOrFail(loginHandle);
    if (session == nullptr) return -1;
    if (buffer == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    // Copied so the session can be released before the fetch; the pointers passed to it point into
    // these strings.
    const std::string address = session->Address();
    const std::string user = session->User();
    const std::string password = session->Password();
    session.reset();
    return FetchPicture(address.c_str(), port, buffer, bufferSize, timeoutMs, user.c_str(), password.c_str());
}

}  // namespace zovra
