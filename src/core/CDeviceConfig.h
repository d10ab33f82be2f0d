// The device-configuration interface of a decoder session; CDecoderControl is its implementation.
#pragma once

#include <cstdint>

namespace zovra {

namespace platform {
class Socket;
}

class CDeviceConfig {
public:
    virtual ~CDeviceConfig() = default;
    // The connection the commands run on; owned by the session, not closed by this object.
    virtual bool Attach(platform::Socket* connection) = 0;
    // Kept for the interface's layout; does nothing.
    virtual void Reserved() = 0;
    virtual bool GetConfig(uint32_t command, uint32_t third, void* buffer, uint32_t bufferSize,
                           uint32_t* returnedLength) = 0;
    virtual bool SetConfig(uint32_t command, uint32_t third, const void* buffer, uint32_t bufferSize) = 0;
};

}  // namespace zovra
