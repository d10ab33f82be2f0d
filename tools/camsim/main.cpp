// camsim program: runs the simulated camera on a loopback address until standard input closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "camsim/CameraSim.h"
#include "camsim/CgiService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/ThermalStreamService.h"
#include "core/InfPacket.h"

static void Usage() {
    std::fprintf(stderr,
                 "usage: camsim [--address 127.0.0.N] [--port N] [--login accept|result1|result2|wrongtype|short|noreply|close]\n"
                 "              [--cgi] [--cgi-port N] [--struct-version N] [--offset-y N]\n"
                 "--cgi serves the CGI settings (StructureInfo, VideoOffsetInfo; port 80 unless --cgi-port).\n"
                 "Runs a simulated camera until standard input is closed (Ctrl-D).\n");
}

int main(int argc, char** argv) {
    uint32_t address = 0;
    uint16_t port = 8091;
    camsim::LoginMode mode = camsim::LoginMode::Accept;
    bool withCgi = false;
    uint16_t cgiPort = 80;
    int structVersion = 1;
    int offsetY = 130;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--address" && value) {
            if (!zovra::platform::ParseIpv4(value, &address)) {
                std::fprintf(stderr, "camsim: not a dotted IPv4 address: %s\n", value);
                return 2;
            }
            ++i;
        } else if (arg == "--port" && value) {
            port = static_cast<uint16_t>(std::atoi(value));
            ++i;
        } else if (arg == "--cgi") {
            withCgi = true;
        } else if (arg == "--cgi-port" && value) {
            withCgi = true;
            cgiPort = static_cast<uint16_t>(std::atoi(value));
            ++i;
        } else if (arg == "--struct-version" && value) {
            structVersion = std::atoi(value);
            ++i;
        } else if (arg == "--offset-y" && value) {
            offsetY = std::atoi(value);
            ++i;
        } else if (arg == "--login" && value) {
            std::string m = value;
            ++i;
            if (m == "accept") mode = camsim::LoginMode::Accept;
            else if (m == "result1") mode = camsim::LoginMode::Result1;
            else if (m == "result2") mode = camsim::LoginMode::Result2;
            else if (m == "wrongtype") mode = camsim::LoginMode::WrongType;
            else if (m == "short") mode = camsim::LoginMode::ShortReply;
            else if (m == "noreply") mode = camsim::LoginMode::NoReply;
            else if (m == "close") mode = camsim::LoginMode::CloseAtOnce;
            else { Usage(); return 2; }
        } else {
            Usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }
    camsim::CameraSim sim;
    sim.SetLoginMode(mode);
    // The face pipeline's streams, playing a scene of people walking through the view. Without a
    // CGI service on this camera the scene follows the layout and offset the push falls back to.
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    faces.Attach(sim);
    thermal.Attach(sim);
    mask.Attach(sim);
    camsim::SceneConfig sceneConfig;
    sceneConfig.cgiAvailable = false;
    camsim::CgiService cgi(cgiPort);
    if (withCgi) {
        cgi.SetStructVersion(structVersion);
        cgi.SetVideoOffset(0, offsetY);
        cgi.Attach(sim);
        sceneConfig.cgiAvailable = true;
        sceneConfig.structVersion = structVersion;
        sceneConfig.offsetY = offsetY;
    }
    auto scene = std::make_shared<camsim::SceneGenerator>(sceneConfig);
    camsim::SceneGenerator::Drive(scene, faces, thermal);
    mask.SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6); }, 1000);
    if (!sim.Start(address, port)) {
        std::fprintf(stderr, "camsim: cannot listen on the requested address and port\n");
        return 1;
    }
    std::printf("camsim listening on %s:%u (INF)\n", sim.Address().c_str(), sim.InfPort());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    sim.Stop();
    return 0;
}
