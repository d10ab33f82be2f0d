// INF framing: the 12-byte header, the packet types, the login request and reply, and the
// whole-packet reader. Every INF connection of the library builds and reads packets through here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ByteOrder.h"

namespace zovra {

namespace platform {
class Event;
class Socket;
}

constexpr size_t kInfHeaderSize = 12;

// Header as read from the wire (host order).
struct InfHeader {
    uint8_t type;
    uint32_t length;
};

enum InfType : uint8_t {
    kInfLoginRequest = 1,
    kInfLoginReply = 2,
    kInfStreamRequest = 3,
    kInfAudioFrame = 4,
    kInfAudioRequest = 7,
    kInfAudioReply = 8,
    kInfPtzBasic = 15,
    kInfSerialData = 19,
    kInfSerialReply = 20,
    kInfDecValueSet = 25,
    kInfDecNetworkSet = 27,
    kInfDecFixedCommand = 29,
    kInfDecConfigRead = 31,
    kInfDecRecordSet = 33,
    kInfPtzAreaZoom = 49,
    kInfPtzExtended = 51,
    kInfPushRequest = 53,
    kInfPushPacket = 54,
    kInfFaceDbRequest = 64,
    kInfFaceDbReply = 65,
    kInfTempRequest = 66,
    kInfTempPacket = 67,
    kInfMaskRequest = 68,
    kInfMaskPacket = 69,
};

// Writes the header (magic, type, the two u16 fields = 1, big-endian length) into out[0..11].
void WriteInfHeader(uint8_t* out, uint8_t type, uint32_t payloadLength);
// false when the first three bytes are not "INF". Inline: the stream parsers call it per packet.
inline bool HasInfMagic(const uint8_t* in) { return in[0] == 'I' && in[1] == 'N' && in[2] == 'F'; }
inline bool ParseInfHeader(const uint8_t* in, InfHeader* out) {
    if (!HasInfMagic(in)) return false;
    out->type = in[3];
    out->length = load_be32(in + 8);
    return true;
}
// Header plus payload in one buffer, ready for a single send.
std::vector<uint8_t> BuildInfPacket(uint8_t type, const void* payload, size_t payloadLength);

constexpr size_t kLoginRequestSize = 80;
constexpr size_t kLoginReplySize = 20;
constexpr size_t kInfNameFieldSize = 32;

// Login request (type 1): user and password NUL-padded to 32 bytes each (a 32-byte or longer text
// fills its field without a terminator), then the u32 login flag. Null texts send zero bytes.
std::array<uint8_t, kLoginRequestSize> BuildLoginRequest(const char* user, const char* password, uint32_t loginFlag);
// Result field of a 20-byte login reply (bytes 16..17).
uint16_t LoginReplyResult(const uint8_t* reply);

// ReadInfPacket results.
constexpr int32_t kInfReadOk = 0;
constexpr int32_t kInfReadFailed = -995;
constexpr int32_t kInfReadBadMagic = -994;
constexpr int32_t kInfReadWrongType = -991;
// The declared length does not fit the caller's buffer; nothing past the header was read.
constexpr int32_t kInfReadTooLarge = -990;

// Reads one whole packet into buffer (header included). Refuses a packet whose 12 + length exceeds
// bufferSize with kInfReadTooLarge and never writes past the buffer. The header and the payload
// are each read with RecvExactly's deadline for their size (below), so a camera that drips its
// reply cannot hold the read longer than that.
// timeoutMs defaults to the device connections' 2000 ms.
int32_t ReadInfPacket(platform::Socket& socket, uint8_t expectedType, uint8_t* buffer, size_t bufferSize,
                      int timeoutMs = 2000, const platform::Event* stop = nullptr);

// The overall deadline of an exact read of size bytes: timeoutMs for every started 64 KiB (at
// least once), so a reply must keep up an average of 64 KiB per time-out to be read whole.
int ExactReadDeadlineMs(size_t size, int timeoutMs);

// Receives exactly size bytes into out. Each wait for data lasts at most timeoutMs, and the whole
// read ends after ExactReadDeadlineMs(size, timeoutMs); stop, when given, ends it as soon as it is
// signalled (it is looked at, not reset). false on a failure, a close, a time-out or a stop
// before the last byte.
bool RecvExactly(platform::Socket& socket, uint8_t* out, size_t size, int timeoutMs,
                 const platform::Event* stop = nullptr);

}  // namespace zovra
