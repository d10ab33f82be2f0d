// camsim alarm-output capture: the camera's UDP port 6792, recording every alarm-output command
// with the port it came from.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace camsim {

class AlarmOutputCapture {
public:
    static constexpr uint16_t kPort = 6792;

    struct Datagram {
        std::vector<uint8_t> bytes;
        uint32_t fromIp = 0;
        uint16_t fromPort = 0;
    };

    AlarmOutputCapture() = default;
    ~AlarmOutputCapture() { Stop(); }
    AlarmOutputCapture(const AlarmOutputCapture&) = delete;
    AlarmOutputCapture& operator=(const AlarmOutputCapture&) = delete;

    // Binds cameraIp:port (shared with other sockets that reuse it) and starts receiving.
    bool Start(uint32_t cameraIp, uint16_t port = kPort);
    void Stop();

    std::vector<Datagram> Received() const;
    bool WaitFor(size_t count, int timeoutMs) const;

private:
    void Loop();

    zovra::platform::Socket socket_;
    std::thread thread_;
    bool stopping_ = false;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Datagram> received_;
};

}  // namespace camsim
