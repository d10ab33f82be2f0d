// Record-event and plate messages: a "VEXL" head with a payload length, then the payload. One
// message per camera connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zovra.h"

namespace zovra {

// Where a message kind keeps its fields.
struct VexlLayout {
    size_t headSize;      // bytes before the payload, magic included
    size_t lengthOffset;  // of the big-endian u32 payload length
    uint32_t maxPayload;  // larger payloads never fit the receive buffer
};

constexpr VexlLayout kRecordEventLayout{316, 12, 512000};
constexpr VexlLayout kPlateLayout{132, 16, 716800};
constexpr uint16_t kRecordEventPort = 7791;
constexpr uint16_t kPlatePort = 7795;

bool HasVexlMagic(const uint8_t* message);
uint32_t VexlPayloadLength(const VexlLayout& layout, const uint8_t* message);

// Collects one connection's bytes in a caller-owned buffer of headSize + maxPayload bytes. A
// message counts once its head and declared payload are held; bytes behind it start a further
// message that replaces it. Anything else (a cut message, foreign data) is left held.
class VexlAssembler {
public:
    VexlAssembler(const VexlLayout& layout, uint8_t* buffer)
        : layout_(layout), buffer_(buffer), size_(layout.headSize + layout.maxPayload) {}

    void Reset() {
        held_ = 0;
        complete_ = false;
        completeLength_ = 0;
    }
    uint8_t* FreeArea() { return buffer_ + held_; }
    // 0 once the buffer is full: a message that large can never complete.
    size_t FreeSpace() const { return size_ - held_; }
    void Received(size_t count);
    // The connection ended with exactly one whole message held: it starts the buffer.
    bool Deliverable() const { return held_ == 0 && complete_; }
    uint32_t CompleteLength() const { return completeLength_; }
    const uint8_t* Message() const { return buffer_; }

private:
    const VexlLayout layout_;
    uint8_t* buffer_;
    const size_t size_;
    size_t held_ = 0;
    bool complete_ = false;
    uint32_t completeLength_ = 0;
};

// The head after the magic, u32 fields converted to host order. message holds a whole head.
void ParseRecordEventInfo(const uint8_t* message, ZOVRA_RecordEventInfo* info);
void ParsePlateInfo(const uint8_t* message, ZOVRA_PlateInfo* info);

}  // namespace zovra
