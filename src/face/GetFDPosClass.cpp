// Face-position reader.
#include "face/GetFDPosClass.h"

#include <new>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "core/Settings.h"
#include "face/StreamPacketReader.h"
#include "platform/Socket.h"

namespace zovra {

namespace {

constexpr int kIoTimeoutMs = 3000;
constexpr int kConnectWaitMs = 3000;
constexpr int kRetryPauseMs = 1000;
constexpr int kReadSliceMs = 1000;
constexpr size_t kLoginReplyBufferSize = 4096;

}  // namespace

GetFDPosClass::~GetFDPosClass() { Stop(); }

bool GetFDPosClass::Start(const char* address, uint32_t port, FacePositionCallback callback, void* user) {
    Stop();
    address_ = address != nullptr ? address : "";
    port_ = port;
    callback_ = callback;
    user_ = user;
    return StartThread();
}

uint32_t GetFDPosClass::Run() {
    while (Running()) {
        platform::Socket socket = platform::Socket::CreateTcp();
        if (!socket.IsOpen()) {
            if (!Pause(kRetryPauseMs)) break;
            continue;
        }
        SetConnection(&socket);
        if (Running() && socket.SetNonBlocking(true)) {
            socket.SetReuseAddress(true);
            socket.SetSendTimeout(kIoTimeoutMs);
            socket.SetRecvTimeout(kIoTimeoutMs);
            socket.SetKeepAlive(true, 3000, 3000);
            uint32_t ip = 0;
            if (!platform::ParseIpv4(address_.c_str(), &ip)) ip = 0xFFFFFFFFu;
            socket.StartConnect(ip, static_cast<uint16_t>(port_));
            // The login waits for readability before each receive; the frames are read with
            // blocking receives, which the socket time-outs bound and a stop shuts down.
            if (WaitConnection(socket, kConnectWaitMs) && socket.SetNonBlocking(false) && Login(socket)) {
                ReceiveFrames(socket);
            }
        }
        SetConnection(nullptr);
        socket.Shutdown();
        socket.Close();
        if (!Pause(kRetryPauseMs)) break;
    }
    return 0;
}

bool GetFDPosClass::Login(platform::Socket& socket) {
    const std::string user = GetSetting(Setting::ReaderUserName);
    const std::string password = GetSetting(Setting::ReaderPassword);
    const auto request = BuildLoginRequest(user.c_str(), password.c_str(), 0);
    if (socket.Send(request.data(), request.size()) <= 0) return false;

    uint8_t reply[kLoginReplyBufferSize] = {};
    size_t have = 0;
    while (Running()) {
        const int ready = WaitReadable(socket, kReadSliceMs);
        if (ready < 0) return false;
        if (ready == 0) continue;
        if (have >= sizeof reply) return false;
        const int got = socket.Recv(reply + have, sizeof reply - have);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
        if (have < kInfHeaderSize) continue;
        InfHeader header{};
        if (!ParseInfHeader(reply, &header)) return false;
        if (header.length > sizeof reply - kInfHeaderSize) return false;
        if (have < kInfHeaderSize + header.length) continue;
        // The result sits at bytes 16..17; a reply too short to hold it is no acceptance.
        return header.type == kInfLoginReply && kInfHeaderSize + header.length >= 18 && LoginReplyResult(reply) == 0;
    }
    return false;
}

void GetFDPosClass::ReceiveFrames(platform::Socket& socket) {
    // Not value-initialised: only the pages a packet touches become resident.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFacePacketBufferSize]);
    if (buffer == nullptr) return;
    uint8_t request[kInfHeaderSize + 8] = {};
    WriteInfHeader(request, kInfPushRequest, 8);
    if (socket.Send(request, sizeof request) <= 0) return;

    SocketByteSource source(socket, *this, true);
    while (Running()) {
        // ReadFacePacket's receives wait themselves (3 s time-out, ended by a stop).
        InfHeader header{};
        // Any other length ends the stream, so the whole frame is asked for in one receive.
        if (ReadFacePacket(source, kInfPushPacket, buffer.get(), kFacePacketBufferSize, &header,
                           kFacePositionPayloadSize) != kInfReadOk) {
            return;
        }
        if (header.length != kFacePositionPayloadSize) return;
        if (callback_ == nullptr) continue;
        FacePositionFrame frame;
        if (ParseFacePositionFrame(buffer.get() + kInfHeaderSize, header.length, &frame) != FaceFrameParse::Ok) {
            continue;  // Count above 32: dropped, the stream goes on
        }
        callback_(&frame, 0, user_);
    }
}

}  // namespace zovra
