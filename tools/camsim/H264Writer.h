// H.264 bit writing for camsim's synthetic recordings and for tests that build units bit by bit:
// fixed-width fields, Exp-Golomb codes, and the finished NAL unit with its header, stop bit and
// emulation-prevention bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

class H264BitWriter {
public:
    H264BitWriter& U(int count, uint64_t value);
    H264BitWriter& Ue(uint64_t value);
    H264BitWriter& Se(int64_t value);
    // Zero bits up to the next byte boundary (pcm_alignment_zero_bit).
    H264BitWriter& Align();
    H264BitWriter& Bytes(const uint8_t* data, size_t size);
    // The unit: nalHeader, the RBSP with its stop bit, 03 inserted after every 00 00 that a byte
    // of 0 to 3 follows. withStartCode puts 00 00 00 01 in front.
    std::vector<uint8_t> Unit(uint8_t nalHeader, bool withStartCode = false) const;

private:
    std::vector<uint8_t> bytes_;
    int bitsInLast_ = 8;  // bits used in the last byte
};

// A raw H.264 stream (Annex B, four-byte start codes) that decoders play: width x height pixels in
// whole macroblocks, frameRate frames per second in its timing information, an IDR picture every
// gop frames carrying a test pattern that moves from one to the next, and skipped P pictures in
// between.
std::string SyntheticH264(int width, int height, int frameRate, int frames, int gop);

}  // namespace camsim
