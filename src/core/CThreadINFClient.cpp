// Live stream worker: connect, login, stream request, reassembly, delivery and reconnection.
#include "core/CThreadINFClient.h"

#include "core/InfPacket.h"
#include "core/LastError.h"
#include "core/LiveStreamPackets.h"
#include "platform/Thread.h"

namespace zovra {

namespace {
// Any notification (data included) within this time keeps the connection; silence reconnects.
constexpr int kSilenceMs = 2000;
constexpr int kReconnectPauseMs = 1000;
// Keep-alive at the usual system defaults: 2 h idle, probes 1 s apart.
constexpr int kKeepAliveIdleMs = 2 * 60 * 60 * 1000;
constexpr int kKeepAliveIntervalMs = 1000;
}  // namespace

CThreadINFClient::CThreadINFClient(const std::string& address, uint32_t port, const std::string& user,
                                   const std::string& password)
    : port_(static_cast<uint16_t>(port)), user_(user), password_(password) {
    if (!platform::ParseIpv4(address.c_str(), &ip_)) ip_ = 0xFFFFFFFFu;
}

CThreadINFClient::~CThreadINFClient() {
    Stop();
    CloseConnection();
}

void CThreadINFClient::SetStream(int32_t loginHandle, const ZOVRA_ClientInfo& info) {
    loginHandle_ = loginHandle;
    streamKind_ = StreamKindFor(info.streamType, info.variant);
    requestWord_ = static_cast<uint16_t>(info.requestWord);
    streamType_ = info.streamType;
}

void CThreadINFClient::SetRealDataCallback(ZOVRA_RealDataCallback callback, int32_t streamHandle, void* user) {
    realCallback_ = callback;
    realHandle_ = streamHandle;
    userValue_ = user;
}

void CThreadINFClient::SetRawDataCallback(ZOVRA_RawDataCallback callback, int32_t streamHandle, void* user) {
    rawCallback_ = callback;
    rawHandle_ = streamHandle;
    userValue_ = user;
}

void CThreadINFClient::Connect() {
    parser_.Reset();
    {
        std::lock_guard<std::mutex> guard(socketLock_);
        socket_ = platform::Socket::CreateTcp();
    }
    if (!socket_.IsOpen()) return;
    socket_.SetKeepAlive(true, kKeepAliveIdleMs, kKeepAliveIntervalMs);
    socket_.SetRecvBufferSize(static_cast<int>(kReceiveBufferSize));
    // A connect that fails at once has nothing to notify; it is left to the silence time-out, so
    // the retry rhythm is the same as for a socket that could not be created.
    if (!socket_.SetNonBlocking(true) || !socket_.StartConnect(ip_, port_)) {
        socket_.Close();
        return;
    }
    // The receive itself tells data from the close (see ReceiveAndParse): one system call per
    // pass less than a selection that looks first.
    socketEvent_.Select(socket_, platform::kNetConnect | platform::kNetRead | platform::kNetReadUnchecked);
}

void CThreadINFClient::CloseConnection() {
    streaming_ = false;
    socketEvent_.Clear();
    {
        std::lock_guard<std::mutex> guard(socketLock_);
        socket_.Close();
    }
    parser_.Reset();
}

void CThreadINFClient::OnStopRequested() {
    std::lock_guard<std::mutex> guard(socketLock_);
    if (socket_.IsOpen()) socket_.Shutdown();
}

bool CThreadINFClient::StartStreaming() {
    socketEvent_.Clear();
    if (!socket_.SetNonBlocking(false) || !socket_.SetRecvTimeout(kSilenceMs)) return false;
    streaming_ = true;
    return true;
}

void CThreadINFClient::Report(int32_t event) {
    if (event == ZOVRA_EXCEPTION_RESUMED && !exceptionPending_) return;
    // Without a registered callback the pending flag stays as it is.
    if (!ReportException(loginHandle_, realHandle_, event)) return;
    exceptionPending_ = event != ZOVRA_EXCEPTION_RESUMED;
}

void CThreadINFClient::FailAndReconnect(int32_t event) {
    Report(event);
    CloseConnection();
    // The stop flag is set before the stop event, so the caller's loop ends after this wait.
    if (StopEvent().Wait(kReconnectPauseMs) || StopRequested()) return;
    Connect();
}

// Inline: the parser's loop calls these for every packet.
inline void CThreadINFClient::OnPacket(LiveStreamParser::PacketKind kind, const uint8_t* packet, size_t size) {
    if (exceptionPending_) Report(ZOVRA_EXCEPTION_RESUMED);
    if (kind == LiveStreamParser::PacketKind::Video) Deliver(false, packet, size);
    if (kind == LiveStreamParser::PacketKind::Audio) Deliver(true, packet, size);
}

void CThreadINFClient::DeliverHeader(bool audio, const uint8_t* packet) {
    const uint8_t fallback = static_cast<uint8_t>(streamType_);
    const uint8_t kind = audio ? fallback : HeaderKindFor(packet[kPacketStreamKind], fallback);
    const auto header = BuildStreamHeader(kind);
    realCallback_(realHandle_, ZOVRA_DATA_STREAM_HEADER, header.data(), static_cast<int32_t>(header.size()), userValue_);
    headerDelivered_ = true;
}

inline void CThreadINFClient::Deliver(bool audio, const uint8_t* packet, size_t size) {
    if (realCallback_ != nullptr) {
        if (!headerDelivered_) DeliverHeader(audio, packet);
        realCallback_(realHandle_, audio ? ZOVRA_DATA_AUDIO : ZOVRA_DATA_VIDEO, packet, static_cast<int32_t>(size),
                      userValue_);
    }
    // An audio packet too short for its frame header has no frame data to hand on.
    if (rawCallback_ != nullptr && size >= kFrameDataOffset) {
        const ZOVRA_FrameInfo info =
            audio ? BuildAudioFrameInfo(packet, passTick_) : BuildVideoFrameInfo(packet, passTick_);
        rawCallback_(rawHandle_, &info, packet + kFrameDataOffset, static_cast<int32_t>(size - kFrameDataOffset),
                     userValue_);
    }
}

LiveStreamParser::Outcome CThreadINFClient::ReceiveAndParse(PassEnd* end) {
    // The parser never leaves its buffer full (that is bad framing), so a receive of 0 bytes is
    // the camera's close.
    const int got = streaming_ ? socket_.Recv(parser_.FreeSpace(), parser_.FreeSize())
                               : socket_.RecvNow(parser_.FreeSpace(), parser_.FreeSize());
    if (got == platform::Socket::kRecvWouldBlock) return LiveStreamParser::Outcome::NeedMore;
    if (got <= 0) {
        // A failed blocking receive with nothing to read is its time-out; one that broke leaves
        // the socket readable (the error or hang-up).
        const bool silent = got < 0 && streaming_ && platform::WaitReadable(socket_, 0) == 0;
        *end = silent ? PassEnd::Silent : PassEnd::Closed;
        return LiveStreamParser::Outcome::NeedMore;
    }
    parser_.Commit(static_cast<size_t>(got));
    // One clock read per pass: the packets of one receive arrived within the same millisecond.
    if (rawCallback_ != nullptr) passTick_ = platform::TickCount();
    return parser_.Parse(*this);
}

void CThreadINFClient::Run() {
    // Waited on while there is no connection: never signalled, so the wait is the silence time-out.
    platform::Event spare;
    Connect();
    while (!StopRequested()) {
        platform::NetEvents events;
        if (streaming_) {
            // Once the stream is requested the blocking receive is the wait, with the silence
            // time-out as its own: one system call per wake-up. A stop shuts the socket down.
            events.events = platform::kNetRead;
        } else {
            const ConnectionWake wake = WaitConnection(socketEvent_, spare, kSilenceMs, &events);
            if (wake == ConnectionWake::Stop) break;
            if (wake == ConnectionWake::Silence) {
                FailAndReconnect(ZOVRA_EXCEPTION_DISCONNECTED);
                continue;
            }
            if (wake == ConnectionWake::NoConnection) continue;
        }
        if (events.events & platform::kNetConnect) {
            if (events.connectError != 0) {
                FailAndReconnect(ZOVRA_EXCEPTION_DISCONNECTED);
                continue;
            }
            const auto login = BuildLoginRequest(user_.c_str(), password_.c_str(), 0);
            if (!socket_.SendAll(login.data(), login.size())) {
                FailAndReconnect(ZOVRA_EXCEPTION_DISCONNECTED);
                continue;
            }
        }
        if (events.events & platform::kNetRead) {
            using Outcome = LiveStreamParser::Outcome;
            PassEnd end = PassEnd::Open;
            const Outcome outcome = ReceiveAndParse(&end);
            // The stop's shutdown ends a receive too; that is no news from the camera.
            if (StopRequested()) break;
            if (end == PassEnd::Silent) {
                FailAndReconnect(ZOVRA_EXCEPTION_DISCONNECTED);
                continue;
            }
            if (end == PassEnd::Closed) {
                Report(ZOVRA_EXCEPTION_CLOSED);
                // The next silence time-out on the spare event reports 2 and reconnects.
                CloseConnection();
                continue;
            }
            if (outcome == Outcome::Status1) {
                FailAndReconnect(ZOVRA_EXCEPTION_STATUS_1);
                continue;
            }
            if (outcome == Outcome::Status3 || outcome == Outcome::BadFraming) {
                FailAndReconnect(ZOVRA_EXCEPTION_DISCONNECTED);
                continue;
            }
            if (outcome == Outcome::LoginRefused) Report(ZOVRA_EXCEPTION_LOGIN_FAILED);
            if (outcome == Outcome::LoginAccepted) {
                const auto request = BuildStreamRequest(streamKind_, requestWord_);
                if (!socket_.SendAll(request.data(), request.size()) || !StartStreaming()) {
                    FailAndReconnect(ZOVRA_EXCEPTION_DISCONNECTED);
                    continue;
                }
            }
        }
    }
    CloseConnection();
}

}  // namespace zovra
