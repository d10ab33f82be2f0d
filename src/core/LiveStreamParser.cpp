// Live stream reassembly.
#include "core/LiveStreamParser.h"

#include <cstring>
#include <new>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "core/LiveStreamPackets.h"

namespace zovra {

// Bytes of a login reply payload needed to read its result (packet bytes 16..17).
constexpr uint32_t kLoginResultEnd = 6;

LiveStreamParser::LiveStreamParser(size_t capacity)
    : buffer_(capacity >= kInfHeaderSize ? new (std::nothrow) uint8_t[capacity] : nullptr),
      capacity_(buffer_ != nullptr ? capacity : 0) {}

void LiveStreamParser::Commit(size_t received) { held_ += received <= FreeSize() ? received : FreeSize(); }

LiveStreamParser::Outcome LiveStreamParser::Parse(Sink& sink) {
    if (!Valid()) return Outcome::BadFraming;
    Outcome outcome = Outcome::NeedMore;
    size_t offset = 0;
    uint8_t* const base = buffer_.get();
    while (held_ - offset >= kInfHeaderSize) {
        const uint8_t* packet = base + offset;
        InfHeader header{};
        if (!ParseInfHeader(packet, &header) || header.length > capacity_ - kInfHeaderSize) {
            outcome = Outcome::BadFraming;
            break;
        }
        const size_t size = kInfHeaderSize + header.length;
        if (held_ - offset < size) break;
        if (header.type == kInfLoginReply) {
            if (header.length < kLoginResultEnd) {
                outcome = Outcome::BadFraming;
                break;
            }
            const uint16_t result = LoginReplyResult(packet);
            if (result == 0) {
                offset += size;
                outcome = Outcome::LoginAccepted;
            } else if (result == 1 || result == 2) {
                outcome = Outcome::LoginRefused;
            }
            break;
        }
        if (header.type == kInfAudioFrame) {
            sink.OnPacket(PacketKind::Audio, packet, size);
            offset += size;
            continue;
        }
        // Every video or status packet carries the 24-byte frame header whose words are read below.
        if (header.length < kFrameHeaderSize) {
            outcome = Outcome::BadFraming;
            break;
        }
        const uint16_t status = load_be16(packet + kPacketStatusWord);
        if (status == 1 || status == 3) {
            sink.OnPacket(PacketKind::Status, packet, size);
            offset += size;
            outcome = status == 1 ? Outcome::Status1 : Outcome::Status3;
            break;
        }
        const bool deliver = load_be32(packet + kPacketDeliverWord) != 0;
        sink.OnPacket(deliver ? PacketKind::Video : PacketKind::Skipped, packet, size);
        offset += size;
    }
    if (offset > 0) {
        held_ -= offset;
        if (held_ > 0) std::memmove(base, base + offset, held_);
    }
    // A full buffer starts with a whole packet that was not consumed (a refused or unknown login
    // reply); no receive can move it any more.
    if (held_ == capacity_ && (outcome == Outcome::NeedMore || outcome == Outcome::LoginRefused)) {
        outcome = Outcome::BadFraming;
    }
    return outcome;
}

}  // namespace zovra
