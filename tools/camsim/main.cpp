// camsim program: runs the simulated camera on a loopback address until standard input closes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "camsim/AlarmPushService.h"
#include "camsim/CameraSim.h"
#include "camsim/CgiService.h"
#include "camsim/DecoderService.h"
#include "camsim/DeviceAnswerService.h"
#include "camsim/EventScript.h"
#include "camsim/FaceDbService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/HttpService.h"
#include "camsim/LiveStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/PtzCapture.h"
#include "camsim/RecordSearchService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/SerialPortService.h"
#include "camsim/RtspService.h"
#include "camsim/SnapshotService.h"
#include "camsim/TalkService.h"
#include "camsim/H264Writer.h"
#include "camsim/RecordingService.h"
#include "camsim/ThermalStreamService.h"
#include "core/InfPacket.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: camsim [--version] [--address 127.0.0.N] [--port N] [--login accept|result1|result2|wrongtype|short|noreply|close]\n"
                 "              [--live paced|fast-video|fast-audio|silent] [--h264 FILE]\n"
                 "              [--faces N] [--face-events MS] [--serial-port N]\n"
                 "              [--cgi] [--cgi-port N] [--struct-version N] [--offset-y N]\n"
                 "              [--http-port N] [--clips N] [--rtsp-port N] [--rtsp-fps N]\n"
                 "  --faces N        seed the face database with N records, pictures and log entries\n"
                 "  --face-events MS push a face event with a snapshot every MS milliseconds\n"
                 "  --serial-port N  serial channel service, echoing data (default 90, 0: off)\n"
                 "  --cgi            serve the CGI settings (StructureInfo, VideoOffsetInfo; port 80 unless --cgi-port)\n"
                 "  --http-port N    web server: record search and snapshots (user admin, password admin),\n"
                 "                   and the CGI settings too when --cgi-port is the same port\n"
                 "  --clips N        record search lists N clips of 10 minutes from time 1000000\n"
                 "                   (each downloadable as /record/rec-N.264: 10 s of synthetic H.264)\n"
                 "Device answer (UDP device request: heartbeat, LAN search, device-type query):\n"
                 "  --device-answer camera|any  answer on the camera's address, or on every interface (hears broadcasts)\n"
                 "  --device-ports P,P  ports to answer on (default 9981)   --device-only  no INF camera, only the answer\n"
                 "  --device-id aa:bb:cc:dd:ee:ff  --device-type N  --device-class N  --device-fields f28,f68,f84,v88,v92,v96\n"
                 "  --device-mode answer|silent|twice|status|magic  --device-status N (for status)  --device-delay MS\n"
                 "  --device-log     print the monotonic time (ms) of every answer sent\n"
                 "  --decoder        a decoder (type 0x20009 unless --device-type) with its configuration channel\n"
                 "  --rtsp-port N    RTSP server playing the --h264 file at 25 frames/s as rtsp://ADDRESS:N/clip\n"
                 "  --rtsp-fps N     frames per second of the RTSP clip (default 25; 0: as fast as the client takes)\n"
                 "                   (user admin, password admin)\n"
                 "Camera events:\n"
                 "  --alarm-push MS  alarm pushes (in place of the face-position stream), alarms every MS ms\n"
                 "  --send-events MS every MS ms an alarm datagram (UDP 6791), a record event (TCP 7791) and a\n"
                 "                   plate message (TCP 7795) to 127.0.0.1, each printed with its outcome\n"
                 "  --alarm-outputs  print every alarm output received on UDP port 6792\n"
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
    // Device answer and decoder
    std::string deviceAnswer;  // empty: none
    std::vector<uint16_t> devicePorts{9981};
    camsim::DeviceIdentity identity;
    bool deviceTypeGiven = false;
    camsim::DeviceAnswerService::Mode deviceMode = camsim::DeviceAnswerService::Mode::Answer;
    int deviceStatus = 1;
    int deviceDelayMs = 0;
    bool deviceLog = false;
    bool deviceOnly = false;
    bool decoder = false;
    long rtspPort = 0;
    long rtspFps = 25;
    // Camera events
    long alarmPushMs = 0;
    long sendEventsMs = 0;
    bool alarmOutputs = false;
};

