// Child processes on posix_spawn.
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Starts a program with posix_spawn, follows it by its pid and ends it with a grace period or at
// once. A positive pid_ means a child that has not been reaped yet; Running, Stop and Kill set it
// to -1 after reaping, so that a later signal cannot hit another process that got the same number.
// The destructor goes through Stop, so it can block for about a second.
extern char** environ;

namespace zovra::platform {

ChildProcess::~ChildProcess() { Stop(1000); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputPath) {
    if (pid_ > 0 || argv.empty()) return false;
    // A name with a slash is taken as a path, and a bare name is searched for, as a shell does.
    std::string program = argv[0].find('/') == std::string::npos ? FindProgram(argv[0]) : argv[0];
    if (program.empty()) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* out = outputPath.empty() ? "/dev/null" : outputPath.c_str();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order added: output 1 is already open here, so errors go to the same
    // file through the same offset.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = pid;
    return true;
}

bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs and its pid once it has ended, which also reaps it.
    // The exit status is dropped.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::Stop(int graceMs) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        // With graceMs 0, SIGKILL follows the first look unless the child is already gone.
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";  // mosquitto installs its broker there
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        // The last entry has no colon after it. For "/a:/b" the entries end at 2 and 5, and start
        // then becomes 6, past the size, which ends the loop.
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        struct stat st {};
        // Empty entries are skipped, and the regular-file test rules out directories, which can
        // carry the execute bit too.
        if (end > start && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

}  // namespace zovra::platform
