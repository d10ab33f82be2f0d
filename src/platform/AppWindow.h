// A top-level window of the tools' own (zovra-cli view): created, kept serviced, and captured to a
// file. Use it from one thread.
#pragma once

#include <memory>
#include <string>

namespace zovra::platform {

class AppWindow {
public:
    AppWindow();
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Opens the display (DISPLAY) and maps a window of the size; false when either fails.
    bool Create(int width, int height, const std::string& title);
    // The window as ZOVRA_StartJpegData takes it.
    void* Handle() const;
    // Handles pending window events; false once the user has closed the window.
    bool Pump();
    // The window's content as a binary PPM file; false when it cannot be read or written.
    bool SaveScreenshot(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zovra::platform
