// mu-law coder and pass-through.
#include "audio/CAudioCode.h"

#include <cstring>

#include "audio/G711.h"

namespace zovra {

void CAudioCode::SetMode(int16_t mode) {
    if (mode == kPassThrough || (mode >= 1 && mode <= 4)) mode_ = static_cast<uint16_t>(mode);
}

int32_t CAudioCode::Encode(const int16_t* input, uint8_t* output, uint32_t* length) {
    if (input == nullptr || output == nullptr || length == nullptr) return 0;
    if (mode_ == kPassThrough) {
        std::memcpy(output, input, *length);
        *length *= 2;
        return 0;
    }
    const uint32_t count = *length / 2;
    for (uint32_t i = 0; i < count; ++i) output[i] = MuLawCode(input[i]);
    // Codes go out in pairs: an odd count leaves the pair's second byte zero.
    if (count % 2 != 0) output[count] = 0;
    return 0;
}

}  // namespace zovra
