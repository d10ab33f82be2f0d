// Device session: login check and teardown.
#include "core/CDeviceSession.h"

#include <new>

#include "core/CThreadPtz.h"
#include "core/InfConnect.h"
#include "core/InfPacket.h"
#include "core/LastError.h"
#include "serial/CThreadTransparantSerial.h"

namespace zovra {

CDeviceSession::CDeviceSession(const char* address, uint32_t port, const char* user, const char* password,
                               uint8_t loginFlag)
    : address_(address), port_(port), user_(user), password_(password), loginFlag_(loginFlag) {}

CDeviceSession::~CDeviceSession() {
    faceDb_.Shutdown();
    socket_.Close();
    ptz_.reset();
    serial_.reset();
}

bool CDeviceSession::CheckLogin() {
    bool accepted = false;
    if (ConnectWithTimeout(socket_, address_.c_str(), port_)) {
        auto request = BuildLoginRequest(user_.c_str(), password_.c_str(), loginFlag_ == 1 ? 1u : 0u);
        if (socket_.Send(request.data(), request.size()) == -1) {
            SetLastError(ZOVRA_ERR_SEND);
        } else {
            uint8_t reply[kLoginReplySize];
            // One receive call, as the camera sends the reply in one piece; anything shorter than
            // the whole reply is a receive failure rather than a read past what arrived.
            int got = socket_.Recv(reply, sizeof reply);
            if (got < static_cast<int>(sizeof reply)) {
                SetLastError(ZOVRA_ERR_RECV);
            } else {
                uint16_t result = LoginReplyResult(reply);
                if (reply[3] == kInfLoginReply && result == 0) {
                    accepted = true;
                } else if (result == 1) {
                    SetLastError(ZOVRA_ERR_LOGIN_RESULT_1);
                } else if (result == 2) {
                    SetLastError(ZOVRA_ERR_LOGIN_RESULT_2);
                }
            }
        }
        socket_.Shutdown();
        socket_.Close();
        faceDb_.SetCamera(address_, port_, 2000);
    }
    return accepted;
}

bool CDeviceSession::PtzCommand(uint32_t channel, const std::function<bool(CThreadPtz&)>& queue) {
    std::lock_guard<std::mutex> guard(workerLock_);
    if (ptz_ == nullptr) {
        ptz_.reset(new (std::nothrow) CThreadPtz());
        if (ptz_ == nullptr) {
            SetLastError(ZOVRA_ERR_NO_MEMORY);
            return false;
        }
    }
    ptz_->SetChannel(channel);
    if (!ptz_->HasControl()) {
        std::unique_ptr<CPtzControl> control(new (std::nothrow) CPtzControl(
            address_, port_, user_, password_, static_cast<uint16_t>(channel)));
        if (control == nullptr) {
            SetLastError(ZOVRA_ERR_NO_MEMORY);
            return false;
        }
        ptz_->SetControl(std::move(control));
    }
    ptz_->Start();
    return queue(*ptz_);
}

bool CDeviceSession::OpenSerialChannel(uint32_t serialPort, ZOVRA_SerialDataCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(workerLock_);
    if (serial_ == nullptr) {
        serial_.reset(new (std::nothrow) CThreadTransparantSerial());
        if (serial_ == nullptr) {
            SetLastError(ZOVRA_ERR_NO_MEMORY);
            return false;
        }
    }
    serial_->SetCallback(callback, user);
    if (serial_->HasControl()) return true;
    std::unique_ptr<CTransparantSerialControl> control(
        new (std::nothrow) CTransparantSerialControl(address_, user_, password_, serialPort));
    if (control == nullptr) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return false;
    }
    const bool connected = serial_->AttachControl(std::move(control));
    // The worker runs even when this first connection failed: a later send connects, and what
    // the camera then sends must reach the callback.
    serial_->StartWorker();
    return connected;
}

bool CDeviceSession::WithSerialChannel(const std::function<bool(CThreadTransparantSerial&)>& operation) {
    std::lock_guard<std::mutex> guard(workerLock_);
    if (serial_ == nullptr || !serial_->HasControl()) {
        SetLastError(ZOVRA_ERR_NOT_INIT);
        return false;
    }
    return operation(*serial_);
}

bool CDeviceSession::CloseSerialChannel() {
    std::unique_ptr<CThreadTransparantSerial> closing;
    {
        std::lock_guard<std::mutex> guard(workerLock_);
        closing = std::move(serial_);
    }
    // Stopped outside the lock: a callback in progress may be sending, which takes the lock, and
    // the stop waits for that callback to return.
    closing.reset();
    return true;
}

}  // namespace zovra
