// camsim event senders: what a camera sends to the client host on its own initiative. Alarm
// datagrams to UDP port 6791 (the acknowledgement read back and checked), record-event messages
// to TCP port 7791 and plate messages to TCP port 7795, delivered whole, in many small segments,
// cut short or left open, and built with a wrong magic or a declared length of the test's choosing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camsim {

class EventSender {
public:
    static constexpr uint16_t kAlarmPort = 6791;
    static constexpr uint16_t kRecordEventPort = 7791;
    static constexpr uint16_t kPlatePort = 7795;
    static constexpr uint32_t kLoopbackHost = 0x7F000001;

    // cameraIp: the address the camera sends from (the simulator's own); hostIp: the client host.
    explicit EventSender(uint32_t cameraIp, uint32_t hostIp = kLoopbackHost) : cameraIp_(cameraIp), hostIp_(hostIp) {}

    // The 28-byte alarm datagram as a camera sends it.
    static std::vector<uint8_t> AlarmDatagram(uint8_t kind, uint32_t number, uint8_t state, uint8_t extra);

    struct AlarmResult {
        bool sent = false;
        bool acknowledged = false;  // an answer came back to the sending port within the wait
        bool ackMatches = false;    // and it is the datagram with byte 0 set to 0
        std::vector<uint8_t> ack;
        uint16_t fromPort = 0;      // the camera's sending port
    };
    // Sends one datagram from a fresh socket on the camera's address and waits for the answer.
    AlarmResult SendAlarm(const std::vector<uint8_t>& datagram, int ackWaitMs = 2000, uint16_t hostPort = kAlarmPort) const;

    // Heads: fields are given in host order and written big-endian; payloadLength is what the head
    // declares (normally payload.size()).
    static std::vector<uint8_t> RecordEventMessage(uint32_t word0, uint32_t payloadLength,
                                                   const std::vector<uint8_t>& payload);
    static std::vector<uint8_t> PlateMessage(uint32_t word0, uint32_t payloadLength, const std::vector<uint8_t>& payload);
    // Overwrites the magic (the first four bytes).
    static void BreakMagic(std::vector<uint8_t>* message);

    struct Delivery {
        size_t segmentSize = 0;   // 0: one send; otherwise pieces of this size
        int segmentPauseMs = 0;   // between the pieces
        size_t cutAfter = SIZE_MAX;  // close after this many bytes
        int holdOpenMs = 0;       // keep the connection open this long before closing
    };
    // Connects from the camera's address to hostPort of the host and sends bytes; true when the
    // connection was made and every byte meant to go was sent.
    bool SendMessage(uint16_t hostPort, const std::vector<uint8_t>& bytes, const Delivery& delivery) const;
    bool SendMessage(uint16_t hostPort, const std::vector<uint8_t>& bytes) const {
        return SendMessage(hostPort, bytes, Delivery{});
    }

private:
    uint32_t cameraIp_;
    uint32_t hostIp_;
};

}  // namespace camsim
