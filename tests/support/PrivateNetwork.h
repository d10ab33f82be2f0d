// Test helper: moves the calling test process into a network namespace of its own, with loopback up,
// so a test can bind the host's fixed ports (6791, 6792, 7496, 7791, 7795) and the simulated camera's
// ports below 1024 (80, 90), or broadcast, without touching the host's network or colliding with
// tests running in parallel. As root the namespace is made directly; otherwise in a user namespace
// of its own, where this user is root for that network alone (the host's settings stay as they are).
// Call it before the process starts any thread (the kernel makes a user namespace only for a
// single-threaded process, and a network namespace is inherited by the threads started after it).
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

namespace detail {

inline bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

// A user namespace in which this user is root, owning a new network namespace.
inline std::string EnterUserAndNetwork() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return std::string("the kernel refuses a user namespace for a private network (unshare(CLONE_NEWUSER): ") +
               std::strerror(errno) + ")";
    }
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return std::string("could not map this user into its new user namespace: ") + std::strerror(errno);
    }
    return {};
}

}  // namespace detail

// Empty on success, otherwise why the namespace could not be had (the caller skips with it).
inline std::string EnterPrivateNetwork() {
    if (geteuid() != 0) {
        if (std::string why = detail::EnterUserAndNetwork(); !why.empty()) return why;
    } else if (unshare(CLONE_NEWNET) != 0) {
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return "socket for loopback setup failed";
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    close(fd);
    return up ? std::string() : "could not bring loopback up in the new namespace";
}

// Whether this process may bind ports below 1024 where it is (root, a capability, or a kernel that
// lets anyone): the bind of a loopback port that nothing listens on says so.
inline bool CanBindLowPorts() {
    if (geteuid() == 0) return true;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
    close(fd);
    return !refused;
}

// For a test whose simulated camera serves ports below 1024: where this process may not bind them
// (an ordinary user on a default kernel), it moves into a private network first. Empty when the
// ports can be had, otherwise why not.
inline std::string EnsureLowPorts() { return CanBindLowPorts() ? std::string() : EnterPrivateNetwork(); }

}  // namespace testsupport
