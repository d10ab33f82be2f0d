// A-law coder of the talk channel's 640-byte frames.
#pragma once

#include <cstdint>

namespace zovra {

class CG711EncoAndDeco {
public:
    CG711EncoAndDeco() = default;
    virtual ~CG711EncoAndDeco() = default;

    // Encodes length / 2 samples (none for a length below 2) into as many bytes and reports their
    // number in *written. 0, or -1 with nothing written when a pointer is null.
    int32_t Encode(const int16_t* input, int32_t length, uint8_t* output, uint32_t* written);
};

}  // namespace zovra
