// Splits an H.264 Annex-B byte stream into NAL units at their start codes, three or four bytes.
// A unit runs from its own start code up to where the next start code begins; no byte of one unit
// is moved into the next. Bytes before the first start code form a unit without a start code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zovra {

namespace platform {
class File;
}

// Where the splitter's bytes come from.
class NalSource {
public:
    virtual ~NalSource() = default;
    // Up to size bytes: the count, 0 at the end (a failed read counts as the end).
    virtual size_t Read(uint8_t* buffer, size_t size) = 0;
};

class NalFileSource final : public NalSource {
public:
    explicit NalFileSource(platform::File& file) : file_(file) {}
    size_t Read(uint8_t* buffer, size_t size) override;

private:
    platform::File& file_;
};

class NalMemorySource final : public NalSource {
public:
    NalMemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Read(uint8_t* buffer, size_t size) override;

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct NalUnit {
    uint64_t length = 0;          // bytes of the unit in the stream, its start code included
    size_t stored = 0;            // bytes placed in the caller's buffer (all of them unless Cut)
    uint32_t startCodeLength = 0; // 4, 3, or 0 for bytes before the first start code
    bool Cut() const { return stored < length; }
};

class NalSplitter {
public:
    // windowSize: bytes read from the source at a time (at least 16).
    explicit NalSplitter(NalSource& source, size_t windowSize = 256 * 1024);

    // Reads the next unit, storing up to capacity bytes of it in buffer; a longer unit is still
    // consumed whole. false at the end of the input. Every call consumes at least one byte.
    bool Next(uint8_t* buffer, size_t capacity, NalUnit* unit);

private:
    // Makes at least count bytes available unless the input ends first; false when fewer are.
    bool Ensure(size_t count);
    bool Refill();
    void Emit(size_t count, uint8_t* buffer, size_t capacity, NalUnit* unit);

    NalSource& source_;
    std::vector<uint8_t> window_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
};

}  // namespace zovra
