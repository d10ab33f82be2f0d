// Socket readiness or event on Win32. select cannot wait on an event and an event selection would
// change the socket's mode, so the wait looks at the event between short select slices.
#include "platform/SocketWait.h"

// Large enough for the widest wait of WaitReadableAnyOrEvent (Winsock's default is 64).
#define FD_SETSIZE 256
#include <winsock2.h>
#include <windows.h>

#include <chrono>

#include "platform/Socket.h"
#include "platform/Sync.h"
#include "platform/win32/SocketState.h"

namespace zovra::platform {

namespace {

constexpr int kSliceMs = 10;

// Looks at the event without consuming it: a satisfied wait resets an auto-reset event, so it is
// signalled again.
int EventState(const Event& event) {
    const HANDLE handle = LongToHandle(event.PollFd());
    const DWORD rc = WaitForSingleObject(handle, 0);
    if (rc == WAIT_OBJECT_0) {
        SetEvent(handle);
        return 1;
    }
    return rc == WAIT_TIMEOUT ? 0 : -1;
}

// Looks at the event, then probes the sockets for one slice (probe(sliceMs): 1 ready, 0 not, -1
// failed), until the time-out.
template <class Probe>
int WaitInSlices(const Event& event, int timeoutMs, Probe probe) {
    if (!event.Valid()) return kSocketWaitFailed;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const int signalled = EventState(event);
        if (signalled < 0) return kSocketWaitFailed;
        if (signalled > 0) return kSocketWaitEvent;
        int slice = kSliceMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < slice) slice = left < 0 ? 0 : static_cast<int>(left);
        }
        const int ready = probe(slice);
        if (ready < 0) return kSocketWaitFailed;
        if (ready > 0) return EventState(event) > 0 ? kSocketWaitEvent : kSocketWaitReady;
        if (timeoutMs >= 0 && Clock::now() >= deadline) return kSocketWaitTimeout;
    }
}

int WaitSocketOrEvent(const Socket& socket, bool write, const Event& event, int timeoutMs) {
    if (!socket.IsOpen()) return kSocketWaitFailed;
    return WaitInSlices(event, timeoutMs, [&](int slice) {
        const int ready = win32::SelectOne(socket.Native(), write, slice);
        // A shut-down socket is ready, as a hang-up is for a poll: the call that follows fails.
        return ready < 0 ? -1 : (ready > 0 || win32::IsShutDown(socket.Native())) ? 1 : 0;
    });
}

}  // namespace

int WaitReadableAnyOrEvent(const Socket* const* sockets, size_t count, const Event& event, int timeoutMs,
                           uint8_t* ready) {
    static_assert(kMaxWaitSockets <= static_cast<size_t>(FD_SETSIZE), "one fd_set holds every socket of a wait");
    if (count > kMaxWaitSockets) return kSocketWaitFailed;
    for (size_t i = 0; i < count; ++i) {
        if (!sockets[i]->IsOpen()) return kSocketWaitFailed;
    }
    return WaitInSlices(event, timeoutMs, [&](int slice) {
        // select with no socket fails on Winsock: an empty wait is a sleep between looks at the event.
        if (count == 0) {
            Sleep(static_cast<DWORD>(slice));
            return 0;
        }
        fd_set readable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&failed);
        for (size_t i = 0; i < count; ++i) {
            FD_SET(win32::ToSocket(sockets[i]->Native()), &readable);
            FD_SET(win32::ToSocket(sockets[i]->Native()), &failed);
        }
        timeval tv{};
        tv.tv_sec = slice / 1000;
        tv.tv_usec = (slice % 1000) * 1000;
        if (select(0, &readable, nullptr, &failed, &tv) == SOCKET_ERROR) return -1;
        int any = 0;
        for (size_t i = 0; i < count; ++i) {
            const SOCKET s = win32::ToSocket(sockets[i]->Native());
            const bool isReady =
                FD_ISSET(s, &readable) || FD_ISSET(s, &failed) || win32::IsShutDown(sockets[i]->Native());
            ready[i] = isReady ? 1 : 0;
            any |= isReady ? 1 : 0;
        }
        return any;
    });
}

int WaitNativeSocketOrEvent(intptr_t handle, bool wantWrite, const Event& event, int timeoutMs, bool* readable,
                            bool* writable) {
    *readable = *writable = false;
    const SOCKET s = static_cast<SOCKET>(handle);
    if (handle < 0 || s == INVALID_SOCKET) return kSocketWaitFailed;
    // Winsock's descriptor sets list handles rather than index a bit array, so any handle fits.
    const int rc = WaitInSlices(event, timeoutMs, [&](int slice) {
        fd_set reads;
        fd_set writes;
        fd_set failed;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        FD_ZERO(&failed);
        FD_SET(s, &reads);
        FD_SET(s, &failed);
        if (wantWrite) FD_SET(s, &writes);
        timeval tv{};
        tv.tv_sec = slice / 1000;
        tv.tv_usec = (slice % 1000) * 1000;
        if (select(0, &reads, &writes, &failed, &tv) == SOCKET_ERROR) return -1;
        *readable = FD_ISSET(s, &reads) || FD_ISSET(s, &failed);
        *writable = FD_ISSET(s, &writes);
        return *readable || *writable ? 1 : 0;
    });
    return rc;
}

int WaitReadableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, false, event, timeoutMs);
}

int WaitWritableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, true, event, timeoutMs);
}

}  // namespace zovra::platform
