// The 32-byte UDP device request and the device's answer, shared by the heartbeat, LAN search and
// the decoder's device-type query (all sent to port 9981 of the device, LAN search to 9985 too).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zovra {

constexpr size_t kDeviceRequestSize = 32;
constexpr uint16_t kDeviceAnswerPort = 9981;
constexpr uint16_t kDeviceSearchPort = 9985;

// Command byte (offset 16) of the request.
constexpr uint8_t kDeviceCommandTypeQuery = 0;
constexpr uint8_t kDeviceCommandSearch = 1;
constexpr uint8_t kDeviceCommandHeartbeat = 2;

// The request with the reply port (least significant byte first) at offsets 12 and 13.
std::array<uint8_t, kDeviceRequestSize> BuildDeviceRequest(uint16_t replyPort, uint8_t command);
// Writes the reply port into an existing request (once the sender's socket is bound).
void SetDeviceRequestReplyPort(uint8_t* request, uint16_t replyPort);

// The answer's magic (0xFD 0xBA 0xC0) and a status byte of 0. length is what arrived.
bool IsDeviceAnswerOk(const uint8_t* answer, size_t length);
// Device type of a decoder's answer: bytes 17 to 19, big-endian; -1 when the answer is too short.
int32_t DeviceAnswerType(const uint8_t* answer, size_t length);
// Device types that carry a configuration channel.
bool IsDecoderType(int32_t deviceType);

}  // namespace zovra
