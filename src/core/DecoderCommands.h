// Decoder configuration commands: their packets, the device results mapped to last-error codes,
// the local check of network settings and the completion of a configuration-read reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra {

enum class DecoderCommand { ConfigRead, RecordSet, ValueSet, NetworkSettings, FixedCommand };

constexpr size_t kDecoderRecordSize = 136;
constexpr size_t kDecoderValueSize = 4;
constexpr size_t kDecoderNetworkSize = 20;
constexpr size_t kDecoderFixedSize = 72;
// Configuration-read replies are assembled in an area of this size, header included.
constexpr size_t kDecoderReceiveArea = 4096;
constexpr size_t kDecoderItemsOffset = 72;
constexpr size_t kDecoderItemSize = 4;

// The last-error code for a device result; ZOVRA_DEC_OK for 0.
uint32_t DecoderResultCode(DecoderCommand command, uint32_t result);

// The 20-byte network settings: address, mask, gateway (first octet first), 8 further bytes.
bool CheckNetworkSettings(const uint8_t* settings);

// Payload bytes needed in a set-command reply to reach its result field, and the result read.
size_t DecoderReplyNeeds(DecoderCommand command);
uint32_t DecoderReplyResult(DecoderCommand command, const uint8_t* payload);

// Completes a configuration-read reply copied to the start of buffer (payloadLength bytes, at
// least 4): the item and record pointers, and after status 0 each record's first 4 bytes in host
// order. false, with nothing changed, when the counts reach past the payload.
bool CompleteConfigRead(uint8_t* buffer, size_t payloadLength);

}  // namespace zovra
