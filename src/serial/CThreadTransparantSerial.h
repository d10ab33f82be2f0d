// Transparent serial worker of a device session. Once started it owns the channel's connection:
// it delivers the camera's data messages to the callback and carries out every send, so the
// connection is never read, replaced or closed by two threads at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/CThread.h"
#include "serial/CTransparantSerialControl.h"
#include "zovra.h"

namespace zovra {

class CThreadTransparantSerial : public CThread {
public:
    CThreadTransparantSerial() = default;
    ~CThreadTransparantSerial() override;

    // Replaces the callback and user value; takes effect from the next message.
    void SetCallback(ZOVRA_SerialDataCallback callback, void* user);
    bool HasControl() const { return control_ != nullptr; }
    // Attaches the connection and connects it on the caller's thread; before Start only.
    bool AttachControl(std::unique_ptr<CTransparantSerialControl> control);
    // Serial port number given at the first open.
    uint32_t SerialPort() const { return control_ != nullptr ? control_->SerialPort() : 0; }
    // Starts the worker; from then on it does all network work of the channel.
    void StartWorker();

    // Sends one packet; when that fails, reconnects once and sends again. True when the
    // connection took the packet.
    bool Send(const std::vector<uint8_t>& packet);

protected:
    void Run() override;

private:
    bool SendNow(const std::vector<uint8_t>& packet, platform::Event* stop);
    void ServeRequest();
    void HandleNetEvent();
    void ReceiveMessage();

    std::unique_ptr<CTransparantSerialControl> control_;

    std::mutex callbackLock_;
    ZOVRA_SerialDataCallback callback_ = nullptr;
    void* user_ = nullptr;

    // One send at a time is handed to the worker (the session's lock serialises senders); a
    // sender that gave up leaves its number behind so a late worker skips it.
    std::atomic<bool> workerOwnsIo_{false};
    std::atomic<std::thread::id> workerId_{};
    std::mutex requestLock_;
    std::condition_variable requestDone_;
    platform::Event requestEvent_;
    uint64_t requestSeq_ = 0;
    uint64_t takenSeq_ = 0;
    uint64_t doneSeq_ = 0;
    bool requestResult_ = false;
    std::vector<uint8_t> requestPacket_;
};

}  // namespace zovra
