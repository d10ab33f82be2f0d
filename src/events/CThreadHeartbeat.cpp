// Heartbeat worker.
#include "events/CThreadHeartbeat.h"

#include <chrono>
#include <climits>

#include "core/LastError.h"
#include "platform/Socket.h"

namespace zovra {

namespace {
using Clock = std::chrono::steady_clock;
}

CThreadHeartbeat::CThreadHeartbeat() : request_(BuildDeviceRequest(0, kDeviceCommandHeartbeat)) {}

CThreadHeartbeat::~CThreadHeartbeat() { Stop(); }

void CThreadHeartbeat::Configure(int32_t handle, const char* address, uint32_t intervalMs,
                                 ZOVRA_HeartbeatCallback callback, void* user) {
    handle_ = handle;
    address_ = address;
    intervalMs_ = intervalMs;
    callback_ = callback;
    user_ = user;
}

void CThreadHeartbeat::Report(uint8_t status) {
    if (callback_ == nullptr) return;
    ZOVRA_HeartbeatState state{};
    state.status = status;
    callback_(handle_, &state, user_);
}

void CThreadHeartbeat::Run() {
    uint32_t cameraIp = 0;
    const bool addressOk = platform::ParseIpv4(address_.c_str(), &cameraIp);
    uint32_t destinationIp = cameraIp;
    uint16_t destinationPort = kDeviceAnswerPort;
    platform::Socket socket = platform::Socket::CreateUdp();
    if (socket.IsOpen() && socket.Bind(0, 0)) SetDeviceRequestReplyPort(request_.data(), socket.LocalPort());
    // The interval is a u32 of milliseconds; the wait takes an int, and a wait of 24 days is the
    // same as no heartbeat until Stop.
    const int intervalMs = intervalMs_ > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(intervalMs_);

    while (!StopRequested()) {
        if (StopEvent().Wait(intervalMs)) break;
        if (StopRequested()) break;
        if (!addressOk || !socket.IsOpen() ||
            socket.SendTo(request_.data(), request_.size(), destinationIp, destinationPort) !=
                static_cast<int>(request_.size())) {
            SetLastError(ZOVRA_ERR_SEND);
            continue;
        }
        // Everything pending is read, not one datagram: answers from other senders queue ahead of
        // the camera's, and one a cycle would leave a live camera reported down long after a burst.
        // Once the camera has answered, only what is already pending is taken.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
        uint8_t status = 1;
        bool waitFailed = false;
        for (int taken = 0; taken < kMaxDatagramsPerCycle; ++taken) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int ready = platform::WaitReadable(socket, status == 0 || left < 0 ? 0 : static_cast<int>(left));
            if (ready < 0) waitFailed = taken == 0;
            if (ready <= 0) break;
            uint8_t answer[kAnswerSize] = {};
            uint32_t fromIp = 0;
            uint16_t fromPort = 0;
            const int got = socket.RecvFrom(answer, sizeof answer, &fromIp, &fromPort);
            // Only the camera itself answers for the camera: a datagram from any other sender is
            // no answer and does not redirect the requests. The camera may answer from any port.
            if (got >= 0 && fromIp == cameraIp) {
                destinationPort = fromPort;
                if (IsDeviceAnswerOk(answer, static_cast<size_t>(got))) status = 0;
            }
        }
        if (waitFailed) {
            SetLastError(ZOVRA_ERR_WAIT);
            continue;
        }
        Report(status);
    }
}

}  // namespace zovra
