// Telling systemd how the service is doing (Type=notify): ready, reloading, stopping, and the
// watchdog's keep-alive. Without systemd (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <chrono>
#include <string>

namespace tools {

class ServiceNotify {
public:
    ServiceNotify();
    void Ready(const std::string& status);
    void Reloading();
    void Stopping();
    void Status(const std::string& status);
    // Sends the watchdog keep-alive when half the watchdog interval has passed since the last.
    void Tick();

private:
    std::chrono::microseconds watchdog_{0};
    std::chrono::steady_clock::time_point lastPing_{};
};

}  // namespace tools
