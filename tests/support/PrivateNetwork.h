// Test helper: moves the calling test process into a network namespace of its own, with loopback up,
// so a test can bind the host's fixed ports (6791, 6792, 7496, 7791, 7795) or broadcast without
// touching the host's network or colliding with tests running in parallel. Needs root; call it
// before the process starts any thread (the namespace is per thread and inherited by new threads).
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace testsupport {

// Empty on success, otherwise why the namespace could not be had (the caller skips with it).
inline std::string EnterPrivateNetwork() {
    if (geteuid() != 0) return "needs root for a private network namespace";
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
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

}  // namespace testsupport
