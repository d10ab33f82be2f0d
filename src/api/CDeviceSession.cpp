// Device session: login check and teardown.
#include "api/CDeviceSession.h"

#include <new>

#include "core/CThreadPtz.h"
#include "core/InfConnect.h"
#include "core/InfPacket.h"
#include "core/LastError.h"
#include "core/WorkerScope.h"
#include "serial/CThreadTransparantSerial.h"

namespace zovra {

CDeviceSession::CDeviceSession(const char* address, uint32_t port, const char* user, const char* password,
                               uint8_t loginFlag)
    : address_(address), port_(port), user_(user), password_(password), loginFlag_(loginFlag) {
    faceDb_.SetOwner(this);
    // Made now rather than at the first serial open, so the session holds the same descriptors
    // whichever channels come and go.
    cancelEvent_.Valid();
}

CDeviceSession::~CDeviceSession() {
    faceDb_.Shutdown();
    socket_.Close();
    ptz_.reset();
    if (serial_ != nullptr) serial_->Close();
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
    std::lock_guard<std::mutex> guard(ptzLock_);
    if (ptz_ == nullptr) {
        ptz_.reset(new (std::nothrow) CThreadPtz());
        if (ptz_ == nullptr) {
            SetLastError(ZOVRA_ERR_NO_MEMORY);
            return false;
        }
        ptz_->SetOwner(this);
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
    std::lock_guard<std::mutex> opening(serialOpenLock_);
    std::shared_ptr<CThreadTransparantSerial> channel;
    {
        std::lock_guard<std::mutex> guard(serialLock_);
        if (serial_ == nullptr) {
            std::unique_ptr<CThreadTransparantSerial> created(new (std::nothrow) CThreadTransparantSerial());
            if (created == nullptr) {
                SetLastError(ZOVRA_ERR_NO_MEMORY);
                return false;
            }
            created->SetOwner(this);
            serial_ = std::move(created);
        }
        channel = serial_;
    }
    channel->SetCallback(callback, user);
    if (channel->HasControl()) return true;
    std::unique_ptr<CTransparantSerialControl> control(
        new (std::nothrow) CTransparantSerialControl(address_, user_, password_, serialPort));
    if (control == nullptr) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return false;
    }
    // Connected before it is attached, with no lock but the open's own: sends meanwhile find no
    // channel yet, and PTZ is not held up by the login wait.
    const bool connected = control->Connect(&cancelEvent_);
    // The worker runs even when this first connection failed: a later send connects, and what
    // the camera then sends must reach the callback.
    channel->Attach(std::move(control));
    return connected;
}

bool CDeviceSession::WithSerialChannel(const std::function<bool(CThreadTransparantSerial&)>& operation) {
    std::shared_ptr<CThreadTransparantSerial> channel;
    {
        std::lock_guard<std::mutex> guard(serialLock_);
        channel = serial_;
    }
    if (channel == nullptr || !channel->HasControl()) {
        SetLastError(ZOVRA_ERR_NOT_INIT);
        return false;
    }
    return operation(*channel);
}

bool CDeviceSession::CloseSerialChannel() {
    std::lock_guard<std::mutex> opening(serialOpenLock_);
    std::shared_ptr<CThreadTransparantSerial> closing;
    {
        std::lock_guard<std::mutex> guard(serialLock_);
        if (serial_ != nullptr && OnWorkerOf(serial_.get())) {
            // The callback would wait for its own thread to end.
            SetLastError(ZOVRA_ERR_INVALID_PARAM);
            return false;
        }
        closing = std::move(serial_);
    }
    // Closed outside the pointer lock: a callback in progress may be sending, and the close waits
    // for that callback to return. A sender still holding the channel drops the last reference.
    if (closing != nullptr) closing->Close();
    return true;
}

void CDeviceSession::CancelCalls() {
    cancelEvent_.Set();
    faceDb_.CancelCalls();
    CloseSerialChannel();
}

}  // namespace zovra
