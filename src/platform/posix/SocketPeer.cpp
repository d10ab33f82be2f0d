// Peer check on getpeername.
#include "platform/SocketPeer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/Socket.h"

namespace zovra::platform {

bool HasPeer(const Socket& socket) {
    if (!socket.IsOpen()) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return getpeername(socket.Native(), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

}  // namespace zovra::platform
