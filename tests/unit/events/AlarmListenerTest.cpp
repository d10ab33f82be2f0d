// The alarm listener's socket life: reopened after the system shut it down, without spinning
// while it cannot be reopened, and stoppable throughout.
#include "events/CThreadAlarmListen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "unit/platform/Loopback.h"
#include "support/CpuTime.h"

namespace zovra {
namespace {

using platform::Socket;
using platform::SocketScope;
using platform::test::kLoopback;
using platform::test::SecondsSince;

std::atomic<int> g_alarms{0};

void Count(const ZOVRA_AlarmSource*, const ZOVRA_AlarmRecord*, void*) { ++g_alarms; }

// Sends an alarm until it is acknowledged or timeoutMs passes.
bool Acknowledged(uint16_t port, int timeoutMs) {
    Socket camera = Socket::CreateUdp(SocketScope::Unmanaged);
    const uint8_t datagram[28] = {1};
    const auto start = std::chrono::steady_clock::now();
    while (SecondsSince(start) * 1000 < timeoutMs) {
        camera.SendTo(datagram, sizeof datagram, kLoopback, port);
        if (platform::WaitReadable(camera, 100) == 1) {
            uint8_t ack[64];
            if (camera.RecvFrom(ack, sizeof ack, nullptr, nullptr) == 28 && ack[0] == 0) return true;
        }
    }
    return false;
}

TEST(AlarmListenerTest, ReopensItsSocketOnceNetworkingIsBackAndNeverSpinsMeanwhile) {
    auto net = std::make_unique<platform::test::NetworkScope>();
    auto listener = std::make_unique<CThreadAlarmListen>();
    ASSERT_TRUE(listener->OpenSocket(0));
    const uint16_t port = listener->BoundPort();
    listener->SetCallback(Count, nullptr);
    listener->Start();
    ASSERT_TRUE(Acknowledged(port, 2000));

    // The last network stop shuts the socket down; reopening fails while networking is stopped.
    net->CleanupNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpuStart = testsupport::ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double cpu = testsupport::ProcessCpuSeconds() - cpuStart;
    EXPECT_LT(cpu, 0.3) << "the retry waits instead of spinning";

    net = std::make_unique<platform::test::NetworkScope>();
    const int before = g_alarms.load();
    EXPECT_TRUE(Acknowledged(port, 4000)) << "the same port serves again";
    EXPECT_GT(g_alarms.load(), before);

    net->CleanupNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stopAt = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(SecondsSince(stopAt), 1.5) << "stoppable while it cannot reopen";
}

}  // namespace
}  // namespace zovra
