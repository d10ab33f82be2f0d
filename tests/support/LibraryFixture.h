// Test fixture: an initialised library and a simulated camera of the test's own on loopback (in a
// private network where this user may not bind the camera's ports below 1024).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "camsim/CameraSim.h"
#include "support/PrivateNetwork.h"
#include "zovra.h"

// Skips the current test, with the reason, where the simulated camera's ports below 1024 cannot be
// had; first thing in a test or fixture, before any thread starts.
#define ZOVRA_NEED_LOW_PORTS()                                                     \
    do {                                                                           \
        if (const std::string why_ = testsupport::EnsureLowPorts(); !why_.empty()) \
            GTEST_SKIP() << why_;                                                  \
    } while (0)

namespace testsupport {

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ZOVRA_NEED_LOW_PORTS();
        ASSERT_TRUE(sim.Start()) << "no free loopback address for the simulated camera";
        ASSERT_TRUE(ZOVRA_Init());
    }
    void TearDown() override {
        ZOVRA_Cleanup();
        sim.Stop();
    }
    int32_t Login(const char* user = "admin", const char* password = "secret", uint8_t flag = 0) {
        return ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), user, password, flag);
    }
    camsim::CameraSim sim;
};

// Polls condition until it holds or timeoutMs passes.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace testsupport
