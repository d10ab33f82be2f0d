// The 28-byte alarm datagram: read as a camera alarm, built as an alarm-output command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zovra.h"

namespace zovra {

constexpr size_t kAlarmDatagramSize = 28;
// The listener's receive buffer: longer datagrams are failed receives.
constexpr size_t kAlarmReceiveSize = 2048;
constexpr uint16_t kAlarmListenPort = 6791;
constexpr uint16_t kAlarmOutputPort = 6792;

// Fills record from a received datagram held in a zeroed buffer of at least kAlarmDatagramSize
// bytes (bytes the datagram did not reach read as 0).
void ParseAlarmDatagram(const uint8_t* buffer, ZOVRA_AlarmRecord* record);

// The alarm-output command: 0xFF, 0x03, sequence, camera address last octet first, 12 zero
// bytes, output number, state, 3 zero bytes. cameraIp is host order.
void BuildAlarmOutputDatagram(uint8_t* out, uint16_t sequence, uint32_t cameraIp, uint32_t output, uint8_t state);

// Dotted text of a host-order address into an AlarmSource with its port.
void FillAlarmSource(uint32_t ip, uint16_t port, ZOVRA_AlarmSource* source);

}  // namespace zovra
