#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_set>

namespace zovra::platform {
namespace {

// Process-wide network scope. Never destroyed, so sockets closed from static destructors still
// find it.
// A hasher of our own keeps the set's out-of-line template code internal, so the shared library
// does not export std:: instantiations.
struct FdHash {
    size_t operator()(int fd) const noexcept { return static_cast<size_t>(fd); }
};

struct NetState {
    std::mutex lock;
    int count = 0;
    std::unordered_set<int, FdHash> sockets;
};

NetState& Net() {
    static NetState* state = new NetState;
    return *state;
}

sockaddr_in MakeAddr(uint32_t ip, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(ip);
    addr.sin_port = htons(port);
    return addr;
}

int ClampSize(size_t size) { return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size); }

bool SetIntOption(int fd, int level, int name, int value) {
    return fd >= 0 && setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool SetTimeoutOption(int fd, int name, int ms) {
    if (fd < 0) return false;
    if (ms < 0) ms = 0;  // 0 means no time-out
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, name, &tv, sizeof tv) == 0;
}

// Polls one descriptor, restarting after signals with the remaining time.
int PollOne(int fd, short events, int timeoutMs, short* revents) {
    if (fd < 0) return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, wait);
        if (rc > 0) {
            *revents = p.revents;
            return (p.revents & POLLNVAL) ? -1 : 1;
        }
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return 0;
            wait = static_cast<int>(left);
        }
    }
}

}  // namespace

bool NetworkStartup() {
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    ++net.count;
    return true;
}

void NetworkCleanup() {
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    if (net.count == 0 || --net.count > 0) return;
    // Shut down rather than close: the owners still hold the descriptors and close them later, so
    // a number reused by a newer socket is never closed behind its owner's back.
    for (int fd : net.sockets) shutdown(fd, SHUT_RDWR);
}

bool NetworkStarted() {
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    return net.count > 0;
}

bool ParseIpv4(const char* text, uint32_t* hostOrder) {
    if (text == nullptr) return false;
    const in_addr_t addr = inet_addr(text);
    if (addr == INADDR_NONE) return false;
    if (hostOrder != nullptr) *hostOrder = ntohl(addr);
    return true;
}

bool ResolveIpv4(const char* host, uint32_t* hostOrder) {
    if (host == nullptr || *host == '\0') return false;
    if (ParseIpv4(host, hostOrder)) return true;
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (hostOrder != nullptr) *hostOrder = ntohl(in->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

void FormatIpv4(uint32_t hostOrder, char* out) {
    std::snprintf(out, 16, "%u.%u.%u.%u", (hostOrder >> 24) & 0xffu, (hostOrder >> 16) & 0xffu,
                  (hostOrder >> 8) & 0xffu, hostOrder & 0xffu);
}

Socket::Socket(int fd, SocketScope scope) : fd_(fd), scope_(scope) {}

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_), scope_(other.scope_) { other.fd_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        scope_ = other.scope_;
        other.fd_ = -1;
    }
    return *this;
}

namespace {

// Creates a descriptor and, for library sockets, registers it in the same critical section as
// the started check so a concurrent last cleanup cannot miss it.
int OpenRegistered(int type, SocketScope scope) {
    if (scope == SocketScope::Unmanaged) return socket(AF_INET, type | SOCK_CLOEXEC, 0);
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    if (net.count == 0) {
        errno = ENETDOWN;
        return -1;
    }
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd >= 0) net.sockets.insert(fd);
    return fd;
}

}  // namespace

Socket Socket::CreateTcp(SocketScope scope) {
    const int fd = OpenRegistered(SOCK_STREAM, scope);
    return fd < 0 ? Socket() : Socket(fd, scope);
}

Socket Socket::CreateUdp(SocketScope scope) {
    const int fd = OpenRegistered(SOCK_DGRAM, scope);
    return fd < 0 ? Socket() : Socket(fd, scope);
}

void Socket::Close() {
    if (fd_ < 0) return;
    if (scope_ == SocketScope::Library) {
        NetState& net = Net();
        std::lock_guard<std::mutex> guard(net.lock);
        net.sockets.erase(fd_);
    }
    // Once unregistered the sweep cannot reach this number, so closing outside the lock is safe.
    ::close(fd_);
    fd_ = -1;
}

void Socket::Shutdown() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

bool Socket::SetRecvTimeout(int ms) { return SetTimeoutOption(fd_, SO_RCVTIMEO, ms); }
bool Socket::SetSendTimeout(int ms) { return SetTimeoutOption(fd_, SO_SNDTIMEO, ms); }
bool Socket::SetReuseAddress(bool on) { return SetIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

bool Socket::SetKeepAlive(bool on, int idleMs, int intervalMs) {
    if (!SetIntOption(fd_, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0)) return false;
    if (!on) return true;
    // The kernel counts in whole seconds; round up so a short request never becomes "off".
    const auto seconds = [](int ms) { return ms <= 1000 ? 1 : (ms + 999) / 1000; };
    return SetIntOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, seconds(idleMs)) &&
           SetIntOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, seconds(intervalMs));
}

bool Socket::SetRecvBufferSize(int bytes) { return SetIntOption(fd_, SOL_SOCKET, SO_RCVBUF, bytes); }
bool Socket::SetSendBufferSize(int bytes) { return SetIntOption(fd_, SOL_SOCKET, SO_SNDBUF, bytes); }

