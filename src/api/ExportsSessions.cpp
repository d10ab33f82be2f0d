// Device-session exports.
#include "api/ExportGuard.h"

using namespace zovra;

extern "C" {

// Forwards login and logout to the manager. Login returns the handle that the other exports take
// as loginHandle, or -1 when no manager can be reached.
ZOVRA_API int32_t ZOVRA_Login(const char* address, uint32_t port, const char* user, const char* password,
                              uint8_t flag) {
    return ForwardToManager(int32_t{-1}, [&](CClientManager& manager) {
        return manager.Login(address, port, user, password, flag);
    });
}

ZOVRA_API bool ZOVRA_Logout(int32_t loginHandle) {
    return ForwardToManager(false, [&](CClientManager& manager) { return manager.Logout(loginHandle); });
}

}  // extern "C"
