// The Win32 side of the drawing test helpers (XvfbDisplay.h): windows made with CreateWindowEx,
// read back with BitBlt from the window's DC, and JPEG made with the WIC encoder.
#include "support/XvfbDisplay.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objidl.h>
#include <wincodec.h>

namespace testsupport {

namespace {

// Puts frameless popup windows on the desktop, copies their client pixels into RGB bytes and
// compresses RGB bytes to JPEG in memory. Create, Resize and Destroy drain the calling thread's
// message queue before they return, since no message loop runs here, so they belong on the thread
// that made the window. A window is kept as an integer id, 0 for none, and cast back to a handle
// when used. Screenshot and EncodeJpeg share no state: the first reads through GDI, the second
// builds its own COM objects and frees them on one common path.
constexpr wchar_t kClassName[] = L"zovra-test-window";

// No background brush: nothing but the code under test paints the client area.
void RegisterWindowClass() {
    // The static initializer registers the class once per process, however many windows are made.
    static const bool registered = [] {
        WNDCLASSW type{};
        type.lpfnWndProc = &DefWindowProcW;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = kClassName;
        return RegisterClassW(&type) != 0;
    }();
    (void)registered;
}

// Handles what is queued and returns without waiting for more.
void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

HWND AsWindow(uintptr_t id) { return reinterpret_cast<HWND>(id); }

template <class T>
void Release(T*& object) {
    // Objects never created are still null, so the cleanup can release all of them whichever step
    // failed.
    if (object != nullptr) object->Release();
    object = nullptr;
}

}  // namespace

// Making an 8x8 window is the whole check; the probe's destructor removes it on return.
bool XvfbDisplay::Start(const std::vector<std::string>&) {
    TestWindow probe;
    return probe.Create(8, 8);
}

bool TestWindow::Create(int width, int height) {
    // A second Create on the same object replaces the window instead of leaking the first.
    Destroy();
    RegisterWindowClass();
    const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"zovra test", WS_POPUP, 0, 0, width, height,
                                        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return false;
    window_ = reinterpret_cast<uintptr_t>(window);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    PumpMessages();
    return true;
}

void TestWindow::Resize(int width, int height) {
    // SWP_NOMOVE makes the two zeros before the size count for nothing, so the window keeps its
    // place.
    SetWindowPos(AsWindow(window_), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessages();
}

void TestWindow::Destroy() {
    // Without a window this only drains the queue, so Create and the destructor can call it at any
    // time.
    if (window_ != 0) DestroyWindow(AsWindow(window_));
    window_ = 0;
    PumpMessages();
}

std::vector<uint8_t> TestWindow::Screenshot(int* width, int* height) {
    std::vector<uint8_t> rgb;
    *width = *height = 0;
    const HWND window = AsWindow(window_);
    RECT client{};
    if (window == nullptr || !GetClientRect(window, &client)) return rgb;
    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    const int w = client.right, h = client.bottom;
    *width = w;
    *height = h;
    if (w < 1 || h < 1) return rgb;
    const HDC screen = GetDC(window);
    if (screen == nullptr) return rgb;
    const HDC copy = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel, rows need no padding to reach the 4-byte boundary of a DIB, so pixel i
    // starts at byte i * 4.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP section = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (copy != nullptr && section != nullptr) {
        const HGDIOBJ previous = SelectObject(copy, section);
        if (BitBlt(copy, 0, 0, w, h, screen, 0, 0, SRCCOPY)) {
            // GDI may batch its calls; the flush completes the copy before the bits are read
            // directly.
            GdiFlush();
            const auto* bgrx = static_cast<const uint8_t*>(bits);
            rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
            for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(h); i < n; ++i) {
                // Memory holds B, G, R and an unused byte: for pixel 1, bytes 6, 5 and 4 become
                // rgb[3], rgb[4] and rgb[5].
                rgb[i * 3] = bgrx[i * 4 + 2];
                rgb[i * 3 + 1] = bgrx[i * 4 + 1];
                rgb[i * 3 + 2] = bgrx[i * 4];
            }
        }
        // A bitmap still selected into a DC cannot be deleted, so the former one goes back first.
        SelectObject(copy, previous);
    }
    if (section != nullptr) DeleteObject(section);
    if (copy != nullptr) DeleteDC(copy);
    ReleaseDC(window, screen);
    return rgb;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality) {
    std::vector<uint8_t> jpeg;
    // This fails if the thread already runs in another COM mode; COM still works then, and the
    // kept result makes CoUninitialize balance only a call that succeeded.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    std::vector<uint8_t> bgr(rgb.size());
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    // The chain stops at the first failure and leaves the later pointers null.
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                         reinterpret_cast<void**>(&factory))) &&
              CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK &&
              SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
              SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame, &options));
    if (ok) {
        // Options an encoder does not know are left at its defaults.
        PROPBAG2 name{};
        VARIANT value;
        VariantInit(&value);
        name.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        value.vt = VT_R4;
        // WIC takes the quality as a fraction: 90 becomes 0.9.
        value.fltVal = static_cast<float>(quality) / 100.0f;
        options->Write(1, &name, &value);
        name.pstrName = const_cast<LPOLESTR>(L"JpegYCrCbSubsampling");
        value.vt = VT_UI1;
        value.bVal = WICJpegYCrCbSubsampling444;
        options->Write(1, &name, &value);
        WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
        // SetPixelFormat may put a format the encoder prefers into the variable; the comparison
        // rejects that, as the bytes are packed BGR. The frame must be committed before the
        // encoder.
        ok = SUCCEEDED(frame->Initialize(options)) &&
             SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
             SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
             SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(width) * 3,
                                          static_cast<UINT>(bgr.size()), bgr.data())) &&
             SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    }
    STATSTG stat{};
    if (ok && stream->Stat(&stat, STATFLAG_NONAME) == S_OK) {
        LARGE_INTEGER start{};
        ULONG read = 0;
        jpeg.resize(static_cast<size_t>(stat.cbSize.QuadPart));
        // Writing moved the stream's position, so reading starts with a seek to 0. A short read
        // gives an empty result, not a cut-off JPEG.
        if (stream->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK ||
            stream->Read(jpeg.data(), static_cast<ULONG>(jpeg.size()), &read) != S_OK || read != jpeg.size())
            jpeg.clear();
    }
    // The COM objects must go before CoUninitialize.
    Release(options);
    Release(frame);
    Release(encoder);
    Release(stream);
    Release(factory);
    if (SUCCEEDED(com)) CoUninitialize();
    return jpeg;
}

}  // namespace testsupport
