// Manager operations of decoder sessions and device configuration.
#include <memory>
#include <new>

#include "api/CClientManager.h"
#include "core/CDecoderSession.h"
#include "core/LastError.h"
#include "platform/Socket.h"

namespace zovra {

namespace {

// The configuration channel under a decoder handle, with the session kept alive while it is
// used; sets code 9 or 17 when there is none.
std::shared_ptr<CDecoderSession> FindConfigured(CClientManager& manager, int32_t decoderHandle) {
    // The lookup counts as a use of the session, so a logout on another thread waits until the
    // returned reference is dropped.
    auto session = manager.Table(TableId::DecoderSessions).Find<CDecoderSession>(decoderHandle);
    if (session == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_HANDLE);
        return nullptr;
    }
    if (session->Config() == nullptr) {
        SetLastError(ZOVRA_ERR_NO_CONFIG);
        return nullptr;
    }
    return session;
}

}  // namespace

int32_t CClientManager::LoginDec(const char* address, uint32_t port, const char* user, const char* password,
                                 void* extra) {
    // Serves only to check that the address parses as IPv4; the session is given the original
    // text.
    uint32_t ip = 0;
    // The null tests must precede address[0], which reads through the pointer.
    if (address == nullptr || user == nullptr || password == nullptr || address[0] == '\0' ||
        !platform::ParseIpv4(address, &ip)) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::unique_ptr<CDecoderSession> session(new (std::nothrow) CDecoderSession(address, port, user, password, extra));
    if (session == nullptr) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    // A session that fails to log in is never stored: the unique_ptr destroys it and no handle is
    // used up.
    if (!session->Login()) return -1;
    return Table(TableId::DecoderSessions).Add(std::move(session));
}

// A second logout of the same handle still returns true, because the table keeps the key after the
// session is gone.
bool CClientManager::LogoutDec(int32_t decoderHandle) { return Table(TableId::DecoderSessions).Remove(decoderHandle); }

bool CClientManager::GetDeviceConfig(int32_t decoderHandle, uint32_t command, uint32_t third, void* buffer,
                                     uint32_t bufferSize, uint32_t* returnedLength) {
    auto session = FindConfigured(*this, decoderHandle);
    // A null session has already had its error code set by FindConfigured. Otherwise the local
    // reference keeps the session, and with it the channel, alive until GetConfig returns.
    return session != nullptr && session->Config()->GetConfig(command, third, buffer, bufferSize, returnedLength);
}

bool CClientManager::SetDeviceConfig(int32_t decoderHandle, uint32_t command, uint32_t third, const void* buffer,
                                     uint32_t bufferSize) {
    auto session = FindConfigured(*this, decoderHandle);
    // Follows the same pattern as GetDeviceConfig, with a buffer that is only read.
    return session != nullptr && session->Config()->SetConfig(command, third, buffer, bufferSize);
}

}  // namespace zovra
