// Face-database requests (INF type 64): the 8-byte head, the record encoding and the bodies of
// each operation, built as whole packets ready for one send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "zovra.h"

namespace zovra {

constexpr size_t kFdHeadSize = 8;
constexpr size_t kFdInfoSize = 240;
constexpr size_t kFdSnapHeadSize = 24;
constexpr size_t kFdRecInfoSize = 88;
constexpr size_t kFdSnapAndRecSize = 92;
constexpr size_t kFdLogRecordSize = 168;
constexpr size_t kFdJpgLogRecordSize = 164;
constexpr size_t kFdLogNameSize = 64;
constexpr size_t kFdLogQuerySize = 24;  // queryA, queryB, 16 zero bytes
constexpr size_t kFdRecordQuerySize = 16;  // start, count, 8 zero bytes
static_assert(sizeof(ZOVRA_FDRequestHead) == kFdHeadSize);
static_assert(sizeof(ZOVRA_FDInfo) == kFdInfoSize);
static_assert(sizeof(ZOVRA_FDSnapInfo) == kFdSnapHeadSize);
static_assert(sizeof(ZOVRA_FDRecInfo) == kFdRecInfoSize);
static_assert(sizeof(ZOVRA_FDSnapAndRecInfo) == kFdSnapAndRecSize);
static_assert(sizeof(ZOVRA_FDLogInfo) == kFdLogRecordSize);
static_assert(sizeof(ZOVRA_FDJpgLogInfo) == kFdJpgLogRecordSize);

// Request classes and commands.
enum FdKind : uint8_t { kFdKindPictures = 0, kFdKindDatabase = 1, kFdKindImport = 2 };
enum FdCommand : uint8_t {
    kFdSubscribeEvents = 1,  // kind 0
    kFdGetPicture = 2,       // kind 0
    kFdGetCurrent = 3,       // kind 0
    kFdGetLogPicture = 4,    // kind 0
    kFdAdd = 1,              // kind 1
    kFdDelete = 2,
    kFdDeleteAll = 3,
    kFdUpdate = 4,
    kFdCount = 5,
    kFdRead = 6,
    kFdSetRecInfo = 8,
    kFdGetRecInfo = 9,
    kFdLog = 10,
    kFdJpgLog = 11,
    kFdImport = 1,  // kind 2: opening (no body) and message (record + picture)
};

// The record on the wire: the four numbers big-endian, the byte fields as they are.
void EncodeFdInfo(const ZOVRA_FDInfo& info, uint8_t* out);
// A record carrying only the id, for the operations that address a record by its key.
void EncodeFdIdOnly(uint32_t faceId, uint8_t* out);

// The whole packet: INF header (type 64, length 8 + body), head, then the body pieces in order.
// dataLength goes into the head as the attached picture's length. Throws std::bad_alloc.
struct BodyPiece {
    const uint8_t* data;
    size_t size;
};
std::vector<uint8_t> BuildFaceDbRequest(uint8_t kind, uint8_t command, uint32_t dataLength,
                                        std::initializer_list<BodyPiece> body = {});

// The import message: head with dataLength = picture length, the record, the picture.
std::vector<uint8_t> BuildImportMessage(const ZOVRA_FDInfo& info, const uint8_t* jpeg, uint32_t jpegLength);

}  // namespace zovra
