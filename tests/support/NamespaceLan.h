// Test helper: a small LAN of simulated cameras for tests that broadcast. The calling process
// must already be in a private network namespace (EnterPrivateNetwork). There it gets a bridge with
// the test subnet 10.77.0.0/24 (the process itself is 10.77.0.1, with its default route on the
// bridge, so broadcasts go out there); each camera is a camsim program in a network namespace of
// its own (unshare), connected to the bridge by a veth pair as 10.77.0.2, .3, ...
// Everything lives in namespaces that die with their processes: when the test ends, or crashes,
// the cameras see their standard input close and exit, and their namespaces and links go with
// them. Needs root (or a user namespace of the test's own), iproute2 and util-linux (unshare,
// nsenter).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/DeviceRequest.h"
#include "platform/Socket.h"

namespace testsupport {

class NamespaceLan {
public:
    static constexpr uint32_t kHostIp = (10u << 24) | (77u << 16) | 1u;

    NamespaceLan() = default;
    NamespaceLan(const NamespaceLan&) = delete;
    NamespaceLan& operator=(const NamespaceLan&) = delete;
    ~NamespaceLan() {
        for (Camera& c : cameras_) close(c.input);
        for (Camera& c : cameras_) {
            if (!WaitExit(c.pid, 3000)) {
                kill(c.pid, SIGKILL);
                waitpid(c.pid, nullptr, 0);
            }
            close(c.output);
        }
    }

    // The bridge and the host's address. Empty on success, otherwise what failed.
    std::string Setup() {
        return Run("ip link add zlan0 type bridge && ip link set zlan0 up && "
                   "ip addr add 10.77.0.1/24 dev zlan0 && ip route add default dev zlan0");
    }

    // Starts camsim with args (the device answer on every interface is added) as the next
    // camera; *ip receives its address (host order). Empty on success.
    std::string AddCamera(const std::string& camsimPath, std::vector<std::string> args, uint32_t* ip) {
        const int index = static_cast<int>(cameras_.size());
        const uint32_t address = kHostIp + 1 + static_cast<uint32_t>(index);
        args.insert(args.begin(), {"unshare", "--net", "--", camsimPath, "--device-only", "--device-answer", "any"});
        Camera camera;
        if (!Spawn(args, &camera)) return "cannot start " + camsimPath;
        cameras_.push_back(camera);
        // The first line comes once camsim runs in its namespace with its ports bound.
        std::string line = ReadLine(index, 5000);
        if (line.find("device answer on") == std::string::npos) return "camsim did not start: " + line;
        const std::string host = "zl" + std::to_string(index);
        const std::string peer = "zc" + std::to_string(index);
        const std::string pid = std::to_string(camera.pid);
        char text[16];
        zovra::platform::FormatIpv4(address, text);
        std::string failed = Run("ip link add " + host + " type veth peer name " + peer + " && ip link set " + host +
                                 " master zlan0 up && ip link set " + peer + " netns " + pid + " && nsenter -t " +
                                 pid + " -n sh -c 'ip link set lo up && ip addr add " + text + "/24 dev " + peer +
                                 " && ip link set " + peer + " up'");
        if (!failed.empty()) return failed;
        *ip = address;
        return std::string();
    }

    // Waits until the camera at ip answers a unicast device request on port 9981 (link, bridge
    // and neighbour tables ready), at most timeoutMs. The answer goes to a socket of its own.
    static bool WaitAnswering(uint32_t ip, int timeoutMs) {
        auto socket = zovra::platform::Socket::CreateUdp(zovra::platform::SocketScope::Unmanaged);
        if (!socket.Bind(0, 0)) return false;
        auto request = zovra::BuildDeviceRequest(socket.LocalPort(), zovra::kDeviceCommandSearch);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            socket.SendTo(request.data(), request.size(), ip, zovra::kDeviceAnswerPort);
            if (zovra::platform::WaitReadable(socket, 300) == 1) {
                uint8_t answer[128];
                uint32_t from = 0;
                if (socket.RecvFrom(answer, sizeof answer, &from, nullptr) >= 4 && from == ip) return true;
            }
        }
        return false;
    }

    // The next line camera index printed, waiting at most timeoutMs; empty without one.
    std::string ReadLine(int index, int timeoutMs) {
        Camera& c = cameras_[static_cast<size_t>(index)];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t newline = c.pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = c.pending.substr(0, newline);
                c.pending.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int leftMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            pollfd p{c.output, POLLIN, 0};
            if (poll(&p, 1, leftMs) <= 0) {
                if (leftMs == 0) return std::string();
                continue;
            }
            char buffer[4096];
            ssize_t n = read(c.output, buffer, sizeof buffer);
            if (n <= 0) return std::string();
            c.pending.append(buffer, static_cast<size_t>(n));
        }
    }

    size_t Cameras() const { return cameras_.size(); }

    static std::string Run(const std::string& command) {
        std::string full = command + " 2>&1";
        FILE* pipe = popen(full.c_str(), "r");
        if (pipe == nullptr) return "popen failed: " + command;
        std::string output;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        int status = pclose(pipe);
        if (status == 0) return std::string();
        return command + ": " + (output.empty() ? "failed" : output);
    }

private:
    struct Camera {
        pid_t pid = -1;
        int input = -1;
        int output = -1;
        std::string pending;
    };

    static bool Spawn(const std::vector<std::string>& args, Camera* camera) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        if (pid < 0) {
            close(in[1]);
            close(out[0]);
            return false;
        }
        camera->pid = pid;
        camera->input = in[1];
        camera->output = out[0];
        return true;
    }

    static bool WaitExit(pid_t pid, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
            usleep(10 * 1000);
        }
        return false;
    }

    std::vector<Camera> cameras_;
};

}  // namespace testsupport
