// The cost check a JPEG passes before it is decoded. A progressive picture is decoded scan by
// scan, and every scan walks all of the picture's blocks however few bytes it takes: thousands of
// near-empty scans in one small file keep a decoder busy for many seconds. Cameras write one scan
// (baseline) or about ten (progressive), so a picture with more than kMaxJpegScans is refused
// unseen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra {

constexpr size_t kMaxJpegScans = 64;

// The number of start-of-scan markers in jpeg, counted from the markers alone (segment lengths
// and entropy-coded data skipped, never read past length); the count stops at kMaxJpegScans + 1.
// Bytes that are no JPEG count 0: the decoder refuses them itself.
size_t CountJpegScans(const uint8_t* jpeg, size_t length);

inline bool JpegScansWithinLimit(const uint8_t* jpeg, size_t length) {
    return CountJpegScans(jpeg, length) <= kMaxJpegScans;
}

}  // namespace zovra
