// The area-averaging stretch on arbitrary sizes and pixels: no access outside either image, and
// flat images stay flat.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/ImageStretch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int sw = 1 + data[0] % 97, sh = 1 + data[1] % 61, dw = 1 + data[2] % 131, dh = 1 + data[3] % 73;
    const uint8_t fill = data[4];
    std::vector<uint8_t> src(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4, fill);
    std::vector<uint8_t> dst(static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4);
    zovra::ImageStretch stretch;
    stretch.Run(src.data(), sw, sh, dst.data(), dw, dh);
    for (uint8_t v : dst)
        if (v != fill) __builtin_trap();
    for (size_t i = 5; i < size && i - 5 < src.size(); ++i) src[i - 5] = data[i];
    stretch.Run(src.data(), sw, sh, dst.data(), dw, dh);
    return 0;
}
