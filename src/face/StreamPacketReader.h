// Packet reading of the three face-pipeline streams, written against a byte source so that the
// same code runs on a socket and, in tests and fuzzing, on a plain byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/InfPacket.h"

namespace zovra {

namespace platform {
class Socket;
}
class CComThread;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // 1 readable, 0 time-out (or the reader was stopped meanwhile), -1 failure.
    virtual int WaitReadable(int timeoutMs) = 0;
    // Bytes received, 0 when the peer closed, -1 on failure.
    virtual int Recv(uint8_t* out, size_t size) = 0;
    // The same without waiting: kNothingWaiting when no byte is there yet (the default, so a
    // source without it is always waited on first).
    static constexpr int kNothingWaiting = -2;
    virtual int RecvNow(uint8_t*, size_t) { return kNothingWaiting; }
    // true: Recv is the wait itself, bounded by its own time-out (then it returns kNothingWaiting)
    // and ended by a stop, so no readability wait goes before it.
    virtual bool RecvWaits() const { return false; }
    // false once the reader is stopped.
    virtual bool Running() const = 0;
    virtual uint64_t NowMs() const = 0;
};

// A reader's connection: its socket and its running flag. recvWaits: the socket blocks with a
// receive time-out and the reader's stop shuts it down (see ByteSource::RecvWaits).
class SocketByteSource final : public ByteSource {
public:
    SocketByteSource(platform::Socket& socket, const CComThread& reader, bool recvWaits = false)
        : socket_(socket), reader_(reader), recvWaits_(recvWaits) {}
    int WaitReadable(int timeoutMs) override;
    int Recv(uint8_t* out, size_t size) override;
    int RecvNow(uint8_t* out, size_t size) override;
    bool RecvWaits() const override { return recvWaits_; }
    bool Running() const override;
    uint64_t NowMs() const override;

private:
    platform::Socket& socket_;
    const CComThread& reader_;
    bool recvWaits_;
};

// Bytes from memory, handed out at most `chunk` at a time (tests and fuzzing). Readable while
// bytes remain; then Recv reports a close.
class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const uint8_t* data, size_t size, size_t chunk = 0) : data_(data), size_(size), chunk_(chunk) {}
    int WaitReadable(int) override { return 1; }
    int Recv(uint8_t* out, size_t size) override;
    bool Running() const override { return true; }
    uint64_t NowMs() const override { return 0; }
    size_t Remaining() const { return size_ - offset_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t chunk_;
    size_t offset_ = 0;
};

// Result of a read that the reader was stopped during; no packet is in the buffer.
constexpr int32_t kStreamReadStopped = -989;
// The header did not arrive within the deadline of the mask and temperature streams.
constexpr int32_t kStreamReadTimedOut = -988;

// Face-position stream: one whole packet into buffer (header included), waiting in 1 s slices
// (or the source's receive time-out) while running (a stop ends a slice at once), with no overall
// deadline. Results: kInfReadOk,
// kInfReadFailed (receive failure or close), kInfReadBadMagic, kInfReadWrongType (another type,
// or a failed wait), kInfReadTooLarge (12 + length exceeds bufferSize; nothing past the header is
// read), kStreamReadStopped. header receives the parsed header when the magic was good.
// expectedLength (0: none) is the payload length the caller accepts: the first receive then asks
// for the whole packet, one system call instead of two. A packet of another length may have
// taken bytes past its end, so the caller must then drop the stream.
int32_t ReadFacePacket(ByteSource& source, uint8_t expectedType, uint8_t* buffer, size_t bufferSize,
                       InfHeader* header, size_t expectedLength = 0);

// Mask and temperature streams: the header must be complete within 3000 ms of the call, the
// payload then has no deadline. Any type is accepted (the callers check it). Results: kInfReadOk,
// kInfReadFailed, kInfReadBadMagic, kInfReadTooLarge, kStreamReadStopped, kStreamReadTimedOut.
constexpr int kStreamHeaderDeadlineMs = 3000;
int32_t ReadStreamPacket(ByteSource& source, uint8_t* buffer, size_t bufferSize, InfHeader* header);

}  // namespace zovra
