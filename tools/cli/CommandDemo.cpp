// zovra-cli demo: the built-in simulated camera on loopback, driven through the public interface.
#include <cstdio>
#include <string>

#include "camsim/CameraSim.h"
#include "cli/Cli.h"
#include "zovra.h"

namespace {

int RunDemo(const cli::Args&) {
    camsim::CameraSim sim;
    if (!sim.Start()) {
        std::fprintf(stderr, "zovra-cli demo: cannot start the simulated camera on loopback\n");
        return 1;
    }
    std::printf("simulated camera listening on %s:%u\n", sim.Address().c_str(), sim.InfPort());
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    int rc = 0;
    int32_t handle = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
    if (handle < 0) {
        cli::PrintFailure("login");
        rc = 1;
    } else {
        std::printf("logged in: login handle %d\n", handle);
        sim.SetLoginMode(camsim::LoginMode::Result2);
        int32_t refused = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "wrong", 0);
        std::printf("a login the camera refuses: %d, %s\n", refused, cli::ErrorName(ZOVRA_GetLastError()));
        sim.SetLoginMode(camsim::LoginMode::Accept);
        ZOVRA_Logout(handle);
        std::printf("logged out\n");
    }
    ZOVRA_Cleanup();
    sim.Stop();
    return rc;
}

cli::CommandRegistrar registrar({"demo", "", "run against the built-in simulated camera", RunDemo, {}});

}  // namespace
