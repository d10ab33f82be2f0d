// INF header, login packets and the whole-packet reader.
#include "core/InfPacket.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/ByteOrder.h"
#include "platform/Socket.h"
#include "platform/SocketWait.h"
#include "platform/Thread.h"

namespace zovra {

void WriteInfHeader(uint8_t* out, uint8_t type, uint32_t payloadLength) {
    out[0] = 'I';
    out[1] = 'N';
    out[2] = 'F';
    out[3] = type;
    store_be16(out + 4, 1);
    store_be16(out + 6, 1);
    store_be32(out + 8, payloadLength);
}

std::vector<uint8_t> BuildInfPacket(uint8_t type, const void* payload, size_t payloadLength) {
    std::vector<uint8_t> packet(kInfHeaderSize + payloadLength);
    WriteInfHeader(packet.data(), type, static_cast<uint32_t>(payloadLength));
    // The guard lets an empty payload be passed as null.
    if (payloadLength > 0) std::memcpy(packet.data() + kInfHeaderSize, payload, payloadLength);
    return packet;
}

// Writes no padding itself: the field must already be zero, as in the packet BuildLoginRequest
// clears. strnlen stops at 32 bytes, so a longer text is cut to fit the field.
static void CopyNameField(uint8_t* field, const char* text) {
    if (text == nullptr) return;
    size_t n = strnlen(text, kInfNameFieldSize);
    std::memcpy(field, text, n);
}

std::array<uint8_t, kLoginRequestSize> BuildLoginRequest(const char* user, const char* password, uint32_t loginFlag) {
    std::array<uint8_t, kLoginRequestSize> packet{};
    WriteInfHeader(packet.data(), kInfLoginRequest, kLoginRequestSize - kInfHeaderSize);
    CopyNameField(packet.data() + 12, user);
    CopyNameField(packet.data() + 44, password);
    store_be32(packet.data() + 76, loginFlag);
    return packet;
}

uint16_t LoginReplyResult(const uint8_t* reply) { return load_be16(reply + 16); }

int ExactReadDeadlineMs(size_t size, int timeoutMs) {
    constexpr size_t kDeadlineStep = 64u << 10;
    // Rounds up to started steps: 65537 bytes make 2, so a 2000 ms time-out allows 4000 ms. The
    // cap below keeps the product within int.
    const uint64_t steps = size == 0 ? 1 : (uint64_t{size} + kDeadlineStep - 1) / kDeadlineStep;
    const uint64_t ms = steps * static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

bool RecvExactly(platform::Socket& socket, uint8_t* out, size_t size, int timeoutMs, const platform::Event* stop) {
    // Fixed once before the loop, so data arriving in small pieces does not extend it.
    const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(ExactReadDeadlineMs(size, timeoutMs));
    size_t have = 0;
    while (have < size) {
        const uint64_t now = platform::MonotonicMs();
        if (now >= deadline) return false;
        // With 300 ms left of the whole read, a 2000 ms time-out waits only 300.
        const int wait = static_cast<int>(std::min<uint64_t>(deadline - now, static_cast<uint64_t>(timeoutMs)));
        const int ready = stop != nullptr ? platform::WaitReadableOrEvent(socket, *stop, wait)
                                          : platform::WaitReadable(socket, wait);
        if (ready != 1) return false;  // time-out, failure, or the stop
        const int got = socket.Recv(out + have, size - have);
        // Zero means the peer closed the connection; bytes already received stay in out.
        if (got < 1) return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

int32_t ReadInfPacket(platform::Socket& socket, uint8_t expectedType, uint8_t* buffer, size_t bufferSize,
                      int timeoutMs, const platform::Event* stop) {
    // The minimum size also keeps the subtraction in the length check below from wrapping.
    if (buffer == nullptr || bufferSize < kInfHeaderSize) return kInfReadTooLarge;
    if (!RecvExactly(socket, buffer, kInfHeaderSize, timeoutMs, stop)) return kInfReadFailed;
    InfHeader header{};
    if (!ParseInfHeader(buffer, &header)) return kInfReadBadMagic;
    // Subtracting from bufferSize, not adding 12 to the declared length, avoids an overflow where
    // size_t is 32 bits wide.
    if (header.length > bufferSize - kInfHeaderSize) return kInfReadTooLarge;
    // A length of 0 succeeds at once, without waiting on the socket.
    if (!RecvExactly(socket, buffer + kInfHeaderSize, header.length, timeoutMs, stop)) return kInfReadFailed;
    // Compared last, so a packet of another type has been read whole and the next read starts at a
    // header. After a bad magic or an oversized length that does not hold.
    return header.type == expectedType ? kInfReadOk : kInfReadWrongType;
}

}  // namespace zovra
