// JPEG window on Win32: GDI+ decodes, GDI stretches with HALFTONE (the area-averaging mode) into
// the application's HWND.
#include "platform/JpegWindow.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstring>

namespace zovra::platform {

namespace {

// Larger pictures are refused before their pixels are decoded (a small, hostile header can
// announce 65535 x 65535).
constexpr int64_t kMaxPixels = 7680LL * 4320;

// A read-only stream over the caller's bytes, for GDI+.
IStream* StreamOver(const uint8_t* data, size_t length) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, length);
    if (memory == nullptr) return nullptr;
    void* bytes = GlobalLock(memory);
    if (bytes == nullptr) {
        GlobalFree(memory);
        return nullptr;
    }
    std::memcpy(bytes, data, length);
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(memory, TRUE, &stream) != S_OK) {
        GlobalFree(memory);
        return nullptr;
    }
    return stream;
}

}  // namespace

struct JpegWindow::Impl {
    HWND window;
    ULONG_PTR gdiplusToken = 0;
    bool gdiplusReady = false;

    explicit Impl(uintptr_t handle) : window(reinterpret_cast<HWND>(handle)) {
        Gdiplus::GdiplusStartupInput input;
        gdiplusReady = Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr) == Gdiplus::Ok;
    }
    ~Impl() {
        if (gdiplusReady) Gdiplus::GdiplusShutdown(gdiplusToken);
    }

    DrawResult Draw(const uint8_t* jpeg, size_t length) {
        if (window == nullptr || !IsWindow(window)) return DrawResult::kNoWindow;
        if (!gdiplusReady || jpeg == nullptr || length < 4 || length > 0x7fffffffu) return DrawResult::kUndecodable;
        // JPEG only (SOI marker): GDI+ would take other formats too.
        if (jpeg[0] != 0xFF || jpeg[1] != 0xD8) return DrawResult::kUndecodable;
        IStream* stream = StreamOver(jpeg, length);
        if (stream == nullptr) return DrawResult::kUndecodable;
        DrawResult result = DrawResult::kUndecodable;
        {
            Gdiplus::Bitmap bitmap(stream, FALSE);
            result = DrawBitmap(bitmap);
        }
        stream->Release();
        return result;
    }

    DrawResult DrawBitmap(Gdiplus::Bitmap& bitmap) {
        if (bitmap.GetLastStatus() != Gdiplus::Ok) return DrawResult::kUndecodable;
        GUID format{};
        if (bitmap.GetRawFormat(&format) != Gdiplus::Ok || format != Gdiplus::ImageFormatJPEG) {
            return DrawResult::kUndecodable;
        }
        const int width = static_cast<int>(bitmap.GetWidth());
        const int height = static_cast<int>(bitmap.GetHeight());
        if (width < 1 || height < 1 || int64_t{width} * height > kMaxPixels) return DrawResult::kUndecodable;
        RECT client{};
        if (!GetClientRect(window, &client)) return DrawResult::kNoWindow;
        const int w = client.right - client.left, h = client.bottom - client.top;
        if (w < 1 || h < 1) return DrawResult::kNoWindow;

        Gdiplus::Rect all(0, 0, width, height);
        Gdiplus::BitmapData pixels{};
        if (bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppRGB, &pixels) != Gdiplus::Ok) {
            return DrawResult::kUndecodable;
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down rows, as GDI+ hands them
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        DrawResult result = DrawResult::kNoWindow;
        if (HDC target = GetDC(window)) {
            HDC source = CreateCompatibleDC(target);
            void* bits = nullptr;
            HBITMAP section = source != nullptr ? CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
            if (section != nullptr) {
                const auto* from = static_cast<const uint8_t*>(pixels.Scan0);
                auto* to = static_cast<uint8_t*>(bits);
                for (int row = 0; row < height; ++row) {
                    std::memcpy(to + static_cast<size_t>(row) * width * 4, from + static_cast<ptrdiff_t>(row) * pixels.Stride,
                                static_cast<size_t>(width) * 4);
                }
                HGDIOBJ previous = SelectObject(source, section);
                SetStretchBltMode(target, HALFTONE);
                SetBrushOrgEx(target, 0, 0, nullptr);
                if (StretchBlt(target, 0, 0, w, h, source, 0, 0, width, height, SRCCOPY)) result = DrawResult::kDrawn;
                SelectObject(source, previous);
                DeleteObject(section);
            }
            if (source != nullptr) DeleteDC(source);
            ReleaseDC(window, target);
        }
        bitmap.UnlockBits(&pixels);
        return result;
    }
};

JpegWindow::JpegWindow(uintptr_t window) : impl_(std::make_unique<Impl>(window)) {}

JpegWindow::~JpegWindow() = default;

DrawResult JpegWindow::Draw(const uint8_t* jpeg, size_t length) { return impl_->Draw(jpeg, length); }

}  // namespace zovra::platform
