// Alarm push packet rules.
#include "events/AlarmPushStream.h"

#include <algorithm>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "zovra.h"

namespace zovra {

namespace {
constexpr size_t kLoginResultOffset = 16;
constexpr uint32_t kModeTables = 0;
constexpr uint32_t kModePairs = 1;
}  // namespace

// AlarmData copies a whole table payload over a record, so the two sizes must agree.
static_assert(sizeof(ZOVRA_AlarmPushRecord) == kAlarmTableSize);

void AlarmPushStream::BuildSubscription(uint32_t mode, uint8_t* out) {
    std::memset(out, 0, kSubscriptionSize);
    // With the 12-byte header the payload length is 8: four bytes of mode and four that stay zero.
    WriteInfHeader(out, kInfPushRequest, kSubscriptionSize - kInfHeaderSize);
    // The mode goes least significant byte first, unlike the rest of INF.
    store_le32(out + kInfHeaderSize, mode);
}

void AlarmPushStream::Received(size_t count, AlarmPushSink& sink) {
    // The clamp keeps held_ within the buffer even when count is larger than the free area.
    held_ += std::min(count, FreeSpace());
    for (;;) {
        const Step step = ParseOne(sink);
        // Wait and StopPass both end the pass. Packets held behind an accepted login reply are
        // parsed by the next call.
        if (step != Step::Consumed) return;
    }
}

void AlarmPushStream::Consume(size_t size) {
    // The two ranges may overlap, hence memmove. size must not exceed held_, or the subtraction
    // would wrap; ParseOne makes sure that the whole packet is held first.
    std::memmove(buffer_, buffer_ + size, held_ - size);
    held_ -= size;
}

AlarmPushStream::Step AlarmPushStream::ParseOne(AlarmPushSink& sink) {
    if (held_ < kInfHeaderSize) return Step::Wait;
    InfHeader header;
    if (!ParseInfHeader(buffer_, &header)) {
        // The bytes are not consumed, so later passes end here again until Clear drops them.
        status_ = kStatusBadFraming;
        return Step::Wait;
    }
    if (header.length > kAlarmPushBufferSize - kInfHeaderSize) {
        // It could never be held whole: the stream cannot be followed any further.
        status_ = kStatusBadFraming;
        return Step::Wait;
    }
    const size_t size = kInfHeaderSize + header.length;
    if (held_ < size) return Step::Wait;
    if (header.type == kInfLoginReply) {
        // A reply too short to carry its result counts as one with an unknown result.
        const int result = size >= kLoginResultOffset + 2 ? load_be16(buffer_ + kLoginResultOffset) : -1;
        if (result == 0) {
            sink.SendSubscription();
            Consume(size);
            status_ = kStatusSubscribed;
            return Step::StopPass;
        }
        // Other nonzero results, the -1 of a short reply included, are consumed without a report,
        // and status_ stays as it was.
        if (result == 1 || result == 2) sink.ReportCode(ZOVRA_EXCEPTION_LOGIN_FAILED);
        Consume(size);
        return Step::Consumed;
    }
    sink.DataFlows();
    if (header.type == kInfPushPacket) AlarmData(buffer_ + kInfHeaderSize, header.length, sink);
    Consume(size);
    return Step::Consumed;
}

// mode_ and the length together choose the case: 260 bytes in table mode, 8 in pair mode, 4 in
// either. Any other combination is reported as a code.
void AlarmPushStream::AlarmData(const uint8_t* payload, uint32_t length, AlarmPushSink& sink) {
    if (mode_ == kModeTables && length == kAlarmTableSize) {
        const uint32_t count = load_be32(payload);
        if (count >= 1) {
            alarm_ = true;
            ZOVRA_AlarmPushRecord record;
            std::memcpy(&record, payload, sizeof record);
            record.count = count;
            // The count comes from the packet and may exceed the entries a record has, so only the
            // loop is limited; record.count keeps the number received.
            const uint32_t converted = std::min<uint32_t>(count, ZOVRA_ALARM_PUSH_ENTRIES);
            for (uint32_t i = 0; i < converted; ++i) {
                // Entries start at byte 4 and take 8 bytes each: value 3 of entry 2 is read at 4 +
                // 16 + 6 = 26.
                for (int v = 0; v < 4; ++v) record.entries[i][v] = load_be16(payload + 4 + i * 8 + v * 2);
            }
            sink.Alarm(1, reinterpret_cast<const uint8_t*>(&record), static_cast<int32_t>(sizeof record));
        } else if (alarm_) {
            // Clearing the flag makes the end of an alarm a single call; further empty tables are
            // silent. The payload is handed on as received, without byte order conversion.
            alarm_ = false;
            sink.Alarm(0, payload, static_cast<int32_t>(length));
        }
    } else if (mode_ == kModePairs && length == kAlarmPairSize) {
        // The sink gets a pointer to this local array, in host byte order, so it has to use or
        // copy the values before it returns.
        const uint32_t values[2] = {load_be32(payload), load_be32(payload + 4)};
        sink.Alarm(alarm_ ? 1 : 0, reinterpret_cast<const uint8_t*>(values), static_cast<int32_t>(sizeof values));
    } else if (length == kAlarmEndSize) {
        if (alarm_) {
            alarm_ = false;
            sink.Alarm(0, payload, static_cast<int32_t>(length));
        }
    } else {
        sink.ReportCode(ZOVRA_EXCEPTION_LOGIN_FAILED);
    }
}

}  // namespace zovra
