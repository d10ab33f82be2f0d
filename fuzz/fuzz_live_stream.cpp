// Live stream reassembly on arbitrary bytes, received in arbitrary pieces, with the worker's
// reactions (reset on bad framing and status) and the records built for the application.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "core/LiveStreamPackets.h"
#include "core/LiveStreamParser.h"

namespace {

class Check final {
public:
    void OnPacket(zovra::LiveStreamParser::PacketKind kind, const uint8_t* packet, size_t size) {
        zovra::InfHeader header{};
        if (size < zovra::kInfHeaderSize || !zovra::ParseInfHeader(packet, &header) ||
            size != zovra::kInfHeaderSize + header.length) {
            std::abort();
        }
        const bool audio = kind == zovra::LiveStreamParser::PacketKind::Audio;
        if (!audio && size < zovra::kFrameDataOffset) std::abort();
        uint32_t sum = 0;
        for (size_t i = 0; i < size; ++i) sum += packet[i];  // every byte handed on must be readable
        sink_ += sum;
        if (size >= zovra::kFrameDataOffset) {
            const ZOVRA_FrameInfo info = audio ? zovra::BuildAudioFrameInfo(packet, 0) : zovra::BuildVideoFrameInfo(packet, 0);
            sink_ += info.videoWord1 + info.audioWord2;
        }
    }
    uint32_t sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: piece size of each receive; second: the buffer's capacity in 256-byte steps.
    const size_t piece = data[0] == 0 ? 1 : data[0];
    zovra::LiveStreamParser parser(zovra::kInfHeaderSize + static_cast<size_t>(data[1]) * 256);
    if (!parser.Valid()) return 0;
    Check check;
    for (size_t at = 2; at < size;) {
        size_t n = piece < size - at ? piece : size - at;
        if (n > parser.FreeSize()) n = parser.FreeSize();
        std::memcpy(parser.FreeSpace(), data + at, n);
        parser.Commit(n);
        at += n;
        using Outcome = zovra::LiveStreamParser::Outcome;
        const Outcome outcome = parser.Parse(check);
        if (outcome == Outcome::BadFraming || outcome == Outcome::Status1 || outcome == Outcome::Status3) parser.Reset();
        if (parser.Held() > parser.Capacity() || parser.FreeSize() == 0) std::abort();
    }
    volatile uint32_t keep = check.sink_;
    (void)keep;
    return 0;
}
