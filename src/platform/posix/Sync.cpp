#include "platform/Sync.h"

#include "platform/Socket.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zovra::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Time left until deadline for poll; -1 (no limit) when there is no deadline.
int Remaining(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

bool ReadCounter(int fd) {
    uint64_t value = 0;
    ssize_t n;
    do {
        n = read(fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof value);
}

// fd_ of an Event or Semaphore whose descriptor is made on first use.
constexpr int kNotYetCreated = -2;

// The descriptor of a lazily created eventfd, making it now if it is not there yet; -1 when it
// cannot be made (for good, as if construction had failed). Any thread may get here first.
int CreatedFd(std::atomic<int>& slot, int flags) {
    int current = slot.load(std::memory_order_acquire);
    if (current != kNotYetCreated) return current;
    int made = eventfd(0, flags);
    if (made < 0) made = -1;
    if (slot.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return made;
    }
    if (made >= 0) close(made);
    return current;
}

bool WriteCounter(int fd, uint64_t value) {
    ssize_t n;
    do {
        n = write(fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof value);
}

}  // namespace

int WaitAny(Waitable* const* objects, int count, int timeoutMs) {
    if (objects == nullptr || count <= 0) return kWaitFailed;
    // Workers wait on two or three objects per pass: no allocation for those.
    constexpr int kOnStack = 8;
    pollfd onStack[kOnStack];
    std::vector<pollfd> onHeap;
    pollfd* fds = onStack;
    if (count > kOnStack) {
        onHeap.resize(static_cast<size_t>(count));
        fds = onHeap.data();
    }
    for (int i = 0; i < count; ++i) {
        if (objects[i] == nullptr || !objects[i]->Valid()) return kWaitFailed;
    }
    const bool limited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        for (int i = 0; i < count; ++i) {
            const short events = objects[i]->PollEvents();
            // Nothing wanted (a socket whose close was reported): leave it out, since poll would
            // still report hang-up on it and spin.
            fds[i] = pollfd{events != 0 ? objects[i]->PollFd() : -1, events, 0};
        }
        const int wait = Remaining(limited, deadline);
        const int rc = poll(fds, static_cast<nfds_t>(count), wait);
        if (rc < 0) {
            if (errno != EINTR) return kWaitFailed;
        } else if (rc > 0) {
            for (int i = 0; i < count; ++i) {
                const short revents = fds[i].revents;
                if (revents & POLLNVAL) return kWaitFailed;
            }
            for (int i = 0; i < count; ++i) {
                const short revents = fds[i].revents;
                if (revents != 0 && objects[i]->TryAcquire(revents)) return i;
            }
            // Every ready object was taken by another waiter: keep waiting for the rest of the time.
        }
        if (limited && Remaining(true, deadline) == 0) return kWaitTimeout;
    }
}

int WaitAny(std::initializer_list<Waitable*> objects, int timeoutMs) {
    return WaitAny(objects.begin(), static_cast<int>(objects.size()), timeoutMs);
}

// ---- Event

constexpr int kEventFlags = EFD_NONBLOCK | EFD_CLOEXEC;

Event::Event(bool initiallySet) : fd_(initiallySet ? eventfd(1, kEventFlags) : kNotYetCreated) {}

Event::~Event() {
    const int fd = fd_.load();
    if (fd >= 0) close(fd);
}

bool Event::Valid() const { return CreatedFd(fd_, kEventFlags) >= 0; }

int Event::PollFd() const { return CreatedFd(fd_, kEventFlags); }

void Event::Set() {
    // A full counter (EAGAIN) is still signalled, which is all auto-reset needs.
    const int fd = CreatedFd(fd_, kEventFlags);
    if (fd >= 0) WriteCounter(fd, 1);
}

void Event::Reset() {
    // Never made: nothing to reset.
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd >= 0) ReadCounter(fd);
}

bool Event::Wait(int timeoutMs) {
    Waitable* self = this;
    return WaitAny(&self, 1, timeoutMs) == 0;
}

short Event::PollEvents() const { return POLLIN; }

bool Event::TryAcquire(short revents) {
    // Reading zeroes the counter, so any number of Sets collapses into one wake; EAGAIN means
    // another waiter got there first.
    return (revents & POLLIN) != 0 && ReadCounter(fd_.load(std::memory_order_acquire));
}

// ---- Semaphore

constexpr int kSemaphoreFlags = EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC;

Semaphore::Semaphore(int32_t initial, int32_t maximum) : maximum_(maximum) {
    if (maximum <= 0 || initial < 0 || initial > maximum) return;
    if (initial == 0) {
        fd_ = kNotYetCreated;  // a queue nobody uses costs no descriptor
        return;
    }
    fd_ = eventfd(static_cast<unsigned>(initial), kSemaphoreFlags);
    if (fd_ >= 0) count_ = initial;
}

