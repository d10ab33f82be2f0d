// Configuration commands of a decoder device, run as request and reply on the session's login
// connection.
#pragma once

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

private:
    // Sends one packet; sets 1009 or 1010 and returns false when it cannot.
    bool SendPacket(uint8_t type, const uint8_t* payload, size_t size);
    // Maps the device's result to the last-error code; true for result 0.
    static bool Finish(DecoderCommand command, uint32_t result);

    platform::Socket* socket_ = nullptr;
};

}  // namespace zovra
