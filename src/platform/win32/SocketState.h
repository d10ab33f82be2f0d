// Winsock details the win32 backend's files share: descriptor conversion and the sockets whose
// blocking mode is emulated while an event selection holds them non-blocking.
#pragma once

#include <winsock2.h>

#include <cerrno>
#include <cstdint>

namespace zovra::platform::win32 {

// Socket handles keep their value in 32 bits (as every kernel handle does), so the portable
// interface carries them as int, with -1 for INVALID_SOCKET.
inline SOCKET ToSocket(int fd) { return static_cast<SOCKET>(static_cast<intptr_t>(fd)); }
inline int FromSocket(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<intptr_t>(s)); }

// Every socket is non-blocking for Winsock; the mode its owner sets is kept here, and a socket
// meant to block waits for readiness itself (within its time-outs, in short slices that also
// notice a shutdown). So an event selection, which forces Winsock's non-blocking mode, never
// changes what the owner sees, and a shutdown ends every wait on the socket: Winsock's own shutdown
// does not abort a blocked accept or datagram receive.
bool IsBlocking(int fd);
// A stream socket that never started a connect (nor was accepted): writable at once, with no
// pending error and no peer, as a poll reports it.
bool IsIdleStream(int fd);
// The socket was shut down (by its owner or the network scope's last stop): waits on it end.
bool IsShutDown(int fd);
// A socket's event selection, signalled by the network scope's last stop so a wait on it wakes.
void SetSelectionEvent(int fd, void* event);

// Socket errors are reported as <cerrno> codes on every system; Winsock codes without an
// equivalent pass as they are.
inline int ToErrno(int wsaError) {
    switch (wsaError) {
        case 0: return 0;
        case WSAECONNREFUSED: return ECONNREFUSED;
        case WSAECONNRESET: return ECONNRESET;
        case WSAECONNABORTED: return ECONNABORTED;
        case WSAETIMEDOUT: return ETIMEDOUT;
        case WSAENETUNREACH: return ENETUNREACH;
        case WSAEHOSTUNREACH: return EHOSTUNREACH;
        case WSAENETDOWN: return ENETDOWN;
        case WSAENOTCONN: return ENOTCONN;
        case WSAENOTSOCK: return EBADF;
        case WSAEADDRINUSE: return EADDRINUSE;
        default: return wsaError;
    }
}

// select on one socket: 1 ready (error or hang-up included), 0 time-out, -1 failure.
// timeoutMs negative = no limit.
int SelectOne(int fd, bool write, int timeoutMs);

}  // namespace zovra::platform::win32
