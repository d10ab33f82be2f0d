// The 36-byte head of a playback unit.
#include "media/PlaybackUnit.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace zovra {

// Fills in the fixed-size head that goes before an access unit, clearing it first so that bytes
// without a field read as zero.
static_assert(kPlaybackHeadSize == kInfHeaderSize + 24, "the head is an INF header and a 24-byte frame header");

void WritePlaybackHead(uint8_t* head, const PlaybackHeadFields& fields) {
    std::memset(head, 0, kPlaybackHeadSize);
    // The length leaves out the 12-byte INF header: a 1000-byte access unit gives 1024.
    WriteInfHeader(head, kPlaybackUnitType, 24 + fields.accessUnitLength);
    head[12] = fields.key ? kPlaybackKeyMark : kPlaybackOtherMark;
    head[14] = kPlaybackStreamKind;
    store_be16(head + 16, fields.width);
    store_be16(head + 18, fields.height);
    store_be32(head + 24, fields.sequence != 0 ? fields.sequence : 1);
    store_be32(head + 28, fields.timeMs);
}

}  // namespace zovra
