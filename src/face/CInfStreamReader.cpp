// Connection cycle of the mask and temperature readers.
#include "face/CInfStreamReader.h"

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
        if (!StartConnectStream(socket, address_.c_str(), port_)) {
            ReportStatus(kStatusConnectFailed, TextLength(kStatusConnectFailed));
        } else if (!WaitConnection(socket, kConnectWaitMs) || !socket.SetNonBlocking(false)) {
            ReportStatus(kStatusConnectFailed, TextLength(kStatusConnectFailed));
        } else if (!Login(socket)) {
            ReportStatus(kStatusLoginFailed, TextLength(kStatusLoginFailed));
        } else {
            Receive(socket);
            ReportStatus(kStatusStreamFailed, TextLength(kStatusStreamFailed));
        }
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

}  // namespace zovra
