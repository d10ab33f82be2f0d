// Audio-send channel: audio the application has already encoded, one INF audio packet per call,
// sent on the caller's thread over one connection that a failed send makes again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Socket.h"

namespace zovra {

class CAudioSender {
public:
    static constexpr size_t kBufferSize = 10240;
    static constexpr uint32_t kMaxSendBytes = 10204;  // what fits behind the 36-byte head

    CAudioSender(std::string address, uint32_t port, std::string user, std::string password);
    CAudioSender(const CAudioSender&) = delete;
    CAudioSender& operator=(const CAudioSender&) = delete;

    bool Valid() const { return receive_ != nullptr && packet_ != nullptr; }
    // Connects, logs in and asks for talk; sets the codes of the failing step.
    bool Open();
    // Sends one packet; when the send fails, reconnects and logs in once and sends it again.
    // 1 sent, -1 failed.
    int32_t Send(const uint8_t* data, uint32_t length);
    // Wakes a send blocked on the connection and keeps later sends from reconnecting; for Stop.
    void Abort();

private:
    bool Reconnect();
    // True when the connection is gone (closed, or the camera closed or reset it).
    bool PeerClosed();

    std::string address_;
    std::string user_;
    std::string password_;
    uint32_t port_;
    // Replaced and closed under socketLock_ so Abort can shut it down from the stopping thread.
    std::mutex socketLock_;
    platform::Socket socket_;
    bool aborted_ = false;
    std::unique_ptr<uint8_t[]> receive_;
    std::unique_ptr<uint8_t[]> packet_;
    uint16_t sampleRate_ = 8000;
    uint32_t sequence_ = 0;
};

}  // namespace zovra