// Numbers in decimal or 0x hex; false for anything else.
bool ParseNumber(const std::string& text, uint32_t* out) {
    char* end = nullptr;
    // Base 0 lets the prefix decide: "80" is 80, "0x50" is also 80, and a leading zero means
    // octal, so "010" is 8.
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // The empty check is needed because strtoul stops at the terminator of an empty text too,
    // which would look like a complete number. The limit matters where unsigned long has more than
    // 32 bits.
    if (text.empty() || *end != '\0' || value > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool ParseNumberList(const std::string& text, std::vector<uint32_t>* out) {
    out->clear();
    size_t start = 0;
    // The <= makes an empty item at the end count: for "80," the second round starts at 3, the
    // text's length, and ParseNumber rejects the empty piece. After a proper last item start is
    // length + 1 and the loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        uint32_t value = 0;
        if (!ParseNumber(text.substr(start, comma - start), &value)) return false;
        out->push_back(value);
        start = comma + 1;
    }
    return true;
}

// The device-answer options: 1 when arg is none of them, 0 parsed, 2 a bad value.
int ParseDeviceOption(const std::string& arg, const std::string& v, Options* o) {
    uint32_t n = 0;
    std::vector<uint32_t> list;
    if (arg == "--device-answer") {
        if (v != "camera" && v != "any") return 2;
        o->deviceAnswer = v;
    } else if (arg == "--device-ports") {
        if (!ParseNumberList(v, &list)) return 2;
        // The given ports replace the default 9981 and are not added to it. A bad port leaves the
        // list half filled, which does no harm because Parse then returns an exit code.
        o->devicePorts.clear();
        for (uint32_t port : list) {
            if (port == 0 || port > 65535) return 2;
            o->devicePorts.push_back(static_cast<uint16_t>(port));
        }
    } else if (arg == "--device-id") {
        if (!camsim::ParseDeviceId(v, &o->identity.id)) return 2;
    } else if (arg == "--device-type") {
        // The type is limited to 24 bits and the class to 8.
        if (!ParseNumber(v, &n) || n > 0xFFFFFF) return 2;
        o->identity.deviceType = n;
        o->deviceTypeGiven = true;
    } else if (arg == "--device-class") {
        if (!ParseNumber(v, &n) || n > 255) return 2;
        o->identity.deviceClass = static_cast<int>(n);
    } else if (arg == "--device-fields") {
        // The six values are matched by position, so the list must have exactly that many and keep
        // the order shown in the usage text.
        if (!ParseNumberList(v, &list) || list.size() != 6) return 2;
        o->identity.field28 = list[0];
        o->identity.field68 = list[1];
        o->identity.field84 = list[2];
        o->identity.value88 = list[3];
        o->identity.value92 = list[4];
        o->identity.value96 = list[5];
    } else if (arg == "--device-mode") {
        bool ok = false;
        // Success is reported through ok; the mode returned for an unknown word is stored but not
        // used, since 2 ends the parsing.
        o->deviceMode = camsim::DeviceAnswerService::ParseMode(v, &ok);
        if (!ok) return 2;
    } else if (arg == "--device-status") {
        if (!ParseNumber(v, &n) || n > 255) return 2;
        o->deviceStatus = static_cast<int>(n);
    } else if (arg == "--device-delay") {
        if (!ParseNumber(v, &n)) return 2;
        o->deviceDelayMs = static_cast<int>(n);
    } else {
        // Not an error: it tells Parse to try its own options next.
        return 1;
    }
    return 0;
}

// Returns 0 when parsed, otherwise the exit code.
int Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--version") {
            std::printf("camsim %s\n", ZOVRA_VERSION);
            return -1;
        }
        if (arg == "--cgi") {
            o->cgi = true;
            continue;
        }
        if (arg == "--alarm-outputs") {
            o->alarmOutputs = true;
            continue;
        }
        if (arg == "--device-log" || arg == "--device-only" || arg == "--decoder") {
            if (arg == "--device-log") o->deviceLog = true;
            if (arg == "--device-only") o->deviceOnly = true;
            if (arg == "--decoder") o->decoder = true;
            continue;
        }
        if (value == nullptr || arg == "--help" || arg == "-h") {
            Usage();
            return arg == "--help" || arg == "-h" ? -1 : 2;
        }
        std::string v = value;
        ++i;
        if (arg == "--alarm-push" || arg == "--send-events") {
            (arg == "--alarm-push" ? o->alarmPushMs : o->sendEventsMs) = std::atol(value);
            continue;
        }
        if (int rc = ParseDeviceOption(arg, v, o); rc != 1) {
            if (rc == 0) continue;
            Usage();
            return 2;
        }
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
        } else if (arg == "--rtsp-port") {
            o->rtspPort = std::atol(value);
            if (o->rtspPort < 0 || o->rtspPort > 65535) {
                Usage();
                return 2;
            }
        } else if (arg == "--rtsp-fps") {
            o->rtspFps = std::atol(value);
            if (o->rtspFps < 0 || o->rtspFps > 100000) {
                Usage();
                return 2;
            }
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
    std::unique_ptr<camsim::DecoderService> decoder;
    std::unique_ptr<camsim::TalkService> talk;
    std::unique_ptr<camsim::AlarmPushService> alarmPush;
    std::unique_ptr<camsim::RtspService> rtsp;
    std::unique_ptr<camsim::RecordingService> recordings;
    std::shared_ptr<camsim::SceneGenerator> scene;
    ~Camera() {
        sim.Stop();
        alarmPush.reset();
        recordings.reset();
        rtsp.reset();
        talk.reset();
        decoder.reset();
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
    camera->talk = std::make_unique<camsim::TalkService>(camera->sim);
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
    if (o.alarmPushMs > 0) {  // the same request type: alarm pushes take the place of the face stream
        camera->alarmPush = std::make_unique<camsim::AlarmPushService>(camera->sim);
        camera->alarmPush->SetAutoPlay(static_cast<int>(o.alarmPushMs));
    }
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
    if (o.decoder) camera->decoder = std::make_unique<camsim::DecoderService>(camera->sim);
    if (o.rtspPort != 0) {
        auto units = camsim::ReadH264File(o.h264);
        if (units.empty()) {
            std::fprintf(stderr, "camsim: --rtsp-port plays the --h264 file, which is missing or unreadable\n");
            return nullptr;
        }
        camera->rtsp = std::make_unique<camsim::RtspService>(static_cast<uint16_t>(o.rtspPort));
        camera->rtsp->AddClip("clip", std::move(units), static_cast<int>(o.rtspFps));
        camera->rtsp->Attach(camera->sim);
    }
    camera->scene = std::make_shared<camsim::SceneGenerator>(sceneConfig);
    camsim::SceneGenerator::Drive(camera->scene, *camera->faces, *camera->thermal);
    camera->mask->SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6); }, 1000);
    return camera;
}

}  // namespace

