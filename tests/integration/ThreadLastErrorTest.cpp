// Each thread's own last-error code: failures racing on other threads never show through, and an
// export that fails without a code reads 0 on its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/LibraryFixture.h"
#include "zovra.h"

using testsupport::LibraryFixture;

namespace {

class ThreadLastError : public LibraryFixture {};

TEST_F(ThreadLastError, RacingFailuresEachReadTheirOwnCode) {
    // Logins the camera refuses (code 5) on most threads while bad addresses (code 2) fail on the
    // others without pause: the process-wide code is mostly the other threads', each thread's
    // code its own failure's.
    sim.SetLoginMode(camsim::LoginMode::Result1);
    const std::string camera = sim.Address();
    std::atomic<bool> loginsDone{false};
    std::atomic<int> wrong{0};
    std::atomic<int> processWideDiffered{0};
    auto check = [&](const char* address, uint32_t expected) {
        if (ZOVRA_Login(address, sim.InfPort(), "a", "b", 0) != -1) {
            wrong.fetch_add(1);
            return;
        }
        if (ZOVRA_GetLastError() != expected) processWideDiffered.fetch_add(1);
        if (ZOVRA_GetLastErrorOfThread() != expected) wrong.fetch_add(1);
    };
    std::vector<std::thread> bad;
    for (int t = 0; t < 2; ++t) {
        bad.emplace_back([&] {
            while (!loginsDone.load()) check("not-an-address", ZOVRA_ERR_INVALID_PARAM);
        });
    }
    std::vector<std::thread> logins;
    for (int t = 0; t < 8; ++t) {
        logins.emplace_back([&] {
            for (int i = 0; i < 50; ++i) check(camera.c_str(), ZOVRA_ERR_LOGIN_RESULT_1);
        });
    }
    for (std::thread& t : logins) t.join();
    loginsDone.store(true);
    for (std::thread& t : bad) t.join();
    EXPECT_EQ(0, wrong.load());
    // Timing decides how often the process-wide code misled, so it is only recorded.
    RecordProperty("process_wide_differed", processWideDiffered.load());
}

TEST_F(ThreadLastError, FailureWithoutCodeReadsZeroAndLeavesTheProcessCode) {
    ASSERT_EQ(-1, ZOVRA_Login("not-an-address", 1, "a", "b", 0));
    ASSERT_EQ(ZOVRA_ERR_INVALID_PARAM, ZOVRA_GetLastErrorOfThread());
    // A stop of an unknown handle and a login the camera refuses with another reply type both
    // fail without a code.
    EXPECT_FALSE(ZOVRA_StopRealData(987654));
    EXPECT_EQ(0u, ZOVRA_GetLastErrorOfThread());
    EXPECT_EQ(ZOVRA_ERR_INVALID_PARAM, ZOVRA_GetLastError());
    sim.SetLoginMode(camsim::LoginMode::WrongType);
    ASSERT_EQ(-1, ZOVRA_Login("not-an-address", 1, "a", "b", 0));
    EXPECT_EQ(-1, Login());
    EXPECT_EQ(0u, ZOVRA_GetLastErrorOfThread());
    EXPECT_EQ(ZOVRA_ERR_INVALID_PARAM, ZOVRA_GetLastError());
}

TEST_F(ThreadLastError, WorksWithoutTheLibraryAndEachExportClearsIt) {
    ZOVRA_Cleanup();
    EXPECT_EQ(-1, ZOVRA_Login("127.0.0.1", 1, "a", "b", 0));
    EXPECT_EQ(ZOVRA_ERR_NOT_INIT, ZOVRA_GetLastErrorOfThread());
    EXPECT_FALSE(ZOVRA_SetSetting("NoSuchSetting", "x"));
    EXPECT_EQ(ZOVRA_ERR_INVALID_PARAM, ZOVRA_GetLastErrorOfThread());
    EXPECT_TRUE(ZOVRA_SetSetting("CgiUserName", "admin"));
    EXPECT_EQ(0u, ZOVRA_GetLastErrorOfThread());
    EXPECT_FALSE(ZOVRA_Cleanup());
    EXPECT_EQ(ZOVRA_ERR_NOT_INIT, ZOVRA_GetLastErrorOfThread());
    ASSERT_TRUE(ZOVRA_Init());
    EXPECT_EQ(0u, ZOVRA_GetLastErrorOfThread());
}

}  // namespace
