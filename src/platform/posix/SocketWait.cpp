// Socket readiness or event, on poll: the event is an eventfd, readable while it is signalled.
#include "platform/SocketWait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/Socket.h"
#include "platform/Sync.h"

namespace zovra::platform {

namespace {

// poll, retried after a signal within the overall time-out: >0 ready, 0 time-out, -1 failure.
int PollRetrying(pollfd* fds, nfds_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        const int rc = poll(fds, count, wait);
        if (rc >= 0) return rc;
        if (errno != EINTR) return -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return 0;
            wait = static_cast<int>(left);
        }
    }
}

int WaitSocketOrEvent(const Socket& socket, short events, const Event& event, int timeoutMs) {
    if (!socket.IsOpen() || !event.Valid()) return kSocketWaitFailed;
    pollfd fds[2] = {{event.PollFd(), POLLIN, 0}, {socket.Native(), events, 0}};
    const int rc = PollRetrying(fds, 2, timeoutMs);
    if (rc == 0) return kSocketWaitTimeout;
    if (rc < 0) return kSocketWaitFailed;
    if ((fds[0].revents | fds[1].revents) & POLLNVAL) return kSocketWaitFailed;
    if (fds[0].revents & POLLIN) return kSocketWaitEvent;
    // Any other report on the event's descriptor is a broken event: no spin on it.
    if (fds[0].revents != 0) return kSocketWaitFailed;
    return kSocketWaitReady;
}

}  // namespace

int WaitReadableAnyOrEvent(const Socket* const* sockets, size_t count, const Event& event, int timeoutMs,
                           uint8_t* ready) {
    if (!event.Valid() || count > kMaxWaitSockets) return kSocketWaitFailed;
    pollfd fds[kMaxWaitSockets + 1];
    fds[0] = {event.PollFd(), POLLIN, 0};
    for (size_t i = 0; i < count; ++i) {
        if (!sockets[i]->IsOpen()) return kSocketWaitFailed;
        fds[i + 1] = {sockets[i]->Native(), POLLIN, 0};
    }
    const int rc = PollRetrying(fds, static_cast<nfds_t>(count + 1), timeoutMs);
    if (rc == 0) return kSocketWaitTimeout;
    if (rc < 0) return kSocketWaitFailed;
    if (fds[0].revents & POLLIN) return kSocketWaitEvent;
    if (fds[0].revents != 0) return kSocketWaitFailed;
    for (size_t i = 0; i < count; ++i) {
        if (fds[i + 1].revents & POLLNVAL) return kSocketWaitFailed;
        ready[i] = fds[i + 1].revents != 0 ? 1 : 0;
    }
    return kSocketWaitReady;
}

int WaitNativeSocketOrEvent(intptr_t handle, bool wantWrite, const Event& event, int timeoutMs, bool* readable,
                            bool* writable) {
    *readable = *writable = false;
    if (handle < 0 || !event.Valid()) return kSocketWaitFailed;
    pollfd fds[2] = {{event.PollFd(), POLLIN, 0},
                     {static_cast<int>(handle), static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
    const int rc = PollRetrying(fds, 2, timeoutMs);
    if (rc == 0) return kSocketWaitTimeout;
    if (rc < 0 || ((fds[0].revents | fds[1].revents) & POLLNVAL)) return kSocketWaitFailed;
    *readable = (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    *writable = (fds[1].revents & POLLOUT) != 0;
    if (fds[0].revents & POLLIN) return kSocketWaitEvent;
    if (fds[0].revents != 0) return kSocketWaitFailed;
    return kSocketWaitReady;
}

int WaitReadableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, POLLIN, event, timeoutMs);
}

int WaitWritableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, POLLOUT, event, timeoutMs);
}

}  // namespace zovra::platform
