// zovra-fuzz-seeds: captures what a simulated camera sends on each channel and writes it as
// seed inputs for the fuzz harnesses (fuzz/corpus/NAME/). Each seed is the camera's bytes as a
// client received them over loopback, with the one or two leading control bytes the harness reads
// first. Run it, then minimise with the harness's -merge=1 before committing the corpus.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/CgiService.h"
#include "camsim/FaceDbService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/LiveStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/SceneGenerator.h"
#include "camsim/SerialPortService.h"
#include "camsim/ThermalStreamService.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "core/LiveStreamPackets.h"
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
    // Five faces are stored to go with the Query(0, 5) read further down.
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
    // One scene drives both services, so the face and thermal captures come from the same
    // generator.
    camsim::SceneGenerator::Drive(scene, faces, thermal);
    // The length of 6 leaves out the string's terminating zero.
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
        // The same capture is written again, cut to its first 2048 bytes, with piece size 1 and
        // capacity 4. The min keeps the end iterator in range when the stream came out shorter.
        Write("fuzz_live_stream", "paced-kind" + std::to_string(kind) + "-small", {1, 4},
              Bytes(stream.begin(), stream.begin() + std::min<size_t>(stream.size(), 2048)));
        if (stream.size() >= zovra::kInfHeaderSize) {
            Write("fuzz_inf_header", "live-kind" + std::to_string(kind), {},
                  Bytes(stream.begin(), stream.begin() + std::min<size_t>(stream.size(), 64)));
        }
    }
    // Switched only now, after the paced captures above are complete.
    live.SetMode(camsim::LiveStreamService::Mode::FastAudio);
    {
        const auto request = zovra::BuildStreamRequest(1, 0);
        Write("fuzz_live_stream", "fast-audio", {200, 16}, StreamOf(a, p, Bytes(request.begin(), request.end()), 4096, 500));
    }
    // Face positions, thermal frames, mask messages.
    uint8_t pushPayload[8] = {};
    const Bytes facesStream = StreamOf(a, p, zovra::BuildInfPacket(zovra::kInfPushRequest, pushPayload, 8), 8 * 532, 1500);
    Write("fuzz_face_frame", "scene", {0}, facesStream);
    // One capture serves both seeds; only the leading byte differs, 0 or 7.
    Write("fuzz_face_frame", "scene-pieces", {7}, facesStream);
    uint8_t tempPayload[4] = {1};
    const Bytes thermalStream =
        StreamOf(a, p, zovra::BuildInfPacket(zovra::kInfTempRequest, tempPayload, 4), 200 * 1024, 1500);
    // The loop gives the leading bytes 0x80, 0x81 and 0x82 over one shared thermal capture.
    for (uint8_t mode = 0; mode < 3; ++mode) {
        Write("fuzz_stream_packets", "thermal-mode" + std::to_string(mode), {static_cast<uint8_t>(mode | 0x80)},
              thermalStream);
    }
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
    // The requests run in this order, each on its own connection. delete-all has to stay last,
    // since the ones before it read what was seeded.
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
        // The header is stripped so that the seed holds the payload alone. A reply with no payload
        // writes no seed.
        if (reply.size() > kInfHeaderSize) {
            Write("fuzz_face_db_reply", r.name, {}, Bytes(reply.begin() + kInfHeaderSize, reply.end()));
        }
    }
    // The last request above asked for everything to be deleted, so faces are stored again before
    // the events are captured.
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
            // Takes the login reply off the connection, otherwise it would end up at the front of
            // the echo seed.
            Exact(s, kLoginReplySize);
            const uint8_t data[] = {0xff, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29};
            const Bytes command = BuildSerialPacket(3, 0, 9600, 8, 0, 1, data, sizeof data);
            s.SendAll(command.data(), command.size());
            // Sent a second time so that the seed can hold two echoed packets in a row.
            s.SendAll(command.data(), command.size());
            Write("fuzz_serial_reply", "echo", {}, Drain(s, 4096, 500));
        }
    }
    // CGI: the documents the camera serves.
    for (const char* group : {"StructureInfo", "VideoOffsetInfo"}) {
        // Taken straight from the service without a connection, so this seed is the document's
        // text alone.
        const std::string doc = cgi.GroupDocument(group);
        Write("fuzz_cgi_reply", group, {}, Bytes(doc.begin(), doc.end()));
    }
    // Stopped explicitly while the services still exist: sim is declared first and therefore
    // destroyed last, after the services attached to it.
    sim.Stop();
    std::printf("zovra-fuzz-seeds: %d seeds written under %s\n", g_written, g_root.string().c_str());
    return 0;
}
