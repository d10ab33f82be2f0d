// Mask stream reader.
#include "face/CGetMaskStream.h"

#include "core/InfPacket.h"

namespace zovra {

bool TerminateMaskPayload(uint8_t* buffer, size_t bufferSize, uint32_t length) {
    // The header-size check comes first so that the unsigned subtraction cannot wrap. The strict
    // bound leaves room for the NUL: with a 12-byte header and a 100-byte buffer, length 87 puts
    // it at index 99, and 88 is refused.
    if (length == 0 || bufferSize < kInfHeaderSize || length >= bufferSize - kInfHeaderSize) return false;
    buffer[kInfHeaderSize + length] = 0;
    return true;
}

// Stops here because, once the base destructor runs, OnPacket and ReportStatus no longer dispatch
// to this class.
CGetMaskStream::~CGetMaskStream() { Stop(); }

bool CGetMaskStream::Start(const char* address, uint32_t port, MaskStreamCallback callback, void* user,
                           int32_t pushHandle) {
    // Stop precedes the assignments, and StartReader follows them, because OnPacket and
    // ReportStatus read these fields.
    Stop();
    callback_ = callback;
    user_ = user;
    pushHandle_ = pushHandle;
    return StartReader(address, port);
}

void CGetMaskStream::ReportStatus(const char* text, int32_t length) {
    if (callback_ != nullptr) callback_(pushHandle_, kStreamStatusCode, text, length, user_);
}

CInfStreamReader::StreamKind CGetMaskStream::Kind() const {
    // One byte is kept back for the NUL after the payload.
    return StreamKind{kInfMaskRequest, 0, kInfMaskPacket, 1};
}

void CGetMaskStream::OnPacket(uint8_t* buffer, size_t bufferSize, const InfHeader& header) {
    if (callback_ == nullptr) return;
    if (!TerminateMaskPayload(buffer, bufferSize, header.length)) return;
    // Code 0 marks a payload, unlike ReportStatus's kStreamStatusCode; the length passed excludes
    // the NUL.
    callback_(pushHandle_, 0, reinterpret_cast<const char*>(buffer + kInfHeaderSize),
              static_cast<int32_t>(header.length), user_);
}

}  // namespace zovra
