// Device request builder and answer readers.
#include "core/DeviceRequest.h"

#include "core/ByteOrder.h"

namespace zovra {

namespace {
constexpr uint8_t kRequestPrefix[8] = {0xAF, 0xEC, 0x00, 0x10, 0x2A, 0xBA, 0xA8, 0x00};
constexpr uint8_t kAnswerMagic[3] = {0xFD, 0xBA, 0xC0};
}  // namespace

// Bytes not set here stay zero. The port goes in through the same setter that can replace it
// later.
std::array<uint8_t, kDeviceRequestSize> BuildDeviceRequest(uint16_t replyPort, uint8_t command) {
    std::array<uint8_t, kDeviceRequestSize> request{};
    for (size_t i = 0; i < sizeof kRequestPrefix; ++i) request[i] = kRequestPrefix[i];
    SetDeviceRequestReplyPort(request.data(), replyPort);
    request[16] = command;
    return request;
}

// Port 9981 is 0x26FD, so byte 12 becomes 0xFD and byte 13 becomes 0x26.
void SetDeviceRequestReplyPort(uint8_t* request, uint16_t replyPort) { store_le16(request + 12, replyPort); }

bool IsDeviceAnswerOk(const uint8_t* answer, size_t length) {
    // The length test comes first so that a short answer is never indexed.
    return length >= 4 && answer[0] == kAnswerMagic[0] && answer[1] == kAnswerMagic[1] &&
           answer[2] == kAnswerMagic[2] && answer[3] == 0;
}

// Does not look at the magic or status. Bytes 2, 0, 9 give 0x20009, which IsDecoderType accepts;
// it rejects the -1.
int32_t DeviceAnswerType(const uint8_t* answer, size_t length) {
    if (length < 20) return -1;
    return static_cast<int32_t>((uint32_t{answer[17]} << 16) | (uint32_t{answer[18]} << 8) | answer[19]);
}

bool IsDecoderType(int32_t deviceType) { return deviceType == 0x20009 || deviceType == 0x2000B; }

}  // namespace zovra
