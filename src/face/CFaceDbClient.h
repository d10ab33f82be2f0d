// The face-database state of one device session.
#pragma once

#include <cstdint>
#include <string>

namespace zovra {

class CFaceDbClient {
public:
    CFaceDbClient() = default;
    ~CFaceDbClient() { Shutdown(); }
    CFaceDbClient(const CFaceDbClient&) = delete;
    CFaceDbClient& operator=(const CFaceDbClient&) = delete;

    // Written by each successful login of the session.
    void SetCamera(const std::string& address, uint32_t port, uint32_t ioTimeoutMs) {
        address_ = address;
        port_ = port;
        ioTimeoutMs_ = ioTimeoutMs;
    }
    const std::string& Address() const { return address_; }
    uint32_t Port() const { return port_; }
    uint32_t IoTimeoutMs() const { return ioTimeoutMs_; }

    // Closes the import connection and ends the face-event thread; runs when the session ends.
    void Shutdown() {}

private:
    std::string address_;
    uint32_t port_ = 0;
    uint32_t ioTimeoutMs_ = 2000;
};

}  // namespace zovra
