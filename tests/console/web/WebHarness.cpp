// The browser tests' fixture: N simulated cameras, a gateway, a private mosquitto and a console on
// SQLite in one process, steered over stdin. Prints one JSON line with the addresses, then answers
// each command with one line ("ok", or "error: ...").
//   stop I | start I              take camera I (0-based) off the network / bring it back
//   user NAME ROLE PASSWORD       add or update a user
//   pictures MS FILE              publish FILE as every camera's live picture every MS ms (as a
//                                 gateway does; 0 stops)
//   quit
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/Console.h"
#include "console/Credentials.h"
#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/Payloads.h"
#include "gateway/SimFleet.h"

namespace {

// Retained QoS 0 JPEGs with "captured_at", one per camera each period, until stopped.
class PicturePublisher {
public:
    ~PicturePublisher() {
        // The thread publishes through mosq_, so it must be joined before the client is destroyed.
        Stop();
        if (mosq_ != nullptr) {
            mosquitto_disconnect(mosq_);
            // Without force, this waits for the network thread to finish, which it does once
            // disconnected; hence the disconnect comes first.
            mosquitto_loop_stop(mosq_, false);
            mosquitto_destroy(mosq_);
        }
    }
    // Before the cameras, like the console: libmosquitto's loop takes low socket numbers only.
    bool Connect(int port) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, nullptr);
        if (mosq_ == nullptr) return false;
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        // The loop thread starts only after a successful connect; it does the network work for the
        // publishes made on thread_.
        return mosquitto_connect_bind_v5(mosq_, "127.0.0.1", port, 30, nullptr, nullptr) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
    }
    bool Start(std::vector<std::string> cameras, int periodMs, std::string jpeg) {
        // Ends an earlier run first: assigning to a std::thread that is still joinable would
        // terminate the process.
        Stop();
        if (mosq_ == nullptr) return false;
        // Cleared before the thread exists, or its loop could see true and end at once.
        stop_ = false;
        // The ids and the JPEG move into the lambda, so the thread owns its data and does not
        // depend on the caller's variables.
        thread_ = std::thread([this, cameras = std::move(cameras), periodMs, jpeg = std::move(jpeg)] {
            while (!stop_) {
                // Taken before publishing, so the time spent publishing counts towards the period:
                // with 200 ms and a round of 30 ms, about 170 ms of waiting remain. A round longer
                // than the period is followed by the next without a pause.
                const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
                for (const std::string& camera : cameras) {
                    mosquitto_property* props = nullptr;
                    // Stamped per camera at the moment of sending, although the JPEG is the same
                    // each time.
                    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "captured_at",
                                                       gateway::IsoTime(gateway::NowUnixMs()).c_str());
                    mosquitto_publish_v5(mosq_, nullptr, ("zovra/" + camera + "/picture/live").c_str(),
                                         static_cast<int>(jpeg.size()), jpeg.data(), 0, true, props);
                    // The publish call leaves the property list with the caller, so it is freed
                    // every turn.
                    mosquitto_property_free_all(&props);
                }
                while (!stop_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        return true;
    }
    // Works with no thread running and when called twice. The thread sleeps in 20 ms steps, so the
    // join waits for little more than one step or the rest of the current round.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    struct mosquitto* mosq_ = nullptr;
    // Written by the command loop and read by the publishing thread, hence atomic.
    std::atomic<bool> stop_{true};
    std::thread thread_;
};

}  // namespace

// Starts the broker first, as the others need its port, then console, picture publisher, cameras
// and gateway. A failed start goes to stderr and returns 1, wrong usage returns 2; stdout carries
// only the address line and the replies.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: console_web_harness CAMERAS STATE_DIR\n");
        return 2;
    }
    const int cameras = std::atoi(argv[1]);
    const std::string stateDir = argv[2];
    std::filesystem::create_directories(stateDir);
    gateway::BrokerProcess broker;
    std::string error;
    if (!broker.Start({}, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    console::ConsoleConfig config;
    config.stateDir = stateDir;
    config.broker.port = broker.Port();
    config.broker.clientId = "zovra-console-web";
    // Port 0 lets the system pick a free port; HttpPort() gives the real one for the address line.
    config.http.listen = "127.0.0.1:0";
    console::Console console(config);
    if (!console.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Declared after the broker and so destroyed before it, also on the early returns below.
    PicturePublisher pictures;
    if (!pictures.Connect(broker.Port())) {
        std::fprintf(stderr, "cannot connect the picture publisher\n");
        return 1;
    }
    // The cameras after the console: libmosquitto's loop takes sockets numbered below FD_SETSIZE
    // only, and many cameras hold many sockets.
    gateway::SimFleet fleet;
    if (!fleet.Start(cameras, 3000)) {
        std::fprintf(stderr, "cannot start the simulated cameras\n");
        return 1;
    }
    gateway::GatewayConfig gw;
    gw.gatewayId = "gw-web";
    // A subdirectory of its own, as the console uses stateDir itself.
    gw.stateDir = stateDir + "/gateway";
    gw.cameras = fleet.Cameras();
    for (auto& c : gw.cameras) c.push.updateIntervalMs = 200;  // boxes that visibly move
    gw.broker.host = "127.0.0.1";
    gw.broker.port = broker.Port();
    gw.broker.clientId = "zovra-gateway-web";
    gateway::Gateway gateway(gw, gateway::ShardSpec{});
    if (!gateway.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    nlohmann::json ids = nlohmann::json::array();
    std::vector<std::string> cameraIds;
    for (const auto& c : gw.cameras) {
        ids.push_back(c.id);
        cameraIds.push_back(c.id);
    }

    // Printed only once everything has started, so a reader that has this line can send commands.
    // std::endl flushes, which matters when stdout is a pipe and the other side waits for the
    // line.
    std::cout << nlohmann::json{{"url", "http://127.0.0.1:" + std::to_string(console.HttpPort())},
                                {"broker_port", broker.Port()}, {"cameras", ids}}.dump()
              << std::endl;
    std::string line;
    // End of input leaves the loop just like "quit", so closing stdin also shuts everything down
    // in order.
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "quit") break;
        if (command == "stop" || command == "start") {
            size_t index = 0;
            in >> index;
            // With 4 cameras, 0 to 3 pass and 4 is refused.
            if (index >= fleet.Size()) {
                std::cout << "error: no such camera" << std::endl;
                continue;
            }
            if (command == "stop") {
                fleet.StopCamera(index);
            } else if (!fleet.RestartCamera(index)) {
                std::cout << "error: cannot restart" << std::endl;
                continue;
            }
            std::cout << "ok" << std::endl;
        } else if (command == "user") {
            // Split at white space, so none of the three can contain a blank.
            std::string name, role, password;
            in >> name >> role >> password;
            console::SqlError sqlError;
            const bool ok = console.GetStore().PutUser(
                {name, role, console::HashPassword(password), gateway::NowUnixMs()}, &sqlError);
            std::cout << (ok ? "ok" : "error: " + sqlError.message) << std::endl;
        } else if (command == "pictures") {
            int periodMs = 0;
            std::string file;
            in >> periodMs >> file;
            // Checked before the file is opened, so "pictures 0" needs no file name.
            if (periodMs <= 0) {
                pictures.Stop();
                std::cout << "ok" << std::endl;
                continue;
            }
            std::ifstream jpeg(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(jpeg)), std::istreambuf_iterator<char>());
            // No bytes means a missing, unreadable or empty file. Start is then not called, and
            // pictures already being published go on.
            const bool ok = !bytes.empty() && pictures.Start(cameraIds, periodMs, bytes);
            std::cout << (ok ? "ok" : "error: cannot read the picture or reach the broker") << std::endl;
        } else {
            std::cout << "error: unknown command" << std::endl;
        }
    }
    // Those that talk to the broker stop before it, and the cameras last, so they are still there
    // while the gateway stops. The publisher's connection itself closes in its destructor, when
    // main returns.
    pictures.Stop();
    gateway.Stop();
    console.Stop();
    broker.Stop();
    fleet.Stop();
    return 0;
}
