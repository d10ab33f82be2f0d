// Base64 (RFC 4648, standard alphabet, padded) for the HTTP Basic authorization of CGI requests.
#include "media/CCgiRequest.h"

namespace zovra {

// Packs three bytes at a time into a 24-bit group and emits it as four 6-bit alphabet indices,
// high bits first; a null pointer gives an empty string whatever the count.
std::string Base64Encode(const uint8_t* bytes, size_t count) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (bytes == nullptr) return out;
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters, exactly the final length.
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    const size_t rest = count - i;
    if (rest > 0) {
        // Missing bytes stay zero bits: a lone 0x4D gives indices 19 and 16, so "TQ==".
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace zovra
