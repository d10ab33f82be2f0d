// Readiness waits that an event cuts short: a reader waiting on its socket wakes at once when
// told to stop instead of at the end of its slice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra::platform {

class Event;
class Socket;

// Results of the waits below.
constexpr int kSocketWaitFailed = -1;
constexpr int kSocketWaitTimeout = 0;
constexpr int kSocketWaitReady = 1;
constexpr int kSocketWaitEvent = 2;

// Like WaitReadable / WaitWritable (error and hang-up count as ready), but returns
// kSocketWaitEvent as soon as event is signalled; the event wins when both are. The event is only
// looked at, not reset, so a stop event stays signalled for the waits after this one.
// timeoutMs negative = no limit. kSocketWaitFailed for a closed socket or an invalid event.
int WaitReadableOrEvent(const Socket& socket, const Event& event, int timeoutMs);
int WaitWritableOrEvent(const Socket& socket, const Event& event, int timeoutMs);

// Like WaitReadableOrEvent for count sockets at once (at most kMaxWaitSockets): on
// kSocketWaitReady, ready[i] is 1 for every socket that is readable (or has an error or hang-up
// pending) and 0 for the others. kSocketWaitFailed also when a socket is closed.
constexpr size_t kMaxWaitSockets = 128;
int WaitReadableAnyOrEvent(const Socket* const* sockets, size_t count, const Event& event, int timeoutMs,
                           uint8_t* ready);

// A socket a library owns, by its native handle (any value: unlike select's descriptor sets there
// is no upper bound on its number), and an event: waits until the socket is readable (error and
// hang-up count) or, with wantWrite, writable. *readable and *writable tell what the wait saw of
// the socket (with kSocketWaitEvent that may be nothing); the event wins when both are ready and
// is only looked at, not reset. kSocketWaitFailed for an invalid handle or event.
int WaitNativeSocketOrEvent(intptr_t handle, bool wantWrite, const Event& event, int timeoutMs, bool* readable,
                            bool* writable);

}  // namespace zovra::platform
