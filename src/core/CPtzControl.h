// The PTZ worker's connection to the camera's INF port: one connection per command.
#pragma once

#include <cstdint>
#include <string>

#include "core/CInfControlConnection.h"

namespace zovra {

class CPtzControl : public CInfControlConnection {
public:
    CPtzControl(const std::string& address, uint32_t port, const std::string& user, const std::string& password,
                uint16_t channel)
        : CInfControlConnection(address, port, user, password), channel_(channel) {}

    uint16_t Channel() const { return channel_; }

private:
    uint16_t channel_;
};

}  // namespace zovra
