// camsim program: runs the simulated camera on a loopback address until standard input closes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/CgiService.h"
#include "camsim/FaceDbService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/HttpService.h"
#include "camsim/LiveStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/PtzCapture.h"
#include "camsim/RecordSearchService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/SerialPortService.h"
#include "camsim/SnapshotService.h"
#include "camsim/H264Writer.h"
#include "camsim/RecordingService.h"
#include "camsim/ThermalStreamService.h"
#include "core/InfPacket.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: camsim [--address 127.0.0.N] [--port N] [--login accept|result1|result2|wrongtype|short|noreply|close]\n"
                 "              [--live paced|fast-video|fast-audio|silent] [--h264 FILE]\n"
                 "              [--faces N] [--face-events MS] [--serial-port N]\n"
                 "              [--cgi] [--cgi-port N] [--struct-version N] [--offset-y N]\n"
                 "              [--http-port N] [--clips N]\n"
                 "  --faces N        seed the face database with N records, pictures and log entries\n"
                 "  --face-events MS push a face event with a snapshot every MS milliseconds\n"
                 "  --serial-port N  serial channel service, echoing data (default 90, 0: off)\n"
                 "  --cgi            serve the CGI settings (StructureInfo, VideoOffsetInfo; port 80 unless --cgi-port)\n"
                 "  --http-port N    web server: record search and snapshots (user admin, password admin),\n"
                 "                   and the CGI settings too when --cgi-port is the same port\n"
                 "  --clips N        record search lists N clips of 10 minutes from time 1000000\n"
                 "                   (each downloadable as /record/rec-N.264: 10 s of synthetic H.264)\n"
                 "The face, thermal and mask streams play a scene of people walking through the view.\n"
                 "Runs a simulated camera until standard input is closed (Ctrl-D).\n");
}

struct Options {
    uint32_t address = 0;
    uint16_t port = 8091;
    camsim::LoginMode login = camsim::LoginMode::Accept;
    camsim::LiveStreamService::Mode live = camsim::LiveStreamService::Mode::Paced;
    std::string h264;
    long faces = 0;
    long faceEventMs = 0;
    long serialPort = camsim::SerialPortService::kDefaultPort;
    bool cgi = false;
    uint16_t cgiPort = 80;
    int structVersion = 1;
    int offsetY = 130;
    long httpPort = 0;
    long clips = 0;
};

// Returns 0 when parsed, otherwise the exit code.
int Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--cgi") {
            o->cgi = true;
            continue;
        }
        if (value == nullptr || arg == "--help" || arg == "-h") {
            Usage();
            return arg == "--help" || arg == "-h" ? -1 : 2;
        }
        std::string v = value;
        ++i;
        if (arg == "--address") {
            if (!zovra::platform::ParseIpv4(value, &o->address)) {
                std::fprintf(stderr, "camsim: not a dotted IPv4 address: %s\n", value);
                return 2;
            }
        } else if (arg == "--port") {
            o->port = static_cast<uint16_t>(std::atoi(value));
        } else if (arg == "--faces") {
            o->faces = std::atol(value);
        } else if (arg == "--face-events") {
            o->faceEventMs = std::atol(value);
        } else if (arg == "--serial-port") {
            o->serialPort = std::atol(value);
            if (o->serialPort < 0 || o->serialPort > 65535) {
                Usage();
                return 2;
            }
        } else if (arg == "--cgi-port") {
            o->cgi = true;
            o->cgiPort = static_cast<uint16_t>(std::atoi(value));
        } else if (arg == "--struct-version") {
            o->structVersion = std::atoi(value);
        } else if (arg == "--offset-y") {
            o->offsetY = std::atoi(value);
        } else if (arg == "--http-port") {
            o->httpPort = std::atol(value);
            if (o->httpPort < 0 || o->httpPort > 65535) {
                Usage();
                return 2;
            }
        } else if (arg == "--clips") {
            o->clips = std::atol(value);
        } else if (arg == "--h264") {
            o->h264 = v;
        } else if (arg == "--live") {
            using M = camsim::LiveStreamService::Mode;
            if (v == "paced") o->live = M::Paced;
            else if (v == "fast-video") o->live = M::FastVideo;
            else if (v == "fast-audio") o->live = M::FastAudio;
            else if (v == "silent") o->live = M::Silent;
            else { Usage(); return 2; }
        } else if (arg == "--login") {
            using L = camsim::LoginMode;
            if (v == "accept") o->login = L::Accept;
            else if (v == "result1") o->login = L::Result1;
            else if (v == "result2") o->login = L::Result2;
            else if (v == "wrongtype") o->login = L::WrongType;
            else if (v == "short") o->login = L::ShortReply;
            else if (v == "noreply") o->login = L::NoReply;
            else if (v == "close") o->login = L::CloseAtOnce;
            else { Usage(); return 2; }
        } else {
            Usage();
            return 2;
        }
    }
    return 0;
}

// One simulated camera with every service attached. The camera stops first, so no connection
// thread is inside a service while it is destroyed.
struct Camera {
    camsim::CameraSim sim;
    std::unique_ptr<camsim::FaceDbService> faceDb;
    std::unique_ptr<camsim::LiveStreamService> live;
    std::unique_ptr<camsim::PtzCapture> ptz;
    std::unique_ptr<camsim::SerialPortService> serial;
    std::unique_ptr<camsim::FaceStreamService> faces;
    std::unique_ptr<camsim::ThermalStreamService> thermal;
    std::unique_ptr<camsim::MaskStreamService> mask;
    std::unique_ptr<camsim::CgiService> cgi;
    std::unique_ptr<camsim::HttpService> http;
    std::unique_ptr<camsim::RecordSearchService> records;
    std::unique_ptr<camsim::SnapshotService> snapshots;
    std::unique_ptr<camsim::RecordingService> recordings;
    std::shared_ptr<camsim::SceneGenerator> scene;
    ~Camera() {
        sim.Stop();
        recordings.reset();
        snapshots.reset();
        records.reset();
        http.reset();
        cgi.reset();
        mask.reset();
        thermal.reset();
        faces.reset();
        scene.reset();
        serial.reset();
        ptz.reset();
        live.reset();
        faceDb.reset();
    }
};

