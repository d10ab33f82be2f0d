// Device-type query.
#include "core/QueryDeviceType.h"

#include <random>

#include "core/DeviceRequest.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace zovra {

namespace {

uint16_t PickLocalPort() {
    static thread_local std::minstd_rand random(platform::TickCount() ^
                                                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&random)));
    return static_cast<uint16_t>(kQueryFirstPort + random() % kQueryPortCount);
}

}  // namespace

bool QueryDeviceType(uint32_t deviceIp, int32_t* deviceType) {
    const uint16_t localPort = PickLocalPort();
    platform::Socket socket = platform::Socket::CreateUdp();
    if (!socket.IsOpen()) return false;
    // Another query may hold the same port for a moment.
    socket.SetReuseAddress(true);
    if (!socket.Bind(0, localPort) || !socket.SetNonBlocking(true)) return false;
    const auto request = BuildDeviceRequest(localPort, kDeviceCommandTypeQuery);
    // Two quick tries (the second only listens for a late answer to the first), then two patient
    // ones: about 2.04 s in all when the device stays silent.
    static constexpr bool kSend[4] = {true, false, true, true};
    static constexpr int kWaitMs[4] = {20, 20, 1000, 1000};
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (kSend[attempt]) socket.SendTo(request.data(), request.size(), deviceIp, kDeviceAnswerPort);
        if (platform::WaitReadable(socket, kWaitMs[attempt]) != 1) continue;
        uint8_t answer[kQueryAnswerSize] = {};
        uint32_t fromIp = 0;
        int got = socket.RecvFrom(answer, sizeof answer, &fromIp, nullptr);
        // The answer counts only when the device itself sent it.
        if (got < 0 || fromIp != deviceIp || !IsDeviceAnswerOk(answer, static_cast<size_t>(got))) continue;
        *deviceType = DeviceAnswerType(answer, static_cast<size_t>(got));
        break;
    }
    return true;
}

}  // namespace zovra
