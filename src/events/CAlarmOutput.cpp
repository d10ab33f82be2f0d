// Alarm-output commands.
#include "events/CAlarmOutput.h"

#include "events/AlarmDatagram.h"

namespace zovra {

namespace {
// The counter skips 0 and 65535, which the camera does not take as sequence numbers.
constexpr uint32_t kSequenceModulus = 65535;
}  // namespace

bool CAlarmOutput::Open(uint16_t localPort) {
    std::lock_guard<std::mutex> guard(lock_);
    // sequence_ is not reset here, so opening again continues the numbering.
    return socket_.OpenUdp(localPort) != 0;
}

bool CAlarmOutput::Send(uint32_t cameraIp, uint16_t cameraPort, uint32_t output, uint8_t state) {
    std::lock_guard<std::mutex> guard(lock_);
    uint8_t datagram[kAlarmDatagramSize];
    BuildAlarmOutputDatagram(datagram, sequence_, cameraIp, output, state);
    if (!socket_.IsOpen() || socket_.Socket().SendTo(datagram, sizeof datagram, cameraIp, cameraPort) < 0) return false;
    // 65534 + 1 leaves remainder 0, which the next line turns into 1, so 65534 is followed by 1.
    const uint16_t next = static_cast<uint16_t>((uint32_t{sequence_} + 1) % kSequenceModulus);
    sequence_ = next == 0 ? 1 : next;
    return true;
}

// Gives the number the next Send will use. The lock makes it wait for a Send in progress.
uint16_t CAlarmOutput::NextSequence() {
    std::lock_guard<std::mutex> guard(lock_);
    return sequence_;
}

}  // namespace zovra
