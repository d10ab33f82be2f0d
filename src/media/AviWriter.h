// AVI files with one video stream: our own RIFF writer (hdrl with avih, strl with strh and strf,
// movi, idx1 with key-frame flags), sizes and counts patched on Close; chunks are buffered and
// written in large blocks. Shared by every build.
//
//   AviWriter avi;
//   avi.Open("clip.avi");
//   avi.CreateVideoStream("X264", 1280, 720, 16, 25);
//   avi.WriteFrame(data, length, true);   // the first frame written must be a key frame
//   avi.Close();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/File.h"

namespace zovra {

class AviWriter {
public:
    AviWriter() = default;
    ~AviWriter() { Close(); }
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Replaces a file of that name (false when it cannot be deleted) with a new, empty one.
    bool Open(const std::string& name);
    // Writes the headers of the one video stream; false without an open file, for a zero size
    // or rate, or when the headers cannot be written.
    bool CreateVideoStream(const char code[4], uint16_t width, uint16_t height, uint16_t bitsPerPixel,
                           uint32_t frameRate);
    // Appends one frame. A non-key frame before the first frame is dropped and reported as written,
    // so every file begins with a key frame. A failed write leaves the file as it was before.
    bool WriteFrame(const void* data, uint32_t length, bool key);
    // Writes the index, patches sizes and counts and closes; false when no file was open.
    bool Close();

    bool IsOpen() const { return file_.IsOpen(); }
    bool HasStream() const { return streamCreated_; }
    uint32_t FrameCount() const { return static_cast<uint32_t>(index_.size()); }
    // Index entries held without another allocation.
    size_t IndexCapacity() const { return index_.capacity(); }
    // The size the file would have, index included, after Close with one more frame of length
    // bytes: what a caller checks against the RIFF size limits before writing.
    uint64_t SizeWithFrame(uint32_t length) const;

private:
    struct IndexEntry {
        uint32_t flags;
        uint32_t offset;  // from the "movi" fourcc
        uint32_t length;
    };
    bool PatchHeaders();
    // Writes the buffered chunks; on failure they stay buffered and the file position where it was.
    bool Flush();

    platform::File file_;
    bool streamCreated_ = false;
    uint64_t end_ = 0;  // end of the last frame written whole, buffered bytes included
    uint64_t flushed_ = 0;  // end of what reached the file
    // Chunks wait here so a frame costs no system call of its own.
    std::vector<uint8_t> pending_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t frameRate_ = 0;
    uint32_t largestFrame_ = 0;
    std::vector<IndexEntry> index_;
};

}  // namespace zovra
