// Record-event and plate heads.
#include "events/VexlMessages.h"

#include <cstring>

#include "core/ByteOrder.h"

namespace zovra {

namespace {
constexpr uint8_t kMagic[4] = {'V', 'E', 'X', 'L'};
constexpr size_t kMagicSize = sizeof kMagic;

// Converts the big-endian u32 at each offset of a head copy in place.
void ConvertWords(uint8_t* info, const size_t* offsets, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = load_be32(info + offsets[i]);
        std::memcpy(info + offsets[i], &value, sizeof value);
    }
}
}  // namespace

static_assert(sizeof(ZOVRA_RecordEventInfo) == kRecordEventLayout.headSize - kMagicSize);
static_assert(sizeof(ZOVRA_PlateInfo) == kPlateLayout.headSize - kMagicSize);
static_assert(offsetof(ZOVRA_RecordEventInfo, payloadLength) == kRecordEventLayout.lengthOffset - kMagicSize);
static_assert(offsetof(ZOVRA_PlateInfo, payloadLength) == kPlateLayout.lengthOffset - kMagicSize);

bool HasVexlMagic(const uint8_t* message) { return std::memcmp(message, kMagic, kMagicSize) == 0; }

uint32_t VexlPayloadLength(const VexlLayout& layout, const uint8_t* message) {
    return load_be32(message + layout.lengthOffset);
}

void VexlAssembler::Received(size_t count) {
    held_ += count < FreeSpace() ? count : FreeSpace();
    // Foreign data is kept (and dropped by the owner at the end).
    while (held_ >= layout_.lengthOffset + 4 && HasVexlMagic(buffer_)) {
        const uint32_t length = VexlPayloadLength(layout_, buffer_);
        const uint64_t size = layout_.headSize + uint64_t{length};
        if (held_ < size) return;
        complete_ = true;
        completeLength_ = length;
        // Bytes behind a complete message start a further one, which replaces it: delivered if
        // it completes too, nothing if the camera cuts it off.
        held_ -= static_cast<size_t>(size);
        if (held_ == 0) return;
        std::memmove(buffer_, buffer_ + size, held_);
    }
}

void ParseRecordEventInfo(const uint8_t* message, ZOVRA_RecordEventInfo* info) {
    static constexpr size_t kWords[] = {0, 4, 8, 12, 40, 44, 112, 140, 144, 212, 240, 244};
    uint8_t raw[sizeof *info];
    std::memcpy(raw, message + kMagicSize, sizeof raw);
    ConvertWords(raw, kWords, sizeof kWords / sizeof kWords[0]);
    std::memcpy(info, raw, sizeof raw);
}

void ParsePlateInfo(const uint8_t* message, ZOVRA_PlateInfo* info) {
    static constexpr size_t kWords[] = {0, 8, 12, 16, 20, 24, 44, 48, 52, 56, 60, 64};
    uint8_t raw[sizeof *info];
    std::memcpy(raw, message + kMagicSize, sizeof raw);
    ConvertWords(raw, kWords, sizeof kWords / sizeof kWords[0]);
    std::memcpy(info, raw, sizeof raw);
}

}  // namespace zovra
