// zovra-gateway: keeps a fleet of cameras' channels open and publishes what they report on an
// MQTT broker.
//
//   zovra-gateway CONFIG.toml [--shard K/N]     (SIGHUP reloads CONFIG.toml)
//   zovra-gateway --sim N [--broker HOST:PORT] [--seconds S] [--shard K/N] [--homeassistant]
//   zovra-gateway --check CONFIG.toml
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/ServiceLog.h"
#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/MqttMonitor.h"
#include "common/ServiceNotify.h"
#include "gateway/SimFleet.h"
#include "platform/ProcessLimits.h"

namespace {

// Parses the command line, then runs a gateway on either a configuration file or a fleet of
// simulated cameras until a signal or the --seconds limit ends it. Two paths return before a
// gateway is built: --check prints a summary of the loaded file, and --cameras-only writes the
// simulated cameras' tables and runs just the fleet. The signal handlers only set flags, which the
// waiting loops look at every 100 ms. The exit code is 2 for a bad command line or configuration,
// 1 when something cannot start and 0 otherwise.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_reload{false};
void OnSignal(int) { g_stop = true; }
// The handler only marks the reload; the main loop reads the file.
void OnHangup(int) { g_reload = true; }

int Usage() {
    std::fprintf(stderr,
                 "usage: zovra-gateway CONFIG.toml [--shard K/N]\n"
                 "       zovra-gateway --sim N [--broker HOST:PORT] [--seconds S] [--shard K/N] [--homeassistant]\n"
                 "       zovra-gateway --check CONFIG.toml\n"
                 "       zovra-gateway --version\n"
                 "  CONFIG.toml     broker, cameras and their channels (see docs/gateway-config.md);\n"
                 "                  SIGHUP reads it again and applies the cameras that changed\n"
                 "  --shard K/N     serve only the cameras whose id hashes to shard K of N\n"
                 "  --sim N         N simulated cameras on loopback; without --broker a private mosquitto\n"
                 "                  is started when installed (its traffic printed as JSON lines), else the\n"
                 "                  messages themselves are printed as JSON lines\n"
                 "  --check         read the configuration, report the first error or a summary, and exit\n"
                 "  --sim N --cameras-only FILE  run only the N simulated cameras and write their [[camera]]\n"
                 "                  tables to FILE (for gateways in other processes); they play one scene,\n"
                 "                  rendered once per frame for all; --light: small thermal frames three\n"
                 "                  times a second\n");
    // Lets main end with return Usage() on a wrong command line; --help ignores the value and
    // returns 0.
    return 2;
}

void Say(const std::string& line) { tools::Log(tools::LogLevel::Error, "", line); }
// Has the level first because main also passes it to the gateway as the status handler.
void Tell(tools::LogLevel level, const std::string& line) { tools::Log(level, "", line); }

}  // namespace

