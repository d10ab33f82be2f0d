// zovra-cli plumbing.
#include "cli/Cli.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "camsim/CameraSim.h"
#include "common/ErrorNames.h"
#include "zovra.h"

namespace cli {

// Turns a command line into options and a camera address, keeps the table of commands that
// registrar objects fill, and wraps the library session around a command's work. ParseArgs builds
// Args, ParseCamera or a simulated camera fills CameraOptions, and LoginOrReport hands those to
// ZOVRA_Login. The library must be initialised before login; WithLogin undoes both steps in
// reverse order. The command table and the interrupt flag are shared by the whole process.
std::string Args::Get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

long long Args::GetInt(const std::string& name, long long fallback) const {
    auto it = options.find(name);
    if (it == options.end()) return fallback;
    char* end = nullptr;
    // Base 0 lets the prefix pick the base: "0x10" is 16 and "010" is 8. Parsing must end at the
    // terminator, so "12a" gives the fallback, as does an empty value.
    long long value = std::strtoll(it->second.c_str(), &end, 0);
    return (end != nullptr && *end == '\0' && !it->second.empty()) ? value : fallback;
}

Args ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& flags) {
    Args args;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            bool isFlag = false;
            for (const std::string& flag : flags) isFlag = isFlag || flag == name;
            std::string value = "1";
            // An option not listed in flags takes the next argument whatever it looks like; as the
            // last argument it keeps "1". A repeated name overwrites the earlier value.
            if (!isFlag && i + 1 < argc) value = argv[++i];
            args.options[name] = std::move(value);
        } else {
            args.positional.push_back(arg);
        }
    }
    return args;
}

static std::map<std::string, Command>& Registry() {
    // Created on first use, because registrars in other source files can run before this file's
    // statics are initialised.
    static std::map<std::string, Command> registry;
    return registry;
}

// A second command with the same name replaces the first.
CommandRegistrar::CommandRegistrar(Command command) { Registry()[command.name] = std::move(command); }

const std::map<std::string, Command>& Commands() { return Registry(); }

const char* CameraUsage() { return "--camera ADDR [--port N] --user U --password P"; }

bool ParseCamera(const Args& args, CameraOptions* out, std::string* error) {
    if (!args.Has("camera")) {
        *error = "--camera ADDR is required";
        return false;
    }
    // Stored before the port is checked, so out is complete only when the result is true.
    out->address = args.Get("camera");
    long long port = args.GetInt("port", 8091);
    if (port <= 0 || port > 65535) {
        *error = "--port must be a number from 1 to 65535";
        return false;
    }
    out->port = static_cast<uint32_t>(port);
    out->user = args.Get("user");
    out->password = args.Get("password");
    return true;
}

const char* ErrorName(uint32_t code) { return tools::ErrorName(code); }

const char* ExceptionName(int32_t event) {
    switch (event) {
        case ZOVRA_EXCEPTION_RESUMED: return "ZOVRA_EXCEPTION_RESUMED";
        case ZOVRA_EXCEPTION_STATUS_1: return "ZOVRA_EXCEPTION_STATUS_1";
        case ZOVRA_EXCEPTION_DISCONNECTED: return "ZOVRA_EXCEPTION_DISCONNECTED";
        case ZOVRA_EXCEPTION_CLOSED: return "ZOVRA_EXCEPTION_CLOSED";
        case ZOVRA_EXCEPTION_LOGIN_FAILED: return "ZOVRA_EXCEPTION_LOGIN_FAILED";
        default: return "unknown";
    }
}

void PrintFailure(const char* what) {
    // Callers report before they clean up, so the code read here still belongs to the failed call.
    uint32_t code = ZOVRA_GetLastError();
    std::fprintf(stderr, "zovra-cli: %s failed: %s (%u)\n", what, ErrorName(code), code);
}

bool StartSimulatedCamera(camsim::CameraSim& sim, CameraOptions* out) {
    return sim.Start() && PointAtSimulatedCamera(sim, out);
}

bool PointAtSimulatedCamera(const camsim::CameraSim& sim, CameraOptions* out) {
    if (sim.InfPort() == 0) return false;
    out->address = sim.Address();
    out->port = sim.InfPort();
    out->user = "admin";
    out->password = "admin";
    return true;
}

int PrepareCameraAndInit(const Args& args, const char* command, const std::function<bool(CameraOptions*)>& startSim,
                         const std::function<int(const char*)>& usage, CameraOptions* out) {
    std::string error;
    // --sim takes precedence: any camera options given with it are not read.
    if (args.Has("sim")) {
        if (!startSim(out)) {
            std::fprintf(stderr, "zovra-cli %s: cannot start the built-in camera\n", command);
            return 1;
        }
    } else if (!ParseCamera(args, out, &error)) {
        return usage(error.c_str());
    }
    if (!ZOVRA_Init()) {
        PrintFailure("initialisation");
        return 1;
    }
    return 0;
}

int32_t LoginOrReport(const CameraOptions& camera) {
    int32_t handle = ZOVRA_Login(camera.address.c_str(), camera.port, camera.user.c_str(), camera.password.c_str(), 0);
    if (handle < 0) PrintFailure("login");
    return handle;
}

namespace {
std::atomic<bool> g_interrupted{false};
void OnInterrupt(int) { g_interrupted = true; }
}  // namespace

InterruptWatch::InterruptWatch() {
    // Cleared before the handlers go in: a signal from an earlier watch is forgotten, and one that
    // arrives after installation is not lost.
    g_interrupted = false;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

InterruptWatch::~InterruptWatch() {
    // Restores the default action, not the handler that was there before, so an inner watch would
    // end the protection of an outer one.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

bool InterruptWatch::Interrupted() const { return g_interrupted; }

int WithLogin(const CameraOptions& camera, const std::function<int(int32_t)>& body) {
    if (!ZOVRA_Init()) {
        PrintFailure("initialisation");
        return 1;
    }
    int rc = 1;
    const int32_t login = LoginOrReport(camera);
    if (login >= 0) {
        rc = body(login);
        ZOVRA_Logout(login);
    }
    ZOVRA_Cleanup();
    return rc;
}

}  // namespace cli
