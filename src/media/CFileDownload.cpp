// File download worker: the fetch over HTTP, then the AVI conversion of the fetched file.
#include "media/CFileDownload.h"

#include <memory>
#include <new>
#include <vector>

#include "media/CThreadConvert.h"
#include "platform/File.h"
#include "platform/HttpSession.h"

namespace zovra {

CFileDownload::CFileDownload(std::string address, uint32_t port) : address_(std::move(address)), port_(port) {}

CFileDownload::~CFileDownload() { Stop(); }

void CFileDownload::Start(const std::string& remotePath, const std::string& localName) {
    remotePath_ = remotePath;
    localName_ = localName;
    if (thread_.Create([this] { Work(); })) thread_.Resume();
}

void CFileDownload::Stop() {
    stop_.exchange(1);
    stopEvent_.Set();
    if (!thread_.Exists() || thread_.IsCurrent()) return;
    thread_.Resume();
    if (thread_.Joinable()) thread_.Join();
}

int32_t CFileDownload::FetchPosition(uint64_t received, uint64_t total) {
    if (total == 0) return 0;
    if (received >= total) return 80;
    // received < total, so received * 100 overflows only for totals beyond 2^57 bytes.
    const uint64_t percent = total < (uint64_t{1} << 57) ? received * 100 / total : received / (total / 100);
    return static_cast<int32_t>(percent * 4 / 5);
}

void CFileDownload::Work() {
    const std::string tempName = localName_ + ".temp";
    // A failed fetch or a conversion that cannot start keeps the position where it was and the
    // temporary file on disk.
    if (Fetch(tempName) && Convert(tempName)) platform::RemoveFile(tempName);
}

bool CFileDownload::Fetch(const std::string& tempName) {
    platform::HttpSession http;
    // No time-outs: a camera may send slowly. The stop check ends a stalled transfer instead.
    http.SetStopCheck([this] { return StopRequested(); });
    http.SetHttp10(true);
    if (!http.SetAgent(kAgent) || !http.SetHeader(kRangeHeader)) return false;
    const std::string path = !remotePath_.empty() && remotePath_[0] == '/' ? remotePath_ : "/" + remotePath_;
    const std::string url = "http://" + address_ + ":" + std::to_string(port_ & 0xFFFF) + path;
    if (http.Open(url) != platform::HttpResult::Ok) return false;
    // A refusal (404, 416 for a file that ends before the range, 401, ...) is no recording: its
    // error page is not stored and converted as if it were one.
    if (http.Status() < 200 || http.Status() > 299) return false;
    const int64_t announced = http.ContentLength();
    total_ = announced > 0 ? static_cast<uint64_t>(announced) : 0;

    // Replacing what stands at the name, never through a link planted there.
    platform::File file;
    if (!platform::RemoveFile(tempName) || !file.CreateNew(tempName, true)) return false;
    if (StopRequested()) return true;

    std::vector<uint8_t> piece;
    try {
        piece.resize(kPieceSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t received = 0;
    while (!StopRequested()) {
        const int n = http.Read(piece.data(), piece.size());
        if (n == 0) break;
        if (n < 0) {
            // A stop ends the fetch as a success; a broken or cut-short body is a failed fetch.
            return http.LastResult() == platform::HttpResult::Stopped || StopRequested();
        }
        if (!file.WriteAll(piece.data(), static_cast<size_t>(n))) return false;
        received += static_cast<uint64_t>(n);
        position_.store(FetchPosition(received, total_));
    }
    return true;
}

bool CFileDownload::Convert(const std::string& tempName) {
    std::unique_ptr<CThreadConvert> converter(new (std::nothrow) CThreadConvert());
    if (converter == nullptr || !converter->Valid() || !converter->HasThread() || !converter->SetInput(tempName)) {
        return false;
    }
    // Stay in the conversion range: the fetch may have ended below 80 (stopped, or no length).
    position_.store(80);
    int32_t progress = converter->GetProgress();
    while (progress != 100 && !StopRequested() && !converter->Finished()) {
        stopEvent_.Wait(kProgressPollMs);
        progress = converter->GetProgress();
        position_.store(80 + progress / 5);
    }
    // Stopping the converter ends its thread with its files closed; only then is its progress final.
    converter->Stop();
    progress = converter->GetProgress();
    converter.reset();
    position_.store(StopRequested() ? -1 : 80 + progress / 5);
    return true;
}

}  // namespace zovra
