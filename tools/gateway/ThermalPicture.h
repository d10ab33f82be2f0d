// The fever's thermal picture: a thermal frame rendered in a fixed false-colour palette, scaled
// from the frame's coldest to its hottest value, with the face's box drawn, encoded as a PNG.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gateway {

struct ThermalFrame {
    std::vector<uint16_t> values;  // height rows of width values, 1/16 K each
    int width = 0;
    int height = 0;
    float verticalOffset = 0;  // the thermal view sits this fraction of the visible image lower
};

using Rgb = std::array<uint8_t, 3>;

// The palette's 256 colours, coldest (black) first, hottest (white) last.
const std::array<Rgb, 256>& ThermalPalette();
// The colour of the face's box, outside the palette.
constexpr Rgb kBoxColour{0, 255, 0};

// The frame's scale: the coldest value maps to the first colour, coldest + span to the last.
// The span is at least kMinSpan (2 K), so a uniform scene is not stretched into noise.
struct ThermalScale {
    uint16_t coldest = 0;
    uint16_t span = 1;
    static constexpr uint16_t kMinSpan = 32;
};
ThermalScale ScaleOf(const ThermalFrame& frame);

// The face box (fractions of the 1920 x 1080 visible image: left, top, width, height) in thermal
// pixels, bounds inclusive, clamped to the frame.
struct PixelBox {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
PixelBox MapToFrame(const float box[4], const ThermalFrame& frame);

// The PNG (8-bit RGB, frame's own size) with the scale in text chunks "t_min_c" and "t_max_c"
// (deg C); empty when the frame is empty or the encoder failed.
std::string RenderThermalPng(const ThermalFrame& frame, const float box[4]);

}  // namespace gateway
