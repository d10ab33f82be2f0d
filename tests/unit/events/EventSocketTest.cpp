/*
 * Exercises a socket paired with a network event over the loopback address, as a UDP receiver and
 * as a TCP listener. For UDP, a plain socket sends a datagram, the test waits on the event, checks
 * which network events it recorded and then may receive from the socket itself. Port 0 lets the
 * system choose a free port, which LocalPort passes on to the sending or connecting side. Tests
 * that need open sockets hold a NetworkScope first; the last one goes without it and expects each
 * open to fail.
 */
#include "events/CEventSocket.h"

#include <gtest/gtest.h>

#include <cstring>

#include "unit/platform/Loopback.h"

namespace zovra {
namespace {

using platform::NetEvents;
using platform::Socket;
using platform::SocketScope;
using platform::WaitAny;
using platform::test::kLoopback;
using platform::test::NetworkScope;

// Index 0 means the single event in the list fired. On a timeout the caller gets a default
// NetEvents, so its comparison fails instead of the test hanging.
NetEvents WaitEvents(CEventSocket& socket, int timeoutMs) {
    if (WaitAny({&socket.Event()}, timeoutMs) != 0) return NetEvents{};
    return socket.Event().Enumerate();
}

TEST(EventSocketTest, UdpReceiverReportsEveryDatagramAsReadAndShutdownAsClose) {
    // Declared first and therefore destroyed last, so the sockets below are closed before the
    // scope ends.
    NetworkScope net;
    CEventSocket receiver;
    ASSERT_EQ(receiver.OpenUdp(0), 1);
    ASSERT_TRUE(receiver.IsOpen());
    const uint16_t port = receiver.LocalPort();
    ASSERT_NE(port, 0);
    Socket sender = Socket::CreateUdp(SocketScope::Unmanaged);

    struct Case {
        const char* name;
        size_t length;
        int expected;
    };
    // A zero-length datagram is data, not a close; one longer than the buffer is a failed receive.
    for (const Case& c : {Case{"28 bytes", 28, 28}, Case{"empty", 0, 0}, Case{"longer than the buffer", 3000, -1}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(c.length, 0x5A);
        ASSERT_EQ(sender.SendTo(out.data(), out.size(), kLoopback, port), static_cast<int>(c.length));
        // Compares the whole set: a read must be reported alone, even for the empty datagram,
        // which must not look like a close.
        EXPECT_EQ(WaitEvents(receiver, 2000).events, static_cast<uint32_t>(platform::kNetRead));
        uint8_t in[2048];
        uint32_t fromIp = 0;
        uint16_t fromPort = 0;
        EXPECT_EQ(receiver.Socket().RecvFrom(in, sizeof in, &fromIp, &fromPort), c.expected);
        // The sender's address is checked only after a successful receive; the 3000-byte datagram
        // does not fit the 2048-byte buffer and gives -1.
        if (c.expected >= 0) {
            EXPECT_EQ(fromIp, kLoopback);
            EXPECT_EQ(fromPort, sender.LocalPort());
        }
    }
    // Non-blocking: nothing pending is a failed receive at once, not a wait.
    uint8_t in[16];
    EXPECT_EQ(receiver.Socket().RecvFrom(in, sizeof in, nullptr, nullptr), -1);

    receiver.Socket().Shutdown();
    EXPECT_EQ(WaitEvents(receiver, 2000).events, static_cast<uint32_t>(platform::kNetClose));
    EXPECT_EQ(WaitAny({&receiver.Event()}, 100), platform::kWaitTimeout) << "close is reported once";

    EXPECT_EQ(receiver.Close(), 0);
    EXPECT_FALSE(receiver.IsOpen());
    EXPECT_EQ(receiver.LocalPort(), 0);
    // A second Close on a closed socket does nothing harmful and returns 0 again.
    EXPECT_EQ(receiver.Close(), 0);
}

TEST(EventSocketTest, UdpPortIsSharedAndReopenReplacesTheSocket) {
    NetworkScope net;
    CEventSocket first;
    CEventSocket second;
    ASSERT_EQ(first.OpenUdp(0), 1);
    EXPECT_EQ(second.OpenUdp(first.LocalPort()), 1) << "address reuse lets a second socket bind the port";
    // The system may hand out the same descriptor number again, so it is printed on failure but
    // not compared.
    const int oldDescriptor = first.Socket().Native();
    ASSERT_EQ(first.OpenUdp(0), 1);
    EXPECT_TRUE(first.IsOpen());
    Socket sender = Socket::CreateUdp(SocketScope::Unmanaged);
    ASSERT_EQ(sender.SendTo("x", 1, kLoopback, first.LocalPort()), 1);
    EXPECT_EQ(WaitEvents(first, 2000).events, static_cast<uint32_t>(platform::kNetRead))
        << "the reopened socket (was descriptor " << oldDescriptor << ") has its event selected";
}

TEST(EventSocketTest, TcpListenerAcceptsAndRebindsWhileItsConnectionsClose) {
    NetworkScope net;
    CEventSocket listener;
    ASSERT_EQ(listener.OpenTcpListener(0), 1);
    const uint16_t port = listener.LocalPort();
    CEventSocket rival;
    EXPECT_EQ(rival.OpenTcpListener(port), 0) << "two listeners never share a port";
    EXPECT_FALSE(rival.IsOpen());

    // Connecting works before Accept is called, because the system completes the handshake for a
    // listening socket by itself.
    Socket client = platform::ConnectTcp(kLoopback, port, 2000, SocketScope::Unmanaged);
    ASSERT_TRUE(client.IsOpen());
    ASSERT_EQ(platform::WaitReadable(listener.Socket(), 2000), 1);
    Socket served = listener.Socket().Accept();
    ASSERT_TRUE(served.IsOpen());
    // The listener's side closes first, so the connection stays in TIME_WAIT on the port.
    served.Close();
    char byte;
    // Zero means the served side ended the connection in an orderly way, which confirms it closed
    // first, before the listener goes down.
    EXPECT_EQ(client.Recv(&byte, 1), 0);
    listener.Close();
    // Without address reuse, the bind could be refused while the old connection lingers on the
    // port.
    EXPECT_EQ(listener.OpenTcpListener(port), 1) << "a restarted listener gets its port back at once";
}

TEST(EventSocketTest, NothingOpensWhileNetworkingIsStopped) {
    CEventSocket socket;
    EXPECT_EQ(socket.OpenUdp(0), 0);
    EXPECT_EQ(socket.OpenTcpListener(0), 0);
    // Failed opens must leave the object closed, not holding a half-prepared socket.
    EXPECT_FALSE(socket.IsOpen());
}

}  // namespace
}  // namespace zovra
