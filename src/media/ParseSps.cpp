// SPS parsing after ITU-T H.264 clause 7.3.2.1.1 and Annex E.1.1. Every value that sizes a loop or
// a later read is range-checked, so no input makes the parser run long or read out of bounds.
#include "media/ParseSps.h"

#include <cstring>

#include "media/CBitReader.h"

namespace zovra {

namespace {

// Largest macroblock count per side that keeps the size in pixels within 16 bits.
constexpr uint32_t kMaxMbsMinus1 = 65535 / 16 - 1;

bool HasChromaFields(uint32_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
            return true;
        default:
            return false;
    }
}

// scaling_list(): delta_scale runs until the next scale becomes 0 or the list is full.
bool SkipScalingList(CBitReader& bits, int size) {
    int32_t last = 8;
    int32_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const int32_t delta = bits.ReadSe();
            if (bits.Failed() || delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

void ReadTiming(CBitReader& bits, SpsInfo* info) {
    if (bits.ReadBit()) {              // aspect_ratio_info_present_flag
        if (bits.ReadBits(8) == 255) bits.SkipBits(32);  // Extended_SAR: sar_width, sar_height
    }
    if (bits.ReadBit()) bits.SkipBits(1);  // overscan_appropriate_flag
    if (bits.ReadBit()) {                  // video_signal_type_present_flag
        bits.SkipBits(4);                  // video_format, video_full_range_flag
        if (bits.ReadBit()) bits.SkipBits(24);  // colour description
    }
    if (bits.ReadBit()) {  // chroma_loc_info_present_flag
        const uint32_t top = bits.ReadUe();
        const uint32_t bottom = bits.ReadUe();
        if (top > 5 || bottom > 5) return;
    }
    if (bits.Failed() || !bits.ReadBit()) return;  // timing_info_present_flag
    const uint32_t unitsInTick = bits.ReadBits(32);
    const uint32_t timeScale = bits.ReadBits(32);
    if (bits.Failed() || unitsInTick == 0) return;
    info->frameRate = timeScale / unitsInTick / 2;
}

}  // namespace

bool ParseSps(const uint8_t* data, size_t length, SpsInfo* out) {
    if (data == nullptr || out == nullptr) return false;
    if (length > kSpsMaxBytes) length = kSpsMaxBytes;

    // Emulation prevention: 00 00 03 carries 00 00 in the payload; the 03 is dropped.
    uint8_t rbsp[kSpsMaxBytes];
    size_t size = 0;
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        rbsp[size++] = data[i];
    }

    CBitReader bits(rbsp, static_cast<uint32_t>(size * 8));
    bits.SkipBits(8);  // NAL header
    const uint32_t profile = bits.ReadBits(8);
    bits.SkipBits(16);  // constraint flags, level_idc
    if (bits.ReadUe() > 31) return false;  // seq_parameter_set_id

    uint32_t chromaFormat = 1;  // 4:2:0 unless the profile says otherwise
    bool separatePlanes = false;
    if (HasChromaFields(profile)) {
        chromaFormat = bits.ReadUe();
        if (chromaFormat > 3) return false;
        if (chromaFormat == 3) separatePlanes = bits.ReadBit() != 0;
        if (bits.ReadUe() > 6 || bits.ReadUe() > 6) return false;  // bit depths minus 8
        bits.SkipBits(1);  // qpprime_y_zero_transform_bypass_flag
        if (bits.ReadBit()) {  // seq_scaling_matrix_present_flag
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (bits.ReadBit() && !SkipScalingList(bits, i < 6 ? 16 : 64)) return false;
            }
        }
    }

    if (bits.ReadUe() > 12) return false;  // log2_max_frame_num_minus4
    const uint32_t pocType = bits.ReadUe();
    if (pocType > 2) return false;
    if (pocType == 0) {
        if (bits.ReadUe() > 12) return false;  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        bits.SkipBits(1);  // delta_pic_order_always_zero_flag
        bits.ReadSe();     // offset_for_non_ref_pic
        bits.ReadSe();     // offset_for_top_to_bottom_field
        const uint32_t cycle = bits.ReadUe();
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && !bits.Failed(); ++i) bits.ReadSe();
    }
    if (bits.ReadUe() > 16) return false;  // max_num_ref_frames
    bits.SkipBits(1);                      // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthMbs = bits.ReadUe();
    const uint32_t heightUnits = bits.ReadUe();
    if (widthMbs > kMaxMbsMinus1 || heightUnits > kMaxMbsMinus1) return false;

    const bool frameMbsOnly = bits.ReadBit() != 0;
    if (!frameMbsOnly) bits.SkipBits(1);  // mb_adaptive_frame_field_flag
    bits.SkipBits(1);                     // direct_8x8_inference_flag
    uint32_t crop[4] = {0, 0, 0, 0};      // left, right, top, bottom
    if (bits.ReadBit()) {                 // frame_cropping_flag
        for (uint32_t& c : crop) c = bits.ReadUe();
    }
    const bool vui = bits.ReadBit() != 0;
    if (bits.Failed()) return false;

    SpsInfo info;
    info.width = static_cast<uint16_t>((widthMbs + 1) * 16);
    info.height = static_cast<uint16_t>((heightUnits + 1) * 16);
    // Cropping counts in chroma samples (none without chroma), doubled down for field pictures.
    const bool chroma = chromaFormat != 0 && !separatePlanes;
    const uint32_t unitX = chroma && chromaFormat != 3 ? 2 : 1;
    const uint32_t unitY = (chroma && chromaFormat == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
    const uint32_t frameWidth = info.width;
    const uint32_t frameHeight = (heightUnits + 1) * 16 * (frameMbsOnly ? 1 : 2);
    const uint64_t cropX = uint64_t{crop[0]} + crop[1], cropY = uint64_t{crop[2]} + crop[3];
    const bool fits = cropX * unitX < frameWidth && cropY * unitY < frameHeight && frameHeight <= 0xffff;
    info.visibleWidth = static_cast<uint16_t>(fits ? frameWidth - cropX * unitX : frameWidth);
    info.visibleHeight = static_cast<uint16_t>(fits ? frameHeight - cropY * unitY : info.height);
    // Without a (complete) VUI the rate stays unknown; the size is still good.
    if (vui) ReadTiming(bits, &info);
    *out = info;
    return true;
}

}  // namespace zovra
