// A logged-in camera: its address and credentials, and the objects that exist once per camera.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "face/CFaceDbClient.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "zovra.h"

namespace zovra {

class CThreadPtz;
class CThreadTransparantSerial;

class CDeviceSession {
public:
    CDeviceSession(const char* address, uint32_t port, const char* user, const char* password, uint8_t loginFlag);
    ~CDeviceSession();
    CDeviceSession(const CDeviceSession&) = delete;
    CDeviceSession& operator=(const CDeviceSession&) = delete;

    // The login check on a connection of its own, closed again whatever the outcome. Sets the
    // last-error code of a failure as the login table says.
    bool CheckLogin();

    const std::string& Address() const { return address_; }
    uint32_t Port() const { return port_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    uint8_t LoginFlag() const { return loginFlag_; }
    CFaceDbClient& FaceDb() { return faceDb_; }

    // PTZ command: under the PTZ lock, creates the PTZ worker with its control on first use,
    // sets the channel, starts the worker and runs queue on it. false with code 3 when the worker
    // or control cannot be allocated; otherwise queue's result.
    bool PtzCommand(uint32_t channel, const std::function<bool(CThreadPtz&)>& queue);

    // Serial channel. Open creates the channel (code 3 when it cannot), replaces its callback, and
    // on the first open connects and starts the worker; false when that connection failed (the
    // channel stays, and a send connects again). Opens and closes are serialised with each other
    // only: PTZ and sends go on while an open waits for its login.
    bool OpenSerialChannel(uint32_t serialPort, ZOVRA_SerialDataCallback callback, void* user);
    // Runs operation on the open channel, which stays alive while it runs (no lock held); false
    // with code 7 when none is open.
    bool WithSerialChannel(const std::function<bool(CThreadTransparantSerial&)>& operation);
    // Stops the worker and closes the connection once the sends in flight have returned; true
    // also without a channel. false with code 2 from the channel's own callback.
    bool CloseSerialChannel();

    // Logout's first step, once no new lookup can reach the session: ends what its calls in
    // flight wait for (face-database sockets, a serial open's login wait, the serial channel's
    // queued sends), so they return at once and the logout does not wait for the camera.
    void CancelCalls();

private:
    std::string address_;
    uint32_t port_;
    std::string user_;
    std::string password_;
    uint8_t loginFlag_;
    platform::Socket socket_;
    std::mutex ptzLock_;
    std::unique_ptr<CThreadPtz> ptz_;
    // serialOpenLock_ serialises open and close; serialLock_ guards the pointer only, briefly.
    std::mutex serialOpenLock_;
    std::mutex serialLock_;
    std::shared_ptr<CThreadTransparantSerial> serial_;
    // Set by CancelCalls; ends a serial open's connect and login wait.
    platform::Event cancelEvent_;
    CFaceDbClient faceDb_;
};

}  // namespace zovra
