// Connect-with-time-out helpers for INF connections (the default and its variants).
#pragma once

#include <cstdint>

#include "zovra.h"

namespace zovra {

namespace platform {
class Socket;
}

// Device-session form: 2000 ms send/receive time-outs, address reuse, non-blocking connect and a
// 2 s wait for a successful connection (a refused connection also ends by the time-out, as the
// camera's clients have always seen it). Sets last-error 10 (no socket) or 13 (no connection).
// Returns false at once, without a code, when socket is already open. The audio channels report a
// missing connection as a socket failure: they pass noConnectionCode 10.
bool ConnectWithTimeout(platform::Socket& socket, const char* address, uint32_t port,
                        uint32_t noConnectionCode = ZOVRA_ERR_CONNECT);

// Face-database form: time-outs of ioTimeoutMs, 3 s wait; every failure closes the socket and
// sets no code.
bool ConnectFaceDb(platform::Socket& socket, const char* address, uint32_t port, uint32_t ioTimeoutMs);

// Mask and temperature stream form: 3000 ms time-outs, address reuse, and true as soon as the
// non-blocking connect has started (its immediate result is not looked at); false only when the
// socket could not be set up. The caller waits for the connection itself.
bool StartConnectStream(platform::Socket& socket, const char* address, uint32_t port);

// Waits up to timeoutMs for a connect in progress to succeed. A connect that fails early keeps
// the wait going to its end, so callers see the same timing whether the camera refuses or is
// silent. true only for an established connection.
bool WaitConnected(platform::Socket& socket, int timeoutMs);

}  // namespace zovra
