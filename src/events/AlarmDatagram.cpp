// Alarm datagram layout.
#include "events/AlarmDatagram.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "platform/Socket.h"

namespace zovra {

namespace {
constexpr size_t kKindOffset = 0;
constexpr size_t kCodeOffset = 1;
constexpr size_t kSequenceOffset = 2;
constexpr size_t kAddressOffset = 4;
constexpr size_t kNumberOffset = 20;
constexpr size_t kStateOffset = 24;
constexpr size_t kExtraOffset = 25;
constexpr uint8_t kOutputKind = 0xFF;
constexpr uint8_t kOutputCode = 0x03;
}  // namespace

void ParseAlarmDatagram(const uint8_t* buffer, ZOVRA_AlarmRecord* record) {
    std::memset(record, 0, sizeof *record);
    const uint8_t kind = buffer[kKindOffset];
    // A kind outside 1 to 5 is stored as 0, so a datagram starting with 0xFF, as the output
    // command does, gives kind 0.
    record->kind = (kind >= 1 && kind <= 5) ? kind : 0;
    record->number = load_be32(buffer + kNumberOffset);
    record->state = buffer[kStateOffset];
    // Byte 25 is taken over for kinds 2 and 3 alone; the other kinds leave extra at 0 whatever the
    // byte holds.
    record->extra = (kind == 2 || kind == 3) ? buffer[kExtraOffset] : 0;
}

void BuildAlarmOutputDatagram(uint8_t* out, uint16_t sequence, uint32_t cameraIp, uint32_t output, uint8_t state) {
    // Supplies the zeros at 8 to 19 and 25 to 27, which nothing below writes; out must have room
    // for all 28 bytes.
    std::memset(out, 0, kAlarmDatagramSize);
    out[kKindOffset] = kOutputKind;
    out[kCodeOffset] = kOutputCode;
    store_be16(out + kSequenceOffset, sequence);
    // The camera expects its address last octet first.
    store_le32(out + kAddressOffset, cameraIp);
    // Most significant byte first, unlike the address: output 3 becomes 00 00 00 03.
    store_be32(out + kNumberOffset, output);
    out[kStateOffset] = state;
}

void FillAlarmSource(uint32_t ip, uint16_t port, ZOVRA_AlarmSource* source) {
    std::memset(source, 0, sizeof *source);
    platform::FormatIpv4(ip, source->ip);
    source->port = port;
}

}  // namespace zovra
