// INF header parsing and the login-reply result on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/InfPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Shorter input would make size - 12 below wrap around.
    if (size < zovra::kInfHeaderSize) return 0;
    zovra::InfHeader header{};
    if (zovra::ParseInfHeader(data, &header)) {
        auto rebuilt = zovra::BuildInfPacket(header.type, data + 12, size - 12);
        // Only magic and type byte are compared: the declared length in arbitrary input need not
        // match the payload size passed to the rebuild.
        if (std::memcmp(rebuilt.data(), data, 4) != 0) __builtin_trap();
    }
    if (size >= zovra::kLoginReplySize) (void)zovra::LoginReplyResult(data);
    return 0;
}
