// zovra-cli heartbeat: watches whether a camera answers its device request, one line per cycle.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "camsim/DeviceAnswerService.h"
#include "cli/Cli.h"
#include "platform/Socket.h"
#include "zovra.h"

namespace {

// RunHeartbeat's refusals and the registrar both use this text. Usage puts "zovra-cli heartbeat "
// in front of it, so it starts with the arguments.
const char kUsage[] =
    "(ADDR | --sim) [--interval MS] [--count N] [--json]\n"
    "           UDP port 9981 of the camera at ADDR, every MS milliseconds (default 1000); stops after N\n"
    "           cycles (default 5, 0: until standard input closes); --sim watches a built-in device answer";

// Shared between RunHeartbeat, which owns it on its stack, and OnCycle, which gets it as the user
// pointer. The lock keeps one cycle's count and line together; cycles is atomic because
// RunHeartbeat polls it without taking the lock.
struct State {
    std::mutex lock;
    std::atomic<long> cycles{0};
    bool json = false;
};

void OnCycle(int32_t handle, const ZOVRA_HeartbeatState* state, void* user) {
    auto* s = static_cast<State*>(user);
    std::lock_guard<std::mutex> guard(s->lock);
    const long cycle = ++s->cycles;
    if (s->json) {
        std::printf("{\"heartbeat\": %d, \"cycle\": %ld, \"status\": %u}\n", handle, cycle, state->status);
    } else {
        std::printf("heartbeat %d cycle %ld: status %u (%s)\n", handle, cycle, state->status,
                    state->status == 0 ? "camera answered" : "no valid answer");
    }
    // Standard output into a pipe or file is buffered in blocks, so without the flush a reader
    // would see the lines late and in bursts.
    std::fflush(stdout);
}

// Returns 2 so that a caller can print and leave in one statement. Exit code 1 is used for
// failures after the arguments were accepted.
int Usage(const char* error) {
    std::fprintf(stderr, "zovra-cli heartbeat: %s\nusage: zovra-cli heartbeat %s\n", error, kUsage);
    return 2;
}

int RunHeartbeat(const cli::Args& args) {
    const long long interval = args.GetInt("interval", 1000);
    const long long count = args.GetInt("count", 5);
    // Negative values are refused here because interval is later cast to uint32_t, where -1 would
    // become 4294967295.
    if (interval < 0 || count < 0) return Usage("--interval and --count take numbers of 0 or more");
    camsim::DeviceAnswerService device;
    std::string address;
    if (args.Has("sim")) {
        // A device answer of its own on a free loopback address.
        for (uint32_t host = 2; host < 250 && address.empty(); ++host) {
            const uint32_t ip = (127u << 24) | (0x5Au << 16) | (0x5Au << 8) | host;
            if (device.Start(ip)) {
                char text[16];
                zovra::platform::FormatIpv4(ip, text);
                address = text;
            }
        }
        if (address.empty()) return Usage("no free loopback address for the built-in device answer");
    } else if (args.positional.size() == 1) {
        address = args.positional[0];
    } else {
        return Usage("the camera's address (or --sim) is required");
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    State state;
    state.json = args.Has("json");
    // The library gets the address of state, so state has to outlive the heartbeat; every path
    // with a valid handle stops it before this function returns.
    int32_t handle = ZOVRA_StartHeartbeat(address.c_str(), static_cast<uint32_t>(interval), OnCycle, &state);
    int rc = 1;
    if (handle < 0) {
        cli::PrintFailure("the heartbeat start");
    } else {
        // With a count of 0 the lines read from standard input are thrown away and only its end
        // matters. Otherwise the counter is polled every 5 ms, so a short interval may print a few
        // cycles more than asked for.
        if (count == 0) {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
        } else {
            while (state.cycles.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ZOVRA_StopHeartbeat(handle);
        rc = 0;
    }
    ZOVRA_Cleanup();
    device.Stop();
    return rc;
}

cli::CommandRegistrar registrar({"heartbeat", kUsage, "report every cycle whether a camera answers its heartbeat",
                                 RunHeartbeat, {"sim", "json"}});

}  // namespace
