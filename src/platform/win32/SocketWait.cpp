// Socket readiness or event on Win32. select cannot wait on an event and an event selection would
// change the socket's mode, so the wait looks at the event between short select slices.
#include "platform/SocketWait.h"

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

int WaitSocketOrEvent(const Socket& socket, bool write, const Event& event, int timeoutMs) {
    if (!socket.IsOpen() || !event.Valid()) return kSocketWaitFailed;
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
        const int ready = win32::SelectOne(socket.Native(), write, slice);
        if (ready < 0) return kSocketWaitFailed;
        // A shut-down socket is ready, as a hang-up is for a poll: the call that follows fails.
        if (ready > 0 || win32::IsShutDown(socket.Native())) {
            return EventState(event) > 0 ? kSocketWaitEvent : kSocketWaitReady;
        }
        if (timeoutMs >= 0 && Clock::now() >= deadline) return kSocketWaitTimeout;
    }
}

}  // namespace

int WaitReadableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, false, event, timeoutMs);
}

int WaitWritableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, true, event, timeoutMs);
}

}  // namespace zovra::platform
