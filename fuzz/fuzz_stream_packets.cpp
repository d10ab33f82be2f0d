// Thermal and mask stream bytes: packet reassembly, frame classification, the thermal intake into
// the matrix and the mask payload's NUL, as the readers and the push do them.
#include <cstddef>
#include <cstdint>

#include "face/CGetMaskStream.h"
#include "face/CGetTempStream.h"
#include "face/StreamPacketReader.h"
#include "face/ThermalMatrix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zovra;
    // Room for the largest thermal frame; larger declared lengths take the refusal path.
    constexpr size_t kBuffer = 196648 + 12 + 16;
    static uint8_t* buffer = new uint8_t[kBuffer];
    static ThermalMatrix matrix;
    if (size < 1) return 0;
    matrix.Configure(192, 256, data[0] % 3);
    MemoryByteSource source(data + 1, size - 1, data[0] >> 3);
    for (int packets = 0; packets < 64; ++packets) {
        InfHeader header{};
        if (ReadStreamPacket(source, buffer, kBuffer - 1, &header) != kInfReadOk) break;
        if (header.type == kInfTempPacket) {
            TempFrameInfo info{};
            if (DescribeTempFrame(buffer + kInfHeaderSize, header.length, &info)) matrix.OnFrame(info.data, info.length);
        } else if (header.type == kInfMaskPacket) {
            if (TerminateMaskPayload(buffer, kBuffer, header.length) && buffer[kInfHeaderSize + header.length] != 0) {
                __builtin_trap();
            }
        } else {
            matrix.OnStreamLost();
        }
    }
    return 0;
}
