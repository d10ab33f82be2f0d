// Playback units gathered from arbitrary packets: the input is cut into packets by its own bytes
// (a length byte, a timestamp byte, the packet), every delivered unit's head announces its length,
// and no unit exceeds the limit.
#include <cstddef>
#include <cstdint>

#include "core/ByteOrder.h"
#include "media/PlaybackUnit.h"
#include "media/PlaybackUnitAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zovra::PlaybackUnitAssembler units;
    const zovra::PlaybackUnitAssembler::Deliver check = [](const uint8_t* unit, uint32_t length) {
        if (length <= zovra::kPlaybackHeadSize || length - zovra::kPlaybackHeadSize > zovra::kMaxPlaybackUnitBytes ||
            zovra::load_be32(unit + 8) != length - 12)
            __builtin_trap();
    };
    size_t at = 0;
    if (size > 0) {
        const size_t sets = data[0] % 64 < size - 1 ? data[0] % 64 : size - 1;
        units.StartSession(data + 1, sets);
        at = 1 + sets;
    }
    while (at + 2 <= size) {
        const size_t length = data[at] < size - at - 2 ? data[at] : size - at - 2;
        units.Add(data + at + 2, length, data[at + 1], 0, check);
        at += 2 + length;
    }
    units.EndSession(check);
    return 0;
}
