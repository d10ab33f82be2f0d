// zovra-fuzz-seeds: captures what a simulated camera sends on each channel and writes it as
// seed inputs for the fuzz harnesses (fuzz/corpus/NAME/). Each seed is the camera's bytes as a
// client received them over loopback, with the leading control bytes the harness reads first
// (and, for harnesses that read in pieces, a piece length before each piece).
//   zovra-fuzz-seeds [DIR] [FILE.264...]
// Raw H.264 files given (streams a real encoder wrote, such as the tests' x264 clips) seed the
// start-code and SPS harnesses beside camsim's own stream. Run it, then minimise with the
// harness's -merge=1 before committing the corpus (scripts/fuzz-long.sh does).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camsim/AlarmPushService.h"
#include "camsim/CameraSim.h"
#include "camsim/CgiService.h"
#include "camsim/DecoderService.h"
#include "camsim/DeviceAnswerService.h"
#include "camsim/EventSender.h"
#include "camsim/FaceDbService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/H264Writer.h"
#include "camsim/HttpService.h"
#include "camsim/LiveStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/RecordSearchService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/SerialPortService.h"
#include "camsim/ThermalStreamService.h"
#include "core/ByteOrder.h"
#include "core/DeviceRequest.h"
#include "core/InfPacket.h"
#include "core/LiveStreamPackets.h"
#include "events/AlarmPushStream.h"
#include "face/CGetTempStream.h"
#include "face/FaceDbWire.h"
#include "serial/SerialPacket.h"
#include "platform/Socket.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zovra::platform::Socket;
namespace fs = std::filesystem;

// Runs a simulated camera inside this process, connects to it as a client over loopback and saves
// the bytes it sends as files under g_root, one folder per harness. Small helpers connect, log in
// and read, either for a time window or up to an exact size, and main uses them in one section per
// kind of traffic. The order counts: services are attached and seeded before the camera starts,
// and later sections change state that earlier captures relied on, such as the live mode and the
// stored faces. A connection that does not open yields empty bytes instead of an error.
fs::path g_root;
// Counts calls to Write, for the closing message.
int g_written = 0;

