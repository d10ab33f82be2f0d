// Reader of single bits over a byte array, most significant bit first, with the unsigned and
// signed Exp-Golomb codes of H.264. It never reads past its data: reads past the end give 0 bits
// and mark the reader overrun, and an Exp-Golomb code that cannot be valid marks it invalid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra {

class CBitReader {
public:
    CBitReader(const uint8_t* data, uint32_t bitLength, uint32_t firstBit = 0)
        : data_(data), firstBit_(firstBit), bitLength_(bitLength) {}

    uint32_t ReadBit();
    void SkipBits(uint32_t count);
    // count up to 32.
    uint32_t ReadBits(uint32_t count);
    // Unsigned Exp-Golomb (ue(v)); more than 31 leading zero bits mark the reader invalid.
    uint32_t ReadUe();
    // Signed Exp-Golomb (se(v)).
    int32_t ReadSe();

    // true once a read went past the end or a code was invalid; the values read since are 0.
    bool Failed() const { return overrun_ || invalid_; }
    bool Overrun() const { return overrun_; }
    uint32_t Position() const { return position_; }
    uint32_t BitsLeft() const { return bitLength_ - position_; }

private:
    const uint8_t* data_;
    uint32_t firstBit_;
    uint32_t bitLength_;
    uint32_t position_ = 0;
    bool overrun_ = false;
    bool invalid_ = false;
};

}  // namespace zovra
