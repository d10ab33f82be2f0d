// Winsock details the win32 backend's files share: descriptor conversion and the sockets whose
// blocking mode is emulated while an event selection holds them non-blocking.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace zovra::platform::win32 {

// Socket handles keep their value in 32 bits (as every kernel handle does), so the portable
// interface carries them as int, with -1 for INVALID_SOCKET.
inline SOCKET ToSocket(int fd) { return static_cast<SOCKET>(static_cast<intptr_t>(fd)); }
inline int FromSocket(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<intptr_t>(s)); }

// WSAEventSelect forces a socket non-blocking and refuses to switch it back while the selection
// lasts. The mode the owner asked for is kept here: during a selection a socket meant to block
// has its calls wait for readiness themselves (within its time-outs) when Winsock would block,
// and the mode is applied for real when the selection ends.
void SetSelected(int fd, bool on);
bool IsEmulatedBlocking(int fd);

// select on one socket: 1 ready (error or hang-up included), 0 time-out, -1 failure.
// timeoutMs negative = no limit.
int SelectOne(int fd, bool write, int timeoutMs);

}  // namespace zovra::platform::win32
