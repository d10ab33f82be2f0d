// RIFF AVI writer. Layout of the fixed head written by CreateVideoStream:
//    0 RIFF size "AVI "
//   12 LIST size "hdrl"   20 "avih" 56 bytes
//   88 LIST size "strl"  100 "strh" 56 bytes  164 "strf" 44 bytes
//  216 LIST size "movi"  228 first frame chunk
// then "idx1" after the last frame. Everything little-endian.
#include "media/AviWriter.h"

#include <cstring>
#include <new>

#include "core/ByteOrder.h"

namespace zovra {

namespace {

constexpr uint32_t kHeadSize = 228;
constexpr uint32_t kRiffSizeAt = 4;
constexpr uint32_t kAvihAt = 32;  // avih data
constexpr uint32_t kStrhAt = 108; // strh data
constexpr uint32_t kMoviSizeAt = 220;
constexpr uint32_t kMoviFourccAt = 224;
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint32_t kIndexEntrySize = 16;
constexpr size_t kWriteBuffer = 256 * 1024;
constexpr size_t kFirstIndexCapacity = 1024;

// Sequential little-endian builder over a fixed buffer.
class Builder {
public:
    explicit Builder(uint8_t* out) : out_(out) {}
    void Fourcc(const char* code) {
        std::memcpy(out_ + at_, code, 4);
        at_ += 4;
    }
    void U32(uint32_t v) {
        store_le32(out_ + at_, v);
        at_ += 4;
    }
    void U16(uint16_t v) {
        store_le16(out_ + at_, v);
        at_ += 2;
    }
    void Zero(uint32_t count) {
        std::memset(out_ + at_, 0, count);
        at_ += count;
    }
    uint32_t At() const { return at_; }

private:
    uint8_t* out_;
    uint32_t at_ = 0;
};

uint32_t Padded(uint32_t length) { return length + (length & 1u); }

uint32_t MaxBytesPerSecond(uint32_t largestChunk, uint32_t frameRate) {
    const uint64_t rate = uint64_t{largestChunk} * frameRate;
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
}

}  // namespace

bool AviWriter::Open(const std::string& name) {
    Close();
    if (!platform::RemoveFile(name)) return false;
    return file_.CreateNew(name, false);
}

bool AviWriter::CreateVideoStream(const char code[4], uint16_t width, uint16_t height, uint16_t bitsPerPixel,
                                  uint32_t frameRate) {
    if (!file_.IsOpen() || streamCreated_ || width == 0 || height == 0 || frameRate == 0) return false;
    width_ = width;
    height_ = height;
    frameRate_ = frameRate;

    uint8_t head[kHeadSize];
    Builder b(head);
    b.Fourcc("RIFF");
    b.U32(0);  // patched on Close
    b.Fourcc("AVI ");
    b.Fourcc("LIST");
    b.U32(196);
    b.Fourcc("hdrl");
    b.Fourcc("avih");
    b.U32(56);
    b.U32(1000000u / frameRate);  // microseconds per frame
    b.U32(0);                     // max bytes per second, patched
    b.U32(0);                     // padding granularity
    b.U32(kAvifHasIndex);
    b.U32(0);  // total frames, patched
    b.U32(0);  // initial frames
    b.U32(1);  // streams
    b.U32(0);  // suggested buffer size, patched
    b.U32(width);
    b.U32(height);
    b.Zero(16);
    b.Fourcc("LIST");
    b.U32(120);
    b.Fourcc("strl");
    b.Fourcc("strh");
    b.U32(56);
    b.Fourcc("vids");
    b.Fourcc(code);
    b.U32(0);  // flags
    b.U16(0);  // priority
    b.U16(0);  // language
    b.U32(0);  // initial frames
    b.U32(1);  // scale: rate / scale = frames per second
    b.U32(frameRate);
    b.U32(0);  // start
    b.U32(0);  // length, patched
    b.U32(0);  // suggested buffer size, patched
    b.U32(0);  // quality
    b.U32(0);  // sample size
    b.U16(0);
    b.U16(0);
    b.U16(width);
    b.U16(height);
    b.Fourcc("strf");
    b.U32(44);
    b.U32(40);  // bitmap information header size
    b.U32(width);
    b.U32(height);
    b.U16(1);  // planes
    b.U16(bitsPerPixel);
    b.Fourcc(code);
    b.U32(uint32_t{width} * height * bitsPerPixel / 8);
    b.Zero(16);
    b.Zero(4);  // the four bytes after the header that complete the 44-byte format block
    b.Fourcc("LIST");
    b.U32(4);  // patched on Close
    b.Fourcc("movi");
    static_assert(kHeadSize == 228);
    if (b.At() != kHeadSize || !file_.WriteAll(head, kHeadSize)) return false;
    try {
        pending_.reserve(kWriteBuffer);
    } catch (const std::bad_alloc&) {
        return false;
    }
    end_ = kHeadSize;
    flushed_ = kHeadSize;
    streamCreated_ = true;
    return true;
}

uint64_t AviWriter::SizeWithFrame(uint32_t length) const {
    const uint64_t frames = index_.size() + 1;
    return end_ + 8 + Padded(length) + 8 + frames * kIndexEntrySize;
}

bool AviWriter::WriteFrame(const void* data, uint32_t length, bool key) {
    if (!file_.IsOpen() || !streamCreated_) return false;
    if (!key && index_.empty()) return true;
    // Offsets in idx1 are 32-bit; the caller keeps files far below this, the check keeps a file
    // sound even if it does not.
    if (length > 0x7FFFFFF0u || SizeWithFrame(length) > 0xFFFFFFF0u) return false;
    if (index_.size() == index_.capacity()) {
        try {
            index_.reserve(index_.empty() ? kFirstIndexCapacity : index_.size() * 2);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    uint8_t chunk[8];
    std::memcpy(chunk, "00dc", 4);
    store_le32(chunk + 4, length);
    static const uint8_t kPad = 0;
    const size_t padded = Padded(length);
    if (pending_.size() + 8 + padded > pending_.capacity() && !Flush()) return false;
    if (8 + padded <= pending_.capacity()) {
        pending_.insert(pending_.end(), chunk, chunk + sizeof chunk);
        const auto* bytes = static_cast<const uint8_t*>(data);
        pending_.insert(pending_.end(), bytes, bytes + length);
        if (padded != length) pending_.push_back(kPad);
    } else {
        // A frame larger than the buffer goes straight to the file, the buffer being empty.
        const bool written = file_.WriteAll(chunk, sizeof chunk) && file_.WriteAll(data, length) &&
                             ((length & 1u) == 0 || file_.WriteAll(&kPad, 1));
        if (!written) {
            // Whatever part of the chunk reached the file is overwritten by the next frame or cut
            // off by Close.
            file_.Seek(flushed_);
            return false;
        }
        flushed_ += 8 + padded;
    }
    index_.push_back({key ? kAviifKeyframe : 0u, static_cast<uint32_t>(end_ - kMoviFourccAt), length});
    end_ += 8 + Padded(length);
    if (length > largestFrame_) largestFrame_ = length;
    return true;
}

bool AviWriter::Flush() {
    if (pending_.empty()) return true;
    if (!file_.WriteAll(pending_.data(), pending_.size())) {
        file_.Seek(flushed_);
        return false;
    }
    flushed_ += pending_.size();
    pending_.clear();
    return true;
}

bool AviWriter::PatchHeaders() {
    if (!Flush()) return false;
    const auto frames = static_cast<uint32_t>(index_.size());
    const uint32_t buffer = largestFrame_ + 8;
    // idx1 at the end of the last whole frame
    std::vector<uint8_t> idx;
    try {
        idx.resize(8 + size_t{frames} * kIndexEntrySize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(idx.data(), "idx1", 4);
    store_le32(idx.data() + 4, frames * kIndexEntrySize);
    uint8_t* p = idx.data() + 8;
    for (const IndexEntry& e : index_) {
        std::memcpy(p, "00dc", 4);
        store_le32(p + 4, e.flags);
        store_le32(p + 8, e.offset);
        store_le32(p + 12, e.length);
        p += kIndexEntrySize;
    }
    const uint64_t total = end_ + idx.size();
    if (!file_.WriteAt(end_, idx.data(), idx.size()) || !file_.Truncate(total)) return false;

    uint8_t v[4];
    auto patch = [&](uint64_t at, uint32_t value) {
        store_le32(v, value);
        return file_.WriteAt(at, v, 4);
    };
    return patch(kRiffSizeAt, static_cast<uint32_t>(total - 8)) &&
           patch(kMoviSizeAt, static_cast<uint32_t>(end_ - kMoviFourccAt)) &&
           patch(kAvihAt + 4, MaxBytesPerSecond(buffer, frameRate_)) && patch(kAvihAt + 16, frames) &&
           patch(kAvihAt + 28, buffer) && patch(kStrhAt + 32, frames) && patch(kStrhAt + 36, buffer);
}

bool AviWriter::Close() {
    if (!file_.IsOpen()) return false;
    if (streamCreated_) PatchHeaders();
    file_.Close();
    streamCreated_ = false;
    end_ = 0;
    flushed_ = 0;
    largestFrame_ = 0;
    index_.clear();
    index_.shrink_to_fit();
    pending_.clear();
    pending_.shrink_to_fit();
    return true;
}

}  // namespace zovra