int main(int argc, char** argv) {
    // "1/1" is a single shard, which owns every camera, so leaving out --shard serves the whole
    // fleet.
    std::string configPath, shardText = "1/1", broker, camerasOnly;
    int sim = 0, seconds = 0;
    bool check = false, homeAssistant = false, light = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option of its own. An option at the end of the line with nothing after it
        // ends the program with code 2.
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                Say(std::string(name) + " needs a value");
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--shard") {
            shardText = value("--shard");
        } else if (arg == "--sim") {
            // atoi gives 0 for text that is not a number, which counts as no simulation; without a
            // configuration file that leads to the usage text below.
            sim = std::atoi(value("--sim").c_str());
        } else if (arg == "--broker") {
            broker = value("--broker");
        } else if (arg == "--seconds") {
            seconds = std::atoi(value("--seconds").c_str());
        } else if (arg == "--cameras-only") {
            camerasOnly = value("--cameras-only");
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--light") {
            light = true;
        } else if (arg == "--homeassistant") {
            homeAssistant = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--version") {
            std::printf("zovra-gateway %s\n", ZOVRA_VERSION);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && configPath.empty()) {
            // Only the first bare argument is taken as the path; a second one falls through to the
            // usage text.
            configPath = arg;
        } else {
            return Usage();
        }
    }
    gateway::ShardSpec shard;
    if (!gateway::ParseShard(shardText, &shard)) {
        Say("--shard takes K/N with 1 <= K <= N");
        return 2;
    }
    // Exactly one of --sim and a configuration file must be given. With neither, both sides are
    // true; with both, both sides are false; either way they are equal and the usage text is
    // shown.
    if ((sim <= 0) == configPath.empty()) return Usage();

    gateway::GatewayConfig config;
    if (!configPath.empty()) {
        gateway::ConfigError error;
        auto loaded = gateway::LoadConfig(configPath, gateway::ProcessEnv, &error);
        if (!loaded) {
            Say(configPath + ": " + error.message);
            return 2;
        }
        config = std::move(*loaded);
        if (check) {
            // The strings behind the c_str() calls are temporaries that live until the whole
            // printf call is finished, so the pointers stay valid for it.
            std::printf("%s: gateway %s, broker %s, %zu cameras, metrics %s\n", configPath.c_str(),
                        gateway::InstanceName(config.gatewayId, shard).c_str(),
                        config.broker.host.empty() ? "none (JSON lines on standard output)"
                                                   : (config.broker.host + ":" + std::to_string(config.broker.port)).c_str(),
                        config.cameras.size(), config.metricsListen.empty() ? "off" : config.metricsListen.c_str());
            return 0;
        }
        if (config.broker.host.empty()) {
            Tell(tools::LogLevel::Warning, configPath + " has no [broker]: the messages go to standard output as JSON "
                                                        "lines, not to MQTT");
        }
    }

    // Simulated cameras hold descriptors of their own, as many as the gateway's.
    if (sim > 0) zovra::platform::RaiseDescriptorLimit();
    // These three are declared before gw so that they are destroyed after it; if main returns
    // early because the gateway did not start, the cameras and the broker still outlive it.
    gateway::SimFleet fleet;
    gateway::BrokerProcess privateBroker;
    gateway::MqttMonitor monitor;
    if (sim > 0) {
        if (sim > 500) {
            Say("--sim takes at most 500 cameras");
            return 2;
        }
        camsim::SceneConfig scene = gateway::SimFleet::DefaultScene();
        if (light) {
            // Small thermal frames, three a second: a thousand cameras on one shared machine.
            scene.smallFrames = true;
            scene.thermalIntervalMs = 330;
        }
        // A fleet for gateways elsewhere (a scale run) plays one scene, rendered once per frame
        // for all its cameras; each still sends full frames at the camera's rate.
        if (!fleet.Start(sim, 3000, scene, !camerasOnly.empty())) {
            Say("cannot start the simulated cameras on loopback");
            return 1;
        }
        if (!camerasOnly.empty()) {
            // Installed here as well because this path returns before reaching the common handlers
            // further down.
            std::signal(SIGINT, OnSignal);
            std::signal(SIGTERM, OnSignal);
            std::ofstream out(camerasOnly + ".tmp", std::ios::trunc);
            for (const auto& camera : fleet.Cameras()) {
                // The tables name an environment variable instead of holding the password, so the
                // gateways that read them need ZOVRA_SIM_PASSWORD set.
                out << "[[camera]]\nid = \"" << camera.id << "\"\naddress = \"" << camera.address << "\"\nport = "
                    << camera.port << "\nhttp_port = " << camera.httpPort
                    << "\nuser = \"admin\"\npassword_env = \"ZOVRA_SIM_PASSWORD\"\n\n";
            }
            // Closing writes out the buffered text, so it has to come before the rename that makes
            // the file visible under its final name.
            out.close();
            std::filesystem::rename(camerasOnly + ".tmp", camerasOnly);  // appears whole
            Tell(tools::LogLevel::Notice, std::to_string(fleet.Size()) + " simulated cameras running (password: admin, give it as "
                "ZOVRA_SIM_PASSWORD); their tables are in " + camerasOnly);
            auto begin = std::chrono::steady_clock::now();
            // Without a positive --seconds only a signal ends the wait.
            while (!g_stop && (seconds <= 0 || std::chrono::steady_clock::now() - begin < std::chrono::seconds(seconds))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            fleet.Stop();
            return 0;
        }
        // The simulation has no file, so its configuration is put together here; what is not set
        // keeps the defaults of GatewayConfig.
        config.gatewayId = "sim";
        config.stateDir = (std::filesystem::temp_directory_path() / "zovra-gateway-sim").string();
        config.cameras = fleet.Cameras();
        config.homeAssistant = homeAssistant;
        if (!broker.empty()) {
            // Splits at the last colon: "localhost:1884" gives host "localhost" and port 1884.
            // Without a colon substr takes the whole text as the host, and the port is 1883, the
            // usual one for MQTT.
            size_t colon = broker.rfind(':');
            config.broker.host = broker.substr(0, colon);
            config.broker.port = colon == std::string::npos ? 1883 : std::atoi(broker.substr(colon + 1).c_str());
        } else if (gateway::BrokerProcess::Available()) {
            std::string error;
            if (!privateBroker.Start({}, &error)) {
                Say(error);
                return 1;
            }
            config.broker.host = "127.0.0.1";
            // Asked of the running broker rather than fixed, so the gateway and the monitor both
            // use the port it really has.
            config.broker.port = privateBroker.Port();
            Tell(tools::LogLevel::Notice, "private broker on 127.0.0.1:" + std::to_string(privateBroker.Port()) +
                " (try: mosquitto_sub -h 127.0.0.1 -p " + std::to_string(privateBroker.Port()) + " -t 'zovra/#' -v)");
            // Set before the monitor starts, so that no message can arrive without a handler.
            monitor.SetHandler([](const gateway::ReceivedMessage& m) {
                nlohmann::json line{{"topic", m.topic}, {"retain", m.retained}};
                if (m.topic.find("/picture/") != std::string::npos) {
                    // Pictures are binary: their size and properties instead.
                    nlohmann::json props = nlohmann::json::object();
                    for (const auto& [name, value] : m.userProperties) props[name] = value;
                    line["payload_bytes"] = m.payload.size();
                    line["user_properties"] = props;
                } else {
                    // The last argument turns exceptions off: text that is not JSON gives a
                    // discarded value, and the line below then prints the payload as a plain
                    // string.
                    nlohmann::json payload = nlohmann::json::parse(m.payload, nullptr, false);
                    line["payload"] = payload.is_discarded() ? nlohmann::json(m.payload) : payload;
                }
                std::printf("%s\n", line.dump().c_str());
                // Standard output is buffered in blocks when it goes to a pipe; flushing lets a
                // reader see each message at once.
                std::fflush(stdout);
            });
            // "#" is MQTT's wildcard for all topic levels. Subscribing before the gateway starts
            // lets its first messages be printed too.
            if (!monitor.Start("127.0.0.1", privateBroker.Port(), "#")) {
                Say("cannot subscribe to the private broker");
                return 1;
            }
        } else {
            // config.broker.host stays empty on this path, which is what sends the messages to
            // standard output.
            Tell(tools::LogLevel::Warning, "no broker given and mosquitto is not installed: printing the messages as JSON lines");
        }
        config.broker.clientId = "zovra-gateway-sim";
    }

    // Set before the gateway starts, so a signal during a slow start is remembered in g_stop and
    // the main loop ends at its first test.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // A simulation has no file to read again, and the default action of SIGHUP would end the
    // process, so the signal is ignored there.
    std::signal(SIGHUP, configPath.empty() ? SIG_IGN : OnHangup);
    tools::ServiceNotify notify;
    gateway::Gateway gw(config, shard);
    gw.SetStatusHandler(Tell);
    std::string error;
    if (!gw.Start(&error)) {
        Say(error);
        return 1;
    }
    if (gw.GetMetrics().Port() != 0) {
        Tell(tools::LogLevel::Notice, "metrics and health on " + config.metricsListen.substr(0, config.metricsListen.rfind(':')) +
                                          ":" + std::to_string(gw.GetMetrics().Port()));
    }
    notify.Ready(std::to_string(gw.CameraIds().size()) + " cameras");
    auto start = std::chrono::steady_clock::now();
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        notify.Tick();
        // Reads and clears the flag in one step. Several signals before this point lead to one
        // reload, while one that arrives during the reload sets the flag again and causes another
        // on the next pass.
        if (g_reload.exchange(false)) {
            notify.Reloading();
            gateway::ConfigError reloadError;
            // Loaded into an object of its own, so an error in the file leaves the running gateway
            // untouched.
            auto next = gateway::LoadConfig(configPath, gateway::ProcessEnv, &reloadError);
            if (!next) {
                Tell(tools::LogLevel::Error, "reload: " + configPath + ": " + reloadError.message +
                                                 "; the running configuration is kept");
            } else {
                gw.Reload(*next);
            }
            // Sent after a failed reload too, so that Reloading is followed by Ready in both
            // cases; the count is taken again because the cameras may have changed.
            notify.Ready(std::to_string(gw.CameraIds().size()) + " cameras");
        }
        // The steady clock keeps the limit independent of changes to the system time.
        if (seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) break;
    }
    notify.Stopping();
    // The gateway stops first, while the broker it publishes to, the monitor that prints the
    // messages and the simulated cameras are still running.
    gw.Stop();
    monitor.Stop();
    privateBroker.Stop();
    fleet.Stop();
    return 0;
}
