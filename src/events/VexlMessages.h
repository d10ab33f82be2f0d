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

// The head after the magic, u32 fields converted to host order. message holds a whole head.
void ParseRecordEventInfo(const uint8_t* message, ZOVRA_RecordEventInfo* info);
void ParsePlateInfo(const uint8_t* message, ZOVRA_PlateInfo* info);

}  // namespace zovra
