// The browser tests' fixture: N simulated cameras, a gateway, a private mosquitto and a console on
// SQLite in one process, steered over stdin. Prints one JSON line with the addresses, then answers
// each command with one line ("ok", or "error: ...").
//   stop I | start I              take camera I (0-based) off the network / bring it back
//   user NAME ROLE PASSWORD       add or update a user
//   quit
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "console/Console.h"
#include "console/Credentials.h"
#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/Payloads.h"
#include "gateway/SimFleet.h"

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
    config.http.listen = "127.0.0.1:0";
    console::Console console(config);
    if (!console.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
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
    for (const auto& c : gw.cameras) ids.push_back(c.id);
    std::cout << nlohmann::json{{"url", "http://127.0.0.1:" + std::to_string(console.HttpPort())},
                                {"broker_port", broker.Port()}, {"cameras", ids}}.dump()
              << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "quit") break;
        if (command == "stop" || command == "start") {
            size_t index = 0;
            in >> index;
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
            std::string name, role, password;
            in >> name >> role >> password;
            console::SqlError sqlError;
            const bool ok = console.GetStore().PutUser(
                {name, role, console::HashPassword(password), gateway::NowUnixMs()}, &sqlError);
            std::cout << (ok ? "ok" : "error: " + sqlError.message) << std::endl;
        } else {
            std::cout << "error: unknown command" << std::endl;
        }
    }
    gateway.Stop();
    console.Stop();
    broker.Stop();
    fleet.Stop();
    return 0;
}
