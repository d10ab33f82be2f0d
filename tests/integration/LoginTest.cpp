// ZOVRA_Login and ZOVRA_Logout against the simulated camera: the failure table, the exact request,
// timings and connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <cstring>
#include <string>

#include "camsim/CameraSim.h"
#include "core/ByteOrder.h"
#include "support/LibraryFixture.h"

using camsim::LoginMode;
using testsupport::LibraryFixture;
using testsupport::SecondsSince;

// Runs logins and logouts against the simulated camera and judges each by its return value, the
// last error code and what the simulator saw in packets and connections. Several tests expect the
// first handle to be exactly 1, so they rely on handle numbering starting afresh for every test.
// Where the error code must stay untouched, a test first plants code 2 through a setting name that
// is refused, then checks that 2 is still there.
class LoginTest : public LibraryFixture {};

TEST_F(LoginTest, FirstLoginsGetHandlesOneAndTwoAndLeaveNoConnectionOpen) {
    EXPECT_EQ(1, Login());
    EXPECT_EQ(2, Login());
    EXPECT_EQ(2, sim.AcceptedConnections());
    EXPECT_TRUE(sim.WaitNoOpenConnections(2000)) << "the login connection must be closed after the exchange";
}

TEST_F(LoginTest, RequestIsExactly80BytesWithPaddedNamesAndFlagRule) {
    struct Case {
        std::string user, password;
        uint8_t flag;
        // Only flag 1 goes out as 1. The row with 2 expects 0, so the flag is neither copied nor
        // tested for being non-zero.
        uint32_t wireFlag;
    } cases[] = {
        {"admin", "secret", 1, 1},
        {"admin", "secret", 2, 0},
        {"admin", "secret", 0, 0},
        {std::string(32, 'U'), std::string(45, 'P'), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " flag " + std::to_string(c.flag));
        // Drops the previous row's request. Without this the second row would find two packets and
        // fail the size check.
        sim.ClearReceived();
        ASSERT_GE(Login(c.user.c_str(), c.password.c_str(), c.flag), 1);
        auto packets = sim.Received();
        ASSERT_EQ(1u, packets.size());
        const auto& bytes = packets[0].bytes;
        ASSERT_EQ(80u, bytes.size());
        // The last four header bytes are a big-endian body length: 80 - 12 = 68, which is 32 + 32
        // for the names and 4 for the flag.
        const uint8_t header[12] = {'I', 'N', 'F', 1, 0, 1, 0, 1, 0, 0, 0, 68};
        EXPECT_EQ(0, std::memcmp(bytes.data(), header, 12));
        std::string user(reinterpret_cast<const char*>(bytes.data() + 12), 32);
        std::string password(reinterpret_cast<const char*>(bytes.data() + 44), 32);
        std::string expectedUser = c.user.substr(0, 32);
        // "admin" becomes 5 letters and 27 zero bytes, while the 45-character password is cut to
        // 32 and fills its field with no terminator. All 32 bytes are compared, so stray bytes
        // after a short name fail too.
        expectedUser.resize(32, '\0');
        std::string expectedPassword = c.password.substr(0, 32);
        expectedPassword.resize(32, '\0');
        EXPECT_EQ(expectedUser, user);
        EXPECT_EQ(expectedPassword, password);
        EXPECT_EQ(c.wireFlag, zovra::load_be32(bytes.data() + 76));
    }
}

