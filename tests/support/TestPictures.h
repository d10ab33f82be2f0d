// Test helpers for drawing tests on every system: the view test picture, what it looks like
// stretched into a window, and the comparison of a screenshot with an expected image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace testsupport {

// An image given by pixel(x, y) -> 0xRRGGBB as R, G, B triples, row by row.
template <class F>
std::vector<uint8_t> RgbImage(int width, int height, F pixel) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = pixel(x, y);
            uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    return rgb;
}

// The view test picture, 1920 x 1080: on the left vertical (top) and horizontal (bottom) stripes of
// one white line in three, which an area average at 1/3 or 1/6 turns into flat grey 85 and a point
// sample into black or white; on the right red above and blue below.
inline uint32_t StripesAndColours(int x, int y) {
    if (x < 960) {
        const bool white = y < 540 ? x % 3 == 0 : y % 3 == 0;
        return white ? 0xffffff : 0x000000;
    }
    return y < 540 ? 0xff0000 : 0x0000ff;
}

// Largest per-channel difference between the screenshot and the expected colour of each pixel,
// leaving out a band of margin pixels around the region borders (the filter mixes them).
template <class F>
int WorstDifference(const std::vector<uint8_t>& rgb, int width, int height, int margin, F expected) {
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool nearBorder = std::abs(x - width / 2) < margin || std::abs(y - height / 2) < margin ||
                                    x < margin || y < margin || x >= width - margin || y >= height - margin;
            if (nearBorder) continue;
            const uint32_t c = expected(x, y);
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            const int want[3] = {static_cast<int>(c >> 16) & 0xff, static_cast<int>(c >> 8) & 0xff,
                                 static_cast<int>(c) & 0xff};
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p[k] - want[k]));
        }
    return worst;
}

// What StripesAndColours looks like stretched into any window: grey on the left, red and blue.
inline uint32_t StripesAndColoursSeen(int x, int y, int width, int height) {
    if (x < width / 2) return 0x555555;
    return y < height / 2 ? 0xff0000 : 0x0000ff;
}

}  // namespace testsupport
