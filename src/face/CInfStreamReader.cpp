// Connection cycle of the mask and temperature readers.
#include "face/CInfStreamReader.h"

#include <memory>
#include <new>

#include "core/InfConnect.h"
#include "core/InfPacket.h"
#include "face/StreamPacketReader.h"
#include "platform/Socket.h"

namespace zovra {

namespace {

constexpr int kConnectWaitMs = 3000;
// The camera's clients retry almost at once; the connect wait bounds the pace.
constexpr int kRetryPauseMs = 1;
constexpr size_t kLoginReplyBufferSize = 4096;

template <size_t N>
constexpr int32_t TextLength(const char (&)[N]) {
    return static_cast<int32_t>(N - 1);
}

}  // namespace

bool CInfStreamReader::StartReader(const char* address, uint32_t port) {
    Stop();
    address_ = address != nullptr ? address : "";
    port_ = port;
    return StartThread();
}

uint32_t CInfStreamReader::Run() {
    while (Running()) {
        platform::Socket socket;
        const bool started = StartConnectStream(socket, address_.c_str(), port_);
        if (started) SetConnection(&socket);  // from here a stop shuts it down
        if (!started) {
            ReportStatus(kStatusConnectFailed, TextLength(kStatusConnectFailed));
        } else if (!WaitConnection(socket, kConnectWaitMs) || !socket.SetNonBlocking(false)) {
            ReportStatus(kStatusConnectFailed, TextLength(kStatusConnectFailed));
        } else if (!Login(socket)) {
            ReportStatus(kStatusLoginFailed, TextLength(kStatusLoginFailed));
        } else {
            Receive(socket);
            ReportStatus(kStatusStreamFailed, TextLength(kStatusStreamFailed));
        }
        SetConnection(nullptr);
        socket.Close();
        if (!Pause(kRetryPauseMs)) break;
    }
    return 0;
}

bool CInfStreamReader::Login(platform::Socket& socket) {
    const auto request = BuildLoginRequest(nullptr, nullptr, 0);
    if (socket.Send(request.data(), request.size()) <= 0) return false;
    uint8_t reply[kLoginReplyBufferSize];
    InfHeader header{};
    SocketByteSource source(socket, *this);
    if (ReadStreamPacket(source, reply, sizeof reply, &header) != kInfReadOk) return false;
    // The result sits at bytes 16..17; a reply too short to hold it is no acceptance.
    return header.type == kInfLoginReply && kInfHeaderSize + header.length >= 18 && LoginReplyResult(reply) == 0;
}

void CInfStreamReader::Receive(platform::Socket& socket) {
    const StreamKind kind = Kind();
    const uint8_t payload[4] = {kind.kind, 0, 0, 0};
    const auto request = BuildInfPacket(kind.requestType, payload, sizeof payload);
    if (socket.Send(request.data(), request.size()) <= 0) return;
    // Not value-initialised: only the pages a packet touches become resident.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kStreamPacketBufferSize]);
    if (buffer == nullptr) return;
    SocketByteSource source(socket, *this);
    while (Running()) {
        InfHeader header{};
        // The reserve is kept back, so a payload that would reach into it is refused like any
        // packet that does not fit.
        if (ReadStreamPacket(source, buffer.get(), kStreamPacketBufferSize - kind.reserve, &header) != kInfReadOk) {
            return;
        }
        if (header.type != kind.packetType) return;
        OnPacket(buffer.get(), kStreamPacketBufferSize, header);
    }
}

}  // namespace zovra
