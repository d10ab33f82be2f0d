// zovra-cli plumbing: command registry, common camera options, error names.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace camsim {
class CameraSim;
}

namespace cli {

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // "--name value" and "--flag" (value "1")
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback = "") const;
    long long GetInt(const std::string& name, long long fallback) const;
};

// Options that take no value.
Args ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& flags = {});

struct Command {
    std::string name;
    std::string usage;    // one line: arguments
    std::string summary;  // one line: what it does
    std::function<int(const Args&)> run;
    std::vector<std::string> flags;
};

// Commands register themselves from their own files.
struct CommandRegistrar {
    explicit CommandRegistrar(Command command);
};
const std::map<std::string, Command>& Commands();

// The camera given by --camera ADDR --port N --user U --password P.
struct CameraOptions {
    std::string address;
    uint32_t port = 8091;
    std::string user;
    std::string password;
};
bool ParseCamera(const Args& args, CameraOptions* out, std::string* error);
// --sim: starts the built-in camera (its services attached first) and points out at it with the
// account it accepts. false when it could not start.
bool StartSimulatedCamera(camsim::CameraSim& sim, CameraOptions* out);
// Points out at a simulated camera that is already running, with the account it accepts.
bool PointAtSimulatedCamera(const camsim::CameraSim& sim, CameraOptions* out);
const char* CameraUsage();

// Name of a last-error code ("ZOVRA_ERR_CONNECT"), or "unknown".
const char* ErrorName(uint32_t code);
const char* ExceptionName(int32_t event);
// Prints "zovra-cli: <what> failed: <name> (<code>)" to standard error.
void PrintFailure(const char* what);

// The camera of a command: the built-in one when --sim is given (startSim starts it and fills out),
// otherwise the camera options; then the library is initialised. 0 when ready; otherwise the exit
// code, after usage (bad options) or an error message has been printed.
int PrepareCameraAndInit(const Args& args, const char* command, const std::function<bool(CameraOptions*)>& startSim,
                         const std::function<int(const char*)>& usage, CameraOptions* out);

// Logs in with the camera options; prints the failure and returns -1 when refused.
int32_t LoginOrReport(const CameraOptions& camera);

// While it lives, Ctrl-C and SIGTERM only set a flag that long-running commands poll.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    bool Interrupted() const;
};
// Initialises the library, logs in, runs body with the login handle, logs out and cleans up:
// body's exit code, or 1 when the library or the login failed (reported).
int WithLogin(const CameraOptions& camera, const std::function<int(int32_t)>& body);

}  // namespace cli
