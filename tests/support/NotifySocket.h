// Test helper: a datagram socket that stands in for systemd's notification socket. Point
// NOTIFY_SOCKET at Path() for the service under test; Listen waits for a line to arrive.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

namespace testsupport {

class NotifySocket {
public:
    explicit NotifySocket(std::string path) : path_(std::move(path)) {
        sockaddr_un address{};
        if (path_.size() >= sizeof address.sun_path) return;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size());
        sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock_ >= 0 && bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(sock_);
            sock_ = -1;
        }
        timeval wait{0, 200000};
        if (sock_ >= 0) setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() {
        if (sock_ >= 0) close(sock_);
        unlink(path_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool Bound() const { return sock_ >= 0; }
    const std::string& Path() const { return path_; }
    // True once what is among the notifications heard (since the last Clear), within ms.
    bool Listen(const std::string& what, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (heard_.find(what) == std::string::npos && std::chrono::steady_clock::now() < until) {
            char buffer[512];
            const ssize_t n = recv(sock_, buffer, sizeof buffer, 0);
            if (n > 0) heard_.append(buffer, static_cast<size_t>(n)).append("\n");
        }
        return heard_.find(what) != std::string::npos;
    }
    const std::string& Heard() const { return heard_; }
    void Clear() { heard_.clear(); }

private:
    std::string path_;
    int sock_ = -1;
    std::string heard_;
};

}  // namespace testsupport
