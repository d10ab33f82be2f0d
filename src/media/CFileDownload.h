// One file download: fetches a recorded file from the camera's HTTP server into a temporary file
// next to the local name, converts it to AVI files and deletes the temporary file, all on a thread
// of its own. The position covers both phases: 0 to 80 for the fetch, 80 to 100 for the conversion.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace zovra {

class CFileDownload {
public:
    // The camera asks for the file from this offset on.
    static constexpr const char* kRangeHeader = "Range:bytes=10000000-";
    static constexpr const char* kAgent = "GetTest";
    // Body piece read at a time; the position moves after each.
    static constexpr size_t kPieceSize = 64 * 1024;
    static constexpr int kProgressPollMs = 1000;

    CFileDownload(std::string address, uint32_t port);
    ~CFileDownload();  // stops the download
    CFileDownload(const CFileDownload&) = delete;
    CFileDownload& operator=(const CFileDownload&) = delete;

    // Starts the worker for remotePath into localName (full path without extension). A thread that
    // cannot be created is not reported: the position then stays 0.
    void Start(const std::string& remotePath, const std::string& localName);
    int32_t Position() const { return position_.load(); }
    // Sets the stop flag and waits for the worker: within about a second in either phase.
    void Stop();

    // The fetch-phase position for received bytes of an announced total: whole percent times 0.8,
    // never above 80 (a body longer than announced), 0 while the total is unknown.
    static int32_t FetchPosition(uint64_t received, uint64_t total);

private:
    void Work();
    bool Fetch(const std::string& tempName);
    bool Convert(const std::string& tempName);
    bool StopRequested() const { return stop_.load() != 0; }

    std::string address_;
    uint32_t port_;
    std::string remotePath_;
    std::string localName_;
    uint64_t total_ = 0;
    std::atomic<int32_t> position_{0};
    std::atomic<int32_t> stop_{0};
    platform::Event stopEvent_;
    platform::Thread thread_;
};

}  // namespace zovra
