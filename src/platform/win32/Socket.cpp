// Sockets and the network scope on Winsock 2.
#include "platform/Socket.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/win32/SocketState.h"

namespace zovra::platform {

using win32::FromSocket;
using win32::ToSocket;

namespace {

struct FdHash {
    size_t operator()(int fd) const noexcept { return static_cast<size_t>(fd); }
};

// Process-wide network scope. Never destroyed, so sockets closed from static destructors still
// find it. The scope's WSAStartup is held until the last library socket is closed after the last
// stop: WSACleanup would otherwise close descriptors their owners still hold.
struct NetState {
    std::mutex lock;
    int count = 0;
    bool winsockHeld = false;
    std::unordered_set<int, FdHash> sockets;
    // Every socket's state beyond Winsock's: the mode its owner set, a shutdown, a selection's event.
    std::unordered_set<int, FdHash> nonBlocking;
    std::unordered_set<int, FdHash> shutDown;
    std::unordered_set<int, FdHash> connectStarted;  // or accepted
    std::unordered_map<int, HANDLE, FdHash> selectionEvents;
};

NetState& Net() {
    static NetState* state = new NetState;
    return *state;
}

// Winsock for unmanaged sockets (the simulator's, the CLI's): started once, kept for the process.
bool UnmanagedWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Called with the lock held.
void ReleaseWinsockIfDone(NetState& net) {
    if (net.count == 0 && net.winsockHeld && net.sockets.empty()) {
        WSACleanup();
        net.winsockHeld = false;
    }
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
    return fd >= 0 &&
           setsockopt(ToSocket(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool SetTimeoutOption(int fd, int name, int ms) {
    if (fd < 0) return false;
    const DWORD value = ms < 0 ? 0 : static_cast<DWORD>(ms);  // 0 means no time-out
    return setsockopt(ToSocket(fd), SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

int TimeoutOption(int fd, int name) {
    DWORD value = 0;
    int len = sizeof value;
    if (getsockopt(ToSocket(fd), SOL_SOCKET, name, reinterpret_cast<char*>(&value), &len) != 0) return 0;
    return value > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

constexpr int kWaitSliceMs = 50;

// Waits in slices until the socket is ready, timeoutMs passes (negative = no limit) or the socket
// is shut down: 1 ready, 0 time-out, -1 failure or shutdown.
int WaitReady(int fd, bool write, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int slice = kWaitSliceMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < slice) slice = left < 0 ? 0 : static_cast<int>(left);
        }
        const int ready = win32::SelectOne(fd, write, slice);
        if (ready != 0) return ready;
        if (win32::IsShutDown(fd)) {
            WSASetLastError(WSAESHUTDOWN);
            return -1;
        }
        if (timeoutMs >= 0 && Clock::now() >= deadline) return 0;
    }
}

// For a blocking socket that Winsock reports would block: waits within the socket's time-out
// (0 = none). true: try again.
bool WaitInsteadOfBlocking(int fd, bool write) {
    if (WSAGetLastError() != WSAEWOULDBLOCK || !win32::IsBlocking(fd)) return false;
    const int timeout = TimeoutOption(fd, write ? SO_SNDTIMEO : SO_RCVTIMEO);
    const int ready = WaitReady(fd, write, timeout == 0 ? -1 : timeout);
    if (ready == 0) WSASetLastError(WSAETIMEDOUT);
    return ready == 1;
}

// A datagram socket would otherwise fail its next receive after an earlier send met a closed port.
void IgnoreUdpReset(SOCKET s) {
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
}

bool MakeNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

SOCKET OpenSocket(int type) {
    SOCKET s = WSASocketW(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    if (!MakeNonBlocking(s)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (type == SOCK_DGRAM) IgnoreUdpReset(s);
    return s;
}

// Creates a socket and, for library sockets, registers it in the same critical section as the
// started check so a concurrent last cleanup cannot miss it.
int OpenRegistered(int type, SocketScope scope) {
    if (scope == SocketScope::Unmanaged) return UnmanagedWinsock() ? FromSocket(OpenSocket(type)) : -1;
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    if (net.count == 0) {
        WSASetLastError(WSAENETDOWN);
        return -1;
    }
    const int fd = FromSocket(OpenSocket(type));
    if (fd >= 0) net.sockets.insert(fd);
    return fd;
}

}  // namespace

namespace win32 {

bool IsBlocking(int fd) {
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    return net.nonBlocking.count(fd) == 0;
}

bool IsIdleStream(int fd) {
    {
        NetState& net = Net();
        std::lock_guard<std::mutex> guard(net.lock);
        if (net.connectStarted.count(fd) != 0) return false;
    }
    int type = 0;
    int typeLen = sizeof type;
    if (getsockopt(ToSocket(fd), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &typeLen) != 0 ||
        type != SOCK_STREAM) {
        return false;
    }
    sockaddr_storage peer{};
    int peerLen = sizeof peer;
    return getpeername(ToSocket(fd), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0;
}

bool IsShutDown(int fd) {
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    return net.shutDown.count(fd) != 0;
}

void SetSelectionEvent(int fd, void* event) {
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    if (event != nullptr) {
        net.selectionEvents[fd] = event;
    } else {
        net.selectionEvents.erase(fd);
    }
}

int SelectOne(int fd, bool write, int timeoutMs) {
    if (fd < 0) return -1;
    if (write && IsIdleStream(fd)) return 1;
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(ToSocket(fd), &wanted);
    // A failed connect is reported in the exception set, not as writable.
    FD_SET(ToSocket(fd), &failed);
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    const int rc = select(0, write ? nullptr : &wanted, write ? &wanted : nullptr, &failed,
                          timeoutMs < 0 ? nullptr : &tv);
    if (rc == SOCKET_ERROR) return -1;
    return rc > 0 ? 1 : 0;
}

}  // namespace win32

bool NetworkStartup() {
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    if (!net.winsockHeld) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
        net.winsockHeld = true;
    }
    ++net.count;
    return true;
}

void NetworkCleanup() {
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    if (net.count == 0 || --net.count > 0) return;
    // Shut down rather than close: the owners still hold the descriptors and close them later, so
    // a number reused by a newer socket is never closed behind its owner's back.
    for (int fd : net.sockets) {
        shutdown(ToSocket(fd), SD_BOTH);
        net.shutDown.insert(fd);
        auto selection = net.selectionEvents.find(fd);
        if (selection != net.selectionEvents.end()) SetEvent(selection->second);
    }
    ReleaseWinsockIfDone(net);
}

bool NetworkStarted() {
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    return net.count > 0;
}

bool ParseIpv4(const char* text, uint32_t* hostOrder) {
    if (text == nullptr) return false;
    const unsigned long addr = inet_addr(text);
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
    NetState& net = Net();
    {
        std::lock_guard<std::mutex> guard(net.lock);
        net.nonBlocking.erase(fd_);
        net.shutDown.erase(fd_);
        net.connectStarted.erase(fd_);
        net.selectionEvents.erase(fd_);
        if (scope_ == SocketScope::Library) net.sockets.erase(fd_);
        // Closed under the lock here: the scope's WSACleanup may follow right after.
        closesocket(ToSocket(fd_));
        if (scope_ == SocketScope::Library) ReleaseWinsockIfDone(net);
    }
    fd_ = -1;
}

void Socket::Shutdown() {
    if (fd_ < 0) return;
    shutdown(ToSocket(fd_), SD_BOTH);
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    net.shutDown.insert(fd_);
    auto selection = net.selectionEvents.find(fd_);
    if (selection != net.selectionEvents.end()) SetEvent(selection->second);
}

bool Socket::SetRecvTimeout(int ms) { return SetTimeoutOption(fd_, SO_RCVTIMEO, ms); }
bool Socket::SetSendTimeout(int ms) { return SetTimeoutOption(fd_, SO_SNDTIMEO, ms); }
bool Socket::SetReuseAddress(bool on) { return SetIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

bool Socket::SetKeepAlive(bool on, int idleMs, int intervalMs) {
    if (fd_ < 0) return false;
    tcp_keepalive values{};
    values.onoff = on ? 1 : 0;
    values.keepalivetime = static_cast<ULONG>(idleMs < 1 ? 1 : idleMs);
    values.keepaliveinterval = static_cast<ULONG>(intervalMs < 1 ? 1 : intervalMs);
    DWORD returned = 0;
    return WSAIoctl(ToSocket(fd_), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                    nullptr) == 0;
}

bool Socket::SetRecvBufferSize(int bytes) { return SetIntOption(fd_, SOL_SOCKET, SO_RCVBUF, bytes); }
bool Socket::SetSendBufferSize(int bytes) { return SetIntOption(fd_, SOL_SOCKET, SO_SNDBUF, bytes); }

bool Socket::SetLingerZero() {
    if (fd_ < 0) return false;
    linger value{1, 0};
    return setsockopt(ToSocket(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool Socket::AllowQuickRebind() {
    // Windows binds a port whose earlier connections are in TIME_WAIT without any option, and its
    // SO_REUSEADDR would let a second listener take the port over: nothing to set.
    return fd_ >= 0;
}

bool Socket::SetBroadcast(bool on) { return SetIntOption(fd_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
bool Socket::SetNoDelay(bool on) { return SetIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

bool Socket::SetNonBlocking(bool on) {
    if (fd_ < 0) return false;
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    if (on) {
        net.nonBlocking.insert(fd_);
    } else {
        net.nonBlocking.erase(fd_);
    }
    return true;
}

bool Socket::Bind(uint32_t ip, uint16_t port) {
    if (fd_ < 0) return false;
    const sockaddr_in addr = MakeAddr(ip, port);
    return bind(ToSocket(fd_), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool Socket::Listen(int backlog) { return fd_ >= 0 && listen(ToSocket(fd_), backlog) == 0; }

int Socket::MaxListenBacklog() { return SOMAXCONN; }

Socket Socket::Accept(uint32_t* peerIp, uint16_t* peerPort) {
    if (fd_ < 0) return Socket();
    sockaddr_in addr{};
    SOCKET s;
    for (;;) {
        int len = sizeof addr;
        s = accept(ToSocket(fd_), reinterpret_cast<sockaddr*>(&addr), &len);
        if (s != INVALID_SOCKET || !WaitInsteadOfBlocking(fd_, false)) break;
    }
    if (s == INVALID_SOCKET) return Socket();
    // An accepted socket inherits the listener's event selection: it starts plain, and blocking
    // for its owner.
    WSAEventSelect(s, nullptr, 0);
    if (!MakeNonBlocking(s)) {
        closesocket(s);
        return Socket();
    }
    const int fd = FromSocket(s);
    NetState& net = Net();
    std::lock_guard<std::mutex> guard(net.lock);
    if (scope_ == SocketScope::Library) {
        if (net.count == 0) {
            // Arrived after the last cleanup swept the registry: refuse it like a new socket.
            closesocket(s);
            return Socket();
        }
        net.sockets.insert(fd);
    }
    net.connectStarted.insert(fd);
    if (peerIp != nullptr) *peerIp = ntohl(addr.sin_addr.s_addr);
    if (peerPort != nullptr) *peerPort = ntohs(addr.sin_port);
    return Socket(fd, scope_);
}

uint16_t Socket::LocalPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getsockname(ToSocket(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

bool Socket::StartConnect(uint32_t ip, uint16_t port) {
    if (fd_ < 0) return false;
    {
        NetState& net = Net();
        std::lock_guard<std::mutex> guard(net.lock);
        net.connectStarted.insert(fd_);
    }
    const sockaddr_in addr = MakeAddr(ip, port);
    if (connect(ToSocket(fd_), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (!win32::IsBlocking(fd_)) return true;
    // A blocking socket's connect returns once it is done (within the send time-out, if any).
    const int timeout = TimeoutOption(fd_, SO_SNDTIMEO);
    return WaitReady(fd_, true, timeout == 0 ? -1 : timeout) == 1 && PendingError() == 0;
}

int Socket::PendingError() const {
    if (fd_ < 0) return EBADF;
    int error = 0;
    int len = sizeof error;
    if (getsockopt(ToSocket(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0) {
        return win32::ToErrno(WSAGetLastError());
    }
    return win32::ToErrno(error);
}

int Socket::Send(const void* data, size_t size) {
    if (fd_ < 0) return -1;
    const char* bytes = static_cast<const char*>(data);
    const int total = ClampSize(size);
    int sent = 0;
    // Winsock takes what fits; a blocking send goes on until all is out, as a blocking send does
    // on both systems. A time-out or failure after part went out reports that part.
    for (;;) {
        const int n = send(ToSocket(fd_), bytes + sent, total - sent, 0);
        if (n != SOCKET_ERROR) {
            sent += n;
            if (sent == total || !win32::IsBlocking(fd_)) return sent;
        } else if (!WaitInsteadOfBlocking(fd_, true)) {
            return sent > 0 ? sent : -1;
        }
    }
}

int Socket::Recv(void* data, size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        const int n = recv(ToSocket(fd_), static_cast<char*>(data), ClampSize(size), 0);
        if (n != SOCKET_ERROR) return n;
        if (!WaitInsteadOfBlocking(fd_, false)) return -1;
    }
}

int Socket::RecvNow(void* data, size_t size) {
    if (fd_ < 0) return -1;
    const int n = recv(ToSocket(fd_), static_cast<char*>(data), ClampSize(size), 0);
    if (n != SOCKET_ERROR) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kRecvWouldBlock : -1;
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
    for (;;) {
        const int n = sendto(ToSocket(fd_), static_cast<const char*>(data), ClampSize(size), 0,
                             reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (n != SOCKET_ERROR) return n;
        if (!WaitInsteadOfBlocking(fd_, true)) return -1;
    }
}

int Socket::RecvFrom(void* data, size_t size, uint32_t* fromIp, uint16_t* fromPort) {
    if (fd_ < 0) return -1;
    sockaddr_in addr{};
    for (;;) {
        int len = sizeof addr;
        // A datagram longer than the buffer fails with WSAEMSGSIZE: never a cut success.
        const int n = recvfrom(ToSocket(fd_), static_cast<char*>(data), ClampSize(size), 0,
                               reinterpret_cast<sockaddr*>(&addr), &len);
        if (n != SOCKET_ERROR) {
            if (fromIp != nullptr) *fromIp = ntohl(addr.sin_addr.s_addr);
            if (fromPort != nullptr) *fromPort = ntohs(addr.sin_port);
            return n;
        }
        if (!WaitInsteadOfBlocking(fd_, false)) return -1;
    }
}

namespace {

// A readiness wait that a shutdown ends at once, as a hang-up ends a poll: the socket is then
// "ready", and the call that follows fails without waiting.
int WaitReadyOrShutDown(int fd, bool write, int timeoutMs) {
    if (fd < 0) return -1;
    const int ready = WaitReady(fd, write, timeoutMs);
    if (ready < 0 && win32::IsShutDown(fd)) return 1;
    return ready;
}

}  // namespace

int WaitWritable(const Socket& socket, int timeoutMs) { return WaitReadyOrShutDown(socket.Native(), true, timeoutMs); }

int WaitReadable(const Socket& socket, int timeoutMs) { return WaitReadyOrShutDown(socket.Native(), false, timeoutMs); }

Socket ConnectTcp(uint32_t ip, uint16_t port, int connectTimeoutMs, SocketScope scope) {
    Socket socket = Socket::CreateTcp(scope);
    if (!socket.IsOpen() || !socket.SetNonBlocking(true) || !socket.StartConnect(ip, port)) return Socket();
    if (WaitWritable(socket, connectTimeoutMs) != 1 || socket.PendingError() != 0) return Socket();
    if (!socket.SetNonBlocking(false)) return Socket();
    return socket;
}

}  // namespace zovra::platform
