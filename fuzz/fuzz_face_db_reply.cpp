// Fuzzes the face-database reply decoders and the face-event stream scanner: the input is a
// reply payload (or a stream of event bytes) exactly as it could arrive from a camera.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "face/FaceDbReply.h"

using namespace zovra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The decoders read only what the payload holds: copy it into an exactly sized buffer so any
    // read past it is seen.
    std::vector<uint8_t> payload(data, data + size);
    const uint8_t* p = payload.empty() ? nullptr : payload.data();
    static uint8_t sentinel;
    if (p == nullptr) p = &sentinel;

    const size_t outSize = size == 0 ? 0 : data[0] * 37u;
    std::vector<uint8_t> out(outSize);
    uint8_t* o = out.empty() ? nullptr : out.data();
    uint32_t records = 0;
    DecodeResult(p, size, 20);
    DecodeCount(p, size);
    DecodeRecordList(p, size, kFdInfoList, o, outSize, &records);
    DecodeRecordList(p, size, kFdLogList, o, outSize, &records);
    DecodeRecordList(p, size, kFdJpgLogList, o, outSize, &records);
    ZOVRA_FDSnapAndRecInfo settings;
    DecodeSnapAndRec(p, size, &settings);
    ZOVRA_FDSnapInfo snap;
    DecodePicture(p, size, o, outSize, &snap);
    DecodePicture(p, size, o, outSize, nullptr);
    uint32_t pictureSize = static_cast<uint32_t>(outSize);
    DecodeLogPicture(p, size, o, &pictureSize);

    // The event scanner as the receive loop drives it: bytes arriving in pieces into a buffer of
    // fixed capacity, consumed packets moved out.
    constexpr size_t kCapacity = 8192;
    std::vector<uint8_t> buffer(kCapacity);
    size_t have = 0;
    size_t fed = 0;
    size_t checksum = 0;
    const FaceEventSink sink = [&](const ZOVRA_FDSnapInfo& s, const uint8_t* picture, uint32_t length) {
        checksum += s.pictureLength;
        if (length > 0) checksum += picture[0] + picture[length - 1];
    };
    while (fed < size) {
        size_t piece = 1 + (data[fed] % 97);
        piece = std::min({piece, size - fed, kCapacity - have});
        std::memcpy(buffer.data() + have, data + fed, piece);
        fed += piece;
        have += piece;
        EventScan scan = ScanFaceEvents(buffer.data(), have, kCapacity, sink);
        if (scan.failed) break;
        std::memmove(buffer.data(), buffer.data() + scan.consumed, have - scan.consumed);
        have -= scan.consumed;
        if (have == kCapacity) break;
    }
    static volatile size_t keep;
    keep = checksum;
    return 0;
}
