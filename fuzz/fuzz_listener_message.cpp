// Fuzzes the record-event and plate listeners' message assembly: any stream, cut into receives of
// any size, stays inside the buffer, and a deliverable message always has its whole declared
// payload in it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "events/VexlMessages.h"
#include "zovra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const zovra::VexlLayout& layout = (data[0] & 1) ? zovra::kPlateLayout : zovra::kRecordEventLayout;
    static std::vector<uint8_t> buffer(zovra::kPlateLayout.headSize + zovra::kPlateLayout.maxPayload);
    zovra::VexlAssembler message(layout, buffer.data());
    size_t offset = 1;
    while (offset < size && message.FreeSpace() > 0) {
        size_t piece = data[offset++] * 31u + 1;
        if (piece > size - offset) piece = size - offset;
        if (piece > message.FreeSpace()) piece = message.FreeSpace();
        std::memcpy(message.FreeArea(), data + offset, piece);
        offset += piece;
        message.Received(piece);
    }
    if (message.Deliverable()) {
        if (message.CompleteLength() > layout.maxPayload) __builtin_trap();
        ZOVRA_RecordEventInfo record;
        ZOVRA_PlateInfo plate;
        if (&layout == &zovra::kPlateLayout) {
            zovra::ParsePlateInfo(message.Message(), &plate);
            if (plate.payloadLength != message.CompleteLength()) __builtin_trap();
        } else {
            zovra::ParseRecordEventInfo(message.Message(), &record);
            if (record.payloadLength != message.CompleteLength()) __builtin_trap();
        }
    }
    return 0;
}
