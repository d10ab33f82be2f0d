// Connect-with-time-out helpers for INF connections (the default and its variants).
#pragma once

#include <atomic>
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

// Decoder-session form: as the device-session form, with its own codes: 10 no socket, 20 the
// socket cannot go non-blocking, 21 no connection within 2 s, 22 the socket's state cannot be
// read after the wait, 23 it cannot go back to blocking. Every failure closes the socket.
bool ConnectDecoder(platform::Socket& socket, const char* address, uint32_t port);

// Face-database form, on a TCP socket the caller created (and closes, also after a failure):
// time-outs of ioTimeoutMs, 3 s wait; sets no code. cancelled, when given, ends the wait as soon
// as it turns true.
bool ConnectFaceDb(platform::Socket& socket, const char* address, uint32_t port, uint32_t ioTimeoutMs,
                   const std::atomic<bool>* cancelled = nullptr);

// Mask and temperature stream form: 3000 ms time-outs, address reuse, and true as soon as the
// non-blocking connect has started (its immediate result is not looked at); false only when the
// socket could not be set up. The caller waits for the connection itself.
bool StartConnectStream(platform::Socket& socket, const char* address, uint32_t port);

// Waits up to timeoutMs for a connect in progress to succeed. A connect that fails early keeps
// the wait going to its end, so callers see the same timing whether the camera refuses or is
// silent; that rest ends early once the library's networking stops or cancelled (when given)
// turns true. true only for an established connection.
bool WaitConnected(platform::Socket& socket, int timeoutMs, const std::atomic<bool>* cancelled = nullptr);

}  // namespace zovra