std::unique_ptr<Camera> Build(const Options& o, long serialPort) {
    auto camera = std::make_unique<Camera>();
    camera->sim.SetLoginMode(o.login);
    camera->faceDb = std::make_unique<camsim::FaceDbService>(camera->sim);
    if (o.faces > 0) {
        camera->faceDb->Seed(static_cast<size_t>(o.faces));
        camera->faceDb->SeedLogs(static_cast<size_t>(std::min(o.faces, 100L)));
        camera->faceDb->SetCurrent({}, camsim::FaceDbService::MakeJpeg(6000, 42));
    }
    camera->live = std::make_unique<camsim::LiveStreamService>(camera->sim);
    camera->live->SetMode(o.live);
    if (!o.h264.empty() && !camera->live->LoadH264File(o.h264)) {
        std::fprintf(stderr, "camsim: cannot read H.264 frames from %s\n", o.h264.c_str());
        return nullptr;
    }
    camera->ptz = std::make_unique<camsim::PtzCapture>(camera->sim, [](const camsim::Packet& packet) {
        std::printf("PTZ packet type %u:", packet.type);
        for (uint8_t b : packet.bytes) std::printf(" %02x", b);
        std::printf("\n");
        std::fflush(stdout);
    });
    if (serialPort != 0) {
        camera->serial = std::make_unique<camsim::SerialPortService>(camera->sim, static_cast<uint16_t>(serialPort));
        camera->serial->SetEcho(true);
    }
    // The face pipeline's streams, playing a scene of people walking through the view. Without a
    // CGI service on this camera the scene follows the layout and offset the push falls back to.
    camera->faces = std::make_unique<camsim::FaceStreamService>();
    camera->thermal = std::make_unique<camsim::ThermalStreamService>();
    camera->mask = std::make_unique<camsim::MaskStreamService>();
    camera->faces->Attach(camera->sim);
    camera->thermal->Attach(camera->sim);
    camera->mask->Attach(camera->sim);
    camsim::SceneConfig sceneConfig;
    sceneConfig.cgiAvailable = false;
    if (o.cgi) {
        camera->cgi = std::make_unique<camsim::CgiService>(o.cgiPort);
        camera->cgi->SetStructVersion(o.structVersion);
        camera->cgi->SetVideoOffset(0, o.offsetY);
        if (o.httpPort != o.cgiPort) camera->cgi->Attach(camera->sim);
        sceneConfig.cgiAvailable = true;
        sceneConfig.structVersion = o.structVersion;
        sceneConfig.offsetY = o.offsetY;
    }
    if (o.httpPort != 0) {
        camera->http = std::make_unique<camsim::HttpService>(static_cast<uint16_t>(o.httpPort));
        camera->records = std::make_unique<camsim::RecordSearchService>(*camera->http);
        std::vector<camsim::RecordSearchService::Clip> clips;
        for (long i = 0; i < o.clips; ++i) {
            const long start = 1000000 + i * 600;
            clips.push_back({"rec-" + std::to_string(i + 1), std::to_string(i % 3), std::to_string(start),
                             std::to_string(start + 599)});
        }
        camera->records->SetClips(clips);
        // The clips as files to download: one synthetic recording shared by all.
        camera->recordings = std::make_unique<camsim::RecordingService>(*camera->http);
        const std::string recording = camsim::SyntheticH264(320, 240, 25, 250, 25);
        for (const auto& clip : clips) camera->recordings->AddRecording("/record/" + clip.sessionName + ".264", recording);
        camera->snapshots = std::make_unique<camsim::SnapshotService>(*camera->http);
        if (camera->cgi && o.httpPort == o.cgiPort) camera->cgi->Attach(*camera->http);
        camera->http->Attach(camera->sim);
    }
    camera->scene = std::make_shared<camsim::SceneGenerator>(sceneConfig);
    camsim::SceneGenerator::Drive(camera->scene, *camera->faces, *camera->thermal);
    camera->mask->SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6); }, 1000);
    return camera;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int rc = Parse(argc, argv, &o); rc != 0) return rc < 0 ? 0 : rc;

    std::unique_ptr<Camera> camera = Build(o, o.serialPort);
    if (!camera) return 1;
    bool started = camera->sim.Start(o.address, o.port);
    if (!started && o.serialPort == camsim::SerialPortService::kDefaultPort) {
        // Port 90 needs root; without it, serve everything else.
        std::fprintf(stderr, "camsim: serial channel service off (port %ld needs root; see --serial-port)\n",
                     o.serialPort);
        camera = Build(o, 0);
        started = camera && camera->sim.Start(o.address, o.port);
    }
    if (!started) {
        std::fprintf(stderr, "camsim: cannot listen on the requested address and ports\n");
        return 1;
    }
    std::printf("camsim listening on %s:%u (INF)\n", camera->sim.Address().c_str(), camera->sim.InfPort());
    if (camera->serial) std::printf("serial channel service on port %u\n", camera->serial->Port());
    if (camera->http) std::printf("web server on port %u\n", camera->http->Port());
    std::fflush(stdout);
    if (o.faceEventMs > 0) camera->faceDb->StartEventGenerator(static_cast<int>(o.faceEventMs));
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
