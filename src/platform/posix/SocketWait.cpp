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

int WaitReadableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, POLLIN, event, timeoutMs);
}

int WaitWritableOrEvent(const Socket& socket, const Event& event, int timeoutMs) {
    return WaitSocketOrEvent(socket, POLLOUT, event, timeoutMs);
}

}  // namespace zovra::platform
