// Face-position stream bytes: packet reassembly in the reader's buffer, then frame decoding and
// the push's box widening, as the reader and the push do them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "face/CThreadFaceAndTemperaturePush.h"
#include "face/FacePositionFrame.h"
#include "face/StreamPacketReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zovra;
    // A small buffer keeps the "does not fit" path reachable.
    constexpr size_t kBuffer = 2048;
    static uint8_t buffer[kBuffer];
    const size_t chunk = size > 0 ? data[0] % 17 : 0;
    MemoryByteSource source(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0, chunk);
    for (int packets = 0; packets < 64; ++packets) {
        InfHeader header{};
        if (ReadFacePacket(source, kInfPushPacket, buffer, kBuffer, &header) != kInfReadOk) break;
        FacePositionFrame frame;
        if (ParseFacePositionFrame(buffer + kInfHeaderSize, header.length, &frame) != FaceFrameParse::Ok) continue;
        for (uint32_t i = 0; i < frame.Count; ++i) {
            const ZOVRA_FaceTempEntry entry = WidenFaceBox(frame.Box[i], frame.FaceId[i]);
            if (entry.Left < 0 || entry.Top < 0) __builtin_trap();
        }
    }
    return 0;
}
