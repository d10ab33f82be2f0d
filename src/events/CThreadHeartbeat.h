// Heartbeat worker: every interval one device request (command 2) to UDP port 9981 of a camera, a
// 20 ms wait for its answer and a report of whether the camera answered correctly.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/CThread.h"
#include "core/DeviceRequest.h"
#include "zovra.h"

namespace zovra {

class CThreadHeartbeat : public CThread {
public:
    CThreadHeartbeat();
    ~CThreadHeartbeat() override;

    // Set while the thread is still suspended.
    void Configure(int32_t handle, const char* address, uint32_t intervalMs, ZOVRA_HeartbeatCallback callback,
                   void* user);

    static constexpr int kAnswerWaitMs = 20;
    static constexpr size_t kAnswerSize = 100;
    // Datagrams read in one cycle at most, so a flood cannot hold the worker in one cycle.
    static constexpr int kMaxDatagramsPerCycle = 1024;

protected:
    void Run() override;

private:
    void Report(uint8_t status);

    int32_t handle_ = -1;
    std::string address_;
    uint32_t intervalMs_ = 5000;
    ZOVRA_HeartbeatCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::array<uint8_t, kDeviceRequestSize> request_;
};

}  // namespace zovra
