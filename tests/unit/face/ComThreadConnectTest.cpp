// CComThread's connect wait: only an established connection counts, and every other outcome sits
// out the whole wait, so a camera is retried at the same pace however its connect fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "face/CComThread.h"
#include "platform/Socket.h"

namespace zovra {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kWaitMs = 600;

// Runs one WaitConnection on a thread of its own and hands the outcome to the test through two
// atomics, which the test polls.
class ConnectProbe final : public CComThread {
public:
    explicit ConnectProbe(std::function<void(platform::Socket&)> connect) : connect_(std::move(connect)) {}
    // The stop belongs in this destructor: Run uses connect_ and the atomics on the other thread,
    // and they are destroyed before the base destructor starts.
    ~ConnectProbe() override { Stop(); }
    bool Begin() { return StartThread(); }

    // Stays -1 until the wait is over, then becomes 1 for connected or 0 for not.
    std::atomic<int> connected{-1};
    std::atomic<double> seconds{0.0};

protected:
    uint32_t Run() override {
        platform::Socket socket = platform::Socket::CreateTcp();
        socket.SetNonBlocking(true);
        connect_(socket);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = WaitConnection(socket, kWaitMs);
        // The time is stored before connected, because the test reads seconds as soon as connected
        // leaves -1.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        connected = ok ? 1 : 0;
        return 0;
    }

private:
    std::function<void(platform::Socket&)> connect_;
};

TEST(ComThreadConnectTest, OnlyAnEstablishedConnectionEndsTheWaitEarly) {
    platform::NetworkStartup();
    platform::Socket listener = platform::Socket::CreateTcp(platform::SocketScope::Unmanaged);
    ASSERT_TRUE(listener.Bind(kLoopback, 0));
    ASSERT_TRUE(listener.Listen(4));
    const uint16_t open = listener.LocalPort();
    uint16_t closed = 0;
    {
        // A bind to port 0 picks a free port. This socket goes out of scope without listening, so
        // a connect to that number finds no listener.
        platform::Socket probe = platform::Socket::CreateTcp(platform::SocketScope::Unmanaged);
        ASSERT_TRUE(probe.Bind(kLoopback, 0));
        closed = probe.LocalPort();
    }
    struct Case {
        const char* name;
        std::function<void(platform::Socket&)> connect;
        bool connected;
    };
    const Case cases[] = {
        {"listening camera", [open](platform::Socket& s) { s.StartConnect(kLoopback, open); }, true},
        {"refused", [closed](platform::Socket& s) { s.StartConnect(kLoopback, closed); }, false},
        // The state a connect that fails at once (no route to the camera) leaves behind.
        {"connect never under way", [](platform::Socket&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectProbe probe(c.connect);
        ASSERT_TRUE(probe.Begin());
        // Polls for up to 400 x 10 ms = 4 s, well beyond the 600 ms wait, so a slow machine still
        // has time to report.
        for (int i = 0; i < 400 && probe.connected < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(probe.connected, 0);
        EXPECT_EQ(probe.connected == 1, c.connected);
        if (c.connected) {
            // Half a second lies below the 600 ms wait, so an early end and a full wait fall on
            // opposite sides of it.
            EXPECT_LT(probe.seconds, 0.5);
        } else {
            EXPECT_GE(probe.seconds, 0.5) << "a failed connect sits out the wait";
            EXPECT_LT(probe.seconds, 3.0);
        }
        probe.Stop();
    }
    listener.Close();
    platform::NetworkCleanup();
}

}  // namespace
}  // namespace zovra
