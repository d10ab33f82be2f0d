// Decoding of face-database replies (INF type 65) and of the face-event stream. Each decoder
// takes the reply's payload as it arrived and checks every offset and length it reads against
// the payload's real size before it touches the caller's output, which is written only on
// success. Callable on plain byte buffers, without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "zovra.h"

namespace zovra {

// 0 when the result byte at resultAt is there and is 0; ZOVRA_FD_SHORT_REPLY or ZOVRA_FD_REFUSED.
int32_t DecodeResult(const uint8_t* payload, size_t length, size_t resultAt);

// Record count reply: the u16 at payload offset 0, result byte at 2.
int32_t DecodeCount(const uint8_t* payload, size_t length);

// A reply of fixed-size records after a head: result byte at resultAt, records from headSize on.
struct RecordListLayout {
    size_t headSize;
    size_t resultAt;
    size_t recordSize;
};
constexpr RecordListLayout kFdInfoList{16, 8, 240};
constexpr RecordListLayout kFdLogList{8, 2, 168};
constexpr RecordListLayout kFdJpgLogList{8, 2, 164};
// On success: *records = whole records in the reply, min(record bytes, outSize) bytes copied to
// out; returns 0.
int32_t DecodeRecordList(const uint8_t* payload, size_t length, const RecordListLayout& layout, uint8_t* out,
                         size_t outSize, uint32_t* records);

// Settings reply: result byte at 0, 92 bytes copied, the u32 at 4 converted.
int32_t DecodeSnapAndRec(const uint8_t* payload, size_t length, ZOVRA_FDSnapAndRecInfo* out);

// The 24-byte snapshot head, numbers converted to host order. head must hold 24 bytes.
ZOVRA_FDSnapInfo DecodeSnapHead(const uint8_t* head);

// Picture reply: snapshot head (result byte at 20, picture length at 16), picture from 24.
// Returns the picture length; ZOVRA_FD_REFUSED also for a picture larger than outSize. snap may
// be null.
int32_t DecodePicture(const uint8_t* payload, size_t length, uint8_t* out, size_t outSize, ZOVRA_FDSnapInfo* snap);

// Log-picture reply: picture length at 0, result byte at 4, picture from 8. On success copies the
// picture, sets *size to its length and returns 0; ZOVRA_FD_LOG_PICTURE_TOO_LARGE when it is
// larger than *size.
int32_t DecodeLogPicture(const uint8_t* payload, size_t length, uint8_t* out, uint32_t* size);

// Face events: type-65 packets, each a snapshot head followed by its picture.
using FaceEventSink = std::function<void(const ZOVRA_FDSnapInfo& snap, const uint8_t* picture, uint32_t length)>;
struct EventScan {
    size_t consumed = 0;  // bytes of whole packets handled
    bool failed = false;  // the connection must end: bad framing, refusal, bad length, too long
};
// Delivers every whole packet in data[0..size) in order and stops at the first incomplete one.
// capacity is the receive buffer's size: a packet that can never fit it is a failure.
// keepGoing, when given, is asked before each delivery; false stops the scan (not a failure).
EventScan ScanFaceEvents(const uint8_t* data, size_t size, size_t capacity, const FaceEventSink& sink,
                         const std::function<bool()>& keepGoing = nullptr);

}  // namespace zovra
