// The "ConnectTimeoutMs" setting: checked strictly, and the wait of a login's connect follows it.
#include <gtest/gtest.h>

#include <chrono>

#include "support/LibraryFixture.h"
#include "zovra.h"

namespace {

class ConnectTimeout : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZOVRA_Init()); }
    void TearDown() override {
        ZOVRA_SetSetting("ConnectTimeoutMs", "2000");  // process-wide: back to the default
        ZOVRA_Cleanup();
    }
};

TEST_F(ConnectTimeout, ValuesAreDecimalMillisecondsUpToAMinute) {
    struct Case {
        const char* value;
        bool ok;
    } cases[] = {{"1", true},      {"60000", true},  {"0", false},   {"60001", false}, {"", false},
                 {"-5", false},    {"5s", false},    {" 5", false},  {"99999999999999999999", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.ok, ZOVRA_SetSetting("ConnectTimeoutMs", c.value));
        EXPECT_EQ(c.ok ? 0u : ZOVRA_ERR_INVALID_PARAM, ZOVRA_GetLastErrorOfThread());
    }
}

TEST_F(ConnectTimeout, LoginGivesUpAfterTheSetTimeOut) {
    // A refused connect is sat out until the time-out, so the login's duration shows it.
    ASSERT_TRUE(ZOVRA_SetSetting("ConnectTimeoutMs", "150"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, ZOVRA_Login("127.0.0.1", 1, "a", "b", 0));
    EXPECT_EQ(ZOVRA_ERR_CONNECT, ZOVRA_GetLastErrorOfThread());
    // The default would be 2 s; a busy machine gets ample slack above 150 ms.
    EXPECT_LT(testsupport::SecondsSince(start), 1.5);
}

}  // namespace
