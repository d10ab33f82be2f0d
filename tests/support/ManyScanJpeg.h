// Test pictures built by hand, the same on every system: a valid grayscale progressive JPEG of any
// size with as many scans as asked, each scan but the first only an end-of-band run over every
// block (about 40 bytes; a decoder walks all blocks once per scan, so a small file costs seconds to
// decode), and a grey baseline JPEG of one scan.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

class JpegBits {
public:
    explicit JpegBits(std::vector<uint8_t>* out) : out_(out) {}
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<uint8_t>((byte_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) Flush();
        }
    }
    // Pads the last byte with one-bits, as the format asks.
    void Finish() {
        while (filled_ != 0) Put(1, 1);
    }

private:
    void Flush() {
        out_->push_back(byte_);
        if (byte_ == 0xff) out_->push_back(0);  // byte stuffing
        byte_ = 0;
        filled_ = 0;
    }
    std::vector<uint8_t>* out_;
    uint8_t byte_ = 0;
    int filled_ = 0;
};

// SOI, a flat quantisation table, the frame header (marker sof) of one component, and one-code
// Huffman tables: DC "0" = difference category 0, AC "0" = acSymbol.
inline std::vector<uint8_t> GreyJpegHead(uint8_t sof, int width, int height, uint8_t acSymbol) {
    std::vector<uint8_t> j;
    j.reserve(256);
    j.push_back(0xff);
    j.push_back(0xd8);
    const auto segment = [&j](uint8_t marker, const std::vector<uint8_t>& body) {
        j.push_back(0xff);
        j.push_back(marker);
        const size_t n = body.size() + 2;
        j.push_back(static_cast<uint8_t>(n >> 8));
        j.push_back(static_cast<uint8_t>(n));
        j.insert(j.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> dqt(65, 1);  // table 0, 8-bit, every step 1
    dqt[0] = 0x00;
    segment(0xdb, dqt);
    segment(sof, {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                  static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0});
    // Two tables of one code of length 1: class and id, 16 code counts, the symbol.
    std::vector<uint8_t> dht(2 * 18, 0);
    dht[0] = 0x00;
    dht[1] = 1;
    dht[17] = 0x00;
    dht[18] = 0x10;
    dht[19] = 1;
    dht[35] = acSymbol;
    segment(0xc4, dht);
    return j;
}

inline void AppendScanHeader(std::vector<uint8_t>* j, uint8_t ss, uint8_t se) {
    j->insert(j->end(), {0xff, 0xda, 0, 8, 1, 1, 0x00, ss, se, 0x00});
}

inline uint32_t Blocks(int width, int height) {
    return static_cast<uint32_t>((width + 7) / 8) * static_cast<uint32_t>((height + 7) / 8);
}

// width and height up to 65535; acScans further scans of coefficients 1..63 with nothing in them.
inline std::vector<uint8_t> ManyScanJpeg(int width, int height, int acScans) {
    std::vector<uint8_t> j = GreyJpegHead(0xc2, width, height, 0xe0);  // AC code: EOB14
    const uint32_t blocks = Blocks(width, height);
    AppendScanHeader(&j, 0, 0);  // DC first scan: a zero difference per block
    {
        JpegBits bits(&j);
        for (uint32_t b = 0; b < blocks; ++b) bits.Put(0, 1);
        bits.Finish();
    }
    for (int s = 0; s < acScans; ++s) {
        AppendScanHeader(&j, 1, 63);  // AC first scan, no successive approximation
        JpegBits bits(&j);
        // EOB14 runs of 16384..32767 blocks; the last may run past the end (the decoder stops
        // at the last block).
        for (uint32_t covered = 0; covered < blocks;) {
            const uint32_t rest = blocks - covered;
            const uint32_t run = rest > 32767 ? 32767 : rest < 16384 ? 16384 : rest;
            bits.Put(0, 1);
            bits.Put(run - 16384, 14);
            covered += run;
        }
        bits.Finish();
    }
    j.push_back(0xff);
    j.push_back(0xd9);
    return j;
}

inline std::vector<uint8_t> BaselineGreyJpeg(int width, int height) {
    std::vector<uint8_t> j = GreyJpegHead(0xc0, width, height, 0x00);  // AC code: end of block
    AppendScanHeader(&j, 0, 63);
    JpegBits bits(&j);
    for (uint32_t b = 0; b < Blocks(width, height); ++b) bits.Put(0, 2);
    bits.Finish();
    j.push_back(0xff);
    j.push_back(0xd9);
    return j;
}

}  // namespace testsupport
