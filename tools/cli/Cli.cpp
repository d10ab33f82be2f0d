// zovra-cli plumbing.
#include "cli/Cli.h"

#include <cstdio>
#include <cstdlib>

#include "camsim/CameraSim.h"
#include "zovra.h"

namespace cli {

std::string Args::Get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

long long Args::GetInt(const std::string& name, long long fallback) const {
    auto it = options.find(name);
    if (it == options.end()) return fallback;
    char* end = nullptr;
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
            if (!isFlag && i + 1 < argc) value = argv[++i];
            args.options[name] = std::move(value);
        } else {
            args.positional.push_back(arg);
        }
    }
    return args;
}

static std::map<std::string, Command>& Registry() {
    static std::map<std::string, Command> registry;
    return registry;
}

CommandRegistrar::CommandRegistrar(Command command) { Registry()[command.name] = std::move(command); }

const std::map<std::string, Command>& Commands() { return Registry(); }

const char* CameraUsage() { return "--camera ADDR [--port N] --user U --password P"; }

bool ParseCamera(const Args& args, CameraOptions* out, std::string* error) {
    if (!args.Has("camera")) {
        *error = "--camera ADDR is required";
        return false;
    }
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

const char* ErrorName(uint32_t code) {
    switch (code) {
        case 0: return "no error";
        case ZOVRA_ERR_INVALID_PARAM: return "ZOVRA_ERR_INVALID_PARAM";
        case ZOVRA_ERR_NO_MEMORY: return "ZOVRA_ERR_NO_MEMORY";
        case ZOVRA_ERR_LOGIN_RESULT_1: return "ZOVRA_ERR_LOGIN_RESULT_1";
        case ZOVRA_ERR_LOGIN_RESULT_2: return "ZOVRA_ERR_LOGIN_RESULT_2";
        case ZOVRA_ERR_NOT_INIT: return "ZOVRA_ERR_NOT_INIT";
        case ZOVRA_ERR_INVALID_HANDLE: return "ZOVRA_ERR_INVALID_HANDLE";
        case ZOVRA_ERR_SOCKET: return "ZOVRA_ERR_SOCKET";
        case ZOVRA_ERR_SEND: return "ZOVRA_ERR_SEND";
        case ZOVRA_ERR_RECV: return "ZOVRA_ERR_RECV";
        case ZOVRA_ERR_CONNECT: return "ZOVRA_ERR_CONNECT";
        case ZOVRA_ERR_AUDIO_REFUSED: return "ZOVRA_ERR_AUDIO_REFUSED";
        case ZOVRA_ERR_DEVICE_TYPE: return "ZOVRA_ERR_DEVICE_TYPE";
        case ZOVRA_ERR_NO_CONFIG: return "ZOVRA_ERR_NO_CONFIG";
        case ZOVRA_ERR_SOCKET_MODE: return "ZOVRA_ERR_SOCKET_MODE";
        case ZOVRA_ERR_WAIT: return "ZOVRA_ERR_WAIT";
        case ZOVRA_ERR_SOCKET_STATE: return "ZOVRA_ERR_SOCKET_STATE";
        case ZOVRA_ERR_SOCKET_RESTORE: return "ZOVRA_ERR_SOCKET_RESTORE";
        case ZOVRA_DEC_OK: return "ZOVRA_DEC_OK";
        case ZOVRA_DEC_FAILED: return "ZOVRA_DEC_FAILED";
        case ZOVRA_DEC_NOT_CONNECTED: return "ZOVRA_DEC_NOT_CONNECTED";
        case ZOVRA_DEC_SEND: return "ZOVRA_DEC_SEND";
        case ZOVRA_DEC_RECV: return "ZOVRA_DEC_RECV";
        case ZOVRA_DEC_BAD_NET: return "ZOVRA_DEC_BAD_NET";
        case 1003: case 1005: case 1008: case 1014: case 1015: case 1016: case 1017: case 1018: case 1019:
            return "decoder result";
        default: return "unknown";
    }
}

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
    uint32_t code = ZOVRA_GetLastError();
    std::fprintf(stderr, "zovra-cli: %s failed: %s (%u)\n", what, ErrorName(code), code);
}

bool StartSimulatedCamera(camsim::CameraSim& sim, CameraOptions* out) {
    if (!sim.Start()) return false;
    out->address = sim.Address();
    out->port = sim.InfPort();
    out->user = "admin";
    out->password = "admin";
    return true;
}

int PrepareCameraAndInit(const Args& args, const char* command, const std::function<bool(CameraOptions*)>& startSim,
                         const std::function<int(const char*)>& usage, CameraOptions* out) {
    std::string error;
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

}  // namespace cli
