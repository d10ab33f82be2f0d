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

bool CDecoderControl::SendPacket(uint8_t type, const uint8_t* payload, size_t size) {
    if (outOfStep_) {
        if (!reconnect_ || !reconnect_()) {
            SetLastError(ZOVRA_DEC_NOT_CONNECTED);
            return false;
        }
        outOfStep_ = false;
    }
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

bool CDecoderControl::ReadReply(uint8_t requestType, uint8_t* area, uint32_t* payloadLength) {
    // The device answers each command with the packet type that follows the request's.
    const int32_t read =
        ReadInfPacket(*socket_, static_cast<uint8_t>(requestType + 1), area, kDecoderReceiveArea, kDecoderIoTimeoutMs);
    if (read == kInfReadOk) {
        *payloadLength = load_be32(area + 8);
        return true;
    }
    SetLastError(ZOVRA_DEC_RECV);
    // A device that closed the connection sends nothing more: later commands fail until a new
    // login. Otherwise the rest of this reply, or the reply itself, may still come and would be
    // read as the next command's: that connection is given up.
    if (read == kInfReadFailed) {
        uint8_t probe = 0;
        if (platform::WaitReadable(*socket_, 0) > 0 && socket_->RecvNow(&probe, 1) <= 0) return false;
    }
    socket_->Shutdown();
    socket_->Close();
    outOfStep_ = true;
    return false;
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

    uint8_t area[kDecoderReceiveArea];
    uint32_t length = 0;
    if (!ReadReply(kInfDecConfigRead, area, &length)) return false;
    // The reply must fit the caller's buffer and reach the status byte; it was read whole, so a
    // refused one leaves nothing behind.
    if (length > bufferSize || length < DecoderReplyNeeds(DecoderCommand::ConfigRead)) {
        SetLastError(ZOVRA_DEC_RECV);
        return false;
    }
    const uint8_t* payload = area + kInfHeaderSize;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, payload, length);
    *returnedLength = length;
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
    if (command > 3 || (command != 3 && buffer == nullptr)) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    DecoderCommand kind;
    uint8_t type;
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
            if (!CheckNetworkSettings(in)) {
                SetLastError(ZOVRA_DEC_BAD_NET);
                return false;
            }
            std::memcpy(payload, in, size);
            break;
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
    uint8_t area[kDecoderReceiveArea];
    uint32_t length = 0;
    if (!ReadReply(type, area, &length)) return false;
    // Too short to hold the result is no reply.
    if (length < DecoderReplyNeeds(kind)) {
        SetLastError(ZOVRA_DEC_RECV);
        return false;
    }
    return Finish(kind, DecoderReplyResult(kind, area + kInfHeaderSize));
}

}  // namespace zovra
