// Test reference for G.711: the codes computed the plain way, walking the segment end points, so
// the coders' faster form is checked against something written independently of it.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

inline uint8_t ReferenceALaw(int16_t s) {
    static const int kEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int v = s;
    v = v < 0 ? -((-v + 7) / 8) : v / 8;  // arithmetic shift by 3, written as floor division
    int mask = 0xD5, m = v;
    if (v < 0) {
        mask = 0x55;
        m = -v - 1;
    }
    int k = 0;
    while (kEnds[k] < m) ++k;
    int mantissa = k < 2 ? m / 2 : m / (1 << k);
    return static_cast<uint8_t>(((k * 16) | (mantissa % 16)) ^ mask);
}

inline uint8_t ReferenceMuLaw(int16_t s) {
    static const int kEnds[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
    int m = s < 0 ? 0x84 - s : s + 0x84;
    int mask = s < 0 ? 0x7F : 0xFF;
    int k = 0;
    while (k < 8 && kEnds[k] < m) ++k;
    if (k == 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((k * 16) | ((m / (1 << (k + 3))) % 16)) ^ mask);
}

template <class Code>
std::vector<uint8_t> ReferenceEncode(const std::vector<int16_t>& pcm, Code code) {
    std::vector<uint8_t> out;
    out.reserve(pcm.size());
    for (int16_t s : pcm) out.push_back(code(s));
    return out;
}

}  // namespace testsupport
