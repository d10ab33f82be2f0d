// LAN search for real: simulated cameras (camsim programs), each in a network namespace of its own
// on a bridge with a private test subnet, answer the broadcast; the library runs in the test's own
// namespace, never in the host's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "support/LibraryFixture.h"
#include "support/NamespaceLan.h"
#include "support/PrivateNetwork.h"
#include "zovra.h"

namespace {

using testsupport::NamespaceLan;

class LanSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cameras run in network namespaces of their own, inside the test's.
        if (const std::string why = testsupport::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(lan.Setup(), "");
    }
    void TearDown() override { ZOVRA_Cleanup(); }

    // A camera answering on both broadcast ports, its answer held back delayMs so the order of
    // answers is known.
    uint32_t AddCamera(const std::string& id, int delayMs, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--device-ports", "9985,9981", "--device-id", id, "--device-delay",
                                         std::to_string(delayMs)};
        args.insert(args.end(), extra.begin(), extra.end());
        uint32_t ip = 0;
        std::string failed = lan.AddCamera(ZOVRA_CAMSIM_PATH, args, &ip);
        EXPECT_EQ(failed, "");
        return ip;
    }
    void WaitAllAnswering(const std::vector<uint32_t>& ips) {
        for (uint32_t ip : ips) ASSERT_TRUE(NamespaceLan::WaitAnswering(ip, 5000)) << ip;
    }

    NamespaceLan lan;
};

std::vector<ZOVRA_LanSearchRecord> Filled(size_t count) {
    std::vector<ZOVRA_LanSearchRecord> records(count);
    std::memset(records.data(), 0xA5, count * sizeof(ZOVRA_LanSearchRecord));
    return records;
}

std::string Identity(const ZOVRA_LanSearchRecord& r) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", r.identity[0], r.identity[1], r.identity[2],
                  r.identity[3], r.identity[4], r.identity[5]);
    return text;
}

uint32_t Address(const ZOVRA_LanSearchRecord& r) {
    return (uint32_t{r.address[0]} << 24) | (uint32_t{r.address[1]} << 16) | (uint32_t{r.address[2]} << 8) |
           r.address[3];
}

