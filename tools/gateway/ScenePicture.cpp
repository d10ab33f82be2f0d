// Scene snapshots for the simulated fleet, encoded with TurboJPEG.
#include "gateway/ScenePicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "camsim/SceneGenerator.h"

namespace gateway {

namespace {

// Draws the scene's current faces as flat rectangles on a shaded background and compresses the
// drawing to a JPEG held in a string. ScenePicture paints back to front into one Canvas, so later
// shapes cover earlier ones, then hands the pixels to TurboJPEG. Nothing is kept between calls.
constexpr int kWidth = 960;  // half the 1920 x 1080 the face boxes refer to
constexpr int kHeight = 540;

struct Canvas {
    std::vector<uint8_t> rgb = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 3);
    // Clamping keeps each write inside rgb, so callers may pass boxes that reach over the edge; a
    // reversed or empty box paints nothing.
    void Fill(int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b) {
        x1 = std::clamp(x1, 0, kWidth);
        x2 = std::clamp(x2, 0, kWidth);
        y1 = std::clamp(y1, 0, kHeight);
        y2 = std::clamp(y2, 0, kHeight);
        for (int y = y1; y < y2; ++y) {
            uint8_t* p = rgb.data() + (static_cast<size_t>(y) * kWidth + x1) * 3;
            for (int x = x1; x < x2; ++x, p += 3) {
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
    }
};

}  // namespace

std::string ScenePicture(const camsim::SceneGenerator& scene) {
    Canvas canvas;
    // A corridor: wall, floor.
    for (int y = 0; y < kHeight; ++y) {
        // The wall runs from 150 at the top to 179 at row 359, then the floor from 126 at row 360
        // to 143.
        const uint8_t shade = static_cast<uint8_t>(y < kHeight * 2 / 3 ? 150 + y / 12 : 90 + y / 10);
        canvas.Fill(0, y, kWidth, y + 1, shade, shade, static_cast<uint8_t>(shade + 10));
    }
    for (const camsim::FaceBox& face : scene.FacesAt(scene.Now())) {
        const int x1 = face.x1 / 2, y1 = face.y1 / 2, x2 = face.x2 / 2, y2 = face.y2 / 2;
        const int w = x2 - x1;
        // Twice the face's width: a face from 480 to 580 gets a body from 430 to 630.
        canvas.Fill(x1 - w / 2, y2, x2 + w / 2, kHeight, 40, 60, 110);  // body
        canvas.Fill(x1, y1, x2, y2, 225, 180, 150);                     // face
        canvas.Fill(x1, y1, x2, y1 + (y2 - y1) / 5, 60, 40, 30);        // hair
    }
    tjhandle encoder = tjInitCompress();
    if (encoder == nullptr) return {};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::string out;
    // Pitch 0 means rows packed without padding, as Canvas stores them; with jpeg null, TurboJPEG
    // allocates the buffer that tjFree releases below.
    if (tjCompress2(encoder, canvas.rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 80,
                    TJFLAG_FASTDCT) == 0) {
        out.assign(reinterpret_cast<const char*>(jpeg), size);
    }
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

}  // namespace gateway
