// G.711 code of one 16-bit linear sample, A-law and mu-law, shared by the two coders.
#pragma once

#include <bit>
#include <cstdint>

namespace zovra {

// A-law on the 13 most significant bits. The segment is the first k with m <= 2^(k+5) - 1, read
// off the magnitude's bit width instead of walking the eight end points.
inline uint8_t ALawCode(int16_t sample) {
    const int32_t v = sample >> 3;
    const uint32_t mask = v >= 0 ? 0xD5u : 0x55u;
    const uint32_t m = static_cast<uint32_t>(v >= 0 ? v : -v - 1);  // 0 .. 0xFFF
    const int width = std::bit_width(m);
    const uint32_t k = width > 5 ? static_cast<uint32_t>(width - 5) : 0u;
    const uint32_t shift = k > 1 ? k : 1u;
    const uint32_t code = (k << 4) | ((m >> shift) & 0x0Fu);
    return static_cast<uint8_t>(code ^ mask);
}

// mu-law with bias 0x84 on the 16-bit value; magnitudes above 0x7FFF clip to the last code.
inline uint8_t MuLawCode(int16_t sample) {
    const int32_t s = sample;
    const uint32_t mask = s < 0 ? 0x7Fu : 0xFFu;
    const uint32_t m = static_cast<uint32_t>(s < 0 ? 0x84 - s : s + 0x84);  // 0x84 .. 32900
    if (m > 0x7FFFu) return static_cast<uint8_t>(0x7Fu ^ mask);
    const uint32_t k = static_cast<uint32_t>(std::bit_width(m)) - 8u;  // m >= 0x84 has 8 bits or more
    const uint32_t code = (k << 4) | ((m >> (k + 3)) & 0x0Fu);
    return static_cast<uint8_t>(code ^ mask);
}

}  // namespace zovra
