// Whether a socket has a peer: the check that a socket reported writable is really connected.
#pragma once

namespace zovra::platform {

class Socket;

// true when the socket is connected to a peer. A socket whose connect failed before it got under
// way (no route, for one) shows writable with no pending error, yet has none.
bool HasPeer(const Socket& socket);

}  // namespace zovra::platform
