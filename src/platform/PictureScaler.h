// The stretch a JPEG window applies between the decoded picture and the window's size. It makes no
// OS call, so it lives with the media code; the window only calls it.
#pragma once

#include <cstdint>

namespace zovra::platform {

class PictureScaler {
public:
    // Scales src (sw x sh, rows of sw * 4 bytes) into dst (dw x dh, rows of dw * 4 bytes); all
    // sizes at least 1.
    virtual void Run(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) = 0;

protected:
    ~PictureScaler() = default;
};

}  // namespace zovra::platform