bool Socket::SetLingerZero() {
    if (fd_ < 0) return false;
    linger value{1, 0};
    return setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool Socket::AllowQuickRebind() {
    // Without it a port whose earlier connections are still in TIME_WAIT cannot be bound again;
    // for TCP it never lets two listeners share a port.
    return SetIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
}

bool Socket::SetBroadcast(bool on) { return SetIntOption(fd_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
bool Socket::SetNoDelay(bool on) { return SetIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

bool Socket::SetNonBlocking(bool on) {
    if (fd_ < 0) return false;
    const int flags = fcntl(fd_, F_GETFL, 0);
    if (flags < 0) return false;
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || fcntl(fd_, F_SETFL, wanted) == 0;
}

bool Socket::Bind(uint32_t ip, uint16_t port) {
    if (fd_ < 0) return false;
    const sockaddr_in addr = MakeAddr(ip, port);
    return bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool Socket::Listen(int backlog) { return fd_ >= 0 && listen(fd_, backlog) == 0; }

int Socket::MaxListenBacklog() { return SOMAXCONN; }

Socket Socket::Accept(uint32_t* peerIp, uint16_t* peerPort) {
    if (fd_ < 0) return Socket();
    sockaddr_in addr{};
    int fd;
    do {
        socklen_t len = sizeof addr;
        fd = accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Socket();
    if (scope_ == SocketScope::Library) {
        NetState& net = Net();
        std::lock_guard<std::mutex> guard(net.lock);
        if (net.count == 0) {
            // Arrived after the last cleanup swept the registry: refuse it like a new socket.
            ::close(fd);
            return Socket();
        }
        net.sockets.insert(fd);
    }
    if (peerIp != nullptr) *peerIp = ntohl(addr.sin_addr.s_addr);
    if (peerPort != nullptr) *peerPort = ntohs(addr.sin_port);
    return Socket(fd, scope_);
}

uint16_t Socket::LocalPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

bool Socket::StartConnect(uint32_t ip, uint16_t port) {
    if (fd_ < 0) return false;
    const sockaddr_in addr = MakeAddr(ip, port);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    return errno == EINPROGRESS;
}

int Socket::PendingError() const {
    if (fd_ < 0) return EBADF;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    return error;
}

int Socket::Send(const void* data, size_t size) {
    if (fd_ < 0) return -1;
    ssize_t n;
    do {
        n = send(fd_, data, static_cast<size_t>(ClampSize(size)), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int Socket::Recv(void* data, size_t size) {
    if (fd_ < 0) return -1;
    ssize_t n;
    do {
        n = recv(fd_, data, static_cast<size_t>(ClampSize(size)), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int Socket::RecvNow(void* data, size_t size) {
    if (fd_ < 0) return -1;
    ssize_t n;
    do {
        n = recv(fd_, data, static_cast<size_t>(ClampSize(size)), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kRecvWouldBlock : -1;
    return static_cast<int>(n);
}

bool Socket::SendAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const int n = Send(p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int Socket::SendTo(const void* data, size_t size, uint32_t ip, uint16_t port) {
    if (fd_ < 0) return -1;
    const sockaddr_in addr = MakeAddr(ip, port);
    ssize_t n;
    do {
        n = sendto(fd_, data, static_cast<size_t>(ClampSize(size)), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int Socket::RecvFrom(void* data, size_t size, uint32_t* fromIp, uint16_t* fromPort) {
    if (fd_ < 0) return -1;
    sockaddr_in addr{};
    iovec part{data, static_cast<size_t>(ClampSize(size))};
    msghdr message{};
    ssize_t n;
    do {
        message = msghdr{};
        message.msg_name = &addr;
        message.msg_namelen = sizeof addr;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        n = recvmsg(fd_, &message, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    // A datagram longer than the buffer is a failed receive (the rest is gone), never a cut success.
    if ((message.msg_flags & MSG_TRUNC) != 0) return -1;
    if (fromIp != nullptr) *fromIp = ntohl(addr.sin_addr.s_addr);
    if (fromPort != nullptr) *fromPort = ntohs(addr.sin_port);
    return static_cast<int>(n);
}

int WaitWritable(const Socket& socket, int timeoutMs) {
    short revents = 0;
    // Error and hang-up count as ready: a refused connect shows up that way, and callers read
    // PendingError themselves.
    return PollOne(socket.Native(), POLLOUT, timeoutMs, &revents);
}

int WaitReadable(const Socket& socket, int timeoutMs) {
    short revents = 0;
    return PollOne(socket.Native(), POLLIN, timeoutMs, &revents);
}

Socket ConnectTcp(uint32_t ip, uint16_t port, int connectTimeoutMs, SocketScope scope) {
    Socket socket = Socket::CreateTcp(scope);
    if (!socket.IsOpen() || !socket.SetNonBlocking(true) || !socket.StartConnect(ip, port)) return Socket();
    if (WaitWritable(socket, connectTimeoutMs) != 1 || socket.PendingError() != 0) return Socket();
    if (!socket.SetNonBlocking(false)) return Socket();
    return socket;
}

}  // namespace zovra::platform
