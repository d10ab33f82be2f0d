// Accept-collect-deliver loop of the record-event and plate listeners.
#include "events/CVexlListener.h"

#include <algorithm>
#include <new>

#include "events/AlarmDatagram.h"
#include "platform/SocketWait.h"
#include "platform/Thread.h"

namespace zovra {

namespace {
// After a failed accept or wait: a pause, so a listening socket that keeps failing (shut down by
// the network clean-up) is not polled in a tight loop.
constexpr int kRetryPauseMs = 20;
constexpr int kRecordAcceptWaitMs = 1000;
constexpr int kPlateAcceptWaitMs = 100;
static_assert(CVexlListener::kMaxConnections + 1 <= platform::kMaxWaitSockets);
}  // namespace

struct CVexlListener::Connection {
    Connection(const VexlLayout& layout, std::unique_ptr<uint8_t[]> storage)
        : buffer(std::move(storage)), message(layout, buffer.get()) {}
    platform::Socket socket;
    uint32_t peerIp = 0;
    uint16_t peerPort = 0;
    uint64_t acceptedMs = 0;
    uint64_t lastDataMs = 0;
    std::unique_ptr<uint8_t[]> buffer;
    VexlAssembler message;
};

CVexlListener::CVexlListener(const VexlLayout& layout, int acceptWaitMs)
    : layout_(layout),
      acceptWaitMs_(acceptWaitMs),
      socket_(new (std::nothrow) CEventSocket()),
      connections_(new (std::nothrow) std::unique_ptr<Connection>[kMaxConnections]) {}

CVexlListener::~CVexlListener() {
    Stop();
    if (socket_ != nullptr) socket_->Close();
}

bool CVexlListener::OpenSocket(uint16_t port) {
    if (socket_ == nullptr || socket_->OpenTcpListener(port) == 0) return false;
    // Accept only after readiness, and never block in it: a connection reset between the two
    // would otherwise hold the thread until the next camera connects.
    socket_->Socket().SetNonBlocking(true);
    return true;
}

void CVexlListener::Run() {
    if (socket_ == nullptr || connections_ == nullptr) return;
    const platform::Socket* waits[kMaxConnections + 1];
    uint8_t ready[kMaxConnections + 1];
    while (!StopRequested()) {
        // The connections first, then the listener while a place is free.
        size_t count = 0;
        for (; count < open_; ++count) waits[count] = &connections_[count]->socket;
        const bool accepting = open_ < kMaxConnections;
        if (accepting) waits[count++] = &socket_->Socket();
        const int woke = platform::WaitReadableAnyOrEvent(waits, count, StopEvent(),
                                                          NextExpiryMs(platform::MonotonicMs(), acceptWaitMs_), ready);
        if (woke == platform::kSocketWaitEvent) break;
        if (woke == platform::kSocketWaitFailed) {
            if (StopEvent().Wait(kRetryPauseMs)) break;
            continue;
        }
        const uint64_t now = platform::MonotonicMs();
        // Backwards, so ending a connection (the last one takes its place) skips none.
        for (size_t i = open_; i-- > 0;) {
            Connection& connection = *connections_[i];
            const bool alive = woke == platform::kSocketWaitReady && ready[i] != 0 ? Receive(connection, now) : true;
            const bool expired = now - connection.lastDataMs >= static_cast<uint64_t>(kIdleLimitMs) ||
                                 now - connection.acceptedMs >= static_cast<uint64_t>(kConnectionDeadlineMs);
            if (!alive || expired) End(i);
            if (StopRequested()) break;
        }
        if (accepting && woke == platform::kSocketWaitReady && ready[count - 1] != 0 && !AcceptWaiting()) {
            // Readable yet nothing to accept (a connection reset in between, no descriptors left).
            if (StopEvent().Wait(kRetryPauseMs)) break;
        }
    }
    // Stopped: what is still open is dropped undelivered.
    while (open_ > 0) connections_[--open_].reset();
}

bool CVexlListener::AcceptWaiting() {
    platform::Socket& listener = socket_->Socket();
    bool any = false;
    while (open_ < kMaxConnections && !StopRequested()) {
        uint32_t peerIp = 0;
        uint16_t peerPort = 0;
        platform::Socket accepted = listener.Accept(&peerIp, &peerPort);
        if (!accepted.IsOpen()) break;
        any = true;
        // Without memory for its message the camera is refused; it may send again.
        std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[layout_.headSize + layout_.maxPayload]);
        if (storage == nullptr) continue;
        std::unique_ptr<Connection> connection(new (std::nothrow) Connection(layout_, std::move(storage)));
        if (connection == nullptr) continue;
        accepted.SetNonBlocking(true);
        connection->socket = std::move(accepted);
        connection->peerIp = peerIp;
        connection->peerPort = peerPort;
        connection->acceptedMs = platform::MonotonicMs();
        connection->lastDataMs = connection->acceptedMs;
        connections_[open_++] = std::move(connection);
    }
    return any;
}