// The device answer as the options ask for it; address is the camera's (host order).
std::unique_ptr<camsim::DeviceAnswerService> StartDeviceAnswer(const Options& o, uint32_t address) {
    // The identity, mode, status, delay and observer are set before Start, so the first request is
    // already answered as configured. The caller must keep the returned object, since destroying
    // it ends the answer.
    auto device = std::make_unique<camsim::DeviceAnswerService>();
    device->SetIdentity(o.identity);
    device->SetMode(o.deviceMode);
    device->SetForeignStatus(static_cast<uint8_t>(o.deviceStatus));
    device->SetDelayMs(o.deviceDelayMs);
    if (o.deviceLog) {
        device->SetAnswerObserver([](uint64_t ms) {
            std::printf("device answer sent at %llu ms\n", static_cast<unsigned long long>(ms));
            std::fflush(stdout);
        });
    }
    // Address 0 binds to all interfaces, which "any" asks for; otherwise it is the address passed
    // in. Null here means that Start failed, and the caller prints the message.
    if (!device->Start(o.deviceAnswer == "any" ? 0 : address, o.devicePorts)) return nullptr;
    char text[16];
    zovra::platform::FormatIpv4(o.deviceAnswer == "any" ? 0 : address, text);
    std::printf("device answer on %s ports", text);
    for (uint16_t port : o.devicePorts) std::printf(" %u", port);
    std::printf("\n");
    std::fflush(stdout);
    return device;
}

int main(int argc, char** argv) {
    Options o;
    if (int rc = Parse(argc, argv, &o); rc != 0) return rc < 0 ? 0 : rc;
    if (o.decoder) {
        if (!o.deviceTypeGiven) o.identity.deviceType = 0x20009;
        if (o.deviceAnswer.empty()) o.deviceAnswer = "camera";
    }
    if (o.deviceOnly) {
        if (o.deviceAnswer.empty()) o.deviceAnswer = "any";
        auto device = StartDeviceAnswer(o, o.address);
        if (!device) {
            std::fprintf(stderr, "camsim: cannot bind the device answer ports\n");
            return 1;
        }
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }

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
    if (camera->rtsp) std::printf("RTSP server on port %u\n", camera->rtsp->Port());
    std::fflush(stdout);
    if (o.faceEventMs > 0) camera->faceDb->StartEventGenerator(static_cast<int>(o.faceEventMs));
    std::unique_ptr<camsim::DeviceAnswerService> device;
    if (!o.deviceAnswer.empty()) {
        device = StartDeviceAnswer(o, camera->sim.AddressValue());
        if (!device) {
            std::fprintf(stderr, "camsim: cannot bind the device answer ports\n");
            return 1;
        }
    }
    camsim::EventScript events(camera->sim.AddressValue(), static_cast<int>(o.sendEventsMs), o.alarmOutputs);
    if ((o.sendEventsMs > 0 || o.alarmOutputs) && !events.Start()) {
        std::fprintf(stderr, "camsim: cannot bind the alarm-output port 6792\n");
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
