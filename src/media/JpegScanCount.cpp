// Marker walk of a JPEG: segments by their lengths, entropy-coded data up to the next marker.
#include "media/JpegScanCount.h"

#include "core/ByteOrder.h"

namespace zovra {

namespace {

constexpr uint8_t kSoi = 0xd8;
constexpr uint8_t kEoi = 0xd9;
constexpr uint8_t kSos = 0xda;

// Markers without a length field: TEM and the restart markers (SOI and EOI end the walk first).
bool StandsAlone(uint8_t marker) { return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7); }

}  // namespace

size_t CountJpegScans(const uint8_t* jpeg, size_t length) {
    if (jpeg == nullptr || length < 4 || jpeg[0] != 0xff || jpeg[1] != kSoi) return 0;
    size_t scans = 0;
    size_t at = 2;
    bool entropyData = false;  // inside a scan's coded data, where FF 00 and restarts belong to it
    while (at + 1 < length && scans <= kMaxJpegScans) {
        if (jpeg[at] != 0xff) {
            if (!entropyData) break;  // no marker where one must be: damaged, left to the decoder
            ++at;
            continue;
        }
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x00 || StandsAlone(marker)) {
            at += 2;
            continue;
        }
        if (marker == kEoi || marker == kSoi) break;
        if (at + 4 > length) break;
        const size_t segment = load_be16(jpeg + at + 2);
        if (segment < 2 || segment > length - at - 2) break;  // a segment cut off is no scan
        at += 2 + segment;
        if (marker == kSos) {
            ++scans;
            entropyData = true;
        } else {
            entropyData = false;
        }
    }
    return scans;
}

}  // namespace zovra
