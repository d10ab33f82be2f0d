// Transparent serial worker of a device session. Once started it owns the channel's connection:
// it delivers the camera's data messages to the callback and carries out every send, so the
// connection is never read, replaced or closed by two threads at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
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
    // True once a connection object is attached and the channel takes sends.
    bool HasControl() const { return ready_.load(); }
    // Attaches the connection (connected or not) and starts the worker; once only. From then on
    // the worker does all network work of the channel.
    void Attach(std::unique_ptr<CTransparantSerialControl> control);
    // Serial port number given at the first open.
    uint32_t SerialPort() const { return serialPort_.load(); }

    // Sends one packet; when that fails, reconnects once and sends again. True when the
    // connection took the packet. Any number of threads may send at once: each send is handed to
    // the worker and waited for without a lock held; a send from the worker's own thread (the
    // callback) goes out at once. false once Close has begun.
    bool Send(const std::vector<uint8_t>& packet);
    // Ends the channel: refuses new sends, stops the worker (which fails the sends still queued),
    // waits for the sends in flight to return and closes the connection. Not from the callback.
    void Close();

protected:
    void Run() override;

private:
    struct Request {
        std::vector<uint8_t> packet;
        bool done = false;
        bool result = false;
    };
    bool SendNow(const std::vector<uint8_t>& packet, platform::Event* stop);
    void ServeRequests();
    void HandleNetEvent();
    void ReceiveMessage();

    std::unique_ptr<CTransparantSerialControl> control_;
    std::atomic<bool> ready_{false};
    std::atomic<uint32_t> serialPort_{0};

    std::mutex callbackLock_;
    ZOVRA_SerialDataCallback callback_ = nullptr;
    void* user_ = nullptr;

    // Sends handed to the worker, oldest first; a sender that gave up removes its own request.
    bool workerOwnsIo_ = false;
    std::mutex requestLock_;
    std::condition_variable requestDone_;
    platform::Event requestEvent_;
    std::list<std::shared_ptr<Request>> requests_;
    int sendsInFlight_ = 0;
    bool closing_ = false;
    bool workerEnded_ = false;
    // Serialises sends on the caller's threads when the worker thread could not be created.
    std::mutex directLock_;
};

}  // namespace zovra
