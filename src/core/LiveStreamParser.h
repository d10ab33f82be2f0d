// Reassembly of a live stream connection's byte stream into INF packets, in one fixed receive
// buffer. Complete packets are handed on in place; what is left of the buffer after a pass is
// moved to the front once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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
    class Sink {
    public:
        // packet points into the receive buffer, header included; valid during the call only.
        virtual void OnPacket(PacketKind kind, const uint8_t* packet, size_t size) = 0;

    protected:
        ~Sink() = default;
    };

    explicit LiveStreamParser(size_t capacity);
    bool Valid() const { return buffer_ != nullptr; }
    size_t Capacity() const { return capacity_; }
    size_t Held() const { return held_; }

    void Reset() { held_ = 0; }
    // The free part of the buffer, for the next receive; Commit adds what was received.
    uint8_t* FreeSpace() { return buffer_.get() + held_; }
    size_t FreeSize() const { return capacity_ - held_; }
    void Commit(size_t received);

    // Consumes every complete packet it may, in order, then compacts the rest once.
    Outcome Parse(Sink& sink);

private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_;
    size_t held_ = 0;
};

}  // namespace zovra
