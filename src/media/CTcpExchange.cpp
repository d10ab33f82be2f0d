// CTcpExchange: one request/reply over a fresh TCP connection, as the CGI client needs it.
#include <algorithm>
#include <cstring>

#include "media/CCgiRequest.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace zovra {

namespace {

// Holds the library's network scope for one exchange; the socket dies before it.
struct NetworkScope {
    bool started = platform::NetworkStartup();
    ~NetworkScope() {
        if (started) platform::NetworkCleanup();
    }
};

}  // namespace

CTcpExchange::CTcpExchange(const char* host, uint32_t port, uint32_t connectTimeoutMs, uint32_t ioTimeoutMs)
    : port_(port), host_(host != nullptr ? host : ""), connectTimeoutMs_(connectTimeoutMs), ioTimeoutMs_(ioTimeoutMs) {}

bool CTcpExchange::Exchange(const char* request, char* reply, int capacity) {
    if (request == nullptr || reply == nullptr || capacity < 1) return false;
    reply[0] = '\0';

    NetworkScope network;
    if (!network.started) return false;
    platform::Socket socket = platform::Socket::CreateTcp();
    if (!socket.IsOpen() || !socket.SetNonBlocking(true)) return false;

    uint32_t ip = 0;
    if (!platform::ParseIpv4(host_.c_str(), &ip)) return false;
    const int ioMs = static_cast<int>(std::min<uint32_t>(ioTimeoutMs_, INT32_MAX));
    socket.SetReuseAddress(true);
    socket.SetSendTimeout(ioMs);
    socket.SetRecvTimeout(ioMs);

    socket.StartConnect(ip, static_cast<uint16_t>(port_ & 0xFFFF));
    // The connect wait counts in whole seconds.
    const int connectMs = static_cast<int>(std::min<uint32_t>(connectTimeoutMs_ / 1000, INT32_MAX / 1000) * 1000);
    if (platform::WaitWritable(socket, connectMs) != 1 || socket.PendingError() != 0) return false;
    if (!socket.SetNonBlocking(false)) return false;

    if (!socket.SendAll(request, std::strlen(request))) return false;

    // The request asks for keep-alive, so a camera that keeps the connection ends the reply only
    // by falling silent for the I/O time-out.
    const uint64_t deadline = platform::MonotonicMs() + kCgiReplyDeadlineMs;
    int received = 0;
    while (received < capacity - 1) {
        const uint64_t now = platform::MonotonicMs();
        if (now >= deadline) break;
        const int waitMs = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(ioMs), deadline - now));
        if (platform::WaitReadable(socket, waitMs) != 1) break;
        int got = socket.Recv(reply + received, static_cast<size_t>(capacity - 1 - received));
        if (got <= 0) break;
        received += got;
    }
    reply[received] = '\0';
    return true;
}

}  // namespace zovra
