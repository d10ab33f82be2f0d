// H.264 Annex-B streams cut into access units, for the services that send video (live stream, RTSP).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

struct H264AccessUnit {
    std::vector<uint8_t> bytes;  // the NAL units with their start codes
    bool key = false;            // holds an IDR slice
};

// Each access unit ends with a slice (NAL types 1 to 5); three- and four-byte start codes.
std::vector<H264AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& stream);
// The access units of a raw H.264 file; empty when it cannot be read.
std::vector<H264AccessUnit> ReadH264File(const std::string& path);

}  // namespace camsim
