// What the gateway's broker tests share: a private mosquitto, a simulated fleet, a subscriber, an
// in-process gateway with its state in a temporary folder, and the status lines it reported.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/MqttMonitor.h"
#include "gateway/SimFleet.h"

namespace testsupport {

// Gives each test a private broker, a simulated fleet, a subscriber, a temporary folder and room
// for one gateway in the same process. SetUp starts the broker alone; a test starts the fleet,
// builds its settings with Config from the broker's port and the fleet's cameras, and passes them
// to StartGateway. The gateway's status lines go through a handler into a list that StatusSays
// searches under the same lock.
class GatewayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gateway::BrokerProcess::Available()) GTEST_SKIP() << "mosquitto is not installed";
        std::string error;
        ASSERT_TRUE(broker.Start({}, &error)) << error;
        folder = std::filesystem::temp_directory_path() / ("zovra-gw-test-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // Also runs after a skip or a failure in SetUp, so gw may be null. The gateway goes before
        // the broker and cameras it talks to.
        if (gw) gw->Stop();
        gw.reset();
        monitor.Stop();
        fleet.Stop();
        broker.Stop();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    gateway::GatewayConfig Config(const std::string& id = "gw-test") {
        gateway::GatewayConfig config;
        config.gatewayId = id;
        config.stateDir = (folder / "state").string();
        config.broker.host = "127.0.0.1";
        config.broker.port = broker.Port();
        config.broker.clientId = "zovra-" + id;
        // Copies the cameras the fleet has now; one added later is not in the result.
        config.cameras = fleet.Cameras();
        for (auto& camera : config.cameras) {
            camera.push.updateIntervalMs = 300;
            camera.push.trackEndMs = 800;
        }
        return config;
    }
    void StartGateway(const gateway::GatewayConfig& config) {
        gw = std::make_unique<gateway::Gateway>(config, gateway::ShardSpec{});
        // Set before Start, so that lines reported while starting are kept. It captures the
        // fixture, which must outlive the gateway.
        gw->SetStatusHandler([this](tools::LogLevel, const std::string& line) {
            std::lock_guard<std::mutex> guard(statusLock);
            status.push_back(line);
        });
        std::string error;
        // A failed assertion leaves only this method; the calling test goes on unless it checks
        // for the failure.
        ASSERT_TRUE(gw->Start(&error)) << error;
    }
    bool StatusSays(const std::string& text) {
        std::lock_guard<std::mutex> guard(statusLock);
        for (const auto& s : status) {
            if (s.find(text) != std::string::npos) return true;
        }
        return false;
    }

    gateway::BrokerProcess broker;
    gateway::SimFleet fleet;
    gateway::MqttMonitor monitor;
    std::unique_ptr<gateway::Gateway> gw;
    std::filesystem::path folder;
    std::mutex statusLock;
    std::vector<std::string> status;
};

// One person walking through quickly, with fever.
inline camsim::SceneConfig OneFeverPerson() {
    camsim::SceneConfig scene = gateway::SimFleet::DefaultScene();
    scene.people = 1;
    // An index from 0, so with one person it names that person.
    scene.feverPerson = 0;
    scene.walkSeconds = 2.5;
    return scene;
}

}  // namespace testsupport