TEST_F(LanSearchTest, CamerasFoundOnceEachInAnswerOrderForeignStatusDropped) {
    const uint32_t a = AddCamera("02:00:00:00:00:0a", 0, {"--device-class", "1", "--device-fields", "1,2,3,4,5,6"});
    const uint32_t b = AddCamera("02:00:00:00:00:0b", 150, {"--device-mode", "twice", "--device-class", "3"});
    const uint32_t c = AddCamera("02:00:00:00:00:0c", 250, {"--device-mode", "status", "--device-status", "7"});
    const uint32_t d = AddCamera("02:00:00:00:00:0d", 350, {"--device-class", "2"});
    WaitAllAnswering({a, b, c, d});
    ASSERT_TRUE(ZOVRA_Init());

    auto records = Filled(6);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ZOVRA_Lan_Search(records.data(), 6, 400));
    // The last answer comes about 350 ms in; the search ends after 400 ms of quiet.
    EXPECT_GT(testsupport::SecondsSince(start), 0.7);
    EXPECT_EQ(Identity(records[0]), "02:00:00:00:00:0a");
    EXPECT_EQ(Identity(records[1]), "02:00:00:00:00:0b");
    EXPECT_EQ(Identity(records[2]), "02:00:00:00:00:0d");
    EXPECT_EQ(Address(records[0]), a);
    EXPECT_EQ(Address(records[1]), b);
    EXPECT_EQ(Address(records[2]), d);
    // Fields of the first camera as it sent them, numbers in host order.
    EXPECT_EQ(records[0].deviceClass, 0u);
    EXPECT_EQ(std::vector<uint8_t>(records[0].field28, records[0].field28 + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(std::vector<uint8_t>(records[0].field68, records[0].field68 + 4), (std::vector<uint8_t>{0, 0, 0, 2}));
    EXPECT_EQ(std::vector<uint8_t>(records[0].field84, records[0].field84 + 4), (std::vector<uint8_t>{0, 0, 0, 3}));
    EXPECT_EQ(records[0].value88, 4u);
    EXPECT_EQ(records[0].value92, 5u);
    EXPECT_EQ(records[0].value96, 6u);
    EXPECT_EQ(records[0].zero, 0);
    EXPECT_EQ(records[1].deviceClass, 1u);
    EXPECT_EQ(records[2].deviceClass, 0xA5A5A5A5u);  // class 2: left as the caller set it
    // Records past the three written are untouched.
    auto untouched = Filled(1);
    for (size_t i = 3; i < records.size(); ++i) EXPECT_EQ(0, std::memcmp(&records[i], untouched.data(), 44)) << i;

    // A limit of two keeps the first two to answer.
    auto two = Filled(3);
    ASSERT_TRUE(ZOVRA_Lan_Search(two.data(), 2, 400));
    EXPECT_EQ(Identity(two[0]), "02:00:00:00:00:0a");
    EXPECT_EQ(Identity(two[1]), "02:00:00:00:00:0b");
    EXPECT_EQ(0, std::memcmp(&two[2], untouched.data(), 44));
}

TEST_F(LanSearchTest, CliDiscoverListsTheCamerasAsJson) {
    const uint32_t a = AddCamera("02:00:00:00:00:1a", 0, {"--device-class", "5"});
    const uint32_t b = AddCamera("02:00:00:00:00:1b", 150, {"--device-mode", "twice"});
    WaitAllAnswering({a, b});
    // The program inherits the test's namespace, where its broadcast reaches only these cameras.
    std::string output;
    FILE* pipe = popen((std::string(ZOVRA_CLI_PATH) + " discover --json --quiet 300").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    const size_t first = output.find("\"identity\": \"02:00:00:00:00:1a\"");
    const size_t second = output.find("\"identity\": \"02:00:00:00:00:1b\"");
    ASSERT_NE(first, std::string::npos) << output;
    ASSERT_NE(second, std::string::npos) << output;
    EXPECT_LT(first, second);
    EXPECT_NE(output.find("\"address\": \"10.77.0.2\", \"identity\": \"02:00:00:00:00:1a\", \"class\": \"1\""),
              std::string::npos)
        << output;
    size_t listed = 0;
    for (size_t at = output.find("\"identity\""); at != std::string::npos; at = output.find("\"identity\"", at + 1)) {
        ++listed;
    }
    EXPECT_EQ(listed, 2u) << output;
}

TEST_F(LanSearchTest, NoCameraLeavesTheBufferAndReturnsAfterTheQuietTime) {
    ASSERT_TRUE(ZOVRA_Init());
    auto records = Filled(2);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_Lan_Search(records.data(), 2, 300));
    const double seconds = testsupport::SecondsSince(start);
    EXPECT_GT(seconds, 0.25);
    EXPECT_LT(seconds, 3.0);
    auto untouched = Filled(2);
    EXPECT_EQ(0, std::memcmp(records.data(), untouched.data(), 88));
    EXPECT_TRUE(ZOVRA_Lan_Search(nullptr, 0, 10));
    EXPECT_FALSE(ZOVRA_Lan_Search(nullptr, 1, 10));
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_PARAM));
    ZOVRA_Cleanup();
    EXPECT_FALSE(ZOVRA_Lan_Search(records.data(), 2, 10));
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_NOT_INIT));
}

TEST_F(LanSearchTest, ASteadyStreamOfAnswersKeepsTheSearchWaitingAndCleanupEndsIt) {
    // The camera answers each request twice, 300 ms late: with a 400 ms quiet time the search
    // sees answers 300 to 600 ms in and ends at least 400 ms after the last.
    const uint32_t a = AddCamera("02:00:00:00:00:01", 300, {"--device-mode", "twice"});
    WaitAllAnswering({a});
    ASSERT_TRUE(ZOVRA_Init());
    auto records = Filled(1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ZOVRA_Lan_Search(records.data(), 1, 400));
    EXPECT_GT(testsupport::SecondsSince(start), 0.9);
    EXPECT_EQ(Identity(records[0]), "02:00:00:00:00:01");

    // A search waiting out a long quiet time ends when the library is cleaned up.
    std::atomic<bool> returned{false};
    std::thread searcher([&] {
        auto more = Filled(1);
        ZOVRA_Lan_Search(more.data(), 1, 60000);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    start = std::chrono::steady_clock::now();
    ZOVRA_Cleanup();
    EXPECT_TRUE(testsupport::WaitFor([&] { return returned.load(); }, 3000));
    searcher.join();
    EXPECT_LT(testsupport::SecondsSince(start), 3.0);
}

}  // namespace
