// Socket readiness or event, on poll: the event is an eventfd, readable while it is signalled.
#include "platform/SocketWait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/Socket.h"
#include "platform/Sync.h"

namespace zovra::platform {

namespace {

int WaitSocketOrEvent(const Socket& socket, short events, const Event& event, int timeoutMs) {
    if (!socket.IsOpen() || !event.Valid()) return kSocketWaitFailed;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        pollfd fds[2] = {{event.PollFd(), POLLIN, 0}, {socket.Native(), events, 0}};
        const int rc = poll(fds, 2, wait);
        if (rc > 0) {
            if ((fds[0].revents | fds[1].revents) & POLLNVAL) return kSocketWaitFailed;
            if (fds[0].revents & POLLIN) return kSocketWaitEvent;
            // Any other report on the event's descriptor is a broken event: no spin on it.
            if (fds[0].revents != 0) return kSocketWaitFailed;
            return kSocketWaitReady;
        }
        if (rc == 0) return kSocketWaitTimeout;
        if (errno != EINTR) return kSocketWaitFailed;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return kSocketWaitTimeout;
            wait = static_cast<int>(left);
        }
    }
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
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        const int rc = poll(fds, static_cast<nfds_t>(count + 1), wait);
        if (rc > 0) {
            if (fds[0].revents & POLLIN) return kSocketWaitEvent;
            if (fds[0].revents != 0) return kSocketWaitFailed;
            for (size_t i = 0; i < count; ++i) {
                if (fds[i + 1].revents & POLLNVAL) return kSocketWaitFailed;
                ready[i] = fds[i + 1].revents != 0 ? 1 : 0;
            }
            return kSocketWaitReady;
        }
        if (rc == 0) return kSocketWaitTimeout;
        if (errno != EINTR) return kSocketWaitFailed;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return kSocketWaitTimeout;
            wait = static_cast<int>(left);
        }
    }
}

int WaitReadableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, POLLIN, event, timeoutMs);
}

int WaitWritableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, POLLOUT, event, timeoutMs);
}

}  // namespace zovra::platform
