// Start-code splitter over a sliding window of the input.
#include "media/NalSplitter.h"

#include <cstring>

#include "platform/File.h"

namespace zovra {

size_t NalFileSource::Read(uint8_t* buffer, size_t size) {
    const int64_t n = file_.Read(buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t NalMemorySource::Read(uint8_t* buffer, size_t size) {
    const size_t n = size < size_ - at_ ? size : size_ - at_;
    if (n > 0) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return n;
}

NalSplitter::NalSplitter(NalSource& source, size_t windowSize)
    : source_(source), window_(windowSize < 16 ? 16 : windowSize) {}

bool NalSplitter::Refill() {
    if (eof_) return false;
    if (pos_ > 0) {
        std::memmove(window_.data(), window_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    const size_t n = source_.Read(window_.data() + end_, window_.size() - end_);
    if (n == 0) eof_ = true;
    end_ += n;
    return n > 0;
}

bool NalSplitter::Ensure(size_t count) {
    while (end_ - pos_ < count) {
        if (!Refill()) return false;
    }
    return true;
}

void NalSplitter::Emit(size_t count, uint8_t* buffer, size_t capacity, NalUnit* unit) {
    const size_t room = capacity > unit->stored ? capacity - unit->stored : 0;
    // Only a unit stored whole so far goes on being stored; once cut it is only counted.
    if (unit->stored == unit->length && room > 0) {
        const size_t n = count < room ? count : room;
        std::memcpy(buffer + unit->stored, window_.data() + pos_, n);
        unit->stored += n;
    }
    unit->length += count;
    pos_ += count;
}

bool NalSplitter::Next(uint8_t* buffer, size_t capacity, NalUnit* unit) {
    *unit = NalUnit{};
    Ensure(4);
    if (pos_ == end_) return false;

    const uint8_t* w = window_.data();
    const size_t avail = end_ - pos_;
    if (avail >= 4 && w[pos_] == 0 && w[pos_ + 1] == 0 && w[pos_ + 2] == 0 && w[pos_ + 3] == 1) {
        unit->startCodeLength = 4;
    } else if (avail >= 3 && w[pos_] == 0 && w[pos_ + 1] == 0 && w[pos_ + 2] == 1) {
        unit->startCodeLength = 3;
    }
    Emit(unit->startCodeLength, buffer, capacity, unit);

    for (;;) {
        w = window_.data();
        // The next start code: 00 00 01 at k, taking in the zero before it when that zero is not
        // already part of this unit's own start code.
        size_t search = pos_ + 2;
        while (search < end_) {
            const auto* one = static_cast<const uint8_t*>(std::memchr(w + search, 1, end_ - search));
            if (one == nullptr) break;
            const size_t j = static_cast<size_t>(one - w);
            if (w[j - 1] == 0 && w[j - 2] == 0) {
                size_t start = j - 2;
                if (start > pos_ && w[start - 1] == 0) --start;
                if (start == pos_ && unit->length == 0) {
                    // Cannot happen after the start-code check above; consume a byte to be safe.
                    ++start;
                }
                Emit(start - pos_, buffer, capacity, unit);
                return true;
            }
            search = j + 1;
        }
        if (eof_) {
            Emit(end_ - pos_, buffer, capacity, unit);  // the last unit: up to the end
            return true;
        }
        // Keep the last three bytes: a start code may begin among them, and the byte before a
        // 00 00 01 decides whether it is a four-byte one.
        if (end_ - pos_ > 3) Emit(end_ - pos_ - 3, buffer, capacity, unit);
        Refill();
    }
}

}  // namespace zovra
