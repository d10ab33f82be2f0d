// zovra-gateway's alarms, alarm outputs and heartbeats: the host's alarm port is fixed, so these
// run in a network namespace of their own (with their broker and cameras inside it).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/MqttMonitor.h"
#include "gateway/SimFleet.h"
#include "support/PrivateNetwork.h"

namespace {

using gateway::ReceivedMessage;

// An empty payload matches any message on the topic, so a test can wait for something to arrive
// before it knows the content.
bool Has(const std::vector<ReceivedMessage>& all, const std::string& topic, const std::string& payload) {
    for (const auto& m : all) {
        if (m.topic == topic && (payload.empty() || m.payload == payload)) return true;
    }
    return false;
}

class GatewayAlarmsTest : public ::testing::Test {
protected:
    // The namespace is entered first, so the sockets of the broker, the cameras and the monitor
    // are opened inside it. The monitor subscribes before the gateway starts and so sees the first
    // availability messages as they are published. A skip or a failed ASSERT ends SetUp early, and
    // gtest still runs TearDown.
    void SetUp() override {
        if (!gateway::BrokerProcess::Available()) GTEST_SKIP() << "mosquitto is not installed";
        const std::string why = testsupport::EnterPrivateNetwork();
        if (!why.empty()) GTEST_SKIP() << why;
        std::string error;
        ASSERT_TRUE(broker.Start({}, &error)) << error;
        ASSERT_TRUE(fleet.Start(2));
        ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/#"));
        folder = std::filesystem::temp_directory_path() / ("zovra-gw-alarms-" + std::to_string(std::random_device{}()));
        gateway::GatewayConfig config;
        config.gatewayId = "gw-alarms";
        config.stateDir = folder.string();
        config.broker.host = "127.0.0.1";
        config.broker.port = broker.Port();
        config.cameras = fleet.Cameras();
        // The second camera, sim-2, has its alarms off; the first test relies on this to show that
        // its alarm is not published.
        config.cameras[1].alarms = false;
        gw = std::make_unique<gateway::Gateway>(config, gateway::ShardSpec{});
        ASSERT_TRUE(gw->Start(&error)) << error;
        // Both: every camera is published offline at start, and a late one would look like a loss.
        ASSERT_TRUE(monitor.WaitFor([](const auto& all) {
            return Has(all, "zovra/sim-1/availability", "online") && Has(all, "zovra/sim-2/availability", "online");
        }, 10000));
    }
    void TearDown() override {
        // gw is still null when SetUp was skipped or failed before making it. The gateway stops
        // before the broker and the cameras it is connected to.
        if (gw) gw->Stop();
        monitor.Stop();
        fleet.Stop();
        broker.Stop();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    gateway::BrokerProcess broker;
    gateway::SimFleet fleet;
    gateway::MqttMonitor monitor;
    std::unique_ptr<gateway::Gateway> gw;
    std::filesystem::path folder;
};

TEST_F(GatewayAlarmsTest, AlarmsArePublishedForTheirCameraOnly) {
    // Cameras are counted from 0 here, so 0 is sim-1. The number 0x0102 is 258; with its two bytes
    // swapped it would read 0x0201, which is 513, so the check below also catches a wrong byte
    // order.
    ASSERT_TRUE(fleet.SendAlarm(0, 2, 0x0102, 1));
    ASSERT_TRUE(fleet.SendAlarm(1, 3, 7, 1));  // alarms off for this camera
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-1/alarm", ""); }, 5000));
    // The wait above ends with sim-1's first alarm and says nothing about sim-2. The pause gives a
    // second alarm, or one from sim-2, time to arrive before the counts are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<ReceivedMessage> alarms = monitor.On("zovra/sim-1/alarm");
    ASSERT_EQ(alarms.size(), 1u);
    nlohmann::json alarm = nlohmann::json::parse(alarms[0].payload);
    EXPECT_EQ(alarm["kind"], 2);
    EXPECT_EQ(alarm["number"], 0x0102);
    EXPECT_EQ(alarm["state"], 1);
    EXPECT_EQ(alarm["camera"], "sim-1");
    EXPECT_EQ(alarm["source"]["ip"], fleet.Cameras()[0].address);
    EXPECT_EQ(alarms[0].qos, 1);
    EXPECT_TRUE(monitor.On("zovra/sim-2/alarm").empty());
}

TEST_F(GatewayAlarmsTest, AlarmOutputCommandAndItsErrors) {
    struct Case {
        std::string payload;
        bool ok;
    } cases[] = {{R"({"output": 2, "state": 1})", true},
                 {R"({"output": 2, "state": 5})", false},
                 {R"({"state": 1})", false},
                 {R"({"output": "two", "state": 1})", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // Drops the previous case's result, which the wait would otherwise accept at once as the
        // answer to this command.
        monitor.Clear();
        ASSERT_TRUE(monitor.Publish("zovra/sim-1/cmd/alarm-out", c.payload));
        ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-1/cmd/result", ""); }, 5000));
        nlohmann::json result = nlohmann::json::parse(monitor.On("zovra/sim-1/cmd/result").front().payload);
        EXPECT_EQ(result["ok"], c.ok) << result.dump();
    }
}

TEST_F(GatewayAlarmsTest, ACameraThatStopsAnsweringHeartbeatsIsOfflineUntilItAnswersAgain) {
    // Forgets the offline and online messages from the start; they would satisfy the waits below
    // before the camera had changed state.
    monitor.Clear();
    fleet.SetHeartbeatSilent(0, true);
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-1/availability", "offline"); }, 10000));
    EXPECT_FALSE(Has(monitor.Messages(), "zovra/sim-2/availability", "offline"));
    fleet.SetHeartbeatSilent(0, false);
    EXPECT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-1/availability", "online"); }, 20000));
}

}  // namespace
