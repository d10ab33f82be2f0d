// Alarm listener loop: wait, receive one datagram, deliver, acknowledge.
#include "events/CThreadAlarmListen.h"

#include <cstring>
#include <new>

#include "platform/Thread.h"

namespace zovra {

namespace {
constexpr int kWaitMs = 1000;
constexpr int kIdleSleepMs = 50;
constexpr int kAfterCloseSleepMs = 20;
constexpr int kDatagramsPerWake = 64;
// While the socket cannot be reopened, the next attempt waits this long (on the stop event).
constexpr int kReopenRetryMs = 1000;

// An address this host owns: only those can be bound. Loopback and every interface address are.
bool IsOwnAddress(uint32_t ip) {
    platform::Socket probe = platform::Socket::CreateUdp();
    return probe.IsOpen() && probe.Bind(ip, 0);
}
}  // namespace

CThreadAlarmListen::CThreadAlarmListen() : socket_(new (std::nothrow) CEventSocket()) {}

CThreadAlarmListen::~CThreadAlarmListen() {
    Stop();
    if (socket_ != nullptr) socket_->Close();
}

bool CThreadAlarmListen::OpenSocket(uint16_t port) {
    if (socket_ == nullptr) return false;
    port_ = port;
    if (socket_->OpenUdp(port) == 0) return false;
    // A system-chosen port stays the same across reopening.
    port_ = socket_->LocalPort();
    return true;
}

void CThreadAlarmListen::SetCallback(ZOVRA_AlarmCallback callback, void* user) {
    callback_ = callback;
    user_ = user;
}

void CThreadAlarmListen::Run() {
    if (socket_ == nullptr) return;
    while (!StopRequested()) {
        if (!socket_->IsOpen()) {
            // The socket was closed and could not be reopened: retry now and then, stoppable.
            if (StopEvent().Wait(kReopenRetryMs)) return;
            if (!StopRequested()) socket_->OpenUdp(port_);
            continue;
        }
        const int woke = platform::WaitAny({&StopEvent(), &socket_->Event()}, kWaitMs);
        if (woke == 0) return;
        if (woke == platform::kWaitTimeout) {
            platform::SleepMs(kIdleSleepMs);
        } else if (woke == 1) {
            const platform::NetEvents events = socket_->Event().Enumerate();
            // Everything pending is taken in one wake (up to a bound, so a flood still lets the
            // stop through): one datagram per wake and a pause after it would hold alarms back and
            // let the socket drop a burst.
            if ((events.events & platform::kNetRead) != 0) {
                for (int taken = 0; taken < kDatagramsPerWake && ReceiveOne() && !StopRequested(); ++taken) {
                }
            }
            if ((events.events & platform::kNetClose) != 0) {
                Reopen();
                platform::SleepMs(kAfterCloseSleepMs);
            }
        } else if (StopEvent().Wait(kIdleSleepMs)) {
            // A failed wait is no reason to spin.
            return;
        }
    }
}

bool CThreadAlarmListen::ReceiveOne() {
    std::memset(buffer_, 0, sizeof buffer_);
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    const int received = socket_->Socket().RecvFrom(buffer_, sizeof buffer_, &fromIp, &fromPort);
    // Nothing pending (the socket does not block), or a datagram too long for the buffer.
    if (received < 0) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ZOVRA_AlarmSource source;
        ZOVRA_AlarmRecord record;
        FillAlarmSource(fromIp, fromPort, &source);
        ParseAlarmDatagram(buffer_, &record);
        if (callback_ != nullptr) callback_(&source, &record, user_);
    }
    if (NeedsAcknowledgement(static_cast<size_t>(received), fromIp, fromPort)) {
        // The acknowledgement is the datagram itself with its kind cleared.
        buffer_[0] = 0;
        socket_->Socket().SendTo(buffer_, static_cast<size_t>(received), fromIp, fromPort);
    }
    return true;
}

bool CThreadAlarmListen::NeedsAcknowledgement(size_t length, uint32_t fromIp, uint16_t fromPort) const {
    // Every acknowledgement starts with 0 and no alarm kind does; answering one would let two
    // listeners (or one spoofed datagram) bounce acknowledgements without end. A zero-length
    // datagram would be answered with its like.
    if (length == 0 || buffer_[0] == 0) return false;
    // A datagram claiming to come from this very socket would be acknowledged to ourselves. A
    // camera on another host may send from the same port number, so the address decides.
    return fromPort != socket_->LocalPort() || !IsOwnAddress(fromIp);
}

void CThreadAlarmListen::Reopen() {
    socket_->Close();
    socket_->OpenUdp(port_);
}

}  // namespace zovra
