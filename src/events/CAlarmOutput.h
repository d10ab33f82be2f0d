// The alarm-output sender: one UDP socket on local port 6792 and the output sequence counter.
#pragma once

#include <cstdint>
#include <mutex>

#include "events/CEventSocket.h"

namespace zovra {

class CAlarmOutput {
public:
    // Opens the sending socket; the result is only informative (a closed sender fails each send).
    bool Open(uint16_t localPort);
    // Sends one command to port `cameraPort` of cameraIp (host order). On success the counter
    // advances 1, 2, ..., 65534, 1, ...; a failed send leaves it. Concurrent calls are serialised
    // so no two datagrams carry one number.
    bool Send(uint32_t cameraIp, uint16_t cameraPort, uint32_t output, uint8_t state);
    uint16_t NextSequence();

private:
    std::mutex lock_;
    CEventSocket socket_;
    uint16_t sequence_ = 1;
};

}  // namespace zovra
