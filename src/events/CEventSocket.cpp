// CEventSocket: the UDP receiver and TCP listener set-up shared by the event features.
#include "events/CEventSocket.h"

namespace zovra {

namespace {
// The system's own keep-alive defaults, made explicit: two hours idle, then a probe a second.
constexpr int kKeepAliveIdleMs = 2 * 60 * 60 * 1000;
constexpr int kKeepAliveIntervalMs = 1000;
}  // namespace

int CEventSocket::OpenUdp(uint16_t port) {
    Close();
    platform::Socket socket = platform::Socket::CreateUdp();
    if (!socket.IsOpen()) return 0;
    // Several sockets may bind the same port (the alarm-output sender and a camera on one host).
    socket.SetReuseAddress(true);
    if (!socket.Bind(0, port) || !socket.SetNonBlocking(true)) return 0;
    socket_ = std::move(socket);
    event_.Select(socket_, platform::kNetRead | platform::kNetClose);
    localPort_ = socket_.LocalPort();
    open_ = 1;
    return 1;
}

int CEventSocket::OpenTcpListener(uint16_t port) {
    Close();
    platform::Socket socket = platform::Socket::CreateTcp();
    if (!socket.IsOpen()) return 0;
    socket.SetKeepAlive(true, kKeepAliveIdleMs, kKeepAliveIntervalMs);
    socket.AllowQuickRebind();
    if (!socket.Bind(0, port) || !socket.Listen(platform::Socket::MaxListenBacklog())) return 0;
    socket_ = std::move(socket);
    event_.Clear();
    localPort_ = socket_.LocalPort();
    open_ = 1;
    return 1;
}

int CEventSocket::Close() {
    if (open_ != 0) {
        event_.Clear();
        socket_.Close();
        localPort_ = 0;
        open_ = 0;
    }
    return 0;
}

}  // namespace zovra
