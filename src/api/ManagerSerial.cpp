// Manager operations of the transparent serial channel.
#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "serial/CThreadTransparantSerial.h"
#include "serial/SerialPacket.h"

namespace zovra {

// Opens, feeds and closes the serial channel that a login session holds. There is no separate
// channel handle: the login handle names it in all three calls, and an unknown login is refused
// first. Sending builds the packet and passes it on inside a lambda that receives the channel from
// the session.
bool CClientManager::OpenTransparantSerialControl(int32_t loginHandle, uint32_t serialPort,
                                                  ZOVRA_SerialDataCallback callback, void* user) {
    auto session = FindSession(loginHandle);
    if (session == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_HANDLE);
        return false;
    }
    return session->OpenSerialChannel(serialPort, callback, user);
}

bool CClientManager::SendTransparantSerialControl(int32_t loginHandle, int32_t kind, uint32_t value, uint8_t byte1,
                                                  uint8_t byte2, uint8_t byte3, const uint8_t* data,
                                                  uint32_t length) {
    auto session = FindSession(loginHandle);
    if (session == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_HANDLE);
        return false;
    }
    return session->WithSerialChannel([&](CThreadTransparantSerial& channel) {
        if (kind < 0 || kind > kSerialLastKind) return false;
        // Only kind 3 has its data and length checked. A null data pointer is accepted with length
        // 0, and a length of exactly kSerialMaxSendData still passes.
        if (kind == 3 && (length > kSerialMaxSendData || (length > 0 && data == nullptr))) {
            SetLastError(ZOVRA_ERR_INVALID_PARAM);
            return false;
        }
        // The port number comes from the channel, not from the caller, and goes into the packet as
        // one byte.
        auto packet = BuildSerialPacket(kind, static_cast<uint8_t>(channel.SerialPort()), value, byte1, byte2, byte3,
                                        data, length);
        // An empty packet means none could be built, so nothing is sent.
        return !packet.empty() && channel.Send(packet);
    });
}

bool CClientManager::CloseTransparantSerialControl(int32_t loginHandle) {
    auto session = FindSession(loginHandle);
    if (session == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_HANDLE);
        return false;
    }
    return session->CloseSerialChannel();
}

}  // namespace zovra