Semaphore::~Semaphore() {
    const int fd = fd_.load();
    if (fd >= 0) close(fd);
}

bool Semaphore::Valid() const { return CreatedFd(fd_, kSemaphoreFlags) >= 0; }

int Semaphore::PollFd() const { return CreatedFd(fd_, kSemaphoreFlags); }

bool Semaphore::Release(int32_t count) {
    const int fd = CreatedFd(fd_, kSemaphoreFlags);
    if (fd < 0 || count <= 0) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (count > maximum_ - count_) return false;
    if (!WriteCounter(fd, static_cast<uint64_t>(count))) return false;
    count_ += count;
    return true;
}

bool Semaphore::Wait(int timeoutMs) {
    Waitable* self = this;
    return WaitAny(&self, 1, timeoutMs) == 0;
}

short Semaphore::PollEvents() const { return POLLIN; }

bool Semaphore::TryAcquire(short revents) {
    if ((revents & POLLIN) == 0) return false;
    // Under the lock so Release never sees a count that the descriptor no longer holds.
    std::lock_guard<std::mutex> guard(lock_);
    if (!ReadCounter(fd_.load(std::memory_order_acquire))) return false;
    --count_;
    return true;
}

// ---- SocketEvent

SocketEvent::~SocketEvent() = default;

void SocketEvent::Select(const Socket& socket, uint32_t mask) {
    fd_ = socket.Native();
    mask_ = mask;
    int type = 0;
    socklen_t typeLen = sizeof type;
    datagram_ = fd_ >= 0 && getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &typeLen) == 0 && type == SOCK_DGRAM;
    connectPending_ = (mask & kNetConnect) != 0;
    closeReported_ = false;
    pending_ = NetEvents{};
}

void SocketEvent::Clear() {
    fd_ = -1;
    mask_ = 0;
    datagram_ = false;
    connectPending_ = false;
    closeReported_ = false;
    pending_ = NetEvents{};
}

NetEvents SocketEvent::Enumerate() {
    const NetEvents result = pending_;
    pending_ = NetEvents{};
    return result;
}

short SocketEvent::PollEvents() const {
    if (fd_ < 0 || closeReported_) return 0;
    short events = 0;
    if (connectPending_) events |= POLLOUT;
    if (mask_ & (kNetRead | kNetClose)) events |= POLLIN;
    return events;
}

bool SocketEvent::TryAcquire(short revents) {
    if (fd_ < 0 || closeReported_) return false;
    bool recorded = false;
    if (connectPending_) {
        if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        if (error == 0) {
            // A socket that never started connecting also polls as hung up; not a completion.
            sockaddr_storage peer{};
            socklen_t peerLen = sizeof peer;
            if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return false;
        }
        connectPending_ = false;
        pending_.events |= kNetConnect;
        pending_.connectError = error;
        if (error != 0) {
            // A failed connect ends the selection: no read or close follows it.
            closeReported_ = true;
            return true;
        }
        recorded = true;
    }
    if ((mask_ & (kNetRead | kNetClose)) == 0 || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return recorded;
    if ((mask_ & (kNetRead | kNetReadUnchecked)) == (kNetRead | kNetReadUnchecked)) {
        pending_.events |= kNetRead;
        return true;
    }
    if (datagram_) return TryAcquireDatagram(revents) || recorded;
    char byte;
    ssize_t n;
    do {
        n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        if (mask_ & kNetRead) {
            pending_.events |= kNetRead;
            recorded = true;
        }
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Readiness vanished (another reader took the data).
    } else {
        closeReported_ = true;
        if (mask_ & kNetClose) {
            pending_.events |= kNetClose;
            pending_.closeError = n == 0 ? 0 : errno;
            recorded = true;
        }
    }
    return recorded;
}

bool SocketEvent::TryAcquireDatagram(short revents) {
    // A datagram socket has no peer to close: only a shutdown (the network scope's last stop)
    // hangs it up. A zero-length datagram is data, so no peek decides here.
    if (revents & POLLHUP) {
        closeReported_ = true;
        if ((mask_ & kNetClose) == 0) return false;
        pending_.events |= kNetClose;
        pending_.closeError = 0;
        return true;
    }
    if (revents & POLLERR) {
        // An asynchronous error (an unreachable peer of an earlier send) is consumed, not reported:
        // the socket still receives.
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
    }
    if ((revents & POLLIN) == 0 || (mask_ & kNetRead) == 0) return false;
    pending_.events |= kNetRead;
    return true;
}

}  // namespace zovra::platform
