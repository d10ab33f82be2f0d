// camsim event senders.
#include "camsim/EventSender.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/ByteOrder.h"
#include "platform/Socket.h"

namespace camsim {

using zovra::platform::Socket;
using zovra::platform::SocketScope;

namespace {
constexpr size_t kRecordHead = 316;
constexpr size_t kPlateHead = 132;
constexpr int kConnectMs = 2000;

// Builds the head both message kinds share: magic, word0 at byte 4, the declared length at
// lengthOffset, then the payload. Bytes between word0 and the length stay zero. payloadLength is
// written as given and not compared with payload.size(), so a caller can declare a false length.
std::vector<uint8_t> VexlMessage(size_t headSize, size_t lengthOffset, uint32_t word0, uint32_t payloadLength,
                                 const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> message(headSize, 0);
    message[0] = 'V';
    message[1] = 'E';
    message[2] = 'X';
    message[3] = 'L';
    zovra::store_be32(message.data() + 4, word0);
    zovra::store_be32(message.data() + lengthOffset, payloadLength);
    // A recognisable pattern in the passed-through bytes.
    for (size_t i = lengthOffset + 4; i < headSize; ++i) message[i] = static_cast<uint8_t>(i);
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}
}  // namespace

std::vector<uint8_t> EventSender::AlarmDatagram(uint8_t kind, uint32_t number, uint8_t state, uint8_t extra) {
    std::vector<uint8_t> datagram(28, 0);
    datagram[0] = kind;
    datagram[1] = 0x01;
    zovra::store_be16(datagram.data() + 2, 0x1234);
    // Big-endian, so number 7 puts 00 00 00 07 in bytes 20 to 23. Bytes not set here stay zero.
    zovra::store_be32(datagram.data() + 20, number);
    datagram[24] = state;
    datagram[25] = extra;
    return datagram;
}

// Each early return hands back what was established so far: a failed bind leaves all fields at
// their defaults, while a missing answer still reports sent and fromPort.
EventSender::AlarmResult EventSender::SendAlarm(const std::vector<uint8_t>& datagram, int ackWaitMs,
                                                uint16_t hostPort) const {
    AlarmResult result;
    Socket socket = Socket::CreateUdp(SocketScope::Unmanaged);
    // Port 0 lets the system pick a free port, which LocalPort then reports.
    if (!socket.IsOpen() || !socket.Bind(cameraIp_, 0)) return result;
    result.fromPort = socket.LocalPort();
    result.sent = socket.SendTo(datagram.data(), datagram.size(), hostIp_, hostPort) == static_cast<int>(datagram.size());
    if (!result.sent || zovra::platform::WaitReadable(socket, ackWaitMs) != 1) return result;
    std::vector<uint8_t> ack(4096);
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    const int got = socket.RecvFrom(ack.data(), ack.size(), &fromIp, &fromPort);
    if (got < 0) return result;
    ack.resize(static_cast<size_t>(got));
    result.acknowledged = fromPort == hostPort;
    std::vector<uint8_t> expected = datagram;
    // The host must echo the datagram with only byte 0 cleared; a 28-byte alarm of kind 3 is
    // expected back with 0 first and the other 27 bytes unchanged.
    if (!expected.empty()) expected[0] = 0;
    result.ackMatches = result.acknowledged && ack == expected;
    result.ack = std::move(ack);
    return result;
}

std::vector<uint8_t> EventSender::RecordEventMessage(uint32_t word0, uint32_t payloadLength,
                                                     const std::vector<uint8_t>& payload) {
    // The length sits at byte 12 here and at byte 16 in a plate message, so the filler pattern
    // starts at 16 and 20.
    return VexlMessage(kRecordHead, 12, word0, payloadLength, payload);
}

std::vector<uint8_t> EventSender::PlateMessage(uint32_t word0, uint32_t payloadLength,
                                               const std::vector<uint8_t>& payload) {
    return VexlMessage(kPlateHead, 16, word0, payloadLength, payload);
}

void EventSender::BreakMagic(std::vector<uint8_t>* message) {
    // Turns VEXL into VEXX by changing the fourth byte alone; a message under four bytes is left
    // as it is.
    if (message->size() >= 4) (*message)[3] = 'X';
}

bool EventSender::SendMessage(uint16_t hostPort, const std::vector<uint8_t>& bytes, const Delivery& delivery) const {
    Socket socket = Socket::CreateTcp(SocketScope::Unmanaged);
    if (!socket.IsOpen() || !socket.Bind(cameraIp_, 0) || !socket.SetNonBlocking(true) ||
        !socket.StartConnect(hostIp_, hostPort)) {
        return false;
    }
    // A non-blocking connect also turns writable when it fails, so PendingError has to tell a
    // refusal from a connection. Blocking mode is then restored for the sends.
    if (zovra::platform::WaitWritable(socket, kConnectMs) != 1 || socket.PendingError() != 0 ||
        !socket.SetNonBlocking(false)) {
        return false;
    }
    socket.SetNoDelay(true);
    socket.SetSendTimeout(5000);
    const size_t total = std::min(bytes.size(), delivery.cutAfter);
    const size_t step = delivery.segmentSize == 0 ? total : delivery.segmentSize;
    bool ok = true;
    // With 300 bytes, cutAfter 250 and segmentSize 100, the pieces are 100, 100 and 50, with a
    // pause after the first two only. A failed piece ends the loop.
    for (size_t sent = 0; sent < total && ok; sent += step) {
        ok = socket.SendAll(bytes.data() + sent, std::min(step, total - sent));
        if (delivery.segmentPauseMs > 0 && sent + step < total) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delivery.segmentPauseMs));
        }
    }
    if (delivery.holdOpenMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delivery.holdOpenMs));
    return ok;
}

}  // namespace camsim
