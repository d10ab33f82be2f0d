// One socket paired with one event object, opened as a UDP receiver or a TCP listener: the
// socket helper of the listeners, LAN search and the alarm-output sender.
#pragma once

#include <cstdint>

#include "platform/Socket.h"
#include "platform/Sync.h"

namespace zovra {

class CEventSocket {
public:
    CEventSocket() = default;
    ~CEventSocket() { Close(); }
    CEventSocket(const CEventSocket&) = delete;
    CEventSocket& operator=(const CEventSocket&) = delete;

    // UDP socket bound to 0.0.0.0:port with address reuse, non-blocking, read and close
    // notifications on Event(). 1 opened, 0 failed. An open socket is closed first.
    int OpenUdp(uint16_t port);
    // Blocking TCP socket listening on 0.0.0.0:port, keep-alive on (accepted connections inherit
    // it). The backlog is the system's largest, so a burst of cameras connecting at once is not
    // refused by the kernel before the listener accepts them. Event() carries no notifications.
    // 1 opened, 0 failed.
    int OpenTcpListener(uint16_t port);
    // Closes socket and event if open; always 0.
    int Close();

    bool IsOpen() const { return open_ != 0; }
    platform::Socket& Socket() { return socket_; }
    const platform::Socket& Socket() const { return socket_; }
    platform::SocketEvent& Event() { return event_; }
    // The bound port in host order (the one the system chose when opened with port 0); 0 closed.
    uint16_t LocalPort() const { return open_ != 0 ? localPort_ : 0; }

private:
    int32_t open_ = 0;
    platform::SocketEvent event_;
    platform::Socket socket_;
    uint16_t localPort_ = 0;
};

}  // namespace zovra
