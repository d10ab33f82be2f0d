// Thermal stream reader.
#include "face/CGetTempStream.h"

#include "core/InfPacket.h"

namespace zovra {

// Tells the matrix size from the payload length alone. The info keeps a pointer to the payload,
// not a copy, and is overwritten even when the result is false.
bool DescribeTempFrame(const uint8_t* payload, uint32_t length, TempFrameInfo* info) {
    *info = TempFrameInfo{0, 0, 0, 1, payload, length};
    // Both lengths give 256 x 192; the info still carries the actual length, so a receiver can
    // tell them apart.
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
    // Comes last because Kind reads kind_ and the callbacks need their fields set.
    return StartReader(address, port);
}

void CGetTempStream::ReportStatus(const char* text, int32_t length) {
    if (callback_ != nullptr) callback_(kStreamStatusCode, text, length, user_);
}

CInfStreamReader::StreamKind CGetTempStream::Kind() const {
    // No spare byte is asked for, unlike the mask reader, since no NUL is appended here.
    return StreamKind{kInfTempRequest, kind_, kInfTempPacket, 0};
}

void CGetTempStream::OnPacket(uint8_t* buffer, size_t, const InfHeader& header) {
    TempFrameInfo info{};
    if (!DescribeTempFrame(buffer + kInfHeaderSize, header.length, &info)) return;
    // The info is a local, so its address is good only during the call; a receiver must copy what
    // it keeps.
    if (callback_ != nullptr) callback_(0, &info, static_cast<int32_t>(sizeof info), user_);
}

}  // namespace zovra
