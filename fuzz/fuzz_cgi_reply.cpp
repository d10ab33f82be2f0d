// libFuzzer harness: ParseCgiReply on arbitrary text, the way Execute hands it over (NUL
// terminated, at most 4095 bytes, line feeds widened to CR LF).
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/CCgiRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= zovra::kCgiReplyCapacity) size = zovra::kCgiReplyCapacity - 1;
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size && data[i] != 0; ++i) {
        if (data[i] == '\n') text += '\r';
        text += static_cast<char>(data[i]);
    }
    zovra::CgiValues values;
    int code = zovra::ParseCgiReply(text.c_str(), values);
    if (code != zovra::kCgiParseOk && code != zovra::kCgiParseError && code != zovra::kCgiBadResult &&
        code != zovra::kCgiNoValue && code != zovra::kCgiBadShape)
        __builtin_trap();
    return 0;
}
