// The JPEG marker walk on arbitrary bytes: it stays inside them and never counts more than one
// scan above the limit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/JpegScanCount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so that AddressSanitizer sees any read past the end.
    const std::vector<uint8_t> bytes(data, data + size);
    if (zovra::CountJpegScans(bytes.data(), bytes.size()) > zovra::kMaxJpegScans + 1) __builtin_trap();
    return 0;
}
