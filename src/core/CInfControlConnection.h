// A short-lived INF control connection to the camera, logged in as soon as it is up: the common
// ground of the PTZ control and the transparent serial channel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Socket.h"
#include "platform/Sync.h"

namespace zovra {

class CInfControlConnection {
public:
    CInfControlConnection(const std::string& address, uint32_t port, const std::string& user,
                          const std::string& password);
    virtual ~CInfControlConnection();
    CInfControlConnection(const CInfControlConnection&) = delete;
    CInfControlConnection& operator=(const CInfControlConnection&) = delete;

    // Connects (at most 500 ms) and logs in (reply within 5000 ms). An open connection is closed
    // first. stop, when given, ends either wait early and is left signalled, so the caller's
    // later waits see it too. True when the camera answered the login with a login reply.
    bool Connect(platform::Event* stop);
    // Shuts the connection down and closes it; false when none was open.
    bool Disconnect();
    // Sends the whole packet; false on failure or without a connection.
    bool Send(const uint8_t* packet, size_t size);
    // Send; when that fails, reconnect once and send again.
    bool SendOrReconnect(const uint8_t* packet, size_t size, platform::Event* stop);

    bool Connected() const { return connected_.load(); }
    bool IsOpen() const { return socket_.IsOpen(); }
    platform::Socket& Socket() { return socket_; }
    // Connect, read and close notifications of the current connection; invalid while closed.
    platform::SocketEvent& NetEvent() { return event_; }
    uint32_t Port() const { return port_; }

private:
    bool Login(platform::Event* stop);

    std::atomic<bool> connected_{false};
    platform::Socket socket_;
    platform::SocketEvent event_;
    std::string address_;
    std::string user_;
    std::string password_;
    uint32_t port_;
};

}  // namespace zovra
