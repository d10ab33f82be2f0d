// Configuration commands of a decoder device, run as request and reply on the session's login
// connection.
#pragma once

#include <cstddef>
#include <functional>

#include "core/CDeviceConfig.h"
#include "core/DecoderCommands.h"

namespace zovra {

class CDecoderControl final : public CDeviceConfig {
public:
    bool Attach(platform::Socket* connection) override;
    void Reserved() override {}
    bool GetConfig(uint32_t command, uint32_t third, void* buffer, uint32_t bufferSize,
                   uint32_t* returnedLength) override;
    bool SetConfig(uint32_t command, uint32_t third, const void* buffer, uint32_t bufferSize) override;

    // Opens the attached connection again and logs in on it; true when the channel is usable.
    // Used once a reply could not be read in step with its request.
    void SetReconnect(std::function<bool()> reconnect) { reconnect_ = std::move(reconnect); }

private:
    // Sends one packet; sets 1009 or 1010 and returns false when it cannot. A channel left out of
    // step by an earlier reply is reconnected first.
    bool SendPacket(uint8_t type, const uint8_t* payload, size_t size);
    // Reads the reply to a packet of requestType, whole, into area (kDecoderReceiveArea bytes).
    // false with 1011 when none came as it should; a channel that may still carry its bytes (a
    // late, oversized or foreign reply) is closed, to be reconnected by the next command.
    bool ReadReply(uint8_t requestType, uint8_t* area, uint32_t* payloadLength);
    // Maps the device's result to the last-error code; true for result 0.
    static bool Finish(DecoderCommand command, uint32_t result);

    platform::Socket* socket_ = nullptr;
    std::function<bool()> reconnect_;
    bool outOfStep_ = false;
};

}  // namespace zovra
