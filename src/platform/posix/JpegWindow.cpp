// JPEG window on TurboJPEG and Xlib: decode (scaled down by TurboJPEG towards the window size),
// stretch, XPutImage (MIT-SHM where the server offers it) on a display connection private to the
// drawing thread.
#include "platform/JpegWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace zovra::platform {

namespace {

// Larger pictures are refused before anything is allocated for them (a small, hostile header can
// announce 65535 x 65535).
constexpr int64_t kMaxPixels = 7680LL * 4320;

// Xlib reports protocol errors through one process-wide handler whose default ends the process.
// Errors on our own connections (a window that went away) are swallowed; all others go on to the
// handler that was there before. A broken connection (the server went away) goes to another
// process-wide handler whose default also ends the process: on our own connections it only marks
// the connection lost, and their exit handler lets Xlib return instead of ending the process.
struct DisplayState {
    bool error = false;  // a protocol error arrived since the last look
    bool lost = false;   // the connection broke; it takes no more requests
};
std::mutex gDisplaysLock;
std::map<Display*, DisplayState> gDisplays;  // our connections
XErrorHandler gPreviousHandler = nullptr;
XIOErrorHandler gPreviousIOHandler = nullptr;

int OnXError(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        std::lock_guard<std::mutex> guard(gDisplaysLock);
        auto it = gDisplays.find(display);
        if (it != gDisplays.end()) {
            it->second.error = true;
            return 0;
        }
        previous = gPreviousHandler;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

int OnXIOError(Display* display) {
    XIOErrorHandler previous;
    {
        std::lock_guard<std::mutex> guard(gDisplaysLock);
        auto it = gDisplays.find(display);
        if (it != gDisplays.end()) {
            it->second.lost = true;
            return 0;
        }
        previous = gPreviousIOHandler;
    }
    return previous != nullptr ? previous(display) : 0;
}

// Returning abandons the connection: Xlib's calls on it return at once from now on.
void OnXIOErrorExit(Display*, void*) {}

void RegisterDisplay(Display* display) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        XErrorHandler previous = XSetErrorHandler(&OnXError);
        XIOErrorHandler previousIO = XSetIOErrorHandler(&OnXIOError);
        std::lock_guard<std::mutex> guard(gDisplaysLock);
        gPreviousHandler = previous;
        gPreviousIOHandler = previousIO;
    });
    XSetIOErrorExitHandler(display, &OnXIOErrorExit, nullptr);
    std::lock_guard<std::mutex> guard(gDisplaysLock);
    gDisplays[display] = DisplayState{};
}

// Whether an error arrived on display since the last call.
bool TakeError(Display* display) {
    std::lock_guard<std::mutex> guard(gDisplaysLock);
    auto it = gDisplays.find(display);
    if (it == gDisplays.end()) return false;
    const bool seen = it->second.error;
    it->second.error = false;
    return seen;
}

bool Lost(Display* display) {
    std::lock_guard<std::mutex> guard(gDisplaysLock);
    auto it = gDisplays.find(display);
    return it != gDisplays.end() && it->second.lost;
}

void UnregisterDisplay(Display* display) {
    std::lock_guard<std::mutex> guard(gDisplaysLock);
    gDisplays.erase(display);
}

}  // namespace

struct JpegWindow::Impl {
    Window window;
    Display* display = nullptr;
    GC gc = nullptr;
    tjhandle decoder = nullptr;
    int pixelFormat = TJPF_BGRX;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> scaled;
    PictureScaler& stretch;
    // MIT-SHM image of the last window size, when the server has the extension.
    bool shmAvailable = false;
    XShmSegmentInfo shm{};
    XImage* shmImage = nullptr;

    Impl(uintptr_t w, PictureScaler& scaler) : window(static_cast<Window>(w)), stretch(scaler) { shm.shmid = -1; }

