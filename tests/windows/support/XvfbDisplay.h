// Test helpers for drawing tests, Windows build: the desktop stands in for the test's own Xvfb
// (under Wine, wine-run.sh gives each drawing test an Xvfb of its own), a window on it, a
// screenshot of its client area read back through the window's DC, and the test pictures as JPEG
// (encoded with WIC). The Win32 calls are in XvfbDisplay.cpp, so the tests' own names stay clear
// of the window interface's macros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestPictures.h"

namespace testsupport {

class XvfbDisplay {
public:
    // True when the desktop takes a window; Xvfb's arguments mean nothing here.
    bool Start(const std::vector<std::string>& extra = {});
    void Stop() {}
    // The desktop cannot be ended under the test.
    bool Kill() { return false; }
    // Why the display cannot be run without its shared-memory path; empty where it can.
    static std::string WithoutMitShm() { return "Windows has no MIT-SHM path to switch off"; }
};

// A shown top-level window without a frame (the client area is the whole window), made and used
// on the test's thread.
class TestWindow {
public:
    TestWindow() = default;
    ~TestWindow() { Destroy(); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool Create(int width, int height);
    void Resize(int width, int height);
    void Destroy();
    uintptr_t Id() const { return window_; }
    // Nothing to forget: the desktop never goes away under the test.
    void Abandon() {}
    // The client area's pixels as R, G, B triples, row by row.
    std::vector<uint8_t> Screenshot(int* width, int* height);

private:
    uintptr_t window_ = 0;
};

// rgb: width x height R, G, B triples. Empty when the encoder fails.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality);

// A JPEG (by default quality 100, no chroma subsampling) of an image given by pixel(x, y) -> 0xRRGGBB.
template <class F>
std::vector<uint8_t> MakeJpeg(int width, int height, F pixel, int quality = 100) {
    const std::vector<uint8_t> rgb = RgbImage(width, height, pixel);
    return EncodeJpeg(rgb, width, height, quality);
}

}  // namespace testsupport
