// LAN search: the device request broadcast from local UDP port 7496, the answers collected until
// the network has been quiet for a given time, one record per device identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zovra.h"

namespace zovra {

constexpr uint16_t kLanSearchPort = 7496;
constexpr size_t kLanAnswerSize = 100;
// Bytes 8 to 99 of an accepted answer are kept.
constexpr size_t kLanHeldOffset = 8;
constexpr size_t kLanHeldSize = kLanAnswerSize - kLanHeldOffset;

class CLanSearch {
public:
    CLanSearch(int32_t maxDevices, uint32_t quietMs);

    // Broadcasts and collects; returns once quietMs passed without a datagram, or the socket
    // closed (the library's clean-up). Nothing is held when port 7496 cannot be opened.
    void Run();

    // Takes one received datagram (at most 100 bytes, the sender's address in host order): kept
    // when it is a valid answer with an identity not yet held and the table has room.
    void Accept(const uint8_t* datagram, size_t length, uint32_t senderIp);

    size_t Count() const { return held_.size() / kLanHeldSize; }
    // Writes the held answers as records, in the order they were accepted.
    void WriteRecords(ZOVRA_LanSearchRecord* records) const;
    // One record from an answer's bytes 8 to 99.
    static void WriteRecord(const uint8_t* held, ZOVRA_LanSearchRecord* record);

private:
    size_t maxDevices_;
    uint32_t quietMs_;
    std::vector<uint8_t> held_;
};

}  // namespace zovra