TEST_F(LoginTest, RefusalsAndBrokenRepliesFollowTheFailureTable) {
    struct Case {
        LoginMode mode;
        uint32_t code;  // 0: the code stays as it was
        // The 1.5 s upper limit lies below the 2000 ms receive time-out, so these rows fail if the
        // login waits it out instead of reacting to the reply or the close.
        double minSeconds, maxSeconds;
        uint32_t alsoAccepted = 0;  // a close can beat the request (send fails) or the reply
    } cases[] = {
        {LoginMode::Result1, ZOVRA_ERR_LOGIN_RESULT_1, 0, 1.5},
        {LoginMode::Result2, ZOVRA_ERR_LOGIN_RESULT_2, 0, 1.5},
        {LoginMode::ResultOther, 0, 0, 1.5},
        {LoginMode::WrongType, 0, 0, 1.5},
        {LoginMode::ShortReply, ZOVRA_ERR_RECV, 0, 1.5},
        {LoginMode::CloseAtOnce, ZOVRA_ERR_RECV, 0, 1.5, ZOVRA_ERR_SEND},
        {LoginMode::NoReply, ZOVRA_ERR_RECV, 1.5, 4.0},  // the 2000 ms receive time-out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        sim.SetLoginMode(c.mode);
        ZOVRA_SetSetting("NoSuchSetting", "");  // code 2 as a marker
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, Login());
        double elapsed = SecondsSince(start);
        uint32_t code = ZOVRA_GetLastError();
        // When the code equals the row's alternative, nothing more is checked. Any other code must
        // match the table, with 0 standing for the planted 2.
        if (c.alsoAccepted == 0 || code != c.alsoAccepted) {
            EXPECT_EQ(c.code == 0 ? 2u : c.code, code);
        }
        EXPECT_GE(elapsed, c.minSeconds);
        EXPECT_LE(elapsed, c.maxSeconds);
    }
    sim.SetLoginMode(LoginMode::Accept);
    int32_t handle = Login();
    EXPECT_GE(handle, 1);
    EXPECT_TRUE(ZOVRA_Logout(handle));
    EXPECT_FALSE(ZOVRA_Logout(handle + 1)) << "refused logins leave no session behind";
    EXPECT_TRUE(sim.WaitNoOpenConnections(3000));
}

TEST_F(LoginTest, ResultTwoLeavesNoSessionInTheTable) {
    sim.SetLoginMode(LoginMode::Result2);
    EXPECT_EQ(-1, Login());
    EXPECT_EQ(6u, ZOVRA_GetLastError());
    sim.SetLoginMode(LoginMode::Accept);
    EXPECT_EQ(1, Login()) << "a refused login does not use up a handle";
}

TEST_F(LoginTest, BadArgumentsAreRefusedWithCode2AndSendNothing) {
    struct Case {
        const char* address;
        const char* user;
        const char* password;
    } cases[] = {
        {"", "a", "b"},
        {"camera.local", "a", "b"},
        {"255.255.255.255", "a", "b"},
        {nullptr, "a", "b"},
        {"127.0.0.1", nullptr, "b"},
        {"127.0.0.1", "a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "(null)");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, ZOVRA_Login(c.address, sim.InfPort(), c.user, c.password, 0));
        EXPECT_EQ(2u, ZOVRA_GetLastError());
        EXPECT_LT(SecondsSince(start), 0.5);
    }
    EXPECT_EQ(0, sim.AcceptedConnections());
}

TEST_F(LoginTest, RefusedConnectionFailsWithCode13AfterAboutTwoSeconds) {
    // Address and port are read before Stop, so the login aims at the port that was just closed.
    std::string address = sim.Address();
    uint16_t port = sim.InfPort();
    sim.Stop();  // nothing listens there any more: the connection is refused at once
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, ZOVRA_Login(address.c_str(), port, "a", "b", 0));
    double elapsed = SecondsSince(start);
    EXPECT_EQ(13u, ZOVRA_GetLastError());
    // The refusal itself is immediate, so this lower bound fails a login that gives up on the
    // first one.
    EXPECT_GE(elapsed, 1.8);
    EXPECT_LE(elapsed, 4.0);
}

TEST_F(LoginTest, LogoutTwiceIsTrueAndUnknownHandleLeavesTheCode) {
    int32_t handle = Login();
    ASSERT_GE(handle, 1);
    EXPECT_TRUE(ZOVRA_Logout(handle));
    EXPECT_TRUE(ZOVRA_Logout(handle));
    ZOVRA_SetSetting("NoSuchSetting", "");
    EXPECT_FALSE(ZOVRA_Logout(handle + 100));
    EXPECT_FALSE(ZOVRA_Logout(-1));
    EXPECT_EQ(2u, ZOVRA_GetLastError());
}

TEST_F(LoginTest, ConcurrentLoginsGetDistinctHandles) {
    constexpr int kThreads = 8;
    int32_t handles[kThreads] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the array needs no lock; i is captured by value
    // because the loop goes on changing it.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { handles[i] = Login(); });
    for (auto& t : threads) t.join();
    std::sort(handles, handles + kThreads);
    // Sorting removes the thread order, so the handles must be 1 to 8 without gaps. A duplicate
    // breaks the sequence, and a failed login's -1 sorts to the front and fails at index 0.
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(i + 1, handles[i]);
}
