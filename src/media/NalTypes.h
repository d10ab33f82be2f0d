// The H.264 NAL unit types the media features look at: the low five bits of a NAL header.
#pragma once

#include <cstdint>

namespace zovra {

constexpr uint8_t kNalSlice = 1;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSei = 6;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint8_t kNalAud = 9;

inline uint8_t NalType(uint8_t header) { return header & 0x1f; }

}  // namespace zovra