bool CVexlListener::Receive(Connection& connection, uint64_t now) {
    // A full buffer can take no more: the message is too large and ends like a close.
    const size_t space = connection.message.FreeSpace();
    if (space == 0) return false;
    const int received = connection.socket.RecvNow(connection.message.FreeArea(), space);
    if (received == platform::Socket::kRecvWouldBlock) return true;
    if (received <= 0) return false;
    connection.message.Received(static_cast<size_t>(received));
    connection.lastDataMs = now;
    return true;
}

void CVexlListener::End(size_t index) {
    std::unique_ptr<Connection> connection = std::move(connections_[index]);
    connections_[index] = std::move(connections_[--open_]);
    connection->socket.Close();
    // Bytes still held are a cut message or foreign data: dropped, and nothing is delivered.
    const VexlAssembler& message = connection->message;
    if (message.Deliverable()) {
        Deliver(message.Message(), message.CompleteLength(), connection->peerIp, connection->peerPort);
    }
}

int CVexlListener::NextExpiryMs(uint64_t now, int cap) const {
    int64_t wait = cap;
    for (size_t i = 0; i < open_; ++i) {
        const Connection& connection = *connections_[i];
        const int64_t idle = static_cast<int64_t>(connection.lastDataMs + kIdleLimitMs) - static_cast<int64_t>(now);
        const int64_t deadline =
            static_cast<int64_t>(connection.acceptedMs + kConnectionDeadlineMs) - static_cast<int64_t>(now);
        wait = std::min({wait, idle, deadline});
    }
    return wait < 0 ? 0 : static_cast<int>(wait);
}

CThreadIceRecListen::CThreadIceRecListen() : CVexlListener(kRecordEventLayout, kRecordAcceptWaitMs) {}

CThreadIceRecListen::~CThreadIceRecListen() { Stop(); }

void CThreadIceRecListen::SetCallback(ZOVRA_RecordEventCallback callback, void* user) {
    callback_ = callback;
    user_ = user;
}

void CThreadIceRecListen::Deliver(const uint8_t* message, uint32_t payloadLength, uint32_t peerIp,
                                  uint16_t peerPort) {
    ZOVRA_RecordEventInfo info;
    ParseRecordEventInfo(message, &info);
    ZOVRA_AlarmSource source;
    FillAlarmSource(peerIp, peerPort, &source);
    if (callback_ != nullptr) {
        callback_(&source, &info, message + kRecordEventLayout.headSize, static_cast<int32_t>(payloadLength), user_);
    }
}

CThreadVLPRListen::CThreadVLPRListen() : CVexlListener(kPlateLayout, kPlateAcceptWaitMs) {}

CThreadVLPRListen::~CThreadVLPRListen() { Stop(); }

void CThreadVLPRListen::SetCallback(ZOVRA_PlateCallback callback, void* user) {
    callback_ = callback;
    user_ = user;
}

void CThreadVLPRListen::Deliver(const uint8_t* message, uint32_t payloadLength, uint32_t, uint16_t) {
    ZOVRA_PlateInfo info;
    ParsePlateInfo(message, &info);
    if (callback_ != nullptr) {
        callback_(&info, message + kPlateLayout.headSize, static_cast<int32_t>(payloadLength), user_);
    }
}

}  // namespace zovra
