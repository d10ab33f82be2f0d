// False-colour thermal pictures with libpng.
#include "gateway/ThermalPicture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gateway {

namespace {

// Iron-like stops: black, indigo, purple, red, orange, yellow, white.
struct Stop {
    // Position along the scale, from 0 (coldest) to 1 (hottest).
    float at;
    Rgb colour;
};
// The positions must rise strictly from 0 to 1: BuildPalette searches them in order and divides by
// the distance between neighbours.
constexpr Stop kStops[] = {{0.00f, {0, 0, 0}},       {0.15f, {32, 0, 110}},   {0.35f, {140, 0, 150}},
                           {0.55f, {220, 40, 40}},   {0.75f, {255, 150, 0}},  {0.90f, {255, 230, 60}},
                           {1.00f, {255, 255, 255}}};

// Blends linearly between the two stops around each index. For i = 64, t is about 0.251, between
// the stops at 0.15 and 0.35; f is about 0.505 and the colour comes out as {87, 0, 130}.
std::array<Rgb, 256> BuildPalette() {
    std::array<Rgb, 256> palette{};
    for (int i = 0; i < 256; ++i) {
        const float t = static_cast<float>(i) / 255.0f;
        size_t k = 1;
        while (k + 1 < std::size(kStops) && kStops[k].at < t) ++k;
        const Stop& a = kStops[k - 1];
        const Stop& b = kStops[k];
        const float f = std::clamp((t - a.at) / (b.at - a.at), 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) {
            palette[i][c] = static_cast<uint8_t>(std::lround(a.colour[c] + f * (b.colour[c] - a.colour[c])));
        }
    }
    return palette;
}

// Drops the fraction and limits the result to a valid pixel index. size must be at least 1,
// because std::clamp needs its lower bound not to exceed the upper.
int ClampTo(float v, int size) { return std::clamp(static_cast<int>(v), 0, size - 1); }

// Converts 1/16 K to deg C: 4960 is 310 K and gives "36.85".
std::string Celsius(uint16_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value / 16.0 - 273.15);
    return text;
}

// libpng calls this for each piece of output; the I/O pointer is the string that EncodePng
// registers with png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// libpng reports errors by longjmp: nothing with a destructor lives in this frame.
bool EncodePng(png_bytep* rows, int width, int height, const char* low, const char* high, std::string* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called. An error in a later libpng call jumps back here with a
    // nonzero value, and this branch then frees both structures; out may already hold part of a
    // picture, which RenderThermalPng discards.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Speed over size: the picture is sent once and is small either way.
    png_set_compression_level(png, 3);
    png_text text[2]{};
    text[0].compression = text[1].compression = PNG_TEXT_COMPRESSION_NONE;
    text[0].key = const_cast<char*>("t_min_c");
    text[0].text = const_cast<char*>(low);
    text[1].key = const_cast<char*>("t_max_c");
    text[1].text = const_cast<char*>(high);
    png_set_text(png, info, text, 2);
    // libpng keeps these pointers rather than copying the pixels, so the rows must stay valid
    // until png_write_png returns.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

const std::array<Rgb, 256>& ThermalPalette() {
    // Built on the first call and shared afterwards; the language makes this initialisation happen
    // once even with several threads.
    static const std::array<Rgb, 256> palette = BuildPalette();
    return palette;
}

ThermalScale ScaleOf(const ThermalFrame& frame) {
    ThermalScale scale;
    // With no values minmax_element returns end iterators, which must not be dereferenced.
    if (frame.values.empty()) return scale;
    const auto [low, high] = std::minmax_element(frame.values.begin(), frame.values.end());
    scale.coldest = *low;
    // Values from 4700 to 4710 get a span of 32 instead of 10. The minimum also keeps the division
    // in RenderThermalPng from being by zero.
    scale.span = std::max<uint16_t>(static_cast<uint16_t>(*high - *low), ThermalScale::kMinSpan);
    return scale;
}

// Scales fractions to pixels after moving the box up by verticalOffset. In a frame 120 high with
// offset 0.25, a box with top 0.5 and height 0.25 covers rows 30 to 60.
PixelBox MapToFrame(const float box[4], const ThermalFrame& frame) {
    const float w = static_cast<float>(frame.width);
    const float h = static_cast<float>(frame.height);
    PixelBox p;
    p.x1 = ClampTo(box[0] * w, frame.width);
    p.x2 = ClampTo((box[0] + box[2]) * w, frame.width);
    p.y1 = ClampTo((box[1] - frame.verticalOffset) * h, frame.height);
    p.y2 = ClampTo((box[1] + box[3] - frame.verticalOffset) * h, frame.height);
    return p;
}

std::string RenderThermalPng(const ThermalFrame& frame, const float box[4]) {
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(std::max(frame.height, 0));
    if (frame.width <= 0 || frame.height <= 0 || frame.values.size() < count) return {};
    const ThermalScale scale = ScaleOf(frame);
    const std::array<Rgb, 256>& palette = ThermalPalette();
    std::vector<uint8_t> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t above = frame.values[i] > scale.coldest ? frame.values[i] - scale.coldest : 0u;
        // With a span of 160, a value 80 above the coldest gets index 80 * 255 / 160 = 127. The
        // largest product, 65535 * 255, still fits in 32 bits.
        const Rgb& c = palette[std::min<uint32_t>(above * 255u / scale.span, 255u)];
        std::copy(c.begin(), c.end(), rgb.begin() + static_cast<std::ptrdiff_t>(3 * i));
    }
    const PixelBox b = MapToFrame(box, frame);
    auto paint = [&](int x, int y) {
        std::copy(kBoxColour.begin(), kBoxColour.end(),
                  rgb.begin() + static_cast<std::ptrdiff_t>(3 * (static_cast<size_t>(y) * frame.width + x)));
    };
    // A box wholly outside the frame is clamped to a single edge and is not drawn. The loops
    // include x2 and y2, which ClampTo keeps below the width and height.
    if (b.x2 > b.x1 && b.y2 > b.y1) {
        for (int x = b.x1; x <= b.x2; ++x) {
            paint(x, b.y1);
            paint(x, b.y2);
        }
        for (int y = b.y1; y <= b.y2; ++y) {
            paint(b.x1, y);
            paint(b.x2, y);
        }
    }

    const std::string low = Celsius(scale.coldest);
    // The minimum span can push the top past 16 bits: 65520 + 32 is 65552, which would wrap to 16
    // without the cap.
    const std::string high = Celsius(static_cast<uint16_t>(std::min<uint32_t>(scale.coldest + scale.span, 0xFFFF)));
    std::vector<png_bytep> rows(static_cast<size_t>(frame.height));
    // The pointers lead into rgb, which must not be resized before the encoding is done.
    for (int y = 0; y < frame.height; ++y) rows[y] = rgb.data() + static_cast<size_t>(y) * frame.width * 3;
    std::string out;
    if (!EncodePng(rows.data(), frame.width, frame.height, low.c_str(), high.c_str(), &out)) return {};
    return out;
}

}  // namespace gateway