    ~Impl() {
        FreeShmImage();
        if (gc != nullptr) XFreeGC(display, gc);
        if (display != nullptr) {
            XCloseDisplay(display);
            UnregisterDisplay(display);
        }
        if (decoder != nullptr) tjDestroy(decoder);
    }

    bool OpenDisplay() {
        if (display != nullptr) return true;
        display = XOpenDisplay(nullptr);
        if (display == nullptr) return false;
        RegisterDisplay(display);
        int major = 0, minor = 0, opcode = 0, event = 0, error = 0;
        Bool pixmaps = False;
        // Shared memory needs the server on this host; a remote DISPLAY falls back to XPutImage.
        // The silent query comes first: the extension's own query prints when it is missing.
        shmAvailable = XQueryExtension(display, "MIT-SHM", &opcode, &event, &error) == True &&
                       XShmQueryVersion(display, &major, &minor, &pixmaps) == True;
        return true;
    }

    void FreeShmImage() {
        if (shmImage == nullptr) return;
        XShmDetach(display, &shm);
        XSync(display, False);
        shmImage->data = nullptr;
        XDestroyImage(shmImage);
        shmImage = nullptr;
        shmdt(shm.shmaddr);
        shm = XShmSegmentInfo{};
        shm.shmid = -1;
    }

