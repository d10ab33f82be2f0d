// Alarm push connection cycle.
#include "events/CThreadIceAlarmPush.h"

#include "core/InfPacket.h"
#include "core/LastError.h"
#include "platform/Thread.h"

namespace zovra {

namespace {
// Keep-alive at the usual system defaults: 2 h idle, probes 1 s apart.
constexpr int kKeepAliveIdleMs = 2 * 60 * 60 * 1000;
constexpr int kKeepAliveIntervalMs = 1000;
}  // namespace

CThreadIceAlarmPush::CThreadIceAlarmPush(const std::string& address, uint32_t port, const std::string& user,
                                         const std::string& password, uint32_t mode,
                                         ZOVRA_AlarmPushCallback callback, void* user_value)
    : callback_(callback),
      userValue_(user_value),
      port_(static_cast<uint16_t>(port)),
      user_(user),
      password_(password),
      stream_(mode) {
    if (!platform::ParseIpv4(address.c_str(), &ip_)) ip_ = 0xFFFFFFFFu;
}

CThreadIceAlarmPush::~CThreadIceAlarmPush() {
    Stop();
    CloseConnection();
}

void CThreadIceAlarmPush::Connect() {
    socket_ = platform::Socket::CreateTcp();
    if (!socket_.IsOpen()) return;
    socket_.SetKeepAlive(true, kKeepAliveIdleMs, kKeepAliveIntervalMs);
    // A connect that fails at once has nothing to notify: the silence time-out retries it.
    if (!socket_.SetNonBlocking(true) || !socket_.StartConnect(ip_, port_)) {
        socket_.Close();
        return;
    }
    socketEvent_.Select(socket_, platform::kNetConnect | platform::kNetRead | platform::kNetClose);
}

void CThreadIceAlarmPush::CloseConnection() {
    socketEvent_.Clear();
    socket_.Close();
    stream_.Clear();
    pendingSinceMs_ = 0;
}

void CThreadIceAlarmPush::Reestablish() {
    CloseConnection();
    // The stop flag is set before the stop event, so the caller's loop ends after this wait.
    if (StopEvent().Wait(kReconnectPauseMs) || StopRequested()) return;
    Connect();
}

void CThreadIceAlarmPush::Fail(int32_t code) {
    stream_.SetStatus(AlarmPushStream::kStatusFailed);
    Report(code);
    Reestablish();
}

void CThreadIceAlarmPush::Report(int32_t code) {
    if (ReportException(kSecondId, handle_, code)) quiet_ = false;
}

void CThreadIceAlarmPush::DataFlows() {
    if (!quiet_ && ReportException(kSecondId, handle_, ZOVRA_EXCEPTION_RESUMED)) quiet_ = true;
}

void CThreadIceAlarmPush::SendSubscription() {
    uint8_t request[AlarmPushStream::kSubscriptionSize];
    AlarmPushStream::BuildSubscription(stream_.Mode(), request);
    socket_.Send(request, sizeof request);
}

void CThreadIceAlarmPush::Alarm(int32_t state, const uint8_t* data, int32_t length) {
    if (callback_ != nullptr) callback_(handle_, state, data, length, userValue_);
}

void CThreadIceAlarmPush::ReceiveAndParse() {
    std::lock_guard<std::mutex> guard(lock_);
    // A full buffer still holds whole packets behind a login reply: parse them before reading on.
    if (stream_.FreeSpace() == 0) {
        stream_.Received(0, *this);
        return;
    }
    const int got = socket_.Recv(stream_.FreeArea(), stream_.FreeSpace());
    // A failed receive ends the pass; the close notification or the silence follows.
    if (got <= 0) return;
    const size_t held = stream_.Held() + static_cast<size_t>(got);
    stream_.Received(static_cast<size_t>(got), *this);
    // The clock of the packet still incomplete restarts whenever a packet was taken.
    if (stream_.Held() == 0) {
        pendingSinceMs_ = 0;
    } else if (stream_.Held() < held || pendingSinceMs_ == 0) {
        pendingSinceMs_ = platform::MonotonicMs();
    }
}

void CThreadIceAlarmPush::Run() {
    // Waited on while there is no connection: never signalled, so the wait is the silence time-out.
    platform::Event spare;
    Connect();
    while (!StopRequested()) {
        int waitMs = kSilenceMs;
        if (pendingSinceMs_ != 0) {
            const uint64_t pending = platform::MonotonicMs() - pendingSinceMs_;
            if (pending >= static_cast<uint64_t>(kSilenceMs)) {
                Fail(ZOVRA_EXCEPTION_DISCONNECTED);
                continue;
            }
            waitMs = kSilenceMs - static_cast<int>(pending);
        }
        platform::NetEvents events;
        const ConnectionWake wake = WaitConnection(socketEvent_, spare, waitMs, &events);
        if (wake == ConnectionWake::Stop) break;
        if (wake == ConnectionWake::Silence) {
            Fail(ZOVRA_EXCEPTION_DISCONNECTED);
            continue;
        }
        if (wake == ConnectionWake::NoConnection) continue;
        if (events.events & platform::kNetConnect) {
            if (events.connectError != 0) {
                Fail(ZOVRA_EXCEPTION_DISCONNECTED);
                continue;
            }
            const auto login = BuildLoginRequest(user_.c_str(), password_.c_str(), 0);
            if (socket_.Send(login.data(), login.size()) != static_cast<int>(login.size())) {
                Fail(ZOVRA_EXCEPTION_DISCONNECTED);
            }
            continue;
        }
        if (events.events & platform::kNetRead) {
            ReceiveAndParse();
            if (stream_.Status() == AlarmPushStream::kStatusBadFraming) Fail(ZOVRA_EXCEPTION_DISCONNECTED);
            continue;
        }
        if (events.events & platform::kNetClose) {
            stream_.SetStatus(AlarmPushStream::kStatusStarted);
            Report(ZOVRA_EXCEPTION_CLOSED);
            // The 2-second wait on the stop event alone then re-establishes the connection.
            CloseConnection();
        }
    }
    CloseConnection();
}

}  // namespace zovra
