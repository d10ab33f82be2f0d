// Serial command packet and data message.
#include "serial/SerialPacket.h"

#include <algorithm>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace zovra {

namespace {

// Builds outgoing serial commands in one zero-filled buffer and reads incoming messages from a
// byte source. The reader consumes each message whole, dropping what it cannot use, so the next
// call starts on a header. A failed read loses that position and is reported as Broken.
constexpr size_t kDataHeaderSize = 4;  // value and count after the INF header

// Reads in pieces of at most 256 bytes: 600 takes 256, 256 and 88. A count of zero reads nothing
// and succeeds.
bool Discard(ByteSource& source, uint64_t count) {
    uint8_t scratch[256];
    while (count > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, sizeof scratch));
        if (!source.Read(scratch, piece)) return false;
        count -= piece;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> BuildSerialPacket(int32_t kind, uint8_t serialPort, uint32_t value, uint8_t byte1,
                                       uint8_t byte2, uint8_t byte3, const uint8_t* data, uint32_t length) {
    if (kind < 0 || kind > kSerialLastKind) return {};
    // Cleared before the check below, so the other kinds ignore data and length instead of being
    // refused for them.
    if (kind != 3) length = 0;
    if (length > kSerialMaxSendData || (length > 0 && data == nullptr)) return {};
    // Zero-filled, so bytes a kind does not set go out as 0.
    std::vector<uint8_t> packet(kSerialPacketHeaderSize + length, 0);
    uint8_t* p = packet.data();
    WriteInfHeader(p, kInfSerialData, static_cast<uint32_t>(packet.size() - kInfHeaderSize));
    store_le32(p + 12, static_cast<uint32_t>(kind));
    switch (kind) {
        case 0:
            p[16] = serialPort;
            p[17] = static_cast<uint8_t>(value);
            break;
        case 1:
            p[16] = serialPort;
            p[17] = static_cast<uint8_t>(value);
            p[18] = byte1;
            p[19] = byte2;
            break;
        case 2:
            p[16] = serialPort;
            p[17] = byte1;
            p[18] = byte2;
            p[19] = byte3;
            store_le32(p + 20, value);
            break;
        default:
            store_le32(p + 16, length);
            if (length > 0) std::memcpy(p + kSerialPacketHeaderSize, data, length);
            break;
    }
    p[24] = 1;
    return packet;
}

SerialReadResult ReadSerialMessage(ByteSource& source, SerialMessage* message) {
    *message = SerialMessage{};
    uint8_t header[kInfHeaderSize];
    InfHeader parsed{};
    if (!source.Read(header, sizeof header) || !ParseInfHeader(header, &parsed)) return SerialReadResult::Broken;
    if (parsed.type != kInfSerialReply) {
        return Discard(source, parsed.length) ? SerialReadResult::Skipped : SerialReadResult::Broken;
    }
    uint8_t fields[kDataHeaderSize];
    if (!source.Read(fields, sizeof fields)) return SerialReadResult::Broken;
    // The count alone says how many bytes follow; the header's length is not used for data.
    const uint32_t count = load_be16(fields + 2);
    // A count above the buffer size is cut, not refused: the excess is read and dropped below, and
    // the message still counts.
    const uint32_t kept = std::min<uint32_t>(count, kSerialReceiveBufferSize);
    if (kept > 0 && !source.Read(message->data, kept)) return SerialReadResult::Broken;
    if (!Discard(source, count - kept)) return SerialReadResult::Broken;
    // Both fields are big-endian: bytes 00 05 01 00 give value 5 and count 256.
    message->value = load_be16(fields);
    message->length = kept;
    return SerialReadResult::Message;
}

}  // namespace zovra
