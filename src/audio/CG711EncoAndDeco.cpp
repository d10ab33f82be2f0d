// A-law coder.
#include "audio/CG711EncoAndDeco.h"

#include "audio/G711.h"

namespace zovra {

// Turns 16-bit PCM into A-law, one byte per sample; an odd trailing byte of length is dropped, so
// 641 still gives 320 codes.
int32_t CG711EncoAndDeco::Encode(const int16_t* input, int32_t length, uint8_t* output, uint32_t* written) {
    if (input == nullptr || output == nullptr || written == nullptr) return -1;
    const uint32_t count = length >= 2 ? static_cast<uint32_t>(length / 2) : 0u;
    for (uint32_t i = 0; i < count; ++i) output[i] = ALawCode(input[i]);
    *written = count;
    return 0;
}

}  // namespace zovra
