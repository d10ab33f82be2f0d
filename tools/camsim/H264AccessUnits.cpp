// Access-unit splitting of H.264 Annex-B streams.
#include "camsim/H264AccessUnits.h"

#include <fstream>
#include <iterator>

namespace camsim {

// Finds the start codes of an Annex-B stream first, then gathers the units between them into
// frames, closing a frame at each slice. Parameter sets and other units before a slice thus travel
// with it. Bytes ahead of the first start code are dropped.
std::vector<H264AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            // A zero before 00 00 01 belongs to a four-byte start code, so the unit begins there
            // and the previous one ends before it.
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<H264AccessUnit> frames;
    H264AccessUnit current;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t begin = starts[n];
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : stream.size();
        size_t header = begin + (stream[begin + 2] == 1 ? 3 : 4);
        const uint8_t type = header < end ? (stream[header] & 0x1F) : 0;
        current.bytes.insert(current.bytes.end(), stream.begin() + static_cast<long>(begin),
                             stream.begin() + static_cast<long>(end));
        if (type == 5) current.key = true;
        if (type >= 1 && type <= 5) {
            frames.push_back(std::move(current));
            current = H264AccessUnit{};
        }
    }
    // Units after the last slice form a final frame of their own, with key false.
    if (!current.bytes.empty()) frames.push_back(std::move(current));
    return frames;
}

std::vector<H264AccessUnit> ReadH264File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return SplitAccessUnits(stream);
}

}  // namespace camsim
