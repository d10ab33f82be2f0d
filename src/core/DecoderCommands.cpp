// Decoder command tables and checks.
#include "core/DecoderCommands.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "zovra.h"

namespace zovra {

// Maps a device result to the last-error code by command. Result 3 to RecordSet reads kRecord[2]
// and gives 1014, while the same 3 to NetworkSettings gives 1004.
uint32_t DecoderResultCode(DecoderCommand command, uint32_t result) {
    if (result == 0) return ZOVRA_DEC_OK;
    // Results 1 to 5 in order; anything else has no code of its own.
    static constexpr uint32_t kRead[] = {1003, 1004, 1004, 1004, 1004};
    static constexpr uint32_t kRecord[] = {1003, 1008, 1014, 1015, 1016};
    static constexpr uint32_t kValue[] = {1003, 1015, 1017, 1018, 1019};
    static constexpr uint32_t kNetwork[] = {1004, 1005, 1004, 1004, 1004};
    // Must stay ahead of the lookups: with 0 already returned, it keeps result - 1 within 0 to 4,
    // the bounds of each table.
    if (result > 5) return ZOVRA_DEC_FAILED;
    switch (command) {
        case DecoderCommand::ConfigRead: return kRead[result - 1];
        case DecoderCommand::RecordSet: return kRecord[result - 1];
        case DecoderCommand::ValueSet: return kValue[result - 1];
        case DecoderCommand::NetworkSettings: return kNetwork[result - 1];
        case DecoderCommand::FixedCommand: return ZOVRA_DEC_FAILED;
    }
    return ZOVRA_DEC_FAILED;
}

// Reads the first 12 of the 20 bytes and refuses at the first rule broken.
bool CheckNetworkSettings(const uint8_t* settings) {
    const uint32_t address = load_be32(settings);
    const uint32_t mask = load_be32(settings + 4);
    const uint32_t gateway = load_be32(settings + 8);
    if (mask == 0) return false;
    // The host part: the lowest k bits, where bits k to 27 are all ones for the smallest such k.
    // Bits 28 to 31 are not examined.
    int k = 28;
    while (k > 0 && ((mask >> (k - 1)) & 1u) != 0) --k;
    if (k < 1) return false;
    if ((mask & ((1u << k) - 1u)) != 0) return false;
    if ((address & mask) != (gateway & mask)) return false;
    if ((address & 0xFFu) == (gateway & 0xFFu)) return false;
    auto firstOctetOk = [](uint32_t ip) {
        uint32_t first = ip >> 24;
        return first >= 1 && first <= 223 && first != 127;
    };
    if (!firstOctetOk(address) || !firstOctetOk(gateway)) return false;
    // Applies to the address only; a gateway may hold zero octets here.
    if (((address >> 16) & 0xFFu) == 0 || ((address >> 8) & 0xFFu) == 0 || (address & 0xFFu) == 0) return false;
    return (address & 0xFFu) != 255;
}

// These minimums must cover the offsets DecoderReplyResult reads: RecordSet takes two bytes at
// offset 2, hence 4.
size_t DecoderReplyNeeds(DecoderCommand command) {
    switch (command) {
        case DecoderCommand::RecordSet: return 4;
        case DecoderCommand::ValueSet: return 4;
        case DecoderCommand::NetworkSettings: return 2;
        case DecoderCommand::FixedCommand: return 1;
        case DecoderCommand::ConfigRead: return 4;
    }
    return 4;
}

// Has no length to check against, so the payload must already hold DecoderReplyNeeds(command)
// bytes.
uint32_t DecoderReplyResult(DecoderCommand command, const uint8_t* payload) {
    switch (command) {
        case DecoderCommand::RecordSet: return load_be16(payload + 2);
        case DecoderCommand::ValueSet: return payload[3];
        case DecoderCommand::NetworkSettings: return load_be16(payload);
        case DecoderCommand::FixedCommand: return payload[0];
        case DecoderCommand::ConfigRead: return payload[3];
    }
    return 0;
}

// The reply's pointer fields are 8 bytes wide.
static_assert(sizeof(uint8_t*) <= 8);

bool CompleteConfigRead(uint8_t* buffer, size_t payloadLength) {
    const size_t items = buffer[1];
    const size_t records = buffer[2];
    const uint8_t status = buffer[3];
    if (items == 0 && records == 0) return true;
    // The records follow the items directly: 3 items and 2 records put the records at 72 + 12 = 84
    // and need 84 + 272 = 356 bytes.
    const size_t recordsOffset = kDecoderItemsOffset + kDecoderItemSize * items;
    if (recordsOffset + kDecoderRecordSize * records > payloadLength) return false;
    if (items != 0) {
        uint8_t* first = buffer + kDecoderItemsOffset;
        // Stores an address inside buffer itself, so it holds only while buffer stays where it is.
        std::memcpy(buffer + 24, &first, sizeof first);
    }
    if (records != 0) {
        uint8_t* first = buffer + recordsOffset;
        std::memcpy(buffer + 32, &first, sizeof first);
    }
    if (status == 0) {
        for (size_t i = 0; i < records; ++i) {
            uint8_t* record = buffer + recordsOffset + kDecoderRecordSize * i;
            // Converted in place: a second call on the same buffer would swap the bytes back on a
            // little-endian host.
            const uint32_t value = load_be32(record);
            std::memcpy(record, &value, sizeof value);
        }
    }
    return true;
}

}  // namespace zovra
