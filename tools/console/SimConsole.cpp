// zovra-console --sim.
#include "console/SimConsole.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "common/ServiceLog.h"
#include "console/Console.h"
#include "console/Credentials.h"
#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/Payloads.h"
#include "gateway/SimFleet.h"

namespace console {

// Brings up a whole system in one process and keeps it running until stop is set or the time is
// up. Events flow from the simulated cameras through the gateway to the broker, and from there to
// the console's recorder and store. Each stage starts only once the one it depends on is up, and a
// failed start returns 1. Shutdown begins at the gateway, so the recorder can finish what it has
// accepted before the totals are printed.
int RunSim(const SimOptions& options, const std::atomic<bool>& stop) {
    using tools::Log;
    using tools::LogLevel;
    gateway::BrokerProcess broker;
    std::string error;
    if (!broker.Start({}, &error)) {
        Log(LogLevel::Error, "sim", error);
        return 1;
    }
    std::string stateDir = options.stateDir;
    const bool temporary = stateDir.empty();
    if (temporary) {
        // A random suffix keeps runs at the same time from sharing one folder and its database.
        std::random_device rd;
        stateDir = (std::filesystem::temp_directory_path() / ("zovra-console-sim-" + std::to_string(rd()))).string();
    }
    ConsoleConfig config;
    config.stateDir = stateDir;
    config.broker.port = broker.Port();
    config.broker.clientId = "zovra-console-sim";
    config.http.listen = options.listen;
    // The console and its broker connection before the cameras: a fleet of hundreds holds many
    // descriptors, and the recorder's MQTT socket must keep a low number for libmosquitto's loop.
    Console console(config);
    if (!console.Start(&error)) {
        Log(LogLevel::Error, "sim", error);
        return 1;
    }
    const auto connectBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits at most five seconds for the subscriptions; running out of time is not an error, and
    // startup carries on. The null test covers a console without a recorder.
    while (!stop && console.GetRecorder() != nullptr && !console.GetRecorder()->Subscribed() &&
           std::chrono::steady_clock::now() < connectBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    gateway::SimFleet fleet;
    if (!fleet.Start(options.cameras, 3000)) {
        Log(LogLevel::Error, "sim", "cannot start the simulated cameras on loopback");
        return 1;
    }
    gateway::GatewayConfig gw;
    gw.gatewayId = "sim";
    gw.stateDir = stateDir + "/gateway";
    gw.cameras = fleet.Cameras();
    gw.broker.host = "127.0.0.1";
    gw.broker.port = broker.Port();
    gw.broker.clientId = "zovra-gateway-sim";
    gateway::Gateway gateway(gw, gateway::ShardSpec{});
    gateway.SetStatusHandler([](LogLevel level, const std::string& line) { Log(level, "gateway", line); });
    if (!gateway.Start(&error)) {
        Log(LogLevel::Error, "sim", error);
        return 1;
    }
    // The store gets only the hash, so the printout below is the one place this password can be
    // read.
    const std::string password = RandomToken(12);
    SqlError sqlError;
    if (!console.GetStore().PutUser({"admin", "admin", HashPassword(password), gateway::NowUnixMs()}, &sqlError)) {
        Log(LogLevel::Error, "sim", "cannot create the admin user: " + sqlError.message);
        return 1;
    }
    const std::string host = options.listen.substr(0, options.listen.rfind(':'));
    std::printf("zovra-console --sim: %d cameras, store %s/console.db\n", options.cameras, stateDir.c_str());
    std::printf("API: http://%s:%d/  user admin, one-time password %s\n", host.c_str(), console.HttpPort(), password.c_str());
    std::printf("try: curl -s -c jar -H 'Content-Type: application/json' -d '{\"user\":\"admin\",\"password\":\"%s\"}' "
                "http://%s:%d/api/login && curl -s -b jar http://%s:%d/api/screenings\n",
                password.c_str(), host.c_str(), console.HttpPort(), host.c_str(), console.HttpPort());
    std::fflush(stdout);
    const auto begin = std::chrono::steady_clock::now();
    // Zero or negative seconds means no time limit. Polling every 100 ms bounds how late a stop is
    // noticed.
    while (!stop && (options.seconds <= 0 || std::chrono::steady_clock::now() - begin < std::chrono::seconds(options.seconds))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    gateway.Stop();
    // With the gateway stopped, the backlog can drain; counting before that could miss events
    // still queued. After two seconds the counts are taken anyway.
    if (console.GetRecorder() != nullptr) console.GetRecorder()->WaitIdle(2000);
    std::printf("recorded %lld screenings and %lld fevers\n", static_cast<long long>(console.GetStore().Count("screenings", &sqlError)),
                static_cast<long long>(console.GetStore().Count("fevers", &sqlError)));
    std::fflush(stdout);
    console.Stop();
    broker.Stop();
    fleet.Stop();
    // A folder given by the caller is kept. Removal comes after console.Stop(), and the error_code
    // overload reports a failure without throwing, so the exit status stays 0.
    if (temporary) {
        std::error_code ec;
        std::filesystem::remove_all(stateDir, ec);
    }
    return 0;
}

}  // namespace console
