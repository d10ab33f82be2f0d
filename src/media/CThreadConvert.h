// The AVI conversion: turns a raw H.264 byte stream file into AVI files on a worker thread, one
// AVI frame per coded picture, parameter sets grouped with the following IDR picture into a key
// frame, and a new numbered file whenever picture size or frame rate change.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/CThread.h"
#include "media/ParseSps.h"
#include "media/AviWriter.h"

namespace zovra {

class CThreadConvert final : public CThread {
public:
    static constexpr size_t kBufferSize = 512 * 1024;
    // Each unit waits this long on the stop event, which keeps a conversion at about 500 units
    // per second so it does not occupy a processor, and lets a stop act within one unit.
    static constexpr int kUnitWaitMs = 2;
    // Frame rate given to a stream whose SPS carries no timing information.
    static constexpr uint32_t kDefaultFrameRate = 25;
    // A file goes on in the next numbered file before it passes these sizes: past 1 GiB only at a
    // key frame (so the new file starts with a whole picture), never past 2 GiB.
    static constexpr uint64_t kSoftFileLimit = uint64_t{1} << 30;
    static constexpr uint64_t kHardFileLimit = (uint64_t{1} << 31) - 1;

    CThreadConvert();
    ~CThreadConvert() override;

    // false when the buffers could not be allocated.
    bool Valid() const { return unit_ != nullptr && key_ != nullptr; }
    // Starts the conversion of name when it can be opened for reading; false (thread not
    // started) otherwise.
    bool SetInput(const std::string& name);
    // 0 to 100; 100 once the output files are closed.
    int32_t GetProgress() const;
    // true once the conversion thread has finished its work (also when the input could not be
    // read there), so a caller stops waiting for progress that will not come.
    bool Finished() const { return finished_.load(); }

    // Internal knobs for tests and benchmarks: the per-unit wait (0 switches the pacing off, the
    // stop is then checked between units) and the file-size limits.
    void SetUnitWait(int ms) { unitWaitMs_ = ms; }
    void SetFileLimits(uint64_t soft, uint64_t hard) {
        softLimit_ = soft;
        hardLimit_ = hard;
    }

    // Output names for input name: 0 gives the first file (base.avi for base.temp), c > 0 the
    // numbered ones (base_1.avi, ...).
    static std::string OutputName(const std::string& input, int counter);

protected:
    void Run() override;

private:
    struct Output;
    void SetProgress(int32_t value);
    void HandleSps(Output& out, const uint8_t* unit, size_t length, uint32_t startCode);
    void OpenNext(Output& out);
    void WriteVideoFrame(Output& out, const uint8_t* data, size_t length, bool key);
    bool AppendToKeyFrame(Output& out, const uint8_t* data, size_t length);

    std::string input_;
    std::unique_ptr<uint8_t[]> unit_;
    std::unique_ptr<uint8_t[]> key_;
    AviWriter writer_;
    int32_t progress_ = 0;
    mutable std::mutex progressLock_;
    std::atomic<bool> finished_{false};
    int unitWaitMs_ = kUnitWaitMs;
    uint64_t softLimit_ = kSoftFileLimit;
    uint64_t hardLimit_ = kHardFileLimit;
};

}  // namespace zovra
