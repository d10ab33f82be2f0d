// libFuzzer harness: the start-code splitter and ParseSps on arbitrary bytes. The split must not
// depend on how the input is windowed, every byte must land in exactly one unit, and every SPS
// the converter would parse goes through ParseSps.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/NalSplitter.h"
#include "media/ParseSps.h"

namespace {

struct Split {
    std::vector<uint64_t> lengths;
    uint64_t total = 0;
};

Split SplitAll(const uint8_t* data, size_t size, size_t window, size_t capacity, bool parse) {
    Split out;
    zovra::NalMemorySource source(data, size);
    zovra::NalSplitter splitter(source, window);
    std::vector<uint8_t> buffer(capacity);
    zovra::NalUnit unit;
    while (splitter.Next(buffer.data(), buffer.size(), &unit)) {
        if (unit.length == 0 || unit.stored > capacity) __builtin_trap();
        out.lengths.push_back(unit.length);
        out.total += unit.length;
        const uint32_t sc = unit.startCodeLength;
        if (parse && sc > 0 && unit.stored > sc && (buffer[sc] & 0x1F) == 7) {
            zovra::SpsInfo info;
            if (zovra::ParseSps(buffer.data() + sc, unit.stored - sc, &info) && (info.width == 0 || info.height == 0))
                __builtin_trap();
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zovra::SpsInfo info;
    zovra::ParseSps(data, size, &info);
    // One window holding the whole input, and one that refills every few bytes.
    const Split wide = SplitAll(data, size, size + 16, size + 16, true);
    const Split narrow = SplitAll(data, size, 16, 64, false);
    if (wide.total != size || narrow.total != size || wide.lengths != narrow.lengths) __builtin_trap();
    return 0;
}