    // A shared image of w x h, or null (then XPutImage is used).
    XImage* ShmImage(Visual* visual, int depth, int w, int h) {
        if (!shmAvailable) return nullptr;
        if (shmImage != nullptr && shmImage->width == w && shmImage->height == h && shmImage->depth == depth)
            return shmImage;
        FreeShmImage();
        XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                        static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (image == nullptr) {
            shmAvailable = false;
            return nullptr;
        }
        shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h),
                           IPC_CREAT | 0600);
        if (shm.shmid < 0) {
            XDestroyImage(image);
            shmAvailable = false;
            return nullptr;
        }
        shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        // Marked for removal at once: the segment goes away with the last detach, also on a crash.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
            image->data = nullptr;
            XDestroyImage(image);
            shmAvailable = false;
            return nullptr;
        }
        shm.readOnly = False;
        TakeError(display);
        const bool attached = XShmAttach(display, &shm) != 0;
        XSync(display, False);
        // A server that cannot reach the segment (another host or IPC namespace) answers with an error.
        if (!attached || TakeError(display)) {
            if (attached) XShmDetach(display, &shm);
            XSync(display, False);
            image->data = nullptr;
            XDestroyImage(image);
            shmdt(shm.shmaddr);
            shm = XShmSegmentInfo{};
            shm.shmid = -1;
            shmAvailable = false;
            return nullptr;
        }
        shmImage = image;
        return image;
    }

    // The TurboJPEG pixel format matching a 32-bit TrueColor visual, or -1.
    static int PixelFormatFor(const Visual* visual, int depth, Display* display) {
        if (depth != 24 && depth != 32) return -1;
        if (ImageByteOrder(display) != LSBFirst) return -1;
        if (visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff)
            return TJPF_BGRX;
        if (visual->red_mask == 0xff && visual->green_mask == 0xff00 && visual->blue_mask == 0xff0000)
            return TJPF_RGBX;
        return -1;
    }

    // A decoder that failed part-way is not trusted with the next picture.
    DrawResult Undecodable() {
        tjDestroy(decoder);
        decoder = nullptr;
        return DrawResult::kUndecodable;
    }

    DrawResult Draw(const uint8_t* jpeg, size_t length) {
        if (window == 0) return DrawResult::kNoWindow;
        if (decoder == nullptr) decoder = tjInitDecompress();
        if (decoder == nullptr) return DrawResult::kUndecodable;
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (length == 0 || length > 0xffffffffu ||
            tjDecompressHeader3(decoder, jpeg, static_cast<unsigned long>(length), &width, &height, &subsampling,
                                &colorspace) != 0)
            return Undecodable();
        if (width < 1 || height < 1 || int64_t{width} * height > kMaxPixels) return DrawResult::kUndecodable;

        if (!OpenDisplay()) return DrawResult::kNoWindow;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0) return DrawResult::kNoWindow;
        const int w = attributes.width, h = attributes.height;
        const int format = PixelFormatFor(attributes.visual, attributes.depth, display);
        if (w < 1 || h < 1 || format < 0) return DrawResult::kNoWindow;

        // Decoded at the smallest size TurboJPEG's scaling gives that is a whole multiple of the
        // window both ways: pixels not decoded cost neither the decode nor the stretch, and with
        // whole multiples every window pixel still averages whole decoded pixels (at other ratios
        // the scaled decode and the stretch together alias fine stripes).
        int decodedWidth = width, decodedHeight = height;
        int factorCount = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
        for (int i = 0; factors != nullptr && i < factorCount; ++i) {
            if (factors[i].num > factors[i].denom) continue;
            const int sw = TJSCALED(width, factors[i]), sh = TJSCALED(height, factors[i]);
            if (sw % w == 0 && sh % h == 0 && int64_t{sw} * sh < int64_t{decodedWidth} * decodedHeight) {
                decodedWidth = sw;
                decodedHeight = sh;
            }
        }
        picture.resize(static_cast<size_t>(decodedWidth) * static_cast<size_t>(decodedHeight) * 4);
        // Any damage, also one TurboJPEG would patch over with grey, makes the picture undecodable.
        if (tjDecompress2(decoder, jpeg, static_cast<unsigned long>(length), picture.data(), decodedWidth,
                          decodedWidth * 4, decodedHeight, format, 0) != 0)
            return Undecodable();

        XImage* image = ShmImage(attributes.visual, attributes.depth, w, h);
        uint8_t* target = nullptr;
        if (image != nullptr) {
            target = reinterpret_cast<uint8_t*>(image->data);
            if (image->bytes_per_line != w * 4) target = nullptr;
        }
        if (target == nullptr) {
            // A shared image with padded rows does not fit the stretch's output: use XPutImage.
            if (image != nullptr) shmAvailable = false;
            FreeShmImage();
            image = nullptr;
            scaled.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
            target = scaled.data();
        }
        if (decodedWidth == w && decodedHeight == h) {
            std::copy(picture.begin(), picture.end(), target);
        } else {
            stretch.Run(picture.data(), decodedWidth, decodedHeight, target, w, h);
        }

        if (gc == nullptr) gc = XCreateGC(display, window, 0, nullptr);
        if (image != nullptr) {
            XShmPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                         False);
        } else {
            XImage* plain = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                         0, reinterpret_cast<char*>(target), static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 32, w * 4);
            if (plain == nullptr) return DrawResult::kNoWindow;
            XPutImage(display, window, gc, plain, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
            plain->data = nullptr;  // the buffer is ours
            XDestroyImage(plain);
        }
        // The shared image is reused for the next picture, so the server must be done with it.
        XSync(display, False);
        return DrawResult::kDrawn;
    }
};

JpegWindow::JpegWindow(uintptr_t window, PictureScaler& scaler) : impl_(std::make_unique<Impl>(window, scaler)) {}

JpegWindow::~JpegWindow() = default;

DrawResult JpegWindow::Draw(const uint8_t* jpeg, size_t length) {
    try {
        if (impl_->display != nullptr && Lost(impl_->display)) return DrawResult::kDisplayLost;
        const DrawResult result = impl_->Draw(jpeg, length);
        // The connection may have broken in any call of the drawing; each one then returned early.
        if (impl_->display != nullptr && Lost(impl_->display)) return DrawResult::kDisplayLost;
        return result;
    } catch (const std::bad_alloc&) {
        return DrawResult::kUndecodable;  // a picture too large for the memory at hand
    }
}

}  // namespace zovra::platform
