// Reader of the thermal stream: whole radiometric frames, passed on by pointer into the
// connection's packet buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "face/CInfStreamReader.h"

namespace zovra {

// Descriptor of one thermal frame, valid only during the callback.
struct TempFrameInfo {
    uint16_t reserved;  // 0
    uint16_t width;     // 256, or 160
    uint16_t height;    // 192, or 120
    uint16_t tag;       // always 1
    const uint8_t* data;
    uint32_t length;
};

// code 0: data is a TempFrameInfo and size its size; code -1000: data is a status text
// (GBK, not terminated) and size its byte count.
using TempFrameCallback = void (*)(int32_t code, const void* data, int32_t size, void* user);

// Payload lengths of the thermal stream: 256 x 192 values, the same with a trailer, 160 x 120.
constexpr uint32_t kThermalFrameSize = 98304;
constexpr uint32_t kThermalFrameExtendedSize = 196648;
constexpr uint32_t kThermalFrameSmallSize = 38400;

// Fills info for a payload of one of the three frame lengths; false (skip it) for any other.
bool DescribeTempFrame(const uint8_t* payload, uint32_t length, TempFrameInfo* info);

class CGetTempStream final : public CInfStreamReader {
public:
    CGetTempStream() = default;
    ~CGetTempStream() override;

    // kind is the stream kind byte of the request (the push asks for 1).
    bool Start(const char* address, uint32_t port, uint8_t kind, TempFrameCallback callback, void* user);

protected:
    StreamKind Kind() const override;
    void OnPacket(uint8_t* buffer, size_t bufferSize, const InfHeader& header) override;
    void ReportStatus(const char* text, int32_t length) override;

private:
    uint8_t kind_ = 1;
    TempFrameCallback callback_ = nullptr;
    void* user_ = nullptr;
};

}  // namespace zovra
