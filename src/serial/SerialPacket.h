// Wire layouts of the transparent serial channel: the command packet sent to the camera and the
// data message it sends back. The reader works on any byte source, so it runs without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zovra {

constexpr size_t kSerialPacketHeaderSize = 28;  // INF header plus the 16 fixed payload bytes
// The camera's serial packet buffer holds 256 bytes, header included.
constexpr uint32_t kSerialMaxSendData = 228;
constexpr size_t kSerialReceiveBufferSize = 256;
constexpr int32_t kSerialLastKind = 3;

// Command packet of kind 0..3 (only kind 3 carries data, at most kSerialMaxSendData bytes).
// Returns an empty vector for any other kind or too much data.
std::vector<uint8_t> BuildSerialPacket(int32_t kind, uint8_t serialPort, uint32_t value, uint8_t byte1,
                                       uint8_t byte2, uint8_t byte3, const uint8_t* data, uint32_t length);

// Supplies exactly the bytes asked for, or fails.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual bool Read(uint8_t* out, size_t size) = 0;
};

struct SerialMessage {
    uint16_t value = 0;
    uint32_t length = 0;                      // bytes delivered, at most 256
    uint8_t data[kSerialReceiveBufferSize] = {};  // zero after the delivered bytes
};

enum class SerialReadResult {
    Message,  // a data message was read into the record
    Skipped,  // a message of another type was passed over whole
    Broken,   // the source failed or the bytes are not INF framing: the stream is out of step
};

// Reads one message. A data message with more than 256 bytes delivers the first 256 and passes
// over the rest; any other message type is passed over by its header's payload length.
SerialReadResult ReadSerialMessage(ByteSource& source, SerialMessage* message);

}  // namespace zovra
