// Fuzzes the completion of a decoder's configuration-read reply: whatever counts the payload
// declares, nothing is read or written outside the payload copied into the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/DecoderCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The caller checks that the reply reaches the status byte and fits the receive area.
    if (size < 4 || size > zovra::kDecoderReceiveArea - 12) return 0;
    std::vector<uint8_t> buffer(data, data + size);
    zovra::CompleteConfigRead(buffer.data(), buffer.size());
    return 0;
}
