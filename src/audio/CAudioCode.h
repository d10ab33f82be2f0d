// mu-law coder of the talk channel's other frame size, with a pass-through mode.
#pragma once

#include <cstdint>

namespace zovra {

class CAudioCode {
public:
    static constexpr uint16_t kPassThrough = 8;

    CAudioCode() = default;
    virtual ~CAudioCode() = default;

    // 8 selects pass-through; 1 to 4 select mu-law; anything else keeps the mode.
    void SetMode(int16_t mode);
    uint16_t Mode() const { return mode_; }

    // *length holds the input length in bytes. Pass-through copies that many bytes and doubles
    // *length; mu-law writes length / 2 codes (and a zero byte after an odd count, so output holds
    // at least count + 1 bytes) and leaves *length. Either way *length / 2 bytes were produced.
    // Always 0.
    int32_t Encode(const int16_t* input, uint8_t* output, uint32_t* length);

private:
    uint16_t mode_ = 1;
};

}  // namespace zovra
