// camsim program's own camera events, for applications and scripts tested against the program:
// every periodMs an alarm datagram to the host's UDP port 6791, a record-event message to its TCP
// port 7791 and a plate message to TCP port 7795, each printed with its outcome; and, when asked,
// the alarm outputs the camera receives on its UDP port 6792, printed as they arrive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "camsim/AlarmOutputCapture.h"

namespace camsim {

class EventScript {
public:
    // periodMs 0: no events are sent; captureOutputs: print the alarm outputs received.
    EventScript(uint32_t cameraIp, int periodMs, bool captureOutputs)
        : cameraIp_(cameraIp), periodMs_(periodMs), captureOutputs_(captureOutputs) {}
    ~EventScript() { Stop(); }
    EventScript(const EventScript&) = delete;
    EventScript& operator=(const EventScript&) = delete;

    // false when the alarm-output port could not be bound.
    bool Start();
    void Stop();

private:
    void SendLoop();
    void PrintLoop();
    bool WaitStop(int ms);

    uint32_t cameraIp_;
    int periodMs_;
    bool captureOutputs_;
    AlarmOutputCapture outputs_;
    std::mutex lock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread sender_;
    std::thread printer_;
};

}  // namespace camsim
