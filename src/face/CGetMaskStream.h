// Reader of the mask stream: the camera's mask messages, passed to the application uninterpreted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "face/CInfStreamReader.h"
#include "zovra.h"

namespace zovra {

// The application's mask callback (declared in zovra.h with the push exports).
using MaskStreamCallback = ZOVRA_MaskStreamCallback;

// Terminates a mask payload of `length` bytes that sits at buffer + 12 with a NUL. false when the
// buffer leaves no byte for it, or for an empty payload (nothing to deliver).
bool TerminateMaskPayload(uint8_t* buffer, size_t bufferSize, uint32_t length);

class CGetMaskStream final : public CInfStreamReader {
public:
    CGetMaskStream() = default;
    ~CGetMaskStream() override;

    // callback may be null; pushHandle is passed first to every call.
    bool Start(const char* address, uint32_t port, MaskStreamCallback callback, void* user, int32_t pushHandle);

protected:
    StreamKind Kind() const override;
    void OnPacket(uint8_t* buffer, size_t bufferSize, const InfHeader& header) override;
    void ReportStatus(const char* text, int32_t length) override;

private:
    MaskStreamCallback callback_ = nullptr;
    void* user_ = nullptr;
    int32_t pushHandle_ = -1;
};

}  // namespace zovra
