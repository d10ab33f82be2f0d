// Decoder session login.
#include "core/CDecoderSession.h"

#include <new>

#include "core/CDecoderControl.h"
#include "core/DeviceRequest.h"
#include "core/InfConnect.h"
#include "core/InfPacket.h"
#include "core/LastError.h"
#include "core/QueryDeviceType.h"

namespace zovra {

// Logs in to a device on one connection and keeps it open for configuration commands. Login
// connects, sends the request, checks the reply and only then queries the device type. A decoder
// type gets a control that borrows connection_; for another type Login still succeeds, but config_
// is not set.
CDecoderSession::CDecoderSession(const char* address, uint32_t port, const char* user, const char* password,
                                 void* extra)
    : address_(address), port_(port), user_(user), password_(password), extra_(extra) {}

CDecoderSession::~CDecoderSession() {
    // The control holds a bare pointer to connection_, so it is destroyed while the socket still
    // exists.
    config_.reset();
    connection_.Shutdown();
    connection_.Close();
}

bool CDecoderSession::Login() {
    if (!LogIn()) return false;
    uint32_t ip = 0;
    platform::ParseIpv4(address_.c_str(), &ip);
    deviceType_ = -1;
    if (!QueryDeviceType(ip, &deviceType_) || deviceType_ <= 0) {
        SetLastError(ZOVRA_ERR_DEVICE_TYPE);
        return false;
    }
    if (IsDecoderType(deviceType_)) {
        std::unique_ptr<CDecoderControl> control(new (std::nothrow) CDecoderControl());
        if (control == nullptr) {
            SetLastError(ZOVRA_ERR_NO_MEMORY);
            return false;
        }
        control->Attach(&connection_);
        control->SetReconnect([this] { return Reconnect(); });
        config_ = std::move(control);
    }
    return true;
}

bool CDecoderSession::Reconnect() {
    connection_.Shutdown();
    connection_.Close();
    return LogIn();
}

bool CDecoderSession::LogIn() {
    if (!ConnectDecoder(connection_, address_.c_str(), port_)) return false;
    auto request = BuildLoginRequest(user_.c_str(), password_.c_str(), 1);
    if (connection_.Send(request.data(), request.size()) != static_cast<int>(request.size())) {
        SetLastError(ZOVRA_ERR_SEND);
        return false;
    }
    uint8_t reply[kLoginReplySize];
    // One receive call, as the device sends the reply in one piece; a shorter reply is a receive
    // failure rather than a read past what arrived.
    if (connection_.Recv(reply, sizeof reply) < static_cast<int>(sizeof reply)) {
        SetLastError(ZOVRA_ERR_RECV);
        return false;
    }
    const uint16_t result = LoginReplyResult(reply);
    if (result == 1) SetLastError(ZOVRA_ERR_LOGIN_RESULT_1);
    if (result == 2) SetLastError(ZOVRA_ERR_LOGIN_RESULT_2);
    return reply[3] == kInfLoginReply && result == 0;
}

}  // namespace zovra
