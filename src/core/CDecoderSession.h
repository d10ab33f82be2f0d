// A decoder session: the INF login connection, held from login to logout, and the configuration
// channel that runs on it when the device is a decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/CDeviceConfig.h"
#include "platform/Socket.h"

namespace zovra {

class CDecoderSession {
public:
    CDecoderSession(const char* address, uint32_t port, const char* user, const char* password, void* extra);
    ~CDecoderSession();  // destroys the channel, then shuts the connection down and closes it
    CDecoderSession(const CDecoderSession&) = delete;
    CDecoderSession& operator=(const CDecoderSession&) = delete;

    // Connects, logs in and asks the device for its type; sets the last-error code on failure.
    bool Login();
    // Null for a device that is no decoder.
    CDeviceConfig* Config() const { return config_.get(); }
    int32_t DeviceType() const { return deviceType_; }
    void* Extra() const { return extra_; }

private:
    // Connects and runs the login exchange on connection_.
    bool LogIn();
    // A fresh connection and login for a configuration channel that fell out of step.
    bool Reconnect();

    std::string address_;
    uint32_t port_;
    std::string user_;
    std::string password_;
    platform::Socket connection_;
    void* extra_;  // kept for the application, not used
    std::unique_ptr<CDeviceConfig> config_;
    int32_t deviceType_ = -1;
};

}  // namespace zovra
