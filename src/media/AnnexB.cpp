// Start-code normalisation of Annex-B byte strings.
#include "media/AnnexB.h"

namespace zovra {

namespace {

// Offset of the next 00 00 01 at or after from, or length.
size_t FindStartCode(const uint8_t* data, size_t length, size_t from) {
    for (size_t i = from; i + 3 <= length; ++i) {
        if (data[i + 2] > 1) {
            i += 2;  // none of the three bytes can start a code ending here
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    }
    return length;
}

}  // namespace

bool AppendAnnexB(const uint8_t* data, size_t length, std::vector<uint8_t>* out, int nalType) {
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    bool found = false;
    size_t begin = 0;
    size_t code = FindStartCode(data, length, 0);
    for (;;) {
        // A zero in front of 00 00 01 belongs to a four-byte start code, not to the unit before.
        size_t end = code;
        if (end < length && end > begin && data[end - 1] == 0) --end;
        if (end > begin) {
            out->insert(out->end(), kStartCode, kStartCode + 4);
            out->insert(out->end(), data + begin, data + end);
            if (nalType >= 0 && (data[begin] & 0x1f) == nalType) found = true;
        }
        if (code >= length) break;
        begin = code + 3;
        code = FindStartCode(data, length, begin);
    }
    return found;
}

}  // namespace zovra
