// camsim program: runs the simulated camera on a loopback address until standard input closes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "camsim/CameraSim.h"
#include "camsim/LiveStreamService.h"
#include "camsim/FaceDbService.h"

static void Usage() {
    std::fprintf(stderr,
                 "usage: camsim [--address 127.0.0.N] [--port N] [--login accept|result1|result2|wrongtype|short|noreply|close]\n"
                 "              [--live paced|fast-video|fast-audio|silent] [--h264 FILE]\n"
                 "              [--faces N] [--face-events MS]\n"
                 "  --faces N        seed the face database with N records, pictures and log entries\n"
                 "  --face-events MS push a face event with a snapshot every MS milliseconds\n"
                 "Runs a simulated camera until standard input is closed (Ctrl-D).\n");
}

int main(int argc, char** argv) {
    uint32_t address = 0;
    uint16_t port = 8091;
    camsim::LoginMode mode = camsim::LoginMode::Accept;
    camsim::LiveStreamService::Mode liveMode = camsim::LiveStreamService::Mode::Paced;
    std::string h264;
    long faces = 0;
    long faceEventMs = 0;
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
        } else if (arg == "--faces" && value) {
            faces = std::atol(value);
            ++i;
        } else if (arg == "--face-events" && value) {
            faceEventMs = std::atol(value);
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
        } else if (arg == "--live" && value) {
            std::string m = value;
            ++i;
            if (m == "paced") liveMode = camsim::LiveStreamService::Mode::Paced;
            else if (m == "fast-video") liveMode = camsim::LiveStreamService::Mode::FastVideo;
            else if (m == "fast-audio") liveMode = camsim::LiveStreamService::Mode::FastAudio;
            else if (m == "silent") liveMode = camsim::LiveStreamService::Mode::Silent;
            else { Usage(); return 2; }
        } else if (arg == "--h264" && value) {
            h264 = value;
            ++i;
        } else {
            Usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }
    camsim::CameraSim sim;
    camsim::FaceDbService faceDb(sim);
    if (faces > 0) {
        faceDb.Seed(static_cast<size_t>(faces));
        faceDb.SeedLogs(static_cast<size_t>(std::min(faces, 100L)));
        faceDb.SetCurrent({}, camsim::FaceDbService::MakeJpeg(6000, 42));
    }
    sim.SetLoginMode(mode);
    camsim::LiveStreamService live(sim);
    live.SetMode(liveMode);
    if (!h264.empty() && !live.LoadH264File(h264)) {
        std::fprintf(stderr, "camsim: cannot read H.264 frames from %s\n", h264.c_str());
        return 1;
    }
    if (!sim.Start(address, port)) {
        std::fprintf(stderr, "camsim: cannot listen on the requested address and port\n");
        return 1;
    }
    std::printf("camsim listening on %s:%u (INF)\n", sim.Address().c_str(), sim.InfPort());
    std::fflush(stdout);
    if (faceEventMs > 0) faceDb.StartEventGenerator(static_cast<int>(faceEventMs));
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    sim.Stop();
    return 0;
}
