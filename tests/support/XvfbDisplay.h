// Test helpers for drawing tests: an Xvfb server of the test's own on a free display number
// (DISPLAY points at it while it runs), a window on it, a screenshot of that window, and the test
// pictures as JPEG (the pictures themselves are in TestPictures.h).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "support/PeerProcess.h"
#include "support/TestPictures.h"

namespace testsupport {

class XvfbDisplay {
public:
    // Starts Xvfb, which picks the display number itself, with extra arguments (for example
    // "-extension MIT-SHM" to switch shared memory off); false when it did not come up.
    bool Start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {ZOVRA_TEST_XVFB, "-displayfd", "1", "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp", "-noreset"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!process_.Start(argv)) return false;
        const std::string number = process_.ReadLine(15000);
        if (number.empty()) return false;
        name_ = ":" + number;
        setenv("DISPLAY", name_.c_str(), 1);
        return true;
    }
    void Stop() {
        process_.Stop();
        unsetenv("DISPLAY");
    }
    ~XvfbDisplay() { Stop(); }
    // Ends the server under its clients' feet (they see their connections break); false where
    // there is no server of the test's own to end.
    bool Kill() {
        process_.Stop();
        return true;
    }
    const std::string& Name() const { return name_; }
    // Why the display cannot be run without its shared-memory path; empty where it can.
    static std::string WithoutMitShm() { return {}; }

private:
    PeerProcess process_;
    std::string name_;
};

// A mapped top-level window on the test's display, on a connection of the test's own.
class TestWindow {
public:
    bool Create(int width, int height) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return false;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0);
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent event;
        do XNextEvent(display_, &event);
        while (event.type != MapNotify);
        XSync(display_, False);
        return true;
    }
    void Resize(int width, int height) {
        XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }
    void Destroy() {
        if (window_ != 0) XDestroyWindow(display_, window_);
        window_ = 0;
        if (display_ != nullptr) XSync(display_, False);
    }
    ~TestWindow() {
        Destroy();
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    uintptr_t Id() const { return window_; }
    // Forgets the window and its connection without a request: their server has gone, and any
    // call on the broken connection would end the process (Xlib's default). The connection's
    // memory stays behind, reachable (no leak to report).
    void Abandon() {
        static auto* abandoned = new std::vector<Display*>;  // never destroyed: still reachable at exit
        if (display_ != nullptr) abandoned->push_back(display_);
        display_ = nullptr;
        window_ = 0;
    }

    // The window's pixels as R, G, B triples, row by row.
    std::vector<uint8_t> Screenshot(int* width, int* height) {
        XWindowAttributes a;
        XGetWindowAttributes(display_, window_, &a);
        *width = a.width;
        *height = a.height;
        XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        std::vector<uint8_t> rgb;
        if (image == nullptr) return rgb;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                rgb.push_back(static_cast<uint8_t>((p & image->red_mask) >> 16));
                rgb.push_back(static_cast<uint8_t>((p & image->green_mask) >> 8));
                rgb.push_back(static_cast<uint8_t>(p & image->blue_mask));
            }
        XDestroyImage(image);
        return rgb;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// A JPEG (by default quality 100, no chroma subsampling) of an image given by pixel(x, y) -> 0xRRGGBB.
template <class F>
std::vector<uint8_t> MakeJpeg(int width, int height, F pixel, int quality = 100, int subsampling = TJSAMP_444) {
    const std::vector<uint8_t> rgb = RgbImage(width, height, pixel);
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, rgb.data(), width, width * 3, height, TJPF_RGB, &out, &size, subsampling, quality, 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(encoder);
    return jpeg;
}

}  // namespace testsupport
