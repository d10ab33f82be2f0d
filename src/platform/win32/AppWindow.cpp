// The tools' own window on Win32: a plain top-level window, its messages pumped by the caller, its
// client area captured with GDI.
#include "platform/AppWindow.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace zovra::platform {

namespace {

// Shows one top-level window and can save its client area as a picture. Create registers the class
// and keeps the handle in Impl; the caller then calls Pump repeatedly, which delivers waiting
// messages to WindowProc. Closing the window destroys it there but leaves the stored handle set,
// so Pump and the destructor ask IsWindow whether it still exists.
constexpr wchar_t kClassName[] = L"zovra-app-window";

// No quit message is posted on close: the caller learns that the window is gone from Pump
// returning false.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

}  // namespace

struct AppWindow::Impl {
    HWND window = nullptr;
};

AppWindow::AppWindow() : impl_(std::make_unique<Impl>()) {}

AppWindow::~AppWindow() {
    if (impl_->window != nullptr && IsWindow(impl_->window)) DestroyWindow(impl_->window);
}

bool AppWindow::Create(int width, int height, const std::string& title) {
    WNDCLASSW type{};
    type.lpfnWndProc = &WindowProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = kClassName;
    type.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassW(&type);  // fails harmlessly when already registered
    RECT frame{0, 0, width, height};
    // The requested size is that of the client area. The rectangle grows outward by the borders
    // and caption, so left and top go negative and the outer size is the difference of the edges.
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    std::wstring wide(title.begin(), title.end());
    impl_->window = CreateWindowW(kClassName, wide.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                  type.hInstance, nullptr);
    if (impl_->window == nullptr) return false;
    ShowWindow(impl_->window, SW_SHOW);
    UpdateWindow(impl_->window);
    return true;
}

void* AppWindow::Handle() const { return impl_->window; }

bool AppWindow::Pump() {
    MSG message;
    // Drains what is queued for this thread and returns without waiting, so the caller's loop
    // keeps running.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return impl_->window != nullptr && IsWindow(impl_->window);
}

bool AppWindow::SaveScreenshot(const std::string& path) {
    if (impl_->window == nullptr) return false;
    RECT client{};
    if (!GetClientRect(impl_->window, &client)) return false;
    const int w = client.right, h = client.bottom;
    if (w < 1 || h < 1) return false;
    HDC screen = GetDC(impl_->window);
    if (screen == nullptr) return false;
    HDC copy = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height asks for rows from the top down, the order the output file needs.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (copy != nullptr && section != nullptr) {
        HGDIOBJ previous = SelectObject(copy, section);
        ok = BitBlt(copy, 0, 0, w, h, screen, 0, 0, SRCCOPY) != 0;
        // The bitmap must be deselected before DeleteObject can free it.
        SelectObject(copy, previous);
    }
    std::vector<uint8_t> rgb;
    if (ok) {
        const auto* bgrx = static_cast<const uint8_t*>(bits);
        rgb.resize(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
            // Swaps blue and red and drops the fourth byte: pixel 2 reads bytes 8 to 10 and fills
            // 6 to 8.
            rgb[i * 3] = bgrx[i * 4 + 2];
            rgb[i * 3 + 1] = bgrx[i * 4 + 1];
            rgb[i * 3 + 2] = bgrx[i * 4];
        }
    }
    if (section != nullptr) DeleteObject(section);
    if (copy != nullptr) DeleteDC(copy);
    ReleaseDC(impl_->window, screen);
    if (!ok) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    ok = std::fprintf(file, "P6\n%d %d\n255\n", w, h) > 0 && std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    // The file is closed even after a failed write, and a failure while flushing counts too.
    return std::fclose(file) == 0 && ok;
}

}  // namespace zovra::platform
