// Sockets, the counted network scope and readiness waits: the library's only view of the OS network API.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra::platform {

// Counted start/stop of networking for the library. The last NetworkCleanup shuts down every
// library socket still open, which makes blocking calls in worker threads return with an error;
// the descriptors themselves stay owned (and are closed) by their Socket objects.
bool NetworkStartup();
void NetworkCleanup();
bool NetworkStarted();

// Parses dotted IPv4 text the way the classic inet_addr does (all-ones means failure, so the
// broadcast address is refused too). The result is in host order.
bool ParseIpv4(const char* text, uint32_t* hostOrder);
// The first IPv4 address of a host name (or dotted text) from the system's resolver; false when it
// has none. May block for the resolver's own time-out: not for the library's workers.
bool ResolveIpv4(const char* host, uint32_t* hostOrder);
// Formats a host-order IPv4 address as dotted text into out (at least 16 bytes).
void FormatIpv4(uint32_t hostOrder, char* out);

// Library sockets are registered with the network scope and refuse to open while it is stopped;
// unmanaged ones (the simulated camera's, the CLI's) are independent of it.
enum class SocketScope { Library, Unmanaged };

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static Socket CreateTcp(SocketScope scope = SocketScope::Library);
    static Socket CreateUdp(SocketScope scope = SocketScope::Library);

    bool IsOpen() const { return fd_ >= 0; }
    // The descriptor, for waits; -1 when closed.
    int Native() const { return fd_; }
    void Close();
    // Both directions; wakes any thread blocked on this socket.
    void Shutdown();

    bool SetRecvTimeout(int ms);
    bool SetSendTimeout(int ms);
    bool SetReuseAddress(bool on);
    bool SetKeepAlive(bool on, int idleMs, int intervalMs);
    bool SetRecvBufferSize(int bytes);
    bool SetSendBufferSize(int bytes);
    bool SetLingerZero();
    bool SetBroadcast(bool on);
    // For a TCP listener: its port can be bound again at once after it closed, while connections
    // it accepted are still closing, as on systems where that needs no option.
    bool AllowQuickRebind();
    bool SetNoDelay(bool on);
    bool SetNonBlocking(bool on);

    // ip is host order; 0 binds every address.
    bool Bind(uint32_t ip, uint16_t port);
    bool Listen(int backlog);
    // The system's largest listen backlog (SOMAXCONN): the system caps it at its own setting.
    static int MaxListenBacklog();
    // Blocks (subject to the receive time-out) until a connection arrives; the new socket has the
    // scope of this one. peerIp/peerPort may be null.
    Socket Accept(uint32_t* peerIp = nullptr, uint16_t* peerPort = nullptr);
    // Local port after Bind with port 0.
    uint16_t LocalPort() const;

    // Starts a connect; on a non-blocking socket returns at once. True when connected or in progress.
    bool StartConnect(uint32_t ip, uint16_t port);
    // Pending error (SO_ERROR): 0 for a good connection.
    int PendingError() const;

    // -1 on failure (never raises SIGPIPE), otherwise the bytes sent / received (0 = peer closed).
    int Send(const void* data, size_t size);
    int Recv(void* data, size_t size);
    // Like Recv but never blocks: kRecvWouldBlock when no byte is waiting.
    static constexpr int kRecvWouldBlock = -2;
    int RecvNow(void* data, size_t size);
    // Sends until everything is out or a call fails; true when all bytes went.
    bool SendAll(const void* data, size_t size);
    int SendTo(const void* data, size_t size, uint32_t ip, uint16_t port);
    // A datagram longer than size is a failed receive (-1); a zero-length one returns 0.
    int RecvFrom(void* data, size_t size, uint32_t* fromIp, uint16_t* fromPort);

private:
    Socket(int fd, SocketScope scope);
    int fd_ = -1;
    SocketScope scope_ = SocketScope::Library;
};

// Readiness waits (the select equivalent). Results: 1 ready, 0 time-out, -1 failure.
// WaitWritable also reports ready when the socket has an error or hang-up pending (a refused
// non-blocking connect shows up that way), so after it callers check PendingError.
int WaitWritable(const Socket& socket, int timeoutMs);
int WaitReadable(const Socket& socket, int timeoutMs);

// Connects a new TCP socket with the given time-outs, blocking mode restored; used where a plain
// "connect within N ms" is needed (tools, tests). Returns a closed socket on failure.
Socket ConnectTcp(uint32_t ip, uint16_t port, int connectTimeoutMs, SocketScope scope = SocketScope::Library);

}  // namespace zovra::platform
