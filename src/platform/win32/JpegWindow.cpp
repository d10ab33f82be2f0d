// JPEG window on Win32: GDI+ decodes, the caller's area-averaging stretch (as on Linux)
// scales to the client area, and GDI draws the pixels into the application's HWND. GDI's own
// HALFTONE stretch is not used: where it point-samples (Wine's does), one-pixel detail flickers
// or vanishes instead of averaging out.
#include "platform/JpegWindow.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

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

struct ReleaseStream {
    void operator()(IStream* stream) const { stream->Release(); }
};

}  // namespace

struct JpegWindow::Impl {
    HWND window;
    ULONG_PTR gdiplusToken = 0;
    bool gdiplusReady = false;
    PictureScaler& stretch;
    std::vector<uint8_t> picture, scaled;  // kept between pictures of the same size

    Impl(uintptr_t handle, PictureScaler& scaler) : window(reinterpret_cast<HWND>(handle)), stretch(scaler) {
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
        const std::unique_ptr<IStream, ReleaseStream> stream(StreamOver(jpeg, length));
        if (stream == nullptr) return DrawResult::kUndecodable;
        Gdiplus::Bitmap bitmap(stream.get(), FALSE);
        return DrawBitmap(bitmap);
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
        struct Unlock {
            Gdiplus::Bitmap& bitmap;
            Gdiplus::BitmapData& pixels;
            ~Unlock() { bitmap.UnlockBits(&pixels); }
        } unlock{bitmap, pixels};
        // The stretch takes rows of width * 4 bytes; GDI+ may pad or flip its rows.
        const size_t row = static_cast<size_t>(width) * 4;
        const auto* rows = static_cast<const uint8_t*>(pixels.Scan0);
        if (pixels.Stride != static_cast<INT>(row)) {
            picture.resize(row * static_cast<size_t>(height));
            for (int y = 0; y < height; ++y) {
                std::memcpy(picture.data() + row * static_cast<size_t>(y), rows + static_cast<ptrdiff_t>(y) * pixels.Stride,
                            row);
            }
            rows = picture.data();
        }
        scaled.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        if (width == w && height == h) {
            std::copy(rows, rows + row * static_cast<size_t>(height), scaled.begin());
        } else {
            stretch.Run(rows, width, height, scaled.data(), w, h);
        }

        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC target = GetDC(window);
        if (target == nullptr) return DrawResult::kNoWindow;
        const int lines = SetDIBitsToDevice(target, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                                            static_cast<UINT>(h), scaled.data(), &info, DIB_RGB_COLORS);
        GdiFlush();
        ReleaseDC(window, target);
        return lines == h ? DrawResult::kDrawn : DrawResult::kNoWindow;
    }
};

JpegWindow::JpegWindow(uintptr_t window, PictureScaler& scaler) : impl_(std::make_unique<Impl>(window, scaler)) {}

JpegWindow::~JpegWindow() = default;

DrawResult JpegWindow::Draw(const uint8_t* jpeg, size_t length) {
    try {
        return impl_->Draw(jpeg, length);
    } catch (const std::bad_alloc&) {
        return DrawResult::kUndecodable;  // a picture too large for the memory at hand
    }
}

}  // namespace zovra::platform
