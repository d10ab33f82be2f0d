// Fuzzes the serial channel's reader of camera messages: any byte stream must be read message by
// message without touching memory outside the input or the 256-byte buffer, and end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "serial/SerialPacket.h"

namespace {

class InputSource final : public zovra::ByteSource {
public:
    InputSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Read(uint8_t* out, size_t size) override {
        if (size > size_ - offset_) return false;
        if (size > 0) std::memcpy(out, data_ + offset_, size);
        offset_ += size;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputSource source(data, size);
    zovra::SerialMessage message;
    // Each successful read consumes at least a header, so the loop ends.
    while (zovra::ReadSerialMessage(source, &message) != zovra::SerialReadResult::Broken) {
        if (message.length > zovra::kSerialReceiveBufferSize) __builtin_trap();
    }
    return 0;
}
