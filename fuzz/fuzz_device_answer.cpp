// Fuzzes the readers of device answers: the LAN search takes any datagram (at most 100 bytes, as
// the socket delivers them) into its table and writes records without leaving its buffers; the
// type query reads a type only from an answer long enough to hold one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/DeviceRequest.h"
#include "events/CLanSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zovra::CLanSearch search(3, 0);
    // The input as a run of datagrams: a length byte, then that many bytes (at most 100).
    size_t offset = 0;
    while (offset < size) {
        size_t length = data[offset++] % (zovra::kLanAnswerSize + 1);
        if (length > size - offset) length = size - offset;
        std::vector<uint8_t> datagram(data + offset, data + offset + length);
        search.Accept(datagram.data(), datagram.size(), static_cast<uint32_t>(offset));
        if (zovra::IsDeviceAnswerOk(datagram.data(), datagram.size()) &&
            zovra::DeviceAnswerType(datagram.data(), datagram.size()) > 0xFFFFFF) {
            __builtin_trap();
        }
        offset += length;
    }
    if (search.Count() > 3) __builtin_trap();
    std::vector<ZOVRA_LanSearchRecord> records(search.Count());
    search.WriteRecords(records.data());
    return 0;
}
