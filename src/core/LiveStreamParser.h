// Reassembly of a live stream connection's byte stream into INF packets, in one fixed receive
// buffer. Complete packets are handed on in place. What is left after a pass stays where it is
// while the buffer has room behind it; it moves to the front only when it is small, when the
// filled part has moved far out, or when the packet it starts would not fit behind it. So a large
// packet that arrives over many receives is not moved again with every receive.
#pragma once


#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "core/LiveStreamPackets.h"

namespace zovra {

class LiveStreamParser {
public:
    // What ended a parsing pass.
    enum class Outcome {
        NeedMore,       // no further complete packet (or a login reply of an unknown result, left in place)
        LoginAccepted,  // login reply with result 0, consumed
        LoginRefused,   // login reply with result 1 or 2, left in place
        Status1,        // status packet with status 1, consumed
        Status3,        // status packet with status 3, consumed
        BadFraming,     // no INF magic, an impossible length, or a buffer that can no longer move
    };
    enum class PacketKind {
        Video,    // non-audio packet with a nonzero word at 24
        Audio,    // type 4
        Skipped,  // non-audio packet with a zero word at 24
        Status,   // status packet (1 or 3); the pass ends after it
    };

    explicit LiveStreamParser(size_t capacity);
    bool Valid() const { return buffer_ != nullptr; }
    size_t Capacity() const { return capacity_; }
    // Bytes received and not consumed yet.
    size_t Held() const { return held_; }

    void Reset() { start_ = held_ = 0; }
    // The free part of the buffer, for the next receive; Commit adds what was received. Never
    // empty after a pass that did not end in bad framing.
    uint8_t* FreeSpace() { return buffer_.get() + start_ + held_; }
    size_t FreeSize() const { return capacity_ - start_ - held_; }
    void Commit(size_t received);

    // Consumes every complete packet it may, in order, calling
    // sink.OnPacket(PacketKind, const uint8_t* packet, size_t size) for each; packet points into
    // the buffer, header included, and is valid during the call only. A template so that the
    // worker's delivery is compiled into the loop: the per-packet cost is what bounds a stream
    // of small packets.
    template <class Sink>
    Outcome Parse(Sink& sink);

private:
    // Bytes of a login reply payload needed to read its result (packet bytes 16..17).
    static constexpr uint32_t kLoginResultEnd = 6;
    // A rest this small is always moved to the front: cheap, and the receives stay in the part
    // of the buffer that is in the cache.
    static constexpr size_t kSmallRest = 4096;
    // How many packets ahead of the one being parsed a header is read into the cache.
    static constexpr size_t kPrefetchPackets = 8;
    // Past this offset the rest is moved to the front whatever its size: a quarter of the buffer,
    // and no more than about what a core's second-level cache holds, since each receive writes
    // behind the rest and writing into memory that is out of the cache costs more than the move.
    static constexpr size_t kFarOutMost = 256 * 1024;
    size_t FarOut() const { return std::min(capacity_ / 4, kFarOutMost); }

    // Takes consumed bytes off the front and decides whether the rest moves.
    void Consumed(size_t consumed);

    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_;
    size_t start_ = 0;  // offset of the first byte held
    size_t held_ = 0;
};

template <class Sink>
LiveStreamParser::Outcome LiveStreamParser::Parse(Sink& sink) {
    if (!Valid()) return Outcome::BadFraming;
    Outcome outcome = Outcome::NeedMore;
    const uint8_t* const first = buffer_.get() + start_;
    const uint8_t* packet = first;
    const uint8_t* const end = first + held_;
    const size_t maxLength = capacity_ - kInfHeaderSize;
    while (static_cast<size_t>(end - packet) >= kInfHeaderSize) {
        if (!HasInfMagic(packet)) {
            outcome = Outcome::BadFraming;
            break;
        }
        const uint32_t length = load_be32(packet + 8);
        if (length > maxLength) {
            outcome = Outcome::BadFraming;
            break;
        }
        const size_t size = kInfHeaderSize + length;
        if (static_cast<size_t>(end - packet) < size) break;
        // With small packets the first read of each header waits on memory. A stream's packets
        // mostly have one size, so ask for the header that many packets ahead while this one is
        // handed on.
        if (static_cast<size_t>(end - packet) / kPrefetchPackets > size) {
            __builtin_prefetch(packet + size * kPrefetchPackets);
        }
        const uint8_t type = packet[3];
        if (type == kInfAudioFrame) {
            sink.OnPacket(PacketKind::Audio, packet, size);
            packet += size;
            continue;
        }
        if (type == kInfLoginReply) {
            if (length < kLoginResultEnd) {
                outcome = Outcome::BadFraming;
                break;
            }
            const uint16_t result = LoginReplyResult(packet);
            if (result == 0) {
                packet += size;
                outcome = Outcome::LoginAccepted;
            } else if (result == 1 || result == 2) {
                outcome = Outcome::LoginRefused;
            }
            break;
        }
        // Every video or status packet carries the 24-byte frame header whose words are read below.
        if (length < kFrameHeaderSize) {
            outcome = Outcome::BadFraming;
            break;
        }
        const uint16_t status = load_be16(packet + kPacketStatusWord);
        if (status == 1 || status == 3) {
            sink.OnPacket(PacketKind::Status, packet, size);
            packet += size;
            outcome = status == 1 ? Outcome::Status1 : Outcome::Status3;
            break;
        }
        const bool deliver = load_be32(packet + kPacketDeliverWord) != 0;
        sink.OnPacket(deliver ? PacketKind::Video : PacketKind::Skipped, packet, size);
        packet += size;
    }
    Consumed(static_cast<size_t>(packet - first));
    // A full buffer starts with a whole packet that was not consumed (a refused or unknown login
    // reply); no receive can move it any more.
    if (held_ == capacity_ && (outcome == Outcome::NeedMore || outcome == Outcome::LoginRefused)) {
        outcome = Outcome::BadFraming;
    }
    return outcome;
}

}  // namespace zovra
