// Face-database request building.
#include "face/FaceDbWire.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace zovra {

// Serialises face-database requests into one contiguous buffer each. The encoders fill a caller's
// buffer of kFdInfoSize bytes, while BuildFaceDbRequest measures the body pieces, allocates once
// and copies them behind the two heads. BuildImportMessage joins both steps.
void EncodeFdInfo(const ZOVRA_FDInfo& info, uint8_t* out) {
    store_be32(out + 0, info.faceId);
    std::memcpy(out + 4, info.details, sizeof info.details);
    store_be32(out + 164, info.param1);
    store_be32(out + 168, info.param2);
    store_be32(out + 172, info.param3);
    std::memcpy(out + 176, info.extra, sizeof info.extra);
}

void EncodeFdIdOnly(uint32_t faceId, uint8_t* out) {
    std::memset(out, 0, kFdInfoSize);
    store_be32(out, faceId);
}

std::vector<uint8_t> BuildFaceDbRequest(uint8_t kind, uint8_t command, uint32_t dataLength,
                                        std::initializer_list<BodyPiece> body) {
    size_t bodySize = 0;
    for (const BodyPiece& piece : body) bodySize += piece.size;
    std::vector<uint8_t> packet(kInfHeaderSize + kFdHeadSize + bodySize);
    uint8_t* p = packet.data();
    // The announced length leaves out the INF header itself: an import with a 1000-byte picture
    // gives 8 + 240 + 1000 = 1248.
    WriteInfHeader(p, kInfFaceDbRequest, static_cast<uint32_t>(kFdHeadSize + bodySize));
    p += kInfHeaderSize;
    p[0] = 0;
    p[1] = kind;
    p[2] = command;
    p[3] = 0;
    store_be32(p + 4, dataLength);
    p += kFdHeadSize;
    for (const BodyPiece& piece : body) {
        // A piece without bytes may carry a null pointer, which memcpy must not be given even for
        // size 0.
        if (piece.size > 0) std::memcpy(p, piece.data, piece.size);
        p += piece.size;
    }
    return packet;
}

std::vector<uint8_t> BuildImportMessage(const ZOVRA_FDInfo& info, const uint8_t* jpeg, uint32_t jpegLength) {
    uint8_t record[kFdInfoSize];
    EncodeFdInfo(info, record);
    return BuildFaceDbRequest(kFdKindImport, kFdImport, jpegLength, {{record, sizeof record}, {jpeg, jpegLength}});
}

}  // namespace zovra
