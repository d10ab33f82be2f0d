// Connect helpers shared by the INF connections that block on their connect.
#include "core/InfConnect.h"

#include "core/LastError.h"
#include "platform/Socket.h"
#include "platform/SocketPeer.h"
#include "platform/Thread.h"

namespace zovra {

bool WaitConnected(platform::Socket& socket, int timeoutMs) {
    const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    int ready = platform::WaitWritable(socket, timeoutMs);
    // A connect that failed before it got under way shows writable with no error, but no peer.
    if (ready == 1 && socket.PendingError() == 0 && platform::HasPeer(socket)) return true;
    uint64_t now = platform::MonotonicMs();
    if (now < deadline) platform::SleepMs(static_cast<int>(deadline - now));
    return false;
}

static bool StartConnect(platform::Socket& socket, const char* address, uint32_t port) {
    uint32_t ip = 0;
    if (address == nullptr || !platform::ParseIpv4(address, &ip)) ip = 0xFFFFFFFFu;
    return socket.StartConnect(ip, static_cast<uint16_t>(port));
}

bool ConnectWithTimeout(platform::Socket& socket, const char* address, uint32_t port, uint32_t noConnectionCode) {
    if (socket.IsOpen()) return false;
    socket = platform::Socket::CreateTcp();
    if (!socket.IsOpen()) {
        SetLastError(ZOVRA_ERR_SOCKET);
        return false;
    }
    socket.SetRecvTimeout(2000);
    socket.SetSendTimeout(2000);
    socket.SetReuseAddress(true);
    if (!socket.SetNonBlocking(true)) {
        socket.Close();
        return false;
    }
    StartConnect(socket, address, port);
    if (WaitConnected(socket, 2000) && socket.SetNonBlocking(false)) return true;
    SetLastError(noConnectionCode);
    socket.Close();
    return false;
}

bool ConnectFaceDb(platform::Socket& socket, const char* address, uint32_t port, uint32_t ioTimeoutMs) {
    socket = platform::Socket::CreateTcp();
    if (!socket.IsOpen()) return false;
    bool ok = socket.SetNonBlocking(true);
    socket.SetReuseAddress(true);
    socket.SetRecvTimeout(static_cast<int>(ioTimeoutMs));
    socket.SetSendTimeout(static_cast<int>(ioTimeoutMs));
    ok = ok && StartConnect(socket, address, port) && WaitConnected(socket, 3000) && socket.SetNonBlocking(false);
    if (!ok) socket.Close();
    return ok;
}

bool StartConnectStream(platform::Socket& socket, const char* address, uint32_t port) {
    socket = platform::Socket::CreateTcp();
    if (!socket.IsOpen()) return false;
    socket.SetReuseAddress(true);
    socket.SetRecvTimeout(3000);
    socket.SetSendTimeout(3000);
    if (!socket.SetNonBlocking(true)) {
        socket.Close();
        return false;
    }
    // A connect that fails at once is no set-up failure: the caller's connect wait runs out on it,
    // so a camera without a route is retried at the connect wait's pace, not every millisecond.
    StartConnect(socket, address, port);
    return true;
}

}  // namespace zovra
