// Test helper, Windows build: Debian's lighttpd as a real web server (same interface as the Linux
// build's). lighttpd is a Linux program: under Wine it runs on the host through the shell
// (LocalFiles.h), started as a daemon with a pid file and stopped by its pid; on Windows itself
// it is not available and the tests against a real web server skip.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/LighttpdSite.h"
#include "support/LocalFiles.h"

namespace testsupport {

class LighttpdPeer : public LighttpdSite {
public:
    static constexpr const char* kProgram = "/usr/sbin/lighttpd";

    LighttpdPeer() { std::filesystem::create_directories(std::filesystem::path(local_files::Wide(Root()))); }
    ~LighttpdPeer() { Stop(); }
    LighttpdPeer(const LighttpdPeer&) = delete;
    LighttpdPeer& operator=(const LighttpdPeer&) = delete;

    static bool Available() {
        if (!ShellUnavailable().empty()) return false;
        bool ok = false;
        RunCommand(std::string("test -x ") + kProgram, &ok);
        return ok;
    }

    std::string Root() const { return folder_ / "root"; }
    // Writes a file below the document root (relative path, folders created).
    void AddFile(const std::string& relative, const std::string& bytes) const {
        AddFileBelow(local_files::Wide(Root()), relative, bytes);
    }

    // Starts the server on address (dotted IPv4) at a free port (or at port when given), and
    // waits until it accepts connections.
    bool Start(const std::string& address, uint16_t port = 0) {
        address_ = address;
        for (int attempt = 0; attempt < 20; ++attempt) {
            port_ = port != 0 ? port : FreePort(address);
            if (port_ == 0) return false;
            WriteConfig();
            bool ok = false;
            RunCommand(std::string(kProgram) + " -f '" + ShellPath(folder_ / "lighttpd.conf") + "'", &ok);
            running_ = ok;
            if (ok && WaitAccepting(5000)) return true;
            Stop();
            if (port != 0) return false;
        }
        return false;
    }

    void Stop() {
        if (!running_) return;
        running_ = false;
        const std::string pid = "$(cat '" + ShellPath(folder_ / "lighttpd.pid") + "')";
        RunCommand("kill " + pid + "; for i in $(seq 500); do kill -0 " + pid + " 2>/dev/null || exit 0; sleep 0.01; done; kill -9 " +
                   pid);
    }

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& target) const {
        return "http://" + address_ + ":" + std::to_string(port_) + target;
    }
    std::string ErrorLog() const { return local_files::ReadAll(folder_ / "error.log"); }
    // One line per request: "METHOD TARGET STATUS BYTES".
    std::string AccessLog() const { return local_files::ReadAll(folder_ / "access.log"); }

private:

    // Winsock for the probes, counted like every other user's.
    struct Winsock {
        Winsock() {
            WSADATA data;
            ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }
        ~Winsock() {
            if (ok) WSACleanup();
        }
        bool ok = false;
    };

    static sockaddr_in Where(const std::string& address, uint16_t port) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        return where;
    }

    static uint16_t FreePort(const std::string& address) {
        Winsock winsock;
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) return 0;
        sockaddr_in where = Where(address, 0);
        int size = sizeof where;
        uint16_t port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&where), &size) == 0) {
            port = ntohs(where.sin_port);
        }
        closesocket(s);
        return port;
    }

    bool WaitAccepting(int timeoutMs) const {
        Winsock winsock;
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in where = Where(address_, port_);
            const bool up = s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
            if (s != INVALID_SOCKET) closesocket(s);
            if (up) return true;
            Sleep(20);
        }
        return false;
    }

    void WriteConfig() const {
        const auto at = [&](const char* name) { return std::filesystem::path(local_files::Wide(folder_ / name)); };
        std::ofstream(at("users"), std::ios::trunc) << Users();
        const std::string folder = ShellPath(folder_.Path());
        std::ofstream(at("lighttpd.conf"), std::ios::trunc)
            << Config(ShellPath(Root()), folder, address_, port_) << "server.pid-file = \"" << folder
            << "/lighttpd.pid\"\n";
    }

    TempFolder folder_;
    std::string address_;
    uint16_t port_ = 0;
    bool running_ = false;
};

}  // namespace testsupport
