// Accept-collect-deliver loop of the record-event and plate listeners.
#include "events/CVexlListener.h"

#include <new>

#include "events/AlarmDatagram.h"
#include "platform/SocketWait.h"
#include "platform/Thread.h"

namespace zovra {

namespace {
constexpr int kReceiveWaitMs = 1000;
// After a failed accept or wait: a pause, so a listening socket that keeps failing (shut down by
// the network clean-up) is not polled in a tight loop.
constexpr int kRetryPauseMs = 20;
constexpr int kRecordAcceptWaitMs = 1000;
constexpr int kPlateAcceptWaitMs = 100;
}  // namespace

CVexlListener::CVexlListener(const VexlLayout& layout, int acceptWaitMs)
    : layout_(layout),
      acceptWaitMs_(acceptWaitMs),
      socket_(new (std::nothrow) CEventSocket()),
      buffer_(new (std::nothrow) uint8_t[layout.headSize + layout.maxPayload]()) {}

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
    if (socket_ == nullptr || buffer_ == nullptr) return;
    platform::Socket& listener = socket_->Socket();
    while (!StopRequested()) {
        const int ready = platform::WaitReadableOrEvent(listener, StopEvent(), acceptWaitMs_);
        if (ready == platform::kSocketWaitEvent) return;
        if (ready == platform::kSocketWaitTimeout) continue;
        uint32_t peerIp = 0;
        uint16_t peerPort = 0;
        platform::Socket connection;
        if (ready == platform::kSocketWaitReady) connection = listener.Accept(&peerIp, &peerPort);
        if (!connection.IsOpen()) {
            if (StopEvent().Wait(kRetryPauseMs)) return;
            continue;
        }
        connection.SetNonBlocking(false);
        Serve(connection, peerIp, peerPort);
    }
}

void CVexlListener::Serve(platform::Socket& connection, uint32_t peerIp, uint16_t peerPort) {
    VexlAssembler message(layout_, buffer_.get());
    int silentMs = 0;
    for (;;) {
        const int ready = platform::WaitReadableOrEvent(connection, StopEvent(), kReceiveWaitMs);
        if (ready == platform::kSocketWaitEvent || ready == platform::kSocketWaitFailed) return;
        if (ready == platform::kSocketWaitTimeout) {
            silentMs += kReceiveWaitMs;
            if (StopRequested()) return;
            if (silentMs >= kIdleLimitMs) break;
            continue;
        }
        silentMs = 0;
        // A full buffer can take no more: the message is too large and ends like a close.
        const size_t space = message.FreeSpace();
        const int received = space == 0 ? 0 : connection.Recv(message.FreeArea(), space);
        if (received <= 0) break;
        message.Received(static_cast<size_t>(received));
    }
    // Bytes still held are a cut message or foreign data: dropped, and nothing is delivered.
    if (message.Deliverable()) Deliver(message.Message(), message.CompleteLength(), peerIp, peerPort);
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
