// Face-database reply decoding.
#include "face/FaceDbReply.h"

#include <algorithm>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "face/FaceDbWire.h"

namespace zovra {

// Turns raw reply payloads into caller results and splits buffered event bytes into snapshots. The
// functions that return a code test the result byte first through DecodeResult, then the lengths
// they depend on, and write their output last. ScanFaceEvents makes similar tests for each packet
// but reports how far it got, so that its caller can resume there.
int32_t DecodeResult(const uint8_t* payload, size_t length, size_t resultAt) {
    if (length <= resultAt) return ZOVRA_FD_SHORT_REPLY;
    return payload[resultAt] == 0 ? 0 : ZOVRA_FD_REFUSED;
}

int32_t DecodeCount(const uint8_t* payload, size_t length) {
    int32_t result = DecodeResult(payload, length, 2);
    if (result != 0) return result;
    // The result byte sits behind the count, so a length that passed the check above also covers
    // these two bytes.
    return load_be16(payload);
}

int32_t DecodeRecordList(const uint8_t* payload, size_t length, const RecordListLayout& layout, uint8_t* out,
                         size_t outSize, uint32_t* records) {
    int32_t result = DecodeResult(payload, length, layout.resultAt);
    if (result != 0) return result;
    // A payload that ends inside its head has no record part to count or copy.
    if (length < layout.headSize) return ZOVRA_FD_SHORT_REPLY;
    const size_t bytes = length - layout.headSize;
    // The copy may be shorter than the count suggests: with kFdLogList a 344-byte payload holds
    // 336 record bytes, so *records becomes 2 even when outSize is 200 and only 200 bytes are
    // copied.
    const size_t copy = std::min(bytes, outSize);
    if (copy > 0) std::memcpy(out, payload + layout.headSize, copy);
    *records = static_cast<uint32_t>(bytes / layout.recordSize);
    return 0;
}

int32_t DecodeSnapAndRec(const uint8_t* payload, size_t length, ZOVRA_FDSnapAndRecInfo* out) {
    int32_t result = DecodeResult(payload, length, 0);
    if (result != 0) return result;
    if (length < kFdSnapAndRecSize) return ZOVRA_FD_SHORT_REPLY;
    ZOVRA_FDSnapAndRecInfo info;
    info.result = payload[0];
    std::memcpy(info.data1, payload + 1, sizeof info.data1);
    info.value = load_be32(payload + 4);
    std::memcpy(info.data, payload + 8, sizeof info.data);
    *out = info;
    return 0;
}

ZOVRA_FDSnapInfo DecodeSnapHead(const uint8_t* head) {
    ZOVRA_FDSnapInfo snap;
    snap.snapId = load_be32(head);
    std::memcpy(snap.data, head + 4, sizeof snap.data);
    snap.pictureLength = load_be32(head + 16);
    snap.result = head[20];
    snap.flag = head[21];
    snap.value = load_be16(head + 22);
    return snap;
}

int32_t DecodePicture(const uint8_t* payload, size_t length, uint8_t* out, size_t outSize, ZOVRA_FDSnapInfo* snap) {
    int32_t result = DecodeResult(payload, length, 20);
    if (result != 0) return result;
    if (length < kFdSnapHeadSize) return ZOVRA_FD_SHORT_REPLY;
    const uint32_t picture = load_be32(payload + 16);
    // The head check above keeps the subtraction from wrapping. The INT32_MAX bound is there
    // because the length is returned as int32_t.
    if (picture > length - kFdSnapHeadSize || picture > static_cast<uint32_t>(INT32_MAX)) return ZOVRA_FD_BAD_LENGTH;
    if (picture > outSize) return ZOVRA_FD_REFUSED;
    if (snap != nullptr) *snap = DecodeSnapHead(payload);
    if (picture > 0) std::memcpy(out, payload + kFdSnapHeadSize, picture);
    return static_cast<int32_t>(picture);
}

// *size goes in as the capacity of out and is replaced only on success, so it must be set before
// each call.
int32_t DecodeLogPicture(const uint8_t* payload, size_t length, uint8_t* out, uint32_t* size) {
    int32_t result = DecodeResult(payload, length, 4);
    if (result != 0) return result;
    constexpr size_t kPictureAt = 8;
    if (length < kPictureAt) return ZOVRA_FD_SHORT_REPLY;
    const uint32_t picture = load_be32(payload);
    if (picture > length - kPictureAt) return ZOVRA_FD_BAD_LENGTH;
    if (picture > *size) return ZOVRA_FD_LOG_PICTURE_TOO_LARGE;
    if (picture > 0) std::memcpy(out, payload + kPictureAt, picture);
    *size = picture;
    return 0;
}

EventScan ScanFaceEvents(const uint8_t* data, size_t size, size_t capacity, const FaceEventSink& sink,
                         const std::function<bool()>& keepGoing) {
    EventScan scan;
    while (size - scan.consumed >= kInfHeaderSize) {
        const uint8_t* packet = data + scan.consumed;
        InfHeader header{};
        if (!ParseInfHeader(packet, &header) || header.type != kInfFaceDbReply) {
            scan.failed = true;
            return scan;
        }
        // Must precede the incomplete-packet test below, which would otherwise keep asking for
        // bytes the buffer has no room for.
        if (capacity < kInfHeaderSize || header.length > capacity - kInfHeaderSize) {
            scan.failed = true;  // can never be received whole
            return scan;
        }
        const size_t total = kInfHeaderSize + header.length;
        // The rest of this packet has not arrived; consumed still marks its first byte, so the
        // caller can keep that tail, append to it and scan again.
        if (size - scan.consumed < total) return scan;
        const uint8_t* payload = packet + kInfHeaderSize;
        // The length test comes first because the reads at 20 and 16 and the subtraction all need
        // a full head.
        if (header.length < kFdSnapHeadSize || payload[20] != 0 ||
            load_be32(payload + 16) > header.length - kFdSnapHeadSize) {
            scan.failed = true;
            return scan;
        }
        // Asked before consumed moves, so a packet held back here is not counted as handled.
        if (keepGoing && !keepGoing()) return scan;
        if (sink) {
            ZOVRA_FDSnapInfo snap = DecodeSnapHead(payload);
            sink(snap, payload + kFdSnapHeadSize, snap.pictureLength);
        }
        scan.consumed += total;
    }
    return scan;
}

}  // namespace zovra
