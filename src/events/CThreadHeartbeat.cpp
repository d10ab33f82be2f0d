// Heartbeat worker.
#include "events/CThreadHeartbeat.h"

#include <climits>

#include "core/LastError.h"
#include "platform/Socket.h"

namespace zovra {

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
        int ready = platform::WaitReadable(socket, kAnswerWaitMs);
        if (ready < 0) {
            SetLastError(ZOVRA_ERR_WAIT);
            continue;
        }
        uint8_t status = 1;
        if (ready > 0) {
            uint8_t answer[kAnswerSize] = {};
            uint32_t fromIp = 0;
            uint16_t fromPort = 0;
            int got = socket.RecvFrom(answer, sizeof answer, &fromIp, &fromPort);
            // Only the camera itself answers for the camera: a datagram from any other sender is
            // no answer and does not redirect the requests.
            if (got >= 0 && fromIp == cameraIp) {
                destinationPort = fromPort;
                if (IsDeviceAnswerOk(answer, static_cast<size_t>(got))) status = 0;
            }
        }
        Report(status);
    }
}

}  // namespace zovra
