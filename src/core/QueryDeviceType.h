// The decoder's device-type query: the device request (command 0) to UDP port 9981 of the device,
// up to four tries, the answer's 24-bit device type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra {

constexpr uint16_t kQueryFirstPort = 5100;
constexpr uint16_t kQueryPortCount = 100;
constexpr size_t kQueryAnswerSize = 80;

// Sets *deviceType from the first valid answer and leaves it as it was without one. false only
// when the query socket could not be opened.
bool QueryDeviceType(uint32_t deviceIp, int32_t* deviceType);

}  // namespace zovra
