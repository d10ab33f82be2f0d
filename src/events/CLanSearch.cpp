// LAN search.
#include "events/CLanSearch.h"

#include <climits>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/DeviceRequest.h"
#include "events/CEventSocket.h"

namespace zovra {

namespace {
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr int kSocketBufferSize = 4 * 1024 * 1024;
// Offsets in the answer.
constexpr size_t kClassOffset = 17;
constexpr size_t kSenderOffset = 64;
constexpr size_t kIdentityOffset = 72;
constexpr size_t kIdentitySize = 6;
}  // namespace

// A zero or negative maxDevices becomes 0, and Accept then keeps nothing.
CLanSearch::CLanSearch(int32_t maxDevices, uint32_t quietMs)
    : maxDevices_(maxDevices > 0 ? static_cast<size_t>(maxDevices) : 0), quietMs_(quietMs) {}

void CLanSearch::Accept(const uint8_t* datagram, size_t length, uint32_t senderIp) {
    uint8_t answer[kLanAnswerSize] = {};
    if (length > sizeof answer) return;
    std::memcpy(answer, datagram, length);
    if (!IsDeviceAnswerOk(answer, length)) return;
    // The address the datagram came from replaces whatever the device wrote at 64 to 67, after the
    // answer was checked as received. 0xC0A80114 is stored as C0 A8 01 14.
    store_be32(answer + kSenderOffset, senderIp);
    if (Count() >= maxDevices_) return;
    for (size_t i = 0; i < Count(); ++i) {
        // A held entry begins at kLanHeldOffset of the answer, so answer offsets are reduced by
        // that much.
        const uint8_t* identity = held_.data() + i * kLanHeldSize + (kIdentityOffset - kLanHeldOffset);
        // The request goes out four times, so one device can answer repeatedly; the first answer
        // with an identity is kept.
        if (std::memcmp(identity, answer + kIdentityOffset, kIdentitySize) == 0) return;
    }
    held_.insert(held_.end(), answer + kLanHeldOffset, answer + kLanAnswerSize);
}

void CLanSearch::Run() {
    CEventSocket search;
    if (search.OpenUdp(kLanSearchPort) == 0) return;
    platform::Socket& socket = search.Socket();
    socket.SetSendBufferSize(kSocketBufferSize);
    socket.SetRecvBufferSize(kSocketBufferSize);
    // Sending to the broadcast address fails on a socket without this option.
    socket.SetBroadcast(true);
    const auto request = BuildDeviceRequest(kLanSearchPort, kDeviceCommandSearch);
    // Sends are not checked: a port no device listens on is no failure.
    for (uint16_t port : {kDeviceSearchPort, kDeviceSearchPort, kDeviceAnswerPort, kDeviceAnswerPort}) {
        socket.SendTo(request.data(), request.size(), kBroadcast, port);
    }
    // The wait takes an int; a plain cast would turn 0xFFFFFFFF into -1.
    const int quietMs = quietMs_ > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(quietMs_);
    for (;;) {
        platform::Waitable* objects[] = {&search.Event()};
        // The wait starts anew after each event, so quietMs limits the silence, not the whole
        // search. With 500, answers at 400 ms and 800 ms are both taken and the search ends at
        // about 1300 ms.
        if (platform::WaitAny(objects, 1, quietMs) != 0) break;
        const platform::NetEvents events = search.Event().Enumerate();
        if ((events.events & platform::kNetRead) != 0) {
            uint8_t datagram[kLanAnswerSize] = {};
            uint32_t fromIp = 0;
            int got = socket.RecvFrom(datagram, sizeof datagram, &fromIp, nullptr);
            if (got >= 0) Accept(datagram, static_cast<size_t>(got), fromIp);
        }
        if ((events.events & platform::kNetClose) != 0) break;
    }
}

void CLanSearch::WriteRecord(const uint8_t* held, ZOVRA_LanSearchRecord* record) {
    auto at = [held](size_t answerOffset) { return held + (answerOffset - kLanHeldOffset); };
    // Class 1 becomes 0, and 3 or 5 become 1. Any other class leaves the record's deviceClass as
    // the caller had it.
    const uint8_t deviceClass = *at(kClassOffset);
    if (deviceClass == 1) record->deviceClass = 0;
    if (deviceClass == 3 || deviceClass == 5) record->deviceClass = 1;
    std::memcpy(record->field28, at(28), 4);
    std::memcpy(record->address, at(kSenderOffset), 4);
    std::memcpy(record->field68, at(68), 4);
    std::memcpy(record->field84, at(84), 4);
    std::memcpy(record->identity, at(kIdentityOffset), kIdentitySize);
    // These three are converted to host order, while the fields copied above keep the byte order
    // of the answer.
    record->value92 = load_be32(at(92));
    record->value88 = load_be32(at(88));
    record->value96 = load_be32(at(96));
    record->zero = 0;
}

// records must have room for Count() entries; they are filled in the order in which the devices
// were accepted.
void CLanSearch::WriteRecords(ZOVRA_LanSearchRecord* records) const {
    for (size_t i = 0; i < Count(); ++i) WriteRecord(held_.data() + i * kLanHeldSize, &records[i]);
}

}  // namespace zovra
