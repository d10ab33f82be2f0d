// zovra-cli alarms listen, alarm-out and alarm-push: the host's alarm listener, a camera's alarm
// outputs and a camera's alarm-status push.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "camsim/AlarmPushService.h"
#include "camsim/CameraSim.h"
#include "camsim/EventSender.h"
#include "cli/Cli.h"
#include "cli/Json.h"
#include "zovra.h"

namespace {

// Runs three commands that listen for alarms, set an alarm output, or follow a camera's alarm
// push. Each command checks its arguments, initialises the library, does its work and cleans up;
// the two listening commands register callbacks and then just wait in RunFor while the callbacks
// print. The print lock and the JSON switch are shared between the commands and those callbacks,
// so the switch is set before a callback is registered. The registrar objects at the end put the
// commands in the table before main runs.
std::mutex g_printLock;
bool g_json = false;

// Sleeps for seconds (0: until the process is interrupted).
void RunFor(long seconds) {
    const auto start = std::chrono::steady_clock::now();
    // Polls in steps of 50 ms, so a run can last slightly longer than asked. The steady clock
    // keeps the length right when the system time is changed.
    while (seconds == 0 || std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// ---- alarms listen

void OnAlarm(const ZOVRA_AlarmSource* source, const ZOVRA_AlarmRecord* record, void*) {
    // Held for the whole line and its flush, so output from different callbacks cannot mix.
    std::lock_guard<std::mutex> guard(g_printLock);
    if (g_json) {
        std::printf("{\"ip\":%s,\"port\":%u,\"kind\":%u,\"number\":%u,\"state\":%u,\"extra\":%u,\"acknowledged\":true}\n",
                    cli::JsonQuote(source->ip).c_str(), source->port, record->kind, record->number, record->state,
                    record->extra);
    } else {
        std::printf("alarm from %s:%u  kind %u  number %u  state %u  extra %u  (acknowledged)\n", source->ip,
                    source->port, record->kind, record->number, record->state, record->extra);
    }
    // Standard output is fully buffered when piped; without the flush a reader would see alarms
    // late, in blocks.
    std::fflush(stdout);
}

const char kAlarmsUsage[] =
    "listen [--seconds N] [--json] [--sim]\n"
    "           listens on UDP port 6791 of this host; every datagram is printed and acknowledged.\n"
    "           --sim: a built-in camera on loopback sends a few alarms";

int RunAlarms(const cli::Args& args) {
    if (args.positional.empty() || args.positional[0] != "listen") {
        std::fprintf(stderr, "usage: zovra-cli alarms %s\n", kAlarmsUsage);
        return 2;
    }
    g_json = args.Has("json");
    const long long seconds = args.GetInt("seconds", 0);
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    // Listening starts before the simulated camera sends anything, otherwise its first alarms
    // would find no listener.
    if (!ZOVRA_StartAlarmListen(OnAlarm, nullptr)) {
        cli::PrintFailure("the alarm listener (UDP port 6791)");
        ZOVRA_Cleanup();
        return 1;
    }
    camsim::CameraSim sim;
    if (args.Has("sim")) {
        if (!sim.Start()) {
            // Not fatal: the listener already works, so the command goes on waiting for real
            // cameras.
            std::fprintf(stderr, "zovra-cli alarms: cannot start the simulated camera on loopback\n");
        } else {
            camsim::EventSender camera(sim.AddressValue());
            for (uint8_t kind = 1; kind <= 3; ++kind) {
                // The three passes send 1 and 10, 2 and 20, then 3 and 30 as the first two values.
                const auto result = camera.SendAlarm(camsim::EventSender::AlarmDatagram(kind, kind * 10u, 1, 7));
                if (!result.ackMatches) std::fprintf(stderr, "zovra-cli alarms: alarm %u was not acknowledged\n", kind);
            }
        }
    }
    // Zero would wait without end, so a simulated run without --seconds lasts one second; --sim
    // --seconds 5 still lasts five.
    RunFor(args.Has("sim") && seconds == 0 ? 1 : seconds);
    ZOVRA_Cleanup();
    sim.Stop();
    return 0;
}

// ---- alarm-out

const char kAlarmOutUsage[] = "--camera ADDR --output N --state 0|1\n"
                              "           one datagram from local UDP port 6792 to port 6792 of the camera";

int RunAlarmOut(const cli::Args& args) {
    const std::string address = args.Get("camera");
    // The fallback of -1 lies outside the accepted range, so a missing or unreadable number ends
    // in the usage message like a wrong one.
    const long long output = args.GetInt("output", -1);
    const long long state = args.GetInt("state", -1);
    // The sign is tested before the cast to unsigned. Outputs up to 4294967295 pass, so the later
    // narrowing to 32 bits loses nothing.
    if (address.empty() || output < 0 || static_cast<unsigned long long>(output) > 0xFFFFFFFFull || (state != 0 && state != 1)) {
        std::fprintf(stderr, "usage: zovra-cli alarm-out %s\n", kAlarmOutUsage);
        return 2;
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    const bool sent = ZOVRA_AlarmOutputControl(address.c_str(), static_cast<uint32_t>(output), static_cast<uint8_t>(state));
    if (sent) {
        std::printf("alarm output %lld of %s set to %lld\n", output, address.c_str(), state);
    } else {
        cli::PrintFailure("the alarm-output command");
    }
    ZOVRA_Cleanup();
    return sent ? 0 : 1;
}

// ---- alarm-push

void OnPush(int32_t handle, int32_t state, const uint8_t* data, int32_t length, void*) {
    std::lock_guard<std::mutex> guard(g_printLock);
    std::string values;
    // The length and state select the layout: a full record is read only when the state is 1, and
    // 8 bytes are read as two numbers. Anything else leaves the value list empty.
    if (length == static_cast<int32_t>(sizeof(ZOVRA_AlarmPushRecord)) && state == 1) {
        const auto* record = reinterpret_cast<const ZOVRA_AlarmPushRecord*>(data);
        // The count comes with the data, so it is capped at the size of the entries array to keep
        // the loop inside the record.
        const uint32_t shown = record->count < ZOVRA_ALARM_PUSH_ENTRIES ? record->count : ZOVRA_ALARM_PUSH_ENTRIES;
        for (uint32_t i = 0; i < shown; ++i) {
            // Entries are joined into text that fits between JSON brackets: two entries give
            // "[1,2,3,4],[5,6,7,8]".
            if (!values.empty()) values += ",";
            // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for "[" + std::to_string(...).
            values += '[';
            for (int k = 0; k < 4; ++k) {
                if (k > 0) values += ',';
                values += std::to_string(record->entries[i][k]);
            }
            values += ']';
        }
    } else if (length == 8) {
        const auto* pair = reinterpret_cast<const uint32_t*>(data);
        values = std::to_string(pair[0]) + "," + std::to_string(pair[1]);
    }
    if (g_json) {
        std::printf("{\"push\":%d,\"state\":%d,\"length\":%d,\"values\":[%s]}\n", handle, state, length, values.c_str());
    } else {
        std::printf("push %d  %s  %d bytes  %s\n", handle, state == 1 ? "alarm active" : "no alarm", length,
                    values.c_str());
    }
    std::fflush(stdout);
}

void OnException(int32_t, int32_t stream, int32_t event, void*) {
    std::lock_guard<std::mutex> guard(g_printLock);
    if (g_json) {
        std::printf("{\"push\":%d,\"exception\":%s}\n", stream, cli::JsonQuote(cli::ExceptionName(event)).c_str());
    } else {
        std::printf("push %d  %s\n", stream, cli::ExceptionName(event));
    }
    std::fflush(stdout);
}

int RunAlarmPush(const cli::Args& args) {
    g_json = args.Has("json");
    const long long mode = args.GetInt("mode", 0);
    // A simulated run stops after 3 seconds by default; with a real camera the default of 0 runs
    // until interrupted.
    const long long seconds = args.GetInt("seconds", args.Has("sim") ? 3 : 0);
    if (mode < 0 || seconds < 0) {
        std::fprintf(stderr, "zovra-cli alarm-push: --mode and --seconds take numbers of 0 or more\n");
        return 2;
    }
    camsim::CameraSim sim;
    // Attached to sim before the camera starts. Being declared after sim, it is also destroyed
    // before the camera it refers to.
    camsim::AlarmPushService service(sim);
    service.SetAutoPlay(500);
    cli::CameraOptions camera;
    std::string error;
    if (args.Has("sim")) {
        if (!cli::StartSimulatedCamera(sim, &camera)) {
            std::fprintf(stderr, "zovra-cli alarm-push: cannot start the simulated camera on loopback\n");
            return 1;
        }
    } else if (!cli::ParseCamera(args, &camera, &error)) {
        std::fprintf(stderr, "zovra-cli alarm-push: %s\n", error.c_str());
        return 2;
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    int rc = 1;
    const int32_t login = cli::LoginOrReport(camera);
    if (login >= 0) {
        // Set before the push starts, so that exceptions during its start are printed too.
        ZOVRA_SetNetExceptionCallBack(OnException, nullptr);
        const int32_t push = ZOVRA_StartIceAlarmPush(login, static_cast<uint32_t>(mode), OnPush, nullptr);
        if (push >= 0) {
            RunFor(seconds);
            // Teardown runs backwards: push, callback, login, library. The simulated camera stops
            // last, so it can still answer while the library closes its connections.
            ZOVRA_StopIceAlarmPush(push);
            rc = 0;
        } else {
            cli::PrintFailure("the alarm push");
        }
        ZOVRA_SetNetExceptionCallBack(nullptr, nullptr);
        ZOVRA_Logout(login);
    }
    ZOVRA_Cleanup();
    sim.Stop();
    return rc;
}

// Listing json and sim as flags keeps them from taking the next argument: in "alarms --json
// listen", "listen" would otherwise become the value of --json and the command would print its
// usage.
cli::CommandRegistrar alarms({"alarms", kAlarmsUsage, "print the alarms cameras send to this host", RunAlarms,
                              {"json", "sim"}});
cli::CommandRegistrar alarmOut({"alarm-out", kAlarmOutUsage, "set an alarm output of a camera", RunAlarmOut, {}});
cli::CommandRegistrar alarmPush({"alarm-push",
                                 std::string(cli::CameraUsage()) + " (or --sim) [--mode 0|1] [--seconds N] [--json]",
                                 "print a camera's alarm-status push", RunAlarmPush, {"json", "sim"}});

}  // namespace
