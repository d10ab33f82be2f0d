// Library lifecycle: the not-initialised pattern, counters and callbacks across clean-up, teardown.
#include <gtest/gtest.h>

#include <chrono>

#include "api/CClientManager.h"
#include "core/LastError.h"
#include "support/LibraryFixture.h"
#include "zovra.h"

using testsupport::LibraryFixture;

namespace {
void IgnoreException(int32_t, int32_t, int32_t, void*) {}
}  // namespace

TEST(Lifecycle, EveryExportFailsWithCode7BeforeInit) {
    // Doubles as the precondition check: Cleanup answers false when there is no manager, so the
    // table below starts from an uninitialised library.
    ASSERT_FALSE(ZOVRA_Cleanup());
    struct Case {
        const char* name;
        // A plain function pointer holds each call because the lambdas capture nothing. Each
        // lambda turns its export's own failure value, false or -1, into true.
        bool (*call)();
    } cases[] = {
        {"Cleanup", [] { return ZOVRA_Cleanup() == false; }},
        {"SetNetExceptionCallBack", [] { return ZOVRA_SetNetExceptionCallBack(IgnoreException, nullptr) == false; }},
        {"Login", [] { return ZOVRA_Login("127.0.0.1", 8091, "a", "b", 0) == -1; }},
        {"Logout", [] { return ZOVRA_Logout(1) == false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZOVRA_SetSetting("NoSuchSetting", "x");  // sets code 2, so 7 below is fresh
        ASSERT_EQ(2u, ZOVRA_GetLastError());
        EXPECT_TRUE(c.call());
        EXPECT_EQ(7u, ZOVRA_GetLastError());
    }
}

TEST(Lifecycle, CleanupTwiceFailsTheSecondTime) {
    ASSERT_TRUE(ZOVRA_Init());
    EXPECT_FALSE(ZOVRA_Init()) << "a second manager would orphan the first";
    EXPECT_TRUE(ZOVRA_Cleanup());
    EXPECT_FALSE(ZOVRA_Cleanup());
    EXPECT_EQ(7u, ZOVRA_GetLastError());
}

TEST(Lifecycle, SettingsWorkWithoutInitAndRefuseUnknownNamesAndNull) {
    struct Case {
        const char* name;
        const char* value;
        bool ok;
    } cases[] = {
        {"CgiUserName", "u", true},     {"CgiPassword", "p", true},  {"ReaderUserName", "r", true},
        {"ReaderPassword", "q", true},  {"cgiusername", "u", false}, {"Other", "x", false},
        {nullptr, "x", false},          {"CgiPassword", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // The refused login plants code 7 before each setting. A setting that is accepted leaves
        // the 7 alone, while a refused one overwrites it with 2, so "cgiusername" must end at 2
        // because names are case-sensitive.
        ZOVRA_Login(nullptr, 0, nullptr, nullptr, 0);  // code 7: not initialised
        EXPECT_EQ(c.ok, ZOVRA_SetSetting(c.name, c.value));
        EXPECT_EQ(c.ok ? 7u : 2u, ZOVRA_GetLastError());
    }
}

class LifecycleWithCamera : public LibraryFixture {};

TEST_F(LifecycleWithCamera, HandlesContinueAcrossCleanupAndInit) {
    int32_t first = Login();
    ASSERT_GE(first, 1);
    int32_t second = Login();
    // Handles are compared with each other, not with fixed numbers: if the first login gives 1,
    // the second gives 2 and the one after the new Init gives 3.
    EXPECT_EQ(first + 1, second);
    ASSERT_TRUE(ZOVRA_Cleanup());
    ASSERT_TRUE(ZOVRA_Init());
    EXPECT_EQ(second + 1, Login()) << "the counter outlives the manager";
}

TEST_F(LifecycleWithCamera, ExceptionCallbackRegistrationSurvivesCleanup) {
    // Static because a lambda passed as a C function pointer cannot capture locals.
    static int seen[4];
    int marker = 0;
    auto record = [](int32_t login, int32_t stream, int32_t event, void* user) {
        seen[0] = login;
        seen[1] = stream;
        seen[2] = event;
        seen[3] = user != nullptr;
    };
    EXPECT_TRUE(ZOVRA_SetNetExceptionCallBack(record, &marker));
    ASSERT_TRUE(ZOVRA_Cleanup());
    ASSERT_TRUE(ZOVRA_Init());
    // Calls the reporting function directly, so no stream has to run. The 4 and -1 are arbitrary
    // values that must arrive unchanged at the callback registered before the clean-up.
    zovra::ReportException(4, -1, ZOVRA_EXCEPTION_CLOSED);  // what a stream worker raises
    EXPECT_EQ(4, seen[0]);
    EXPECT_EQ(-1, seen[1]);
    EXPECT_EQ(ZOVRA_EXCEPTION_CLOSED, seen[2]);
    EXPECT_EQ(1, seen[3]);
    // The registration outlives Cleanup, so it is withdrawn here; otherwise the library would keep
    // a pointer to marker after this function returns.
    EXPECT_TRUE(ZOVRA_SetNetExceptionCallBack(nullptr, nullptr));
}

TEST_F(LifecycleWithCamera, CleanupWithSessionsStillLoggedInEndsThemAndReturnsPromptly) {
    for (int i = 0; i < 3; ++i) ASSERT_GE(Login(), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_Cleanup());
    EXPECT_LT(testsupport::SecondsSince(start), 2.0);
    // Checks the camera's side too: ending the three sessions must also close their connections.
    EXPECT_TRUE(sim.WaitNoOpenConnections(2000));
    ASSERT_TRUE(ZOVRA_Init());  // for TearDown
}

TEST_F(LifecycleWithCamera, EveryTableCountsOnItsOwnAndStopsFollowTheStopPattern) {
    // Tables are generic; any object type shows the counting and Stop rules.
    zovra::CClientManager* manager = zovra::Manager();
    ASSERT_NE(nullptr, manager);
    // The exact handles matter from here on. The three adds to the two tables below must not move
    // the login counter, so the next login gets 2.
    ASSERT_EQ(1, Login());
    auto& realData = manager->Table(zovra::TableId::RealData);
    auto& pushes = manager->Table(zovra::TableId::FaceTempPushes);
    EXPECT_EQ(1, realData.Add(std::make_unique<int>(5)));
    EXPECT_EQ(1, pushes.Add(std::make_unique<int>(6)));
    EXPECT_EQ(2, realData.Add(std::make_unique<int>(7)));
    EXPECT_EQ(2, Login());
    EXPECT_TRUE(realData.Remove(1));
    EXPECT_EQ(nullptr, realData.Find<int>(1)) << "a stopped entry keeps its key with no object";
    EXPECT_TRUE(realData.Remove(1)) << "stopping a stopped handle is still true";
    // Only 1 and 2 have been handed out in this table, so 3 has no entry. That separates an
    // unknown handle from a stopped one, whose entry remains.
    EXPECT_FALSE(realData.Remove(3)) << "an unknown handle is false";
    ASSERT_NE(nullptr, realData.Find<int>(2));
    EXPECT_EQ(7, *realData.Find<int>(2));
    EXPECT_EQ(3, realData.Add(std::make_unique<int>(8))) << "handles are never reused";
}
