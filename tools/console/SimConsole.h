// zovra-console --sim: simulated cameras, a gateway and a private mosquitto in this process, a
// console on SQLite in a temporary (or given) folder, and a one-time admin password.
#pragma once

#include <atomic>
#include <string>

namespace console {

struct SimOptions {
    int cameras = 2;
    std::string stateDir;   // empty: a temporary folder
    std::string listen = "127.0.0.1:0";
    int seconds = 0;        // 0: until stop
};

// Runs until stop is set (or seconds pass); the process's exit status.
int RunSim(const SimOptions& options, const std::atomic<bool>& stop);

}  // namespace console
