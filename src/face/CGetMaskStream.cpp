// Mask stream reader.
#include "face/CGetMaskStream.h"

#include <memory>
#include <new>

#include "core/InfPacket.h"
#include "face/StreamPacketReader.h"
#include "platform/Socket.h"

namespace zovra {

bool TerminateMaskPayload(uint8_t* buffer, size_t bufferSize, uint32_t length) {
    if (length == 0 || bufferSize < kInfHeaderSize || length >= bufferSize - kInfHeaderSize) return false;
    buffer[kInfHeaderSize + length] = 0;
    return true;
}

CGetMaskStream::~CGetMaskStream() { Stop(); }

bool CGetMaskStream::Start(const char* address, uint32_t port, MaskStreamCallback callback, void* user,
                           int32_t pushHandle) {
    Stop();
    callback_ = callback;
    user_ = user;
    pushHandle_ = pushHandle;
    return StartReader(address, port);
}

void CGetMaskStream::ReportStatus(const char* text, int32_t length) {
    if (callback_ != nullptr) callback_(pushHandle_, kStreamStatusCode, text, length, user_);
}

void CGetMaskStream::Receive(platform::Socket& socket) {
    const uint8_t payload[4] = {0, 0, 0, 0};
    const auto request = BuildInfPacket(kInfMaskRequest, payload, sizeof payload);
    if (socket.Send(request.data(), request.size()) <= 0) return;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kStreamPacketBufferSize]);
    if (buffer == nullptr) return;
    SocketByteSource source(socket, *this);
    while (Running()) {
        InfHeader header{};
        // One byte is kept back for the NUL after the payload, so a payload that would fill the
        // whole buffer is refused like any packet that does not fit.
        if (ReadStreamPacket(source, buffer.get(), kStreamPacketBufferSize - 1, &header) != kInfReadOk) return;
        if (header.type != kInfMaskPacket) return;
        if (callback_ == nullptr) continue;
        if (!TerminateMaskPayload(buffer.get(), kStreamPacketBufferSize, header.length)) continue;
        callback_(pushHandle_, 0, reinterpret_cast<const char*>(buffer.get() + kInfHeaderSize),
                  static_cast<int32_t>(header.length), user_);
    }
}

}  // namespace zovra
