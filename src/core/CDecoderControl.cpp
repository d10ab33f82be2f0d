// Decoder configuration commands.
#include "core/CDecoderControl.h"

#include <cstring>
#include <vector>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "core/LastError.h"
#include "platform/Socket.h"

namespace zovra {

namespace {
// The configuration connection's socket time-outs (set at connect); a reply read as a whole gets
// the exact read's overall deadline on top.
constexpr int kDecoderIoTimeoutMs = 2000;
}  // namespace

// Only the pointer is kept, so the socket must outlive its use here; while it is null, GetConfig
// and SetConfig fail before sending.
bool CDecoderControl::Attach(platform::Socket* connection) {
    socket_ = connection;
    return true;
}

// The code is stored for result 0 as well, so each completed exchange replaces the previous last
// error.
bool CDecoderControl::Finish(DecoderCommand command, uint32_t result) {
    SetLastError(DecoderResultCode(command, result));
    return result == 0;
}

// Relies on its callers having tested socket_ for null. A partial send counts as a failure; the
// rest of the packet is not sent.
bool CDecoderControl::SendPacket(uint8_t type, const uint8_t* payload, size_t size) {
    if (!socket_->IsOpen()) {
        SetLastError(ZOVRA_DEC_NOT_CONNECTED);
        return false;
    }
    std::vector<uint8_t> packet = BuildInfPacket(type, payload, size);
    if (socket_->Send(packet.data(), packet.size()) != static_cast<int>(packet.size())) {
        SetLastError(ZOVRA_DEC_SEND);
        return false;
    }
    return true;
}

bool CDecoderControl::GetConfig(uint32_t command, uint32_t /*third*/, void* buffer, uint32_t bufferSize,
                                uint32_t* returnedLength) {
    if (socket_ == nullptr) {
        SetLastError(ZOVRA_ERR_NO_CONFIG);
        return false;
    }
    if (command != 0 || buffer == nullptr || returnedLength == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    if (!SendPacket(kInfDecConfigRead, nullptr, 0)) return false;

    uint8_t header[kInfHeaderSize];
    // The header is read alone first because the payload length is in its bytes 8 to 11.
    if (!RecvExactly(*socket_, header, sizeof header, kDecoderIoTimeoutMs)) {
        SetLastError(ZOVRA_DEC_RECV);
        return false;
    }
    // The reply must fit the receive area and the caller's buffer, and reach the status byte.
    const uint32_t length = load_be32(header + 8);
    if (length > kDecoderReceiveArea - kInfHeaderSize || length > bufferSize ||
        length < DecoderReplyNeeds(DecoderCommand::ConfigRead)) {
        SetLastError(ZOVRA_DEC_RECV);
        return false;
    }
    uint8_t payload[kDecoderReceiveArea - kInfHeaderSize];
    // Reading into the local array leaves the caller's buffer untouched when the reply breaks off.
    if (!RecvExactly(*socket_, payload, length, kDecoderIoTimeoutMs)) {
        SetLastError(ZOVRA_DEC_RECV);
        return false;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, payload, length);
    *returnedLength = length;
    // Works on the caller's copy, so when this step or the device's result fails, buffer and
    // returnedLength are already filled.
    if (!CompleteConfigRead(out, length)) {
        SetLastError(ZOVRA_DEC_RECV);
        return false;
    }
    return Finish(DecoderCommand::ConfigRead, DecoderReplyResult(DecoderCommand::ConfigRead, out));
}

bool CDecoderControl::SetConfig(uint32_t command, uint32_t /*third*/, const void* buffer, uint32_t /*bufferSize*/) {
    if (socket_ == nullptr) {
        SetLastError(ZOVRA_ERR_NO_CONFIG);
        return false;
    }
    // Command 3 sends a fixed payload and needs no buffer; the others copy a fixed size per
    // command, so buffer must hold that much.
    if (command > 3 || (command != 3 && buffer == nullptr)) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    DecoderCommand kind;
    uint8_t type;
    // Starts zeroed because command 3 sets just three bytes and sends the rest as they are.
    uint8_t payload[kDecoderRecordSize] = {};
    size_t size;
    switch (command) {
        case 0:
            kind = DecoderCommand::RecordSet;
            type = kInfDecRecordSet;
            size = kDecoderRecordSize;
            std::memcpy(payload, in, size);
            uint32_t first;
            std::memcpy(&first, in, sizeof first);
            // The leading 32-bit value arrives in host order and goes out big-endian: on a
            // little-endian host, 1 is 01 00 00 00 in buffer and 00 00 00 01 on the wire.
            store_be32(payload, first);
            break;
        case 1:
            kind = DecoderCommand::ValueSet;
            type = kInfDecValueSet;
            size = kDecoderValueSize;
            std::memcpy(payload, in, size);
            break;
        case 2:
            kind = DecoderCommand::NetworkSettings;
            type = kInfDecNetworkSet;
            size = kDecoderNetworkSize;
            // Checked before the send, so rejected settings never reach the device.
            if (!CheckNetworkSettings(in)) {
                SetLastError(ZOVRA_DEC_BAD_NET);
                return false;
            }
            std::memcpy(payload, in, size);
            break;
        // Only command 3 gets here, as larger values were rejected above.
        default:
            kind = DecoderCommand::FixedCommand;
            type = kInfDecFixedCommand;
            size = kDecoderFixedSize;
            payload[68] = 0xFF;
            payload[69] = 0xFF;
            payload[70] = 0x01;
            break;
    }
    if (!SendPacket(type, payload, size)) return false;
    uint8_t reply[kDecoderSetReplySize] = {};
    // The count stays signed and the limit below is cast to int, so a negative return also counts
    // as too short.
    const int got = socket_->Recv(reply, sizeof reply);
    // One receive, as the device answers in one piece; too short to hold the result is no reply.
    if (got < static_cast<int>(kInfHeaderSize + DecoderReplyNeeds(kind))) {
        SetLastError(ZOVRA_DEC_RECV);
        return false;
    }
    return Finish(kind, DecoderReplyResult(kind, reply + kInfHeaderSize));
}

}  // namespace zovra
