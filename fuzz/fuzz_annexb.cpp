// Start-code normalisation on arbitrary bytes: the output splits into the same NAL units, each
// behind a four-byte start code.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/AnnexB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> once, twice;
    zovra::AppendAnnexB(data, size, &once, 7);
    if (!once.empty() && (once.size() < 5 || once[0] != 0 || once[1] != 0 || once[2] != 0 || once[3] != 1))
        __builtin_trap();
    // Already normalised input comes back unchanged.
    zovra::AppendAnnexB(once.data(), once.size(), &twice);
    if (twice != once) __builtin_trap();
    return 0;
}
