// JPEG view worker: fetch, pause, draw, until stopped.
#include "media/CThreadJpegClient.h"

#include <memory>
#include <new>

#include "core/LastError.h"
#include "media/ImageStretch.h"
#include "media/JpegScanCount.h"
#include "media/PictureFetch.h"
#include "platform/JpegWindow.h"

namespace zovra {

CThreadJpegClient::CThreadJpegClient(std::string address, uint32_t port, std::string user, std::string password,
                                     void* window)
    : address_(std::move(address)), port_(port), user_(std::move(user)), password_(std::move(password)),
      window_(window) {}

CThreadJpegClient::~CThreadJpegClient() { Stop(); }

void CThreadJpegClient::Run() {
    std::unique_ptr<uint8_t[]> picture(new (std::nothrow) uint8_t[kPictureBufferSize]);
    // The window's display connection belongs to this thread: made here, closed when Run ends.
    ImageStretch stretch;
    platform::JpegWindow window(reinterpret_cast<uintptr_t>(window_), stretch);
    const auto stop = [this] { return StopRequested(); };
    while (!StopEvent().Wait(kPauseMs) && !StopRequested()) {
        if (picture == nullptr) continue;
        // A picture above the buffer's size comes back as a code and is never drawn.
        const int32_t n = FetchPicture(address_.c_str(), port_, picture.get(), kPictureBufferSize, kFetchTimeoutMs,
                                       user_.c_str(), password_.c_str(), stop);
        // A picture too costly to decode is skipped like an undecodable one: Stop waits for a decode.
        if (n <= 0 || StopRequested() || !JpegScansWithinLimit(picture.get(), static_cast<size_t>(n))) continue;
        if (window.Draw(picture.get(), static_cast<size_t>(n)) == platform::DrawResult::kDisplayLost) {
            ReportException(loginHandle_, jpegHandle_, ZOVRA_EXCEPTION_DISPLAY_LOST);
            return;
        }
    }
}

}  // namespace zovra
