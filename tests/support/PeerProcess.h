// Test helper: a peer program (the RTSP server, Xvfb) run as a child process for one test, killed
// and reaped by Stop or the destructor.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts argv[0] with its stdout on a pipe (stderr goes to /dev/null); false when it cannot run.
    bool Start(const std::vector<std::string>& argv) {
        Stop();
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (rc != 0) {
            close(pipeFds[0]);
            pid_ = -1;
            return false;
        }
        out_ = pipeFds[0];
        return true;
    }

    // The next line the peer printed, or empty after timeoutMs.
    std::string ReadLine(int timeoutMs) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char c;
            if (read(out_, &c, 1) != 1) return {};
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// The project's RTSP server peer serving the test clips (name.mp4 under /name).
class RtspServerPeer {
public:
    // port 0 takes a free one; user "-" serves without authentication. false when it did not come up.
    bool Start(const std::string& address, int port, const std::string& user, const std::string& password,
               const std::vector<std::string>& clips) {
        std::vector<std::string> argv = {ZOVRA_TEST_RTSP_SERVER, address, std::to_string(port), user, password};
        for (const std::string& clip : clips) argv.push_back("/" + clip + "=" + ZOVRA_TEST_MEDIA "/" + clip + ".mp4");
        if (!process_.Start(argv)) return false;
        const std::string line = process_.ReadLine(10000);
        if (line.rfind("port ", 0) != 0) return false;
        port_ = std::stoi(line.substr(5));
        return port_ > 0;
    }
    void Stop() { process_.Stop(); }
    int Port() const { return port_; }

private:
    PeerProcess process_;
    int port_ = 0;
};

}  // namespace testsupport
