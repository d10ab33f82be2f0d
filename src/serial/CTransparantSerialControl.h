// The serial channel's connection to the camera: INF on the camera's serial service port, logged
// in like every control connection, kept open between sends.
#pragma once

#include <cstdint>
#include <string>

#include "core/CInfControlConnection.h"

namespace zovra {

// The camera serves its transparent serial channel on this TCP port, whatever its INF port.
constexpr uint16_t kSerialServicePort = 90;

class CTransparantSerialControl : public CInfControlConnection {
public:
    CTransparantSerialControl(const std::string& address, const std::string& user, const std::string& password,
                              uint32_t serialPort)
        : CInfControlConnection(address, kSerialServicePort, user, password), serialPort_(serialPort) {}

    // Its low byte goes into every command.
    uint32_t SerialPort() const { return serialPort_; }

private:
    uint32_t serialPort_;
};

}  // namespace zovra