// The control bytes go in front of the captured ones, so {97, 64} with a 2048-byte capture makes a
// 2050-byte file. A file of the same name is replaced, which lets the tool run again over an old
// corpus.
void Write(const std::string& harness, const std::string& name, const Bytes& prefix, const Bytes& bytes) {
    fs::create_directories(g_root / harness);
    std::ofstream out(g_root / harness / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ++g_written;
}

Socket Connect(uint32_t address, uint16_t port) {
    Socket s = zovra::platform::ConnectTcp(address, port, 2000, zovra::platform::SocketScope::Unmanaged);
    // The receive timeout lets Recv return on a quiet connection, so Drain gets to check its
    // deadline.
    if (s.IsOpen()) s.SetRecvTimeout(300);
    return s;
}

// Everything the camera sends within the window, up to limit bytes.
Bytes Drain(Socket& s, size_t limit, int windowMs) {
    Bytes got;
    uint8_t buffer[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
    while (got.size() < limit && std::chrono::steady_clock::now() < end) {
        const int n = s.Recv(buffer, sizeof buffer);
        if (n == 0) break;
        // A negative result is taken as a timeout and tried again until the window ends; only 0,
        // the peer closing, ends the capture early.
        if (n < 0) continue;
        got.insert(got.end(), buffer, buffer + n);
    }
    // The last read can overshoot, as it asks for a full buffer whatever room is left: with a
    // limit of 4096, having 4000 bytes and receiving 500 more gives 4500, cut back to 4096.
    if (got.size() > limit) got.resize(limit);
    return got;
}

// Loops because TCP may deliver the bytes in several pieces. Unlike Drain it gives up at the first
// timeout or close and returns what it has, so a caller that needs the full size must compare it.
Bytes Exact(Socket& s, size_t size) {
    Bytes got(size);
    size_t have = 0;
    while (have < size) {
        const int n = s.Recv(got.data() + have, size - have);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    got.resize(have);
    return got;
}

// Logs in on an INF connection; the 20-byte reply.
Bytes Login(Socket& s) {
    const auto login = zovra::BuildLoginRequest("admin", "admin", 0);
    s.SendAll(login.data(), login.size());
    return Exact(s, zovra::kLoginReplySize);
}

// Login also reads the reply, which keeps it out of the capture: the result starts with what the
// camera sends after it.
Bytes StreamOf(uint32_t address, uint16_t port, const Bytes& request, size_t limit, int windowMs) {
    Socket s = Connect(address, port);
    if (!s.IsOpen()) return {};
    Login(s);
    s.SendAll(request.data(), request.size());
    return Drain(s, limit, windowMs);
}

// One face-database request on a fresh logged-in connection; the reply packet whole.
Bytes FaceDbReply(uint32_t address, uint16_t port, const Bytes& request) {
    Socket s = Connect(address, port);
    if (!s.IsOpen()) return {};
    Login(s);
    s.SendAll(request.data(), request.size());
    // The header has to be read and parsed first because its length field tells how many payload
    // bytes follow. A short or invalid header gives an empty result, while a payload that breaks
    // off is kept as far as it came.
    Bytes header = Exact(s, zovra::kInfHeaderSize);
    zovra::InfHeader h{};
    if (header.size() != zovra::kInfHeaderSize || !zovra::ParseInfHeader(header.data(), &h)) return {};
    Bytes packet = header;
    const Bytes payload = Exact(s, h.length);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// bytes cut into pieces of pieceSize, each behind the length byte that makes a harness read
// exactly that much (the harness reads lengthByte * step + 1 bytes).
Bytes Pieces(const Bytes& bytes, uint8_t lengthByte, size_t step) {
    const size_t pieceSize = lengthByte * step + 1;
    Bytes out;
    for (size_t at = 0; at < bytes.size(); at += pieceSize) {
        out.push_back(lengthByte);
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + pieceSize)));
    }
    return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The alarm-status stream of one subscription in mode: the login reply, then what the camera
// plays and its keep-alive packets, in pieces as the push's receives might see them.
Bytes AlarmPushStreamOf(uint32_t address, uint16_t port, uint32_t mode) {
    Socket s = Connect(address, port);
    if (!s.IsOpen()) return {};
    Bytes stream = Login(s);
    uint8_t subscription[zovra::AlarmPushStream::kSubscriptionSize];
    zovra::AlarmPushStream::BuildSubscription(mode, subscription);
    s.SendAll(subscription, sizeof subscription);
    return Cat(stream, Drain(s, 6000, 1200));
}

// The body of the camera's record-search reply for the window, fetched as the library asks.
std::string RecordSearchBody(uint32_t address, uint16_t port, const std::string& window) {
    Socket s = Connect(address, port);
    if (!s.IsOpen()) return {};
    const std::string request = "GET /cgi/record_get?Channel=1&Group=RecordSearch&" + window +
                                " HTTP/1.1\r\nHost: camera\r\nAuthorization: Basic YWRtaW46YWRtaW4=\r\n\r\n";
    s.SendAll(request.data(), request.size());
    const Bytes reply = Drain(s, 64 * 1024, 1500);
    const std::string text(reply.begin(), reply.end());
    const size_t body = text.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : text.substr(body + 4);
}

// One record-event or plate message as the host's listener receives it from the camera.
Bytes ListenerMessage(uint32_t cameraIp, const Bytes& message) {
    Socket listener = Socket::CreateTcp(zovra::platform::SocketScope::Unmanaged);
    if (!listener.Bind(camsim::EventSender::kLoopbackHost, 0) || !listener.Listen(4)) return {};
    listener.SetRecvTimeout(2000);
    const camsim::EventSender sender(cameraIp);
    std::thread send([&] { sender.SendMessage(listener.LocalPort(), message, {97, 0, SIZE_MAX, 0}); });
    Socket peer = listener.Accept();
    Bytes got;
    if (peer.IsOpen()) {
        peer.SetRecvTimeout(300);
        got = Drain(peer, message.size() + 16, 1500);
    }
    send.join();
    return got;
}

// The camera's answers to one device request (LAN search, heartbeat, type query) over loopback.
Bytes DeviceAnswer(uint32_t address, uint8_t command) {
    Socket s = Socket::CreateUdp(zovra::platform::SocketScope::Unmanaged);
    if (!s.Bind(camsim::EventSender::kLoopbackHost, 0)) return {};
    s.SetRecvTimeout(1000);
    const auto request = zovra::BuildDeviceRequest(s.LocalPort(), command);
    s.SendTo(request.data(), request.size(), address, zovra::kDeviceAnswerPort);
    uint8_t answer[256];
    uint32_t from = 0;
    const int n = s.RecvFrom(answer, sizeof answer, &from, nullptr);
    return n > 0 ? Bytes(answer, answer + n) : Bytes{};
}

Bytes FileStart(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(limit);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Start and count are the first two big-endian words and the rest stays zero: Query(0, 5) begins
// 00 00 00 00 00 00 00 05.
Bytes Query(uint32_t start, uint32_t count) {
    Bytes q(zovra::kFdRecordQuerySize, 0);
    zovra::store_be32(q.data(), start);
    zovra::store_be32(q.data() + 4, count);
    return q;
}

}  // namespace

int main(int argc, char** argv) {
    g_root = argc > 1 ? argv[1] : "fuzz/corpus";
    camsim::CameraSim sim;
    camsim::FaceDbService faceDb(sim);
    faceDb.Seed(5);
    faceDb.SeedLogs(5);
    faceDb.SetCurrent({}, camsim::FaceDbService::MakeJpeg(600, 42));
    camsim::LiveStreamService live(sim);
    camsim::SerialPortService serial(sim);
    serial.SetEcho(true);
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    camsim::CgiService cgi;
    faces.Attach(sim);
    thermal.Attach(sim);
    mask.Attach(sim);
    cgi.Attach(sim);
    camsim::SceneConfig sceneConfig;
    auto scene = std::make_shared<camsim::SceneGenerator>(sceneConfig);
    camsim::SceneGenerator::Drive(scene, faces, thermal);
    mask.SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6); }, 200);
    if (!sim.Start()) {
        std::fprintf(stderr, "zovra-fuzz-seeds: no loopback address for the simulated camera\n");
        return 1;
    }
    const uint32_t a = sim.AddressValue();
    const uint16_t p = sim.InfPort();

    // INF framing: the login reply and the first packets of the streams.
    {
        Socket s = Connect(a, p);
        Write("fuzz_inf_header", "login-reply", {}, Login(s));
    }
    // Live stream: paced video with its header, then audio; leading bytes piece size and capacity.
    for (uint8_t kind : {uint8_t{1}, uint8_t{0}}) {
        const auto request = zovra::BuildStreamRequest(kind, 0);
        const Bytes stream = StreamOf(a, p, Bytes(request.begin(), request.end()), 24 * 1024, 1500);
        Write("fuzz_live_stream", "paced-kind" + std::to_string(kind), {97, 64}, stream);
        Write("fuzz_live_stream", "paced-kind" + std::to_string(kind) + "-small", {1, 4},
              Bytes(stream.begin(), stream.begin() + std::min<size_t>(stream.size(), 2048)));
        if (stream.size() >= zovra::kInfHeaderSize) {
            Write("fuzz_inf_header", "live-kind" + std::to_string(kind), {},
                  Bytes(stream.begin(), stream.begin() + std::min<size_t>(stream.size(), 64)));
        }
    }
    live.SetMode(camsim::LiveStreamService::Mode::FastAudio);
    {
        const auto request = zovra::BuildStreamRequest(1, 0);
        Write("fuzz_live_stream", "fast-audio", {200, 16}, StreamOf(a, p, Bytes(request.begin(), request.end()), 4096, 500));
    }
    // Face positions, thermal frames, mask messages.
    uint8_t pushPayload[8] = {};
    const Bytes facesStream = StreamOf(a, p, zovra::BuildInfPacket(zovra::kInfPushRequest, pushPayload, 8), 8 * 532, 1500);
    Write("fuzz_face_frame", "scene", {0}, facesStream);
    Write("fuzz_face_frame", "scene-pieces", {7}, facesStream);
    uint8_t tempPayload[4] = {1};
    const Bytes thermalStream =
        StreamOf(a, p, zovra::BuildInfPacket(zovra::kInfTempRequest, tempPayload, 4), 200 * 1024, 1500);
    // One whole frame is enough (the mode is the first byte, which the fuzzer varies), plus a small
    // frame of the other size the camera sends.
    const size_t onePacket = zovra::kInfHeaderSize + zovra::kThermalFrameSize;
    Write("fuzz_stream_packets", "thermal", {0x81},
          Bytes(thermalStream.begin(), thermalStream.begin() + std::min(thermalStream.size(), onePacket)));
    const std::vector<uint16_t> warm(160 * 120, camsim::CelsiusToRaw(36.5));
    Write("fuzz_stream_packets", "thermal-small", {0x80}, camsim::BuildThermalPacket(camsim::SmallWireFrame(warm)));
    uint8_t maskPayload[4] = {};
    Write("fuzz_stream_packets", "mask", {0x11},
          StreamOf(a, p, zovra::BuildInfPacket(zovra::kInfMaskRequest, maskPayload, 4), 1024, 700));
    if (thermalStream.size() >= zovra::kInfHeaderSize) {
        Write("fuzz_inf_header", "thermal", {}, Bytes(thermalStream.begin(), thermalStream.begin() + 64));
    }

    // Face database replies: the payloads the decoders see, and the event stream.
    using namespace zovra;
    const Bytes q = Query(0, 5);
    const Bytes logQ(kFdLogQuerySize, 0);
    struct Req {
        const char* name;
        Bytes request;
    };
    const Req requests[] = {
        {"count", BuildFaceDbRequest(kFdKindDatabase, kFdCount, 0)},
        {"read", BuildFaceDbRequest(kFdKindDatabase, kFdRead, 0, {{q.data(), q.size()}})},
        {"log", BuildFaceDbRequest(kFdKindDatabase, kFdLog, 0, {{logQ.data(), logQ.size()}})},
        {"jpglog", BuildFaceDbRequest(kFdKindDatabase, kFdJpgLog, 0, {{logQ.data(), logQ.size()}})},
        {"recinfo", BuildFaceDbRequest(kFdKindDatabase, kFdGetRecInfo, 0)},
        {"current", BuildFaceDbRequest(kFdKindPictures, kFdGetCurrent, 0)},
        {"delete-all", BuildFaceDbRequest(kFdKindDatabase, kFdDeleteAll, 0)},
    };
    for (const Req& r : requests) {
        const Bytes reply = FaceDbReply(a, p, r.request);
        if (reply.size() > kInfHeaderSize) {
            Write("fuzz_face_db_reply", r.name, {}, Bytes(reply.begin() + kInfHeaderSize, reply.end()));
        }
    }
    faceDb.Seed(3);
    faceDb.StartEventGenerator(100);
    Write("fuzz_face_db_reply", "events", {},
          StreamOf(a, p, BuildFaceDbRequest(kFdKindPictures, kFdSubscribeEvents, 0), 16 * 1024, 1200));

    // Serial: the echo of a data command.
    {
        Socket s = Connect(a, serial.Port());
        if (s.IsOpen()) {
            const auto login = zovra::BuildLoginRequest("admin", "admin", 0);
            s.SendAll(login.data(), login.size());
            Exact(s, kLoginReplySize);
            const uint8_t data[] = {0xff, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29};
            const Bytes command = BuildSerialPacket(3, 0, 9600, 8, 0, 1, data, sizeof data);
            s.SendAll(command.data(), command.size());
            s.SendAll(command.data(), command.size());
            Write("fuzz_serial_reply", "echo", {}, Drain(s, 4096, 500));
        }
    }
    // CGI: the documents the camera serves.
    for (const char* group : {"StructureInfo", "VideoOffsetInfo"}) {
        const std::string doc = cgi.GroupDocument(group);
        Write("fuzz_cgi_reply", group, {}, Bytes(doc.begin(), doc.end()));
    }
    sim.Stop();

    // A second camera for the channels whose handlers would clash with the first one's: the alarm
    // push, the decoder's configuration read, the web server's record search, the device answer.
    camsim::CameraSim events;
    camsim::AlarmPushService alarms(events);
    alarms.SetAutoPlay(150);
    alarms.SetKeepAliveMs(100);
    camsim::DecoderService decoder(events);
    camsim::HttpService web(8080);
    camsim::RecordSearchService records(web);
    web.Attach(events);
    camsim::DeviceAnswerService devices;
    if (!events.Start()) {
        std::fprintf(stderr, "zovra-fuzz-seeds: no loopback address for the second simulated camera\n");
        return 1;
    }
    const uint32_t b = events.AddressValue();
    for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
        const Bytes stream = AlarmPushStreamOf(b, events.InfPort(), mode);
        Write("fuzz_alarm_push", "mode" + std::to_string(mode), {mode}, Pieces(stream, 14, 17));
        Write("fuzz_alarm_push", "mode" + std::to_string(mode) + "-whole", {mode}, Pieces(stream, 240, 17));
    }
    alarms.SetAutoPlay(0);
    alarms.Queue(camsim::AlarmPushService::TablePacket(3));
    alarms.Queue(camsim::AlarmPushService::EndPacket());
    alarms.Queue(camsim::AlarmPushService::PairPacket(7, 9));
    Write("fuzz_alarm_push", "queued", {0}, Pieces(AlarmPushStreamOf(b, events.InfPort(), 0), 3, 17));

    // Configuration-read replies: items and records of each status, as the payload the completion sees.
    struct Config {
        uint8_t items, records, status;
    };
    for (const Config c : {Config{0, 0, 0}, Config{2, 3, 0}, Config{4, 1, 1}, Config{1, 5, 0}}) {
        decoder.SetConfigPayload(camsim::DecoderService::ConfigPayload(c.items, c.records, c.status));
        Socket s = Connect(b, events.InfPort());
        Login(s);
        const Bytes request = BuildInfPacket(kInfDecConfigRead, nullptr, 0);
        s.SendAll(request.data(), request.size());
        const Bytes header = Exact(s, kInfHeaderSize);
        InfHeader h{};
        if (header.size() == kInfHeaderSize && ParseInfHeader(header.data(), &h)) {
            Write("fuzz_decoder_config",
                  "items" + std::to_string(c.items) + "-records" + std::to_string(c.records) + "-status" +
                      std::to_string(c.status),
                  {}, Exact(s, h.length));
        }
    }

    // Record search: the camera's documents for windows with clips of plain and escaped names.
    records.SetClips({{"rec-0001", "0", "1767225600", "1767227399"},
                      {"rec-0002 \"front\" & <door>", "1", "1767229200", "1767230999"},
                      {"", "", "", ""},
                      {std::string(70, 'n'), "-3", " +42", "99999999999"}});
    Write("fuzz_record_search_reply", "clips", {}, [&] {
        const std::string body = RecordSearchBody(b, web.Port(), "StartTime=0&EndTime=2000000000");
        return Bytes(body.begin(), body.end());
    }());
    Write("fuzz_record_search_reply", "none", {}, [&] {
        const std::string body = RecordSearchBody(b, web.Port(), "StartTime=0&EndTime=1");
        return Bytes(body.begin(), body.end());
    }());

    // Record-event and plate messages as the host's listeners receive them.
    const Bytes recordPayload = {'r', 'e', 'c', 'o', 'r', 'd', ' ', 'e', 'v', 't'};
    const Bytes platePayload(40, 'P');
    Write("fuzz_listener_message", "record", {0},
          Pieces(ListenerMessage(b, camsim::EventSender::RecordEventMessage(1, 10, recordPayload)), 9, 31));
    Write("fuzz_listener_message", "record-empty", {0},
          Pieces(ListenerMessage(b, camsim::EventSender::RecordEventMessage(3, 0, {})), 255, 31));
    Write("fuzz_listener_message", "plate", {1},
          Pieces(ListenerMessage(b, camsim::EventSender::PlateMessage(2, 40, platePayload)), 5, 31));

    // Device answers, one datagram each behind its length byte, as the LAN search reads them.
    if (devices.Start(b)) {
        Bytes run;
        for (uint8_t command : {kDeviceCommandSearch, kDeviceCommandHeartbeat, kDeviceCommandTypeQuery}) {
            const Bytes answer = DeviceAnswer(b, command);
            Write("fuzz_device_answer", "command" + std::to_string(command), {static_cast<uint8_t>(answer.size())},
                  answer);
            run = Cat(Cat(run, {static_cast<uint8_t>(answer.size())}), answer);
        }
        devices.SetMode(camsim::DeviceAnswerService::Mode::ForeignStatus);
        const Bytes foreign = DeviceAnswer(b, kDeviceCommandSearch);
        Write("fuzz_device_answer", "search-then-foreign", {},
              Cat(Cat(run, {static_cast<uint8_t>(foreign.size())}), foreign));
        devices.Stop();
    }
    events.Stop();

    // Start codes and SPS: camsim's recording, and raw streams from a real encoder.
    const std::string synthetic = camsim::SyntheticH264(176, 144, 25, 3, 2);
    const Bytes camsimStream(synthetic.begin(), synthetic.begin() + std::min<size_t>(synthetic.size(), 4096));
    Write("fuzz_sps_nal", "camsim", {}, camsimStream);
    Write("fuzz_annexb", "camsim", {}, camsimStream);
    for (int i = 2; i < argc; ++i) {
        const Bytes stream = FileStart(argv[i], 4096);
        const std::string name = fs::path(argv[i]).stem().string();
        Write("fuzz_sps_nal", name, {}, stream);
        Write("fuzz_annexb", name, {}, stream);
    }
    // The stretch reads its sizes and a fill from the first bytes, then pixels: a flat and a
    // patterned picture, enlarged and reduced.
    for (const Bytes& sizes : {Bytes{31, 17, 64, 40, 0x80}, Bytes{96, 60, 13, 7, 0x00}, Bytes{0, 0, 130, 72, 0xFF}}) {
        Bytes pixels;
        for (int i = 0; i < 512; ++i) pixels.push_back(static_cast<uint8_t>(i * 37));
        const std::string name = "sizes-" + std::to_string(sizes[0]) + "-" + std::to_string(sizes[2]);
        Write("fuzz_image_stretch", name, sizes, pixels);
    }
    std::printf("zovra-fuzz-seeds: %d seeds written under %s\n", g_written, g_root.string().c_str());
    return 0;
}
