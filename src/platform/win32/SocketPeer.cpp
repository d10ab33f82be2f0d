// Peer check on getpeername.
#include "platform/SocketPeer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Socket.h"
#include "platform/win32/SocketState.h"

namespace zovra::platform {

// Asks Winsock for the remote address and discards it; only the call's success counts, so a closed
// or unconnected socket gives false.
bool HasPeer(const Socket& socket) {
    if (!socket.IsOpen()) return false;
    sockaddr_storage peer{};
    int length = sizeof peer;
    return getpeername(win32::ToSocket(socket.Native()), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

}  // namespace zovra::platform
