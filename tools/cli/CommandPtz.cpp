// zovra-cli ptz: one PTZ command by name or number, an area zoom or a vector move.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/PtzCapture.h"
#include "cli/Cli.h"
#include "zovra.h"

namespace {

// One row of the name table that ParseCommand searches. The number goes to ZOVRA_PTZControl as it
// is.
struct Named {
    const char* name;
    uint32_t number;
    // Set for "stop" alone, which shares number 6 with "up"; this flag is what tells the two
    // commands apart.
    bool stop;
};

// Names for the conventional lens and movement letters; every other command by its number.
const Named kNamed[] = {
    {"zoom-in", 0, false},    {"zoom-out", 1, false},  {"focus-near", 2, false}, {"focus-far", 3, false},
    {"iris-open", 4, false},  {"iris-close", 5, false}, {"up", 6, false},         {"down", 7, false},
    {"left", 8, false},       {"right", 9, false},      {"stop", 6, true},
};

const char kUsage[] =
    "NAME|NUMBER [--speed N | --param1 N --param2 N] [--channel N] [--stop] [--wait MS] CAMERA\n"
    "           zovra-cli ptz vector --from X,Y --to X,Y --area X1,Y1,X2,Y2 [--channel N] CAMERA\n"
    "           zovra-cli ptz zoom-area --first X1,Y1,X2,Y2 --second X1,Y1,X2,Y2 [--a N --b N --c N] CAMERA\n"
    "           names: zoom-in zoom-out focus-near focus-far iris-open iris-close up down left right stop;\n"
    "           numbers 0..42 (14..21, 26, 27 take --param1; 28..42 extended: --param1, --param2)\n"
    "           CAMERA: --camera ADDR [--port N] --user U --password P, or --sim for the built-in camera";

// Reads integers separated by commas and succeeds only if exactly count were found, so "10,20"
// passes for 2 and fails for 4. Base 0 lets strtol take hexadecimal and octal too: "0x10" is 16
// and "010" is 8.
bool ParseInts(const std::string& text, size_t count, std::vector<int32_t>* out) {
    out->clear();
    const char* p = text.c_str();
    while (*p != '\0') {
        char* end = nullptr;
        long value = std::strtol(p, &end, 0);
        // strtol leaves end at p when it finds no number. Without this test, text such as "a,b"
        // would keep the loop on the same character for ever.
        if (end == p) return false;
        out->push_back(static_cast<int32_t>(value));
        p = end;
        if (*p == ',') ++p;
    }
    return out->size() == count;
}

// Tries the names first and then a decimal number. For a number *stop is not written, so the
// caller has to preset it, as Issue does with false.
bool ParseCommand(const std::string& word, uint32_t* number, bool* stop) {
    for (const Named& named : kNamed) {
        if (word == named.name) {
            *number = named.number;
            *stop = named.stop;
            return true;
        }
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(word.c_str(), &end, 10);
    // The whole word must be used up: "14" is accepted, "14x" and an empty word are not.
    if (word.empty() || end == nullptr || *end != '\0') return false;
    *number = static_cast<uint32_t>(value);  // out-of-range numbers are left to the library to refuse
    return true;
}

// Handed to PtzCapture in RunPtz; shows a packet's type and then its bytes as two hexadecimal
// digits each.
void PrintHex(const camsim::Packet& packet) {
    std::printf("camera received type %u:", packet.type);
    for (uint8_t b : packet.bytes) std::printf(" %02x", b);
    std::printf("\n");
}

int Usage(const char* error) {
    std::fprintf(stderr, "zovra-cli ptz: %s\nusage: zovra-cli ptz %s\n", error, kUsage);
    return 2;
}

// Issues the command; false with the failure printed.
bool Issue(const cli::Args& args, int32_t handle) {
    // RunPtz has already made sure that there is exactly one positional argument. The words
    // "vector" and "zoom-area" select calls of their own, and any other word goes through
    // ParseCommand.
    const std::string what = args.positional[0];
    const uint32_t channel = static_cast<uint32_t>(args.GetInt("channel", 1));
    bool ok = false;
    if (what == "vector") {
        std::vector<int32_t> from, to, area;
        // ParseInts insists on the exact count, which is what makes the fixed indexes below valid.
        if (!ParseInts(args.Get("from"), 2, &from) || !ParseInts(args.Get("to"), 2, &to) ||
            !ParseInts(args.Get("area"), 4, &area)) {
            std::fprintf(stderr, "zovra-cli ptz vector: --from X,Y --to X,Y --area X1,Y1,X2,Y2 are required\n");
            return false;
        }
        ZOVRA_PtzPoint a{from[0], from[1]}, b{to[0], to[1]};
        ZOVRA_PtzRect r{area[0], area[1], area[2], area[3]};
        ok = ZOVRA_PTZVectorControl(handle, channel, &a, &b, &r);
    } else if (what == "zoom-area") {
        std::vector<int32_t> first, second;
        if (!ParseInts(args.Get("first"), 4, &first) || !ParseInts(args.Get("second"), 4, &second)) {
            std::fprintf(stderr, "zovra-cli ptz zoom-area: --first and --second X1,Y1,X2,Y2 are required\n");
            return false;
        }
        ZOVRA_PtzRect r1{first[0], first[1], first[2], first[3]}, r2{second[0], second[1], second[2], second[3]};
        ZOVRA_PtzZoomParam param{static_cast<int32_t>(args.GetInt("a", 0)), static_cast<int32_t>(args.GetInt("b", 0)),
                                 static_cast<uint8_t>(args.GetInt("c", 0))};
        ok = ZOVRA_PTZSelZoomIn(handle, channel, &r1, &r2, &param);
    } else {
        uint32_t number = 0;
        bool stop = false;
        if (!ParseCommand(what, &number, &stop)) {
            std::fprintf(stderr, "zovra-cli ptz: unknown command '%s'\n", what.c_str());
            return false;
        }
        // The speed is the default for both parameters, and each can be overridden alone: --speed
        // 4 gives 4 and 4, while --speed 4 --param1 2 gives 2 and 4.
        const long long speed = args.GetInt("speed", 0);
        const int32_t p1 = static_cast<int32_t>(args.GetInt("param1", speed));
        const uint32_t p2 = static_cast<uint32_t>(args.GetInt("param2", speed));
        // Either the word "stop" or the option --stop sets the last argument to 1. So "left
        // --stop" sends number 8 with 1, and plain "left" sends 8 with 0.
        ok = ZOVRA_PTZControl(handle, channel, number, p1, p2, (stop || args.Has("stop")) ? 1 : 0);
    }
    if (!ok) cli::PrintFailure("the PTZ command");
    return ok;
}

int RunPtz(const cli::Args& args) {
    if (args.positional.size() != 1) return Usage("one command is required");
    camsim::CameraSim sim;
    // Built on sim before the camera starts, so the first command is already captured. Being
    // declared after sim, it is destroyed before it.
    camsim::PtzCapture capture(sim, PrintHex);
    cli::CameraOptions camera;
    std::string error;
    if (args.Has("sim")) {
        if (!cli::StartSimulatedCamera(sim, &camera)) {
            std::fprintf(stderr, "zovra-cli ptz: cannot start the simulated camera\n");
            return 1;
        }
    } else if (!cli::ParseCamera(args, &camera, &error)) {
        return Usage(error.c_str());
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    int rc = 1;
    int32_t handle = cli::LoginOrReport(camera);
    if (handle >= 0) {
        // On failure Issue has printed the reason, so rc just stays at 1 and the wait is skipped;
        // the logout below runs in both cases.
        if (Issue(args, handle)) {
            // The command is queued: give the worker time to connect and send it before the
            // logout ends the worker.
            const long long waitMs = args.GetInt("wait", 1000);
            if (args.Has("sim")) {
                // The result of the wait is not looked at. The message and exit code below rest on
                // Issue alone, and what the simulated camera really received is shown by PrintHex.
                capture.WaitForCommands(1, static_cast<int>(waitMs));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            }
            std::printf("PTZ command '%s' sent to %s\n", args.positional[0].c_str(), camera.address.c_str());
            rc = 0;
        }
        ZOVRA_Logout(handle);
    }
    ZOVRA_Cleanup();
    sim.Stop();
    return rc;
}

// The options listed last, "stop" and "sim", are the two this command tests for presence without
// reading a value.
cli::CommandRegistrar registrar({"ptz", kUsage, "send one pan/tilt/zoom command", RunPtz, {"stop", "sim"}});

}  // namespace
