// Tool window on Xlib.
#include "platform/AppWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <vector>

namespace zovra::platform {

// Opens one top-level X11 window, notices when the user closes it and saves its contents as a PPM
// picture. Create makes the connection and the window, which the other methods share through Impl,
// and returns once the window is mapped. Pump then has to be called regularly, because it drains
// the event queue and turns a close request into false.
struct AppWindow::Impl {
    Display* display = nullptr;
    Window window = 0;
    Atom deleteWindow = 0;

    // The window goes first because destroying it needs the open connection. A null display means
    // that Create never connected, so there is nothing to release.
    ~Impl() {
        if (display == nullptr) return;
        if (window != 0) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

AppWindow::AppWindow() : impl_(std::make_unique<Impl>()) {}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
AppWindow::~AppWindow() = default;

bool AppWindow::Create(int width, int height, const std::string& title) {
    Impl& s = *impl_;
    s.display = XOpenDisplay(nullptr);
    if (s.display == nullptr) return false;
    s.window = XCreateSimpleWindow(s.display, DefaultRootWindow(s.display), 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 0, BlackPixel(s.display, DefaultScreen(s.display)));
    XStoreName(s.display, s.window, title.c_str());
    // With this protocol registered, the window manager sends a ClientMessage on close, which Pump
    // recognises, instead of cutting the connection.
    s.deleteWindow = XInternAtom(s.display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(s.display, s.window, &s.deleteWindow, 1);
    // Selects the MapNotify awaited below and the DestroyNotify that Pump checks. It has to come
    // before XMapWindow, or the loop could miss the event and block.
    XSelectInput(s.display, s.window, StructureNotifyMask);
    XMapWindow(s.display, s.window);
    XEvent event;
    do XNextEvent(s.display, &event);
    while (event.type != MapNotify);
    return true;
}

void* AppWindow::Handle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(impl_->window)); }

bool AppWindow::Pump() {
    Impl& s = *impl_;
    if (s.display == nullptr) return false;
    // XNextEvent blocks on an empty queue, so XPending is asked before each call.
    while (XPending(s.display) > 0) {
        XEvent event;
        XNextEvent(s.display, &event);
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == s.deleteWindow) return false;
        if (event.type == DestroyNotify) return false;
    }
    return true;
}

bool AppWindow::SaveScreenshot(const std::string& path) {
    Impl& s = *impl_;
    if (s.display == nullptr) return false;
    XWindowAttributes a;
    if (XGetWindowAttributes(s.display, s.window, &a) == 0) return false;
    XImage* image = XGetImage(s.display, s.window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    // Counts the zero bits below a channel mask: 0xff0000 gives 16, so pixel 0x123456 yields red
    // 0x12. The zero test keeps an empty mask from looping without end.
    auto shift = [](unsigned long mask) {
        int n = 0;
        while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++n;
        return n;
    };
    const int rs = shift(image->red_mask), gs = shift(image->green_mask), bs = shift(image->blue_mask);
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<size_t>(a.width) * static_cast<size_t>(a.height) * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(static_cast<unsigned char>((p & image->red_mask) >> rs));
            rgb.push_back(static_cast<unsigned char>((p & image->green_mask) >> gs));
            rgb.push_back(static_cast<unsigned char>((p & image->blue_mask) >> bs));
        }
    XDestroyImage(image);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fprintf(file, "P6\n%d %d\n255\n", a.width, a.height) > 0 &&
              std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // because buffered bytes may reach the disk only then.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace zovra::platform
