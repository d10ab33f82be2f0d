// Control connection: connect with a short wait, log in on every connection, resend once.
#include "core/CInfControlConnection.h"

#include "core/InfPacket.h"

namespace zovra {

namespace {

constexpr int kIoTimeoutMs = 1000;
constexpr int kConnectWaitMs = 500;
constexpr int kLoginReplyWaitMs = 5000;

// Waits for the socket's notification or the stop event; true only for the former. A stop is
// signalled again, since the wait that saw it reset it.
bool WaitNetEvent(platform::SocketEvent& event, platform::Event* stop, int timeoutMs) {
    if (stop == nullptr) return platform::WaitAny({&event}, timeoutMs) == 0;
    const int woke = platform::WaitAny({&event, stop}, timeoutMs);
    if (woke == 1) stop->Set();
    return woke == 0;
}

}  // namespace

CInfControlConnection::CInfControlConnection(const std::string& address, uint32_t port, const std::string& user,
                                             const std::string& password)
    : address_(address), user_(user), password_(password), port_(port) {}

CInfControlConnection::~CInfControlConnection() { Disconnect(); }

bool CInfControlConnection::Disconnect() {
    connected_ = false;
    event_.Clear();
    if (!socket_.IsOpen()) return false;
    socket_.Shutdown();
    socket_.Close();
    return true;
}

bool CInfControlConnection::Connect(platform::Event* stop) {
    Disconnect();
    uint32_t ip = 0;
    if (!platform::ParseIpv4(address_.c_str(), &ip)) return false;
    socket_ = platform::Socket::CreateTcp();
    if (!socket_.IsOpen()) return false;
    socket_.SetRecvTimeout(kIoTimeoutMs);
    socket_.SetSendTimeout(kIoTimeoutMs);
    // Closing resets the connection instead of lingering: the camera sees the end at once.
    socket_.SetLingerZero();
    if (!socket_.SetNonBlocking(true) || !socket_.StartConnect(ip, static_cast<uint16_t>(port_))) {
        Disconnect();
        return false;
    }
    event_.Select(socket_, platform::kNetConnect | platform::kNetRead | platform::kNetClose);
    if (!WaitNetEvent(event_, stop, kConnectWaitMs)) {
        Disconnect();
        return false;
    }
    platform::NetEvents events = event_.Enumerate();
    if ((events.events & platform::kNetConnect) == 0 || events.connectError != 0 ||
        (events.events & platform::kNetClose) != 0 || !socket_.SetNonBlocking(false)) {
        Disconnect();
        return false;
    }
    connected_ = Login(stop);
    return connected_.load();
}

bool CInfControlConnection::Login(platform::Event* stop) {
    auto request = BuildLoginRequest(user_.c_str(), password_.c_str(), 0);
    if (!socket_.SendAll(request.data(), request.size())) return false;
    if (!WaitNetEvent(event_, stop, kLoginReplyWaitMs)) return false;
    if ((event_.Enumerate().events & platform::kNetRead) == 0) return false;
    uint8_t reply[kLoginReplySize];
    if (!RecvExactly(socket_, reply, sizeof reply, kIoTimeoutMs, stop)) return false;
    // These services take any login reply as admission, whatever its result field says.
    return reply[3] == kInfLoginReply;
}

bool CInfControlConnection::Send(const uint8_t* packet, size_t size) {
    return socket_.IsOpen() && socket_.SendAll(packet, size);
}

bool CInfControlConnection::SendOrReconnect(const uint8_t* packet, size_t size, platform::Event* stop) {
    if (Send(packet, size)) return true;
    Disconnect();
    Connect(stop);
    return Send(packet, size);
}

}  // namespace zovra
