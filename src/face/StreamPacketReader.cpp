// Packet reading of the face-position, mask and temperature streams.
#include "face/StreamPacketReader.h"

#include <cstring>

#include "face/CComThread.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace zovra {

int SocketByteSource::WaitReadable(int timeoutMs) { return reader_.WaitReadable(socket_, timeoutMs); }
int SocketByteSource::Recv(uint8_t* out, size_t size) {
    const int got = socket_.Recv(out, size);
    // A failed blocking receive with nothing to read is its time-out; one that broke leaves the
    // socket readable (the error or hang-up).
    if (got < 0 && recvWaits_ && platform::WaitReadable(socket_, 0) == 0) return kNothingWaiting;
    return got;
}
int SocketByteSource::RecvNow(uint8_t* out, size_t size) {
    const int got = socket_.RecvNow(out, size);
    return got == platform::Socket::kRecvWouldBlock ? kNothingWaiting : got;
}
bool SocketByteSource::Running() const { return reader_.Running(); }
uint64_t SocketByteSource::NowMs() const { return platform::MonotonicMs(); }

int MemoryByteSource::Recv(uint8_t* out, size_t size) {
    size_t n = size_ - offset_;
    if (n > size) n = size;
    if (chunk_ != 0 && n > chunk_) n = chunk_;
    if (n > 0) std::memcpy(out, data_ + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
}

namespace {

constexpr int kReadSliceMs = 1000;

enum class Fill { Done, Failed, WaitFailed, Stopped, TimedOut };

// Receives into buffer until `want` bytes are there, each call asking for the bytes still missing
// up to `most` (at least want), waiting for readability in 1 s slices while running. deadline 0
// means none. Bytes already waiting are taken without a wait: the rest of a packet whose start
// just arrived (and a packet right behind the previous one) is usually there, and a wait per
// piece would double the system calls per packet. waitFirst: the start of a packet, which
// usually is not there yet.
Fill FillTo(ByteSource& source, uint8_t* buffer, size_t& have, size_t want, size_t most, uint64_t deadline,
            bool waitFirst) {
    bool tryNow = !waitFirst;
    while (have < want) {
        if (!source.Running()) return Fill::Stopped;
        if (source.RecvWaits()) {
            // One system call per piece: the receive waits, bounded by its own time-out.
            if (deadline != 0 && source.NowMs() >= deadline) return Fill::TimedOut;
            const int got = source.Recv(buffer + have, most - have);
            if (got > 0) {
                have += static_cast<size_t>(got);
                continue;
            }
            if (!source.Running()) return Fill::Stopped;  // the stop's shutdown ended the receive
            if (got == ByteSource::kNothingWaiting) continue;
            return Fill::Failed;
        }
        if (tryNow) {
            const int now = source.RecvNow(buffer + have, most - have);
            if (now > 0) {
                have += static_cast<size_t>(now);
                continue;
            }
            if (now != ByteSource::kNothingWaiting) return Fill::Failed;
        }
        tryNow = true;
        int slice = kReadSliceMs;
        if (deadline != 0) {
            const uint64_t now = source.NowMs();
            if (now >= deadline) return Fill::TimedOut;
            if (deadline - now < static_cast<uint64_t>(slice)) slice = static_cast<int>(deadline - now);
        }
        const int ready = source.WaitReadable(slice);
        if (ready < 0) return Fill::WaitFailed;
        if (ready == 0) continue;
        const int got = source.Recv(buffer + have, most - have);
        if (got < 1) return Fill::Failed;
        have += static_cast<size_t>(got);
    }
    return Fill::Done;
}

}  // namespace

int32_t ReadFacePacket(ByteSource& source, uint8_t expectedType, uint8_t* buffer, size_t bufferSize,
                       InfHeader* header, size_t expectedLength) {
    if (buffer == nullptr || bufferSize < kInfHeaderSize) return kInfReadTooLarge;
    size_t have = 0;
    const size_t most = expectedLength < bufferSize - kInfHeaderSize ? kInfHeaderSize + expectedLength : bufferSize;
    switch (FillTo(source, buffer, have, kInfHeaderSize, most, 0, true)) {
        case Fill::Done: break;
        case Fill::Stopped: return kStreamReadStopped;
        case Fill::WaitFailed: return kInfReadWrongType;
        default: return kInfReadFailed;
    }
    if (!ParseInfHeader(buffer, header)) return kInfReadBadMagic;
    if (header->length > bufferSize - kInfHeaderSize) return kInfReadTooLarge;
    const size_t whole = kInfHeaderSize + header->length;
    switch (FillTo(source, buffer, have, whole, whole, 0, false)) {
        case Fill::Done: break;
        case Fill::Stopped: return kStreamReadStopped;
        case Fill::WaitFailed: return kInfReadWrongType;
        default: return kInfReadFailed;
    }
    return header->type == expectedType ? kInfReadOk : kInfReadWrongType;
}

int32_t ReadStreamPacket(ByteSource& source, uint8_t* buffer, size_t bufferSize, InfHeader* header) {
    if (buffer == nullptr || bufferSize < kInfHeaderSize) return kInfReadTooLarge;
    size_t have = 0;
    switch (FillTo(source, buffer, have, kInfHeaderSize, kInfHeaderSize, source.NowMs() + kStreamHeaderDeadlineMs,
                   true)) {
        case Fill::Done: break;
        case Fill::Stopped: return kStreamReadStopped;
        case Fill::TimedOut: return kStreamReadTimedOut;
        default: return kInfReadFailed;
    }
    if (!ParseInfHeader(buffer, header)) return kInfReadBadMagic;
    if (header->length > bufferSize - kInfHeaderSize) return kInfReadTooLarge;
    const size_t whole = kInfHeaderSize + header->length;
    switch (FillTo(source, buffer, have, whole, whole, 0, false)) {
        case Fill::Done: return kInfReadOk;
        case Fill::Stopped: return kStreamReadStopped;
        default: return kInfReadFailed;
    }
}

}  // namespace zovra
