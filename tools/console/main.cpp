// zovra-console: records what the gateways publish into a store and serves it over HTTP.
//
//   zovra-console CONFIG.toml
//   zovra-console --check CONFIG.toml
//   zovra-console --add-user NAME --role viewer|operator|admin CONFIG.toml   (password on standard input)
//   zovra-console --sim N [--state DIR] [--listen ADDR:PORT] [--seconds S]
//   zovra-console --version
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "common/ServiceLog.h"
#include "common/ServiceNotify.h"
#include "console/Console.h"
#include "console/Credentials.h"
#include "console/PasswordPrompt.h"
#include "console/SimConsole.h"
#include "gateway/Payloads.h"

namespace {

// The signal handler only stores this flag, because very little else is allowed inside a handler.
// The loop in main polls it, and RunSim receives it too.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// Returns 2, the exit status for a bad command line or configuration, so main can write return
// Usage(). Failures later on, such as a store that does not open, exit with 1.
int Usage() {
    std::fprintf(stderr,
                 "usage: zovra-console CONFIG.toml\n"
                 "       zovra-console --check CONFIG.toml\n"
                 "       zovra-console --add-user NAME --role viewer|operator|admin CONFIG.toml\n"
                 "       zovra-console --sim N [--state DIR] [--listen ADDR:PORT] [--seconds S]\n"
                 "       zovra-console --version\n"
                 "  CONFIG.toml   store, broker, HTTP and retention (see docs/console-api.md)\n"
                 "  --add-user    adds or updates a user; the password is read from the terminal or standard input\n"
                 "  --sim N       N simulated cameras, a gateway, a private mosquitto and a console on SQLite\n");
    return 2;
}

// Messages go to standard error so that standard output carries only results: the version, the
// --check summary and the line about a stored user.
void Say(const std::string& line) { std::fprintf(stderr, "zovra-console: %s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    // stateDir, listen and seconds are read only by --sim; with a configuration file the listen
    // address comes from its http settings.
    std::string configPath, addUser, role, stateDir, listen = "127.0.0.1:0";
    int sim = 0, seconds = 0;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it: for "--sim 4" at
        // i = 1 it returns "4" and leaves i at 2, and the loop goes on at 3. It has no way to
        // return a failure, hence the exit.
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                Say(std::string(name) + " needs a value");
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--version") {
            std::printf("zovra-console %s\n", ZOVRA_VERSION);
            return 0;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--add-user") {
            addUser = value("--add-user");
        } else if (arg == "--role") {
            role = value("--role");
        } else if (arg == "--sim") {
            sim = std::atoi(value("--sim").c_str());
            // atoi gives 0 for text that does not start with a number, so "--sim abc" is refused
            // here too. After this check sim > 0 means the option was given.
            if (sim < 1 || sim > 200) {
                Say("--sim takes 1 to 200 cameras");
                return 2;
            }
        } else if (arg == "--state") {
            stateDir = value("--state");
        } else if (arg == "--listen") {
            listen = value("--listen");
        } else if (arg == "--seconds") {
            seconds = std::atoi(value("--seconds").c_str());
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && configPath.empty()) {
            // Only the first bare word is the configuration path. A second one, an empty argument
            // or an unknown option ends in the usage text.
            configPath = arg;
        } else {
            return Usage();
        }
    }
    // Installed before the modes part, so that simulation and service both stop through g_stop.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // With SIGPIPE ignored, writing to a connection the peer has closed returns an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (sim > 0) {
        if (!configPath.empty()) return Usage();
        return console::RunSim({sim, stateDir, listen, seconds}, g_stop);
    }
    if (configPath.empty()) return Usage();
    console::ConfigError error;
    auto config = console::LoadConfig(configPath, console::ProcessEnv, &error);
    if (!config) {
        Say(configPath + ": " + error.message);
        return 2;
    }
    // Comes after loading but before the store or broker is touched, so it reports only on the
    // configuration. It also wins over --add-user when both are given.
    if (check) {
        std::printf("%s: role %s, store %s, broker %s:%d, API %s\n", configPath.c_str(),
                    config->role == console::Role::Both ? "both" : config->role == console::Role::Record ? "record" : "serve",
                    config->store.kind.c_str(), config->broker.host.c_str(), config->broker.port,
                    config->serves() ? config->http.listen.c_str() : "off");
        return 0;
    }
    if (!addUser.empty()) {
        // role is empty when --role was left out, so this also makes the option mandatory with
        // --add-user.
        if (role != "viewer" && role != "operator" && role != "admin") {
            Say("--role takes viewer, operator or admin");
            return 2;
        }
        std::string password;
        // The length is counted in bytes, not characters: four letters of two UTF-8 bytes each are
        // enough.
        if (!console::ReadPassword("password for " + addUser + ": ", &password) || password.size() < 8) {
            Say("the password (8 bytes at least) is read from the terminal or standard input");
            return 2;
        }
        if (!console::CredentialsReady()) return 1;
        std::string openError;
        auto store = console::Store::Open(config->store, config->stateDir, &openError);
        if (!store) {
            Say(openError);
            return 1;
        }
        console::SqlError sqlError;
        // One timestamp serves both the user and the audit entry, so the two agree.
        const int64_t now = gateway::NowUnixMs();
        // Has to be asked before PutUser, after which the user exists either way; the answer picks
        // user.update or user.create.
        const bool existed = store->FindUser(addUser, &sqlError).has_value();
        if (!store->PutUser({addUser, role, console::HashPassword(password), now}, &sqlError) ||
            !store->Audit("command-line", existed ? "user.update" : "user.create", addUser + " as " + role, now, &sqlError)) {
            Say("cannot store the user: " + sqlError.message);
            return 1;
        }
        std::printf("%s user %s as %s\n", existed ? "updated" : "added", addUser.c_str(), role.c_str());
        return 0;
    }
    tools::ServiceNotify notify;
    console::Console service(*config);
    std::string startError;
    if (!service.Start(&startError)) {
        Say(startError);
        return 1;
    }
    // Start returns once the store is migrated and the API listens.
    notify.Ready(config->serves() ? "API on port " + std::to_string(service.HttpPort()) : std::string("recording"));
    // A signal is noticed within about 100 ms, and Tick runs at the same pace, so a longer sleep
    // would delay both.
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        notify.Tick();
    }
    // Announced before Stop, so the notice is out while the shutdown is still running.
    notify.Stopping();
    service.Stop();
    return 0;
}
