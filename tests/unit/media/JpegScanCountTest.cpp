// The scan count taken from a JPEG's markers before it is decoded: one scan, a progressive number,
// many scans, coded data with stuffed bytes, and damaged pictures that must not be read past.
#include <gtest/gtest.h>

#include "media/JpegScanCount.h"
#include "support/ManyScanJpeg.h"

using zovra::CountJpegScans;
using zovra::kMaxJpegScans;

TEST(JpegScanCount, CountsStartOfScanMarkersUpToOneAboveTheLimit) {
    struct Case {
        const char* what;
        std::vector<uint8_t> jpeg;
        size_t scans;
    };
    const Case cases[] = {
        {"baseline", testsupport::BaselineGreyJpeg(64, 48), 1},
        {"ten scans, as a progressive encoder writes", testsupport::ManyScanJpeg(640, 360, 9), 10},
        {"at the limit", testsupport::ManyScanJpeg(16, 16, static_cast<int>(kMaxJpegScans) - 1), kMaxJpegScans},
        {"thousands", testsupport::ManyScanJpeg(16, 16, 3000), kMaxJpegScans + 1},
        // 32767 blocks: every coded run is 0x3fff, so the coded data holds stuffed FF 00 pairs.
        {"stuffed bytes in the coded data", testsupport::ManyScanJpeg(1736, 1208, 5), 6},
        {"not a JPEG", std::vector<uint8_t>(1000, 0x5a), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.scans, CountJpegScans(c.jpeg.data(), c.jpeg.size()));
        EXPECT_EQ(c.scans <= kMaxJpegScans, zovra::JpegScansWithinLimit(c.jpeg.data(), c.jpeg.size()));
    }
}

// Cut anywhere, and with segment lengths that point past the end, the walk stays inside the bytes
// (AddressSanitizer sees each cut as a buffer of its own).
TEST(JpegScanCount, DamagedPicturesAreNeverReadPastTheirEnd) {
    const std::vector<uint8_t> jpeg = testsupport::ManyScanJpeg(64, 64, 20);
    for (size_t cut = 0; cut <= jpeg.size(); ++cut) {
        std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
        EXPECT_LE(CountJpegScans(part.data(), part.size()), 21u);
    }
    std::vector<uint8_t> lying = {0xff, 0xd8, 0xff, 0xda, 0xff, 0xf0, 0x01};
    EXPECT_EQ(0u, CountJpegScans(lying.data(), lying.size()));
    EXPECT_EQ(0u, CountJpegScans(nullptr, 0));
}
