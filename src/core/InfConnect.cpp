// Connect helpers shared by the INF connections that block on their connect.
#include "core/InfConnect.h"

#include <algorithm>

#include "core/LastError.h"
#include "core/Settings.h"
#include "platform/Socket.h"
#include "platform/SocketPeer.h"
#include "platform/Thread.h"

namespace zovra {

bool WaitConnected(platform::Socket& socket, int timeoutMs, const std::atomic<bool>* cancelled) {
    const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    int ready = platform::WaitWritable(socket, timeoutMs);
    // A connect that failed before it got under way shows writable with no error, but no peer.
    if (ready == 1 && socket.PendingError() == 0 && platform::HasPeer(socket)) return true;
    // Sat out in slices: once the library's networking stops (ZOVRA_Cleanup) or the caller is
    // cancelled (ZOVRA_Logout) nothing is waited for.
    for (uint64_t now = platform::MonotonicMs();
         now < deadline && platform::NetworkStarted() && (cancelled == nullptr || !cancelled->load());
         now = platform::MonotonicMs()) {
        platform::SleepMs(static_cast<int>(std::min<uint64_t>(deadline - now, 50)));
    }
    return false;
}

static bool StartConnect(platform::Socket& socket, const char* address, uint32_t port) {
    uint32_t ip = 0;
    if (address == nullptr || !platform::ParseIpv4(address, &ip)) ip = 0xFFFFFFFFu;
    return socket.StartConnect(ip, static_cast<uint16_t>(port));
}

// The socket of the device-session and decoder forms: 2000 ms time-outs, address reuse; code 10
// when there is none.
static bool CreateSessionSocket(platform::Socket& socket) {
    socket = platform::Socket::CreateTcp();
    if (!socket.IsOpen()) {
        SetLastError(ZOVRA_ERR_SOCKET);
        return false;
    }
    socket.SetRecvTimeout(2000);
    socket.SetSendTimeout(2000);
    socket.SetReuseAddress(true);
    return true;
}

bool ConnectWithTimeout(platform::Socket& socket, const char* address, uint32_t port, uint32_t noConnectionCode) {
    if (socket.IsOpen() || !CreateSessionSocket(socket)) return false;
    if (!socket.SetNonBlocking(true)) {
        socket.Close();
        return false;
    }
    StartConnect(socket, address, port);
    if (WaitConnected(socket, ConnectTimeoutMs()) && socket.SetNonBlocking(false)) return true;
    SetLastError(noConnectionCode);
    socket.Close();
    return false;
}

bool ConnectDecoder(platform::Socket& socket, const char* address, uint32_t port) {
    if (!CreateSessionSocket(socket)) return false;
    uint32_t code = 0;
    if (!socket.SetNonBlocking(true)) {
        code = ZOVRA_ERR_SOCKET_MODE;
    } else {
        StartConnect(socket, address, port);
        if (!WaitConnected(socket, ConnectTimeoutMs())) {
            code = ZOVRA_ERR_WAIT;
        } else if (socket.PendingError() < 0) {
            code = ZOVRA_ERR_SOCKET_STATE;
        } else if (!socket.SetNonBlocking(false)) {
            code = ZOVRA_ERR_SOCKET_RESTORE;
        }
    }
    if (code == 0) return true;
    SetLastError(code);
    socket.Close();
    return false;
}

bool ConnectFaceDb(platform::Socket& socket, const char* address, uint32_t port, uint32_t ioTimeoutMs,
                   const std::atomic<bool>* cancelled) {
    if (!socket.IsOpen()) return false;
    bool ok = socket.SetNonBlocking(true);
    socket.SetReuseAddress(true);
    socket.SetRecvTimeout(static_cast<int>(ioTimeoutMs));
    socket.SetSendTimeout(static_cast<int>(ioTimeoutMs));
    return ok && StartConnect(socket, address, port) && WaitConnected(socket, 3000, cancelled) &&
           socket.SetNonBlocking(false);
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
