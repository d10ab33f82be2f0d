// Test helper, Windows build: a Windows program cannot make a network namespace, so the tests that
// must bind the host's fixed ports run under tests/windows/wine-run-private-net.sh, which starts the
// whole test process in one (ZOVRA_PRIVATE_NETWORK=1) or says why it could not (any other value).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Windows has no root: tests that ask take the unprivileged path.
inline unsigned geteuid() { return 1000; }

namespace testsupport {

inline std::string EnterPrivateNetwork() {
    const char* state = std::getenv("ZOVRA_PRIVATE_NETWORK");
    if (state == nullptr) {
        // Under ctest (ZOVRA_WINE_ROOT set) such a test is missing from the list of suites that go
        // through the namespace runner, and would otherwise skip unnoticed.
        if (std::getenv("ZOVRA_WINE_ROOT") != nullptr) {
            ADD_FAILURE() << "add this suite to ZOVRA_PRIVATE_NETWORK_SUITES in tests/windows/WindowsTests.cmake";
        }
        return "needs a private network namespace for the fixed ports: run it through "
               "tests/windows/wine-run-private-net.sh";
    }
    if (std::string(state) == "1") return {};
    return state;
}

// The simulated camera's ports below 1024: wine-run.sh runs a user whom the host refuses them in a
// private network (ZOVRA_PRIVATE_NETWORK=1), or says why it could not.
inline std::string EnsureLowPorts() {
    const char* state = std::getenv("ZOVRA_PRIVATE_NETWORK");
    return state == nullptr || std::string(state) == "1" ? std::string() : state;
}

}  // namespace testsupport
