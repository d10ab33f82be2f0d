// H.264 bit writer and the synthetic stream: I_PCM macroblocks for the IDR pictures (no transform
// or entropy coding needed for a picture a decoder accepts) and one skip run for each P picture.
#include "camsim/H264Writer.h"

namespace camsim {

H264BitWriter& H264BitWriter::U(int count, uint64_t value) {
    for (int i = count - 1; i >= 0; --i) {
        if (bitsInLast_ == 8) {
            bytes_.push_back(0);
            bitsInLast_ = 0;
        }
        if ((value >> i) & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> bitsInLast_));
        ++bitsInLast_;
    }
    return *this;
}

H264BitWriter& H264BitWriter::Ue(uint64_t value) {
    const uint64_t code = value + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    U(length, 0);
    return U(length + 1, code);
}

H264BitWriter& H264BitWriter::Se(int64_t value) {
    return Ue(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : 2 * static_cast<uint64_t>(-value));
}

H264BitWriter& H264BitWriter::Align() {
    if (bitsInLast_ != 8) U(8 - bitsInLast_, 0);
    return *this;
}

H264BitWriter& H264BitWriter::Bytes(const uint8_t* data, size_t size) {
    Align();
    bytes_.insert(bytes_.end(), data, data + size);
    return *this;
}

std::vector<uint8_t> H264BitWriter::Unit(uint8_t nalHeader, bool withStartCode) const {
    H264BitWriter rbsp = *this;
    rbsp.U(1, 1).Align();
    std::vector<uint8_t> unit;
    if (withStartCode) unit = {0, 0, 0, 1};
    unit.push_back(nalHeader);
    int zeros = 0;
    for (uint8_t b : rbsp.bytes_) {
        if (zeros >= 2 && b <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

namespace {

constexpr int kMaxFrameNumBits = 4;  // log2_max_frame_num_minus4 = 0

void Append(std::string& out, const std::vector<uint8_t>& unit) { out.append(unit.begin(), unit.end()); }

std::vector<uint8_t> Sps(int widthMbs, int heightMbs, int frameRate) {
    H264BitWriter w;
    w.U(8, 66).U(8, 0).U(8, 40).Ue(0);  // baseline, level 4.0, sps 0
    w.Ue(0).Ue(2).Ue(1).U(1, 0);        // frame_num bits, POC type 2, one reference frame
    w.Ue(static_cast<uint64_t>(widthMbs - 1)).Ue(static_cast<uint64_t>(heightMbs - 1));
    w.U(1, 1).U(1, 1).U(1, 0);  // frames only, direct 8x8, no cropping
    w.U(1, 1).U(4, 0);          // VUI: no aspect, overscan, signal type, chroma location
    w.U(1, 1).U(32, 1).U(32, static_cast<uint64_t>(frameRate) * 2).U(1, 1);
    w.U(4, 0);  // no HRD, no pic_struct, no bitstream restriction
    return w.Unit(0x67, true);
}

std::vector<uint8_t> Pps() {
    H264BitWriter w;
    w.Ue(0).Ue(0).U(1, 0).U(1, 0).Ue(0).Ue(0).Ue(0).U(1, 0).U(2, 0).Se(0).Se(0).Se(0);
    w.U(1, 1).U(1, 0).U(1, 0);  // deblocking control present, no constrained intra, no redundant
    return w.Unit(0x68, true);
}

std::vector<uint8_t> Idr(int widthMbs, int heightMbs, int index) {
    H264BitWriter w;
    w.Ue(0).Ue(7).Ue(0).U(kMaxFrameNumBits, 0).Ue(static_cast<uint64_t>(index % 2));
    w.U(1, 0).U(1, 0).Se(0).Ue(1);  // no output of prior pictures, short-term, qp delta 0, no deblocking
    uint8_t samples[384];
    for (int y = 0; y < heightMbs; ++y) {
        for (int x = 0; x < widthMbs; ++x) {
            // Diagonal bands that move by a macroblock per picture; chroma tints by position.
            const int band = (x + y + index) % 8;
            for (int i = 0; i < 256; ++i) samples[i] = static_cast<uint8_t>(32 + band * 24 + (i % 16));
            for (int i = 256; i < 320; ++i) samples[i] = static_cast<uint8_t>(64 + (x * 8) % 128);
            for (int i = 320; i < 384; ++i) samples[i] = static_cast<uint8_t>(64 + (y * 8) % 128);
            w.Ue(25).Bytes(samples, sizeof samples);  // mb_type I_PCM
        }
    }
    return w.Unit(0x65, true);
}

std::vector<uint8_t> SkippedP(int macroblocks, int frameNum) {
    H264BitWriter w;
    w.Ue(0).Ue(5).Ue(0).U(kMaxFrameNumBits, static_cast<uint64_t>(frameNum) % 16);
    w.U(1, 0).U(1, 0).U(1, 0).Se(0).Ue(1);  // no overrides, no list changes, sliding window
    w.Ue(static_cast<uint64_t>(macroblocks));  // mb_skip_run over the whole picture
    return w.Unit(0x41, true);
}

}  // namespace

std::string SyntheticH264(int width, int height, int frameRate, int frames, int gop) {
    const int widthMbs = width / 16 > 0 ? width / 16 : 1;
    const int heightMbs = height / 16 > 0 ? height / 16 : 1;
    if (gop < 1) gop = 1;
    std::string out;
    int frameNum = 0;
    for (int i = 0; i < frames; ++i) {
        if (i % gop == 0) {
            Append(out, Sps(widthMbs, heightMbs, frameRate));
            Append(out, Pps());
            Append(out, Idr(widthMbs, heightMbs, i / gop));
            frameNum = 0;
        } else {
            Append(out, SkippedP(widthMbs * heightMbs, ++frameNum));
        }
    }
    return out;
}

}  // namespace camsim
