// camsim live stream service.
#include "camsim/LiveStreamService.h"

#include <chrono>
#include <thread>

#include "camsim/H264AccessUnits.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace camsim {

namespace {

using Frame = H264AccessUnit;
using Frames = std::vector<Frame>;

// Plays the camera's side of the live stream, answering each stream request with media packets or
// with a scripted sequence of sends, pauses and connection endings. A request takes the oldest
// queued script, or streams in the current mode when none is queued. The registered callback and
// the public object share one State: a mutex guards scripts, mode and frames, while the counters
// and the closed flag are atomic. All script and stream output passes through State::Send, which
// stops once the connection or the service is gone.
constexpr int kFrameIntervalMs = 40;

// A packet is a 12-byte INF header, 24 bytes of frame fields and the data. The header's length
// leaves out the header itself: 320 data bytes give a 356-byte packet with length 344. Bytes not
// set here stay zero.
std::vector<uint8_t> BuildMediaPacket(uint8_t type, const FrameFields& fields, const uint8_t* data, size_t size) {
    std::vector<uint8_t> packet(36 + size, 0);
    zovra::WriteInfHeader(packet.data(), type, static_cast<uint32_t>(24 + size));
    packet[12] = fields.mark;
    packet[14] = fields.streamKind;
    packet[15] = fields.frameByte;
    zovra::store_be16(packet.data() + 16, fields.word1);
    zovra::store_be16(packet.data() + 18, fields.word2);
    zovra::store_be32(packet.data() + 24, fields.deliver);
    zovra::store_be16(packet.data() + 32, fields.status);
    // Status packets pass a null pointer with size 0, so the copy is skipped for them.
    if (size > 0) std::copy(data, data + size, packet.begin() + 36);
    return packet;
}

// Two seconds of stand-in frames shaped like H.264: parameter sets and an IDR slice, then slices.
Frames SyntheticFrames() {
    Frames frames;
    // 50 frames at 40 ms each make the two seconds. Only the first is a key frame, so a looping
    // stream offers one every 50 frames.
    for (int i = 0; i < 50; ++i) {
        Frame frame;
        auto nal = [&](uint8_t header, size_t size) {
            const uint8_t start[4] = {0, 0, 0, 1};
            frame.bytes.insert(frame.bytes.end(), start, start + 4);
            frame.bytes.push_back(header);
            // Bytes with the high bit set never form a start code.
            for (size_t k = 0; k < size; ++k) frame.bytes.push_back(static_cast<uint8_t>(0x80 | ((k * 7 + i) & 0x7F)));
        };
        frame.key = i == 0;
        if (frame.key) {
            nal(0x67, 12);
            nal(0x68, 4);
            nal(0x65, 6000);
        } else {
            nal(0x41, 1500);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace

std::vector<uint8_t> BuildVideoPacket(const FrameFields& fields, const std::vector<uint8_t>& data) {
    return BuildMediaPacket(kVideoPacketType, fields, data.data(), data.size());
}

std::vector<uint8_t> BuildAudioPacket(const FrameFields& fields, const std::vector<uint8_t>& data) {
    return BuildMediaPacket(zovra::kInfAudioFrame, fields, data.data(), data.size());
}

std::vector<uint8_t> BuildStatusPacket(uint16_t status) {
    FrameFields fields;
    fields.status = status;
    return BuildMediaPacket(kVideoPacketType, fields, nullptr, 0);
}

// Announces length bytes of payload without supplying any, for sending a header alone or followed
// by data of a different size.
std::vector<uint8_t> BuildHeaderOnly(uint8_t type, uint32_t length) {
    std::vector<uint8_t> header(12);
    zovra::WriteInfHeader(header.data(), type, length);
    return header;
}

// The same seed and size give the same bytes, so a run can be repeated. Bits 16 to 23 of the state
// are used because the low bits of such a generator repeat after short periods. The first byte is
// never 'I', though later ones may be.
std::vector<uint8_t> Garbage(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    if (!bytes.empty() && bytes[0] == 'I') bytes[0] = 'X';
    return bytes;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

LiveStep LiveStep::Send(std::vector<uint8_t> bytes) {
    LiveStep step;
    step.kind = Kind::Send;
    step.bytes = std::move(bytes);
    return step;
}

LiveStep LiveStep::SendInPieces(std::vector<uint8_t> bytes, size_t piece, int ms) {
    LiveStep step;
    step.kind = Kind::SendInPieces;
    step.bytes = std::move(bytes);
    // Serve advances by piece, so a piece of 0 would loop forever; it is raised to 1.
    step.piece = piece == 0 ? 1 : piece;
    step.ms = ms;
    return step;
}

LiveStep LiveStep::Pause(int ms) {
    LiveStep step;
    step.kind = Kind::Pause;
    step.ms = ms;
    return step;
}

LiveStep LiveStep::Close() {
    LiveStep step;
    step.kind = Kind::Close;
    return step;
}

LiveStep LiveStep::Reset() {
    LiveStep step;
    step.kind = Kind::Reset;
    return step;
}

LiveStep LiveStep::Stream() {
    LiveStep step;
    step.kind = Kind::Stream;
    return step;
}

struct LiveStreamService::State {
    mutable std::mutex lock;
    std::deque<LiveScript> scripts;
    Mode mode = Mode::Paced;
    // The frame list is immutable and replaced as a whole, so a running stream can keep reading
    // its list after a new file is loaded. It is never empty, because LoadH264File refuses an
    // empty result; StreamPaced divides by its size.
    std::shared_ptr<const Frames> frames = std::make_shared<const Frames>(SyntheticFrames());
    // Set when the service object is destroyed. The callback keeps State alive beyond that point,
    // and this flag is what ends its streams.
    std::atomic<bool> closed{false};
    std::atomic<int> requests{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> bytes{0};

    bool Alive(Connection& connection) const { return connection.Alive() && !closed.load(); }

    // Counts only what was sent successfully. packetCount is separate from size because one send
    // may hold a whole batch or just a piece of a packet.
    bool Send(Connection& connection, const uint8_t* data, size_t size, uint64_t packetCount) {
        if (!Alive(connection) || !connection.Send(data, size)) return false;
        packets += packetCount;
        bytes += size;
        return true;
    }

    // Sleeps at most 10 ms at a time so that a closed connection or service is noticed soon.
    // Returns true once the full time has passed and false if the stream must end.
    bool Pause(Connection& connection, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Alive(connection)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
        return false;
    }

    void StreamPaced(Connection& connection, uint8_t streamKind) {
        // Only the pointer is copied under the lock; sending happens without it. A newly loaded
        // file takes effect with the next stream.
        const std::shared_ptr<const Frames> source = [&] {
            std::lock_guard<std::mutex> guard(lock);
            return frames;
        }();
        const std::vector<uint8_t> silence(320, 0xD5);  // G.711 A-law silence, 40 ms at 8 kHz
        for (uint32_t n = 0;; ++n) {
            const Frame& frame = (*source)[n % source->size()];
            FrameFields video;
            video.mark = frame.key ? 209 : 210;
            video.streamKind = streamKind;
            video.frameByte = 25;
            // The audio packet of the same round carries the same number. It wraps to 0 after
            // 65535, which takes about 44 minutes at 40 ms a frame.
            video.word1 = static_cast<uint16_t>(n);
            const auto packet = BuildVideoPacket(video, frame.bytes);
            if (!Send(connection, packet.data(), packet.size(), 1)) return;
            FrameFields audio;
            audio.frameByte = 1;
            audio.word1 = static_cast<uint16_t>(n);
            const auto sound = BuildAudioPacket(audio, silence);
            if (!Send(connection, sound.data(), sound.size(), 1)) return;
            // The pause comes on top of the time spent sending, so the real rate stays somewhat
            // below 25 frames per second.
            if (!Pause(connection, kFrameIntervalMs)) return;
        }
    }

    // Packets of packetSize bytes in all, batched into sends of about 1 MiB.
    void StreamFast(Connection& connection, bool audio, size_t packetSize, uint8_t streamKind) {
        FrameFields fields;
        fields.streamKind = streamKind;
        // packetSize must be at least 36, or the unsigned subtraction wraps to a huge size.
        const std::vector<uint8_t> data(packetSize - 36, 0x5A);
        const auto packet = audio ? BuildAudioPacket(fields, data) : BuildVideoPacket(fields, data);
        // At 1000 bytes a packet this gives 1048 packets per send. A packetSize above 1 MiB would
        // give 0 and leave the batch empty.
        const size_t count = (1u << 20) / packetSize;
        std::vector<uint8_t> batch;
        batch.reserve(count * packetSize);
        for (size_t i = 0; i < count; ++i) batch.insert(batch.end(), packet.begin(), packet.end());
        // No pacing: the same batch is repeated until a send fails or the service closes.
        while (Send(connection, batch.data(), batch.size(), count)) {
        }
    }

    void StreamByMode(Connection& connection, uint8_t streamKind) {
        Mode current;
        {
            // The mode is read once per stream, so SetMode does not affect one already running.
            std::lock_guard<std::mutex> guard(lock);
            current = mode;
        }
        switch (current) {
            case Mode::Paced: StreamPaced(connection, streamKind); break;
            case Mode::FastVideo: StreamFast(connection, false, kFastVideoPacketSize, streamKind); break;
            case Mode::FastAudio: StreamFast(connection, true, kFastAudioPacketSize, streamKind); break;
            case Mode::Silent: break;
        }
    }

    // Runs one request to its end. A script is consumed by a single request, and any failed send
    // or interrupted pause abandons its remaining steps.
    void Serve(Connection& connection, const Packet& request) {
        if (closed.load()) return;
        ++requests;
        // The stream kind is taken from the offset where media packets carry theirs, and video
        // packets repeat it. A request of 14 bytes or fewer counts as kind 1.
        const uint8_t streamKind = request.bytes.size() > 14 ? request.bytes[14] : 1;
        LiveScript script{LiveStep::Stream()};
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!scripts.empty()) {
                script = std::move(scripts.front());
                scripts.pop_front();
            }
        }
        for (const LiveStep& step : script) {
            switch (step.kind) {
                case LiveStep::Kind::Send:
                    if (!Send(connection, step.bytes.data(), step.bytes.size(), 1)) return;
                    break;
                case LiveStep::Kind::SendInPieces:
                    // Ten bytes in pieces of 4 go out as 4, 4 and 2, with a pause after each, the
                    // last included. The pieces add to the byte count only; the packet is counted
                    // once, after the loop.
                    for (size_t at = 0; at < step.bytes.size(); at += step.piece) {
                        const size_t n = std::min(step.piece, step.bytes.size() - at);
                        if (!Send(connection, step.bytes.data() + at, n, 0) || !Pause(connection, step.ms)) return;
                    }
                    ++packets;
                    break;
                case LiveStep::Kind::Pause:
                    if (!Pause(connection, step.ms)) return;
                    break;
                case LiveStep::Kind::Close: connection.Close(); return;
                case LiveStep::Kind::Reset:
                    // Closing with a zero linger time sends the reset; a shutdown first would
                    // send the orderly close.
                    connection.RawSocket().SetLingerZero();
                    connection.RawSocket().Close();
                    connection.Close();
                    return;
                // Streaming ends the script, so steps queued after it are not reached.
                case LiveStep::Kind::Stream: StreamByMode(connection, streamKind); return;
            }
        }
    }
};

LiveStreamService::LiveStreamService(CameraSim& sim) : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    sim.OnInf(zovra::kInfStreamRequest, [state](Connection& connection, const Packet& request) {
        state->Serve(connection, request);
    });
}

// Signals running streams to stop but does not wait for them; they finish on the State that the
// callback still owns.
LiveStreamService::~LiveStreamService() { state_->closed = true; }

bool LiveStreamService::LoadH264File(const std::string& path) {
    // The file is read before the lock is taken, so requests are not held up meanwhile. On failure
    // the previous frames stay in use.
    Frames frames = ReadH264File(path);
    if (frames.empty()) return false;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->frames = std::make_shared<const Frames>(std::move(frames));
    return true;
}

void LiveStreamService::SetMode(Mode mode) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->mode = mode;
}

void LiveStreamService::QueueScript(LiveScript script) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Scripts are used in the order queued, one per stream request, whichever connection it
    // arrives on.
    state_->scripts.push_back(std::move(script));
}

// The counters are read without the lock, so values read one after another may belong to different
// moments of a running stream.
int LiveStreamService::StreamRequests() const { return state_->requests.load(); }
uint64_t LiveStreamService::PacketsSent() const { return state_->packets.load(); }
uint64_t LiveStreamService::BytesSent() const { return state_->bytes.load(); }

// Returns copies in sending order, without packet headers, taken from the list that the next paced
// stream will use.
std::vector<std::vector<uint8_t>> LiveStreamService::VideoFrames() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    std::vector<std::vector<uint8_t>> out;
    for (const Frame& frame : *state_->frames) out.push_back(frame.bytes);
    return out;
}

}  // namespace camsim
