// Live stream reassembly: the buffer and where the rest of a pass goes.
#include "core/LiveStreamParser.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zovra {

LiveStreamParser::LiveStreamParser(size_t capacity)
    : buffer_(capacity >= kInfHeaderSize ? new (std::nothrow) uint8_t[capacity] : nullptr),
      capacity_(buffer_ != nullptr ? capacity : 0) {}

void LiveStreamParser::Commit(size_t received) { held_ += received <= FreeSize() ? received : FreeSize(); }

void LiveStreamParser::Consumed(size_t consumed) {
    start_ += consumed;
    held_ -= consumed;
    if (held_ == 0) {
        start_ = 0;
        return;
    }
    if (start_ == 0) return;
    uint8_t* const base = buffer_.get();
    // The room the packet at the front needs, once its header is there (an impossible length is
    // bad framing and ends the connection, so it needs nothing).
    size_t need = held_ + 1;
    if (held_ >= kInfHeaderSize && HasInfMagic(base + start_)) {
        const uint32_t length = load_be32(base + start_ + 8);
        if (length <= capacity_ - kInfHeaderSize) need = std::max(need, kInfHeaderSize + length);
    }
    if (held_ <= kSmallRest || start_ >= FarOut() || need > capacity_ - start_) {
        std::memmove(base, base + start_, held_);
        start_ = 0;
    }
}

}  // namespace zovra
