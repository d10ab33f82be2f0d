// Bit reader and Exp-Golomb codes (ITU-T H.264 clause 9.1).
#include "media/CBitReader.h"

namespace zovra {

uint32_t CBitReader::ReadBit() {
    if (position_ >= bitLength_) {
        overrun_ = true;
        return 0;
    }
    const uint32_t bit = firstBit_ + position_++;
    return (data_[bit >> 3] >> (7 - (bit & 7))) & 1u;
}

void CBitReader::SkipBits(uint32_t count) {
    if (count > bitLength_ - position_) {
        position_ = bitLength_;
        overrun_ = true;
        return;
    }
    position_ += count;
}

uint32_t CBitReader::ReadBits(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count && i < 32; ++i) value = (value << 1) | ReadBit();
    return value;
}

uint32_t CBitReader::ReadUe() {
    uint32_t zeros = 0;
    while (ReadBit() == 0) {
        // Past the end every bit reads 0, so this also ends a code cut off by the end of the data.
        if (overrun_ || ++zeros > 31) {
            invalid_ = true;
            return 0;
        }
    }
    if (zeros == 0) return 0;
    const uint64_t value = (uint64_t{1} << zeros) - 1 + ReadBits(zeros);
    if (overrun_ || value > 0xFFFFFFFEu) {
        invalid_ = true;
        return 0;
    }
    return static_cast<uint32_t>(value);
}

int32_t CBitReader::ReadSe() {
    const uint32_t k = ReadUe();
    // k = 2|v| - (v > 0); k is at most 2^32 - 2, so the magnitude fits in 31 bits.
    const auto magnitude = static_cast<int32_t>((uint64_t{k} + 1) / 2);
    return (k & 1u) ? magnitude : -magnitude;
}

}  // namespace zovra
