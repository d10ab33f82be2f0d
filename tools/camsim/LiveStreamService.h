// camsim live stream: answers the stream request (type 3) with video, audio and status packets,
// either by a per-connection script (send, send in pieces, pause, close, then stream or stay
// silent) or by streaming continuously: paced like a camera, or as fast as the connection takes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/CameraSim.h"

namespace camsim {

// The camera sends video and status packets with a type other than 2 and 4; this one.
constexpr uint8_t kVideoPacketType = 5;

// The frame-header fields of one media packet (payload bytes 0..23).
struct FrameFields {
    uint8_t mark = 209;      // packet byte 12
    uint8_t streamKind = 1;  // packet byte 14
    uint8_t frameByte = 0;   // packet byte 15
    uint16_t word1 = 0;      // packet bytes 16..17
    uint16_t word2 = 0;      // packet bytes 18..19
    uint32_t deliver = 1;    // packet bytes 24..27: 0 makes a packet the client skips
    uint16_t status = 0;     // packet bytes 32..33: 1 or 3 makes a status packet
};

std::vector<uint8_t> BuildVideoPacket(const FrameFields& fields, const std::vector<uint8_t>& data);
std::vector<uint8_t> BuildAudioPacket(const FrameFields& fields, const std::vector<uint8_t>& data);
std::vector<uint8_t> BuildStatusPacket(uint16_t status);
// A header alone declaring length (of type type), for oversized or truncated packets.
std::vector<uint8_t> BuildHeaderOnly(uint8_t type, uint32_t length);
// Bytes that do not start with the INF magic.
std::vector<uint8_t> Garbage(size_t size, uint32_t seed = 1);
// Joins packets into one buffer, so they go out in one send.
std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts);

struct LiveStep {
    enum class Kind { Send, SendInPieces, Pause, Close, Reset, Stream };
    Kind kind = Kind::Send;
    std::vector<uint8_t> bytes;
    size_t piece = 0;
    int ms = 0;

    static LiveStep Send(std::vector<uint8_t> bytes);
    // Pieces of piece bytes with ms between them, so the client receives them separately.
    static LiveStep SendInPieces(std::vector<uint8_t> bytes, size_t piece, int ms);
    static LiveStep Pause(int ms);
    static LiveStep Close();
    // Closes with a reset instead of the orderly close.
    static LiveStep Reset();
    // Streams by the service's mode until the connection ends.
    static LiveStep Stream();
};
// A script that ends without Close or Stream leaves the connection open and silent.
using LiveScript = std::vector<LiveStep>;

class LiveStreamService {
public:
    enum class Mode {
        Paced,      // 25 video frames and 25 audio packets per second
        FastVideo,  // 64 KiB video packets back to back
        FastAudio,  // 300-byte audio packets back to back
        Silent,     // nothing after the request
    };
    static constexpr size_t kFastVideoPacketSize = 64 * 1024;
    static constexpr size_t kFastAudioPacketSize = 300;

    // Registers the stream-request handler; create it before sim.Start().
    explicit LiveStreamService(CameraSim& sim);
    // Ends every stream it serves; the handler left registered then answers nothing.
    ~LiveStreamService();
    LiveStreamService(const LiveStreamService&) = delete;
    LiveStreamService& operator=(const LiveStreamService&) = delete;

    // Video frames from a raw H.264 (Annex B) file, one access unit per packet; false when the
    // file cannot be read or holds no NAL unit. Without it a synthetic payload is sent.
    bool LoadH264File(const std::string& path);
    void SetMode(Mode mode);
    // Scripts for the next stream requests, one per connection in order; once used up, each
    // connection streams by the mode.
    void QueueScript(LiveScript script);

    int StreamRequests() const;
    uint64_t PacketsSent() const;
    uint64_t BytesSent() const;
    // The video frames paced streaming sends, in order (the file's or the synthetic ones).
    std::vector<std::vector<uint8_t>> VideoFrames() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace camsim
