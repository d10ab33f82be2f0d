// Thermal stream reader.
#include "face/CGetTempStream.h"

#include <memory>
#include <new>

#include "core/InfPacket.h"
#include "face/StreamPacketReader.h"
#include "platform/Socket.h"

namespace zovra {

bool DescribeTempFrame(const uint8_t* payload, uint32_t length, TempFrameInfo* info) {
    *info = TempFrameInfo{0, 0, 0, 1, payload, length};
    if (length == kThermalFrameSize || length == kThermalFrameExtendedSize) {
        info->width = 256;
        info->height = 192;
        return true;
    }
    if (length == kThermalFrameSmallSize) {
        info->width = 160;
        info->height = 120;
        return true;
    }
    return false;
}

CGetTempStream::~CGetTempStream() { Stop(); }

bool CGetTempStream::Start(const char* address, uint32_t port, uint8_t kind, TempFrameCallback callback, void* user) {
    Stop();
    kind_ = kind;
    callback_ = callback;
    user_ = user;
    return StartReader(address, port);
}

void CGetTempStream::ReportStatus(const char* text, int32_t length) {
    if (callback_ != nullptr) callback_(kStreamStatusCode, text, length, user_);
}

void CGetTempStream::Receive(platform::Socket& socket) {
    const uint8_t payload[4] = {kind_, 0, 0, 0};
    const auto request = BuildInfPacket(kInfTempRequest, payload, sizeof payload);
    if (socket.Send(request.data(), request.size()) <= 0) return;
    // Not value-initialised: only the pages a frame touches become resident.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kStreamPacketBufferSize]);
    if (buffer == nullptr) return;
    SocketByteSource source(socket, *this);
    while (Running()) {
        InfHeader header{};
        if (ReadStreamPacket(source, buffer.get(), kStreamPacketBufferSize, &header) != kInfReadOk) return;
        if (header.type != kInfTempPacket) return;
        TempFrameInfo info{};
        if (!DescribeTempFrame(buffer.get() + kInfHeaderSize, header.length, &info)) continue;
        if (callback_ != nullptr) callback_(0, &info, static_cast<int32_t>(sizeof info), user_);
    }
}

}  // namespace zovra
