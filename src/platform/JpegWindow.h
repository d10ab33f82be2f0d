// Draws JPEG pictures into an application window, stretched to the window's current size by the
// caller's scaler (the area-averaging filter). On Linux the window is an X11 window id (XID); the
// drawing uses a display connection of its own (DISPLAY), opened on first use: create, use and
// destroy the object on one thread. A connection that breaks never ends the process (Xlib's
// default): the window reports kDisplayLost from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/PictureScaler.h"

namespace zovra::platform {

enum class DrawResult {
    kDrawn,
    kUndecodable,  // not a JPEG, damaged, or of an unreasonable size: nothing drawn
    kNoWindow,     // no display, the window has gone away, or its pixel format is not drawable
    kDisplayLost,  // the display connection broke (the server went away): nothing more can be drawn
};

class JpegWindow {
public:
    // scaler must outlive the window.
    JpegWindow(uintptr_t window, PictureScaler& scaler);
    ~JpegWindow();
    JpegWindow(const JpegWindow&) = delete;
    JpegWindow& operator=(const JpegWindow&) = delete;

    DrawResult Draw(const uint8_t* jpeg, size_t length);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zovra::platform
