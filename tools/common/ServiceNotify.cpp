// systemd notifications through libsystemd.
#include "common/ServiceNotify.h"

#include <systemd/sd-daemon.h>


namespace tools {

ServiceNotify::ServiceNotify() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

void ServiceNotify::Ready(const std::string& status) {
    sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
    lastPing_ = std::chrono::steady_clock::now();
}

void ServiceNotify::Reloading() {
    // MONOTONIC_USEC lets newer systemd versions match the reload to this notification (the
    // steady clock is CLOCK_MONOTONIC on Linux).
    const auto usec = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu", usec);
}

void ServiceNotify::Stopping() { sd_notify(0, "STOPPING=1"); }

void ServiceNotify::Status(const std::string& status) { sd_notifyf(0, "STATUS=%s", status.c_str()); }

void ServiceNotify::Tick() {
    if (watchdog_.count() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPing_ < watchdog_ / 2) return;
    sd_notify(0, "WATCHDOG=1");
    lastPing_ = now;
}

}  // namespace tools
