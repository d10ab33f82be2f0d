// Test helper: a real HTTP server (Debian's lighttpd) on a loopback address, serving files from a
// private folder, with Basic or Digest authorization on chosen path prefixes. Started and stopped
// by the test itself.
//
//   testsupport::LighttpdPeer web;
//   web.AddFile("jpgmulreq/1/image.jpg", jpegBytes);
//   web.RequireAuth("/jpgmulreq/", "digest", "admin", "secret");
//   ASSERT_TRUE(web.Start(camera.Address())) << web.ErrorLog();   // a free port on that address
//   ... http://ADDRESS:web.Port()/jpgmulreq/1/image.jpg ...
//
// Static files are served with Content-Length and honour Range requests. The query part of a URL
// is ignored when the file is looked up (a path "cgi/record_get" answers "/cgi/record_get?...").
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LighttpdSite.h"

extern char** environ;

namespace testsupport {

class LighttpdPeer : public LighttpdSite {
public:
    static constexpr const char* kProgram = "/usr/sbin/lighttpd";

    LighttpdPeer() {
        char pattern[] = "/tmp/zovra-lighttpd-XXXXXX";
        const char* made = mkdtemp(pattern);
        folder_ = made != nullptr ? made : "";
        std::filesystem::create_directories(Root());
    }
    ~LighttpdPeer() {
        Stop();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    LighttpdPeer(const LighttpdPeer&) = delete;
    LighttpdPeer& operator=(const LighttpdPeer&) = delete;

    static bool Available() { return access(kProgram, X_OK) == 0; }

    std::string Root() const { return folder_ + "/root"; }
    // Writes a file below the document root (relative path, folders created).
    void AddFile(const std::string& relative, const std::string& bytes) const {
        AddFileBelow(Root(), relative, bytes);
    }

    // Starts the server on address (dotted IPv4) at a free port (or at port when given), and
    // waits until it accepts connections.
    bool Start(const std::string& address, uint16_t port = 0) {
        address_ = address;
        for (int attempt = 0; attempt < 20; ++attempt) {
            port_ = port != 0 ? port : FreePort(address);
            if (port_ == 0) return false;
            WriteConfig();
            std::string config = folder_ + "/lighttpd.conf";
            const char* argv[] = {kProgram, "-D", "-f", config.c_str(), nullptr};
            // The server must not keep the test's own sockets open.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addclosefrom_np(&actions, 3);
            int spawned = posix_spawn(&pid_, kProgram, &actions, nullptr, const_cast<char* const*>(argv), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (spawned != 0) {
                pid_ = -1;
                return false;
            }
            if (WaitAccepting(5000)) return true;
            Stop();
            if (port != 0) return false;
        }
        return false;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int waited = 0; waited < 5000; waited += 10) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& target) const {
        return "http://" + address_ + ":" + std::to_string(port_) + target;
    }
    std::string ErrorLog() const { return ReadText(folder_ + "/error.log"); }
    // One line per request: "METHOD TARGET STATUS BYTES".
    std::string AccessLog() const { return ReadText(folder_ + "/access.log"); }

private:

    static uint16_t FreePort(const std::string& address) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        sockaddr_in where{};
        where.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        socklen_t size = sizeof where;
        uint16_t port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) == 0) {
            port = ntohs(where.sin_port);
        }
        close(fd);
        return port;
    }

    bool WaitAccepting(int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(port_);
            inet_pton(AF_INET, address_.c_str(), &where.sin_addr);
            bool up = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
            close(fd);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void WriteConfig() const {
        std::ofstream(folder_ + "/users", std::ios::trunc) << Users();
        std::ofstream(folder_ + "/lighttpd.conf", std::ios::trunc) << Config(Root(), folder_, address_, port_);
    }

    std::string folder_;
    std::string address_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testsupport
