/*
 * Exercises the socket wrapper over loopback: address conversion, TCP and UDP transfer, time-outs,
 * failed connects, and blocked calls ended by Shutdown or by the last NetworkCleanup. Apart from
 * the address test and the one that counts start-ups by hand, each test opens a NetworkScope
 * first, because library sockets do not open before the network is started. That started state is
 * shared by the whole process, so a test leaving it unbalanced would upset later ones. Blocking
 * calls that need a partner run on a second thread.
 */
#include "Loopback.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace zovra::platform {
namespace {

using test::ConnectLoopback;
using test::kLoopback;
using test::ListenLoopback;
using test::NetworkScope;
using test::SecondsSince;
using Clock = std::chrono::steady_clock;

TEST(Ipv4Test, ParsesLikeInetAddr) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t hostOrder;
    };
    const Case cases[] = {
        {"", false, 0},
        {"1.2.3.4", true, 0x01020304},
        {"255.255.255.255", false, 0},
        {"host.name", false, 0},
        {"127.0.0.1", true, kLoopback},
        {"0.0.0.0", true, 0},
        {"1.2.3.256", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t ip = 0xDEADBEEF;
        EXPECT_EQ(ParseIpv4(c.text, &ip), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(ip, c.hostOrder) << c.text;
        }
    }
    EXPECT_FALSE(ParseIpv4(nullptr, nullptr));

    // The longest dotted form has 15 characters, so 16 bytes hold it with its terminator.
    char text[16];
    // The address is in host order with the first number in the top byte: C0, A8, 01, 0A give 192,
    // 168, 1, 10.
    FormatIpv4(0xC0A8010Au, text);
    EXPECT_STREQ(text, "192.168.1.10");
    FormatIpv4(0xFFFFFFFFu, text);
    EXPECT_STREQ(text, "255.255.255.255");
}

TEST(NetworkScopeTest, LibrarySocketsNeedAStartedNetworkUnmanagedOnesDoNot) {
    // Holds only if the tests run before this one in the process balanced their start-ups.
    ASSERT_FALSE(NetworkStarted());
    EXPECT_FALSE(Socket::CreateTcp().IsOpen());
    EXPECT_FALSE(Socket::CreateUdp(SocketScope::Library).IsOpen());
    EXPECT_TRUE(Socket::CreateTcp(SocketScope::Unmanaged).IsOpen());
    EXPECT_TRUE(Socket::CreateUdp(SocketScope::Unmanaged).IsOpen());

    NetworkStartup();
    NetworkStartup();
    EXPECT_TRUE(Socket::CreateTcp().IsOpen());
    // Two start-ups and one cleanup leave one outstanding, so library sockets must still open; the
    // second cleanup ends that.
    NetworkCleanup();
    EXPECT_TRUE(NetworkStarted()) << "the count must be nested";
    EXPECT_TRUE(Socket::CreateUdp().IsOpen());
    NetworkCleanup();
    EXPECT_FALSE(NetworkStarted());
    EXPECT_FALSE(Socket::CreateTcp().IsOpen());
    NetworkCleanup();  // unbalanced extra call is harmless
    EXPECT_FALSE(NetworkStarted());
}

TEST(SocketTest, TcpRoundTripOverLoopback) {
    NetworkScope net;
    Socket listener = ListenLoopback();
    const uint16_t port = listener.LocalPort();
    ASSERT_NE(port, 0);
    Socket client = ConnectTcp(kLoopback, port, 4000);
    ASSERT_TRUE(client.IsOpen());
    uint32_t peerIp = 0;
    uint16_t peerPort = 0;
    Socket server = listener.Accept(&peerIp, &peerPort);
    ASSERT_TRUE(server.IsOpen());
    EXPECT_EQ(peerIp, kLoopback);
    EXPECT_EQ(peerPort, client.LocalPort());

    const std::string message(100000, 'z');
    // Sending needs its own thread: if the message outgrew the socket buffers, SendAll would block
    // until someone reads, and the reading loop below would never be reached.
    std::thread sender([&] { EXPECT_TRUE(client.SendAll(message.data(), message.size())); });
    std::string received;
    char buffer[4096];
    // TCP keeps no message boundaries and each receive takes at most 4096 bytes, so the 100000
    // bytes need at least 25 rounds.
    while (received.size() < message.size()) {
        const int n = server.Recv(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<size_t>(n));
    }
    sender.join();
    EXPECT_EQ(received, message);

    client.Close();
    EXPECT_EQ(server.Recv(buffer, sizeof buffer), 0) << "orderly close reads as 0";
}

TEST(SocketTest, RecvNowNeverBlocks) {
    NetworkScope net;
    Socket listener = ListenLoopback();
    Socket client = ConnectTcp(kLoopback, listener.LocalPort(), 4000);
    Socket server = listener.Accept();
    ASSERT_TRUE(server.IsOpen());
    char buffer[16];
    // Nothing waiting has a result of its own, apart from 0 for an orderly close and -1 for
    // failure, and the socket was not made non-blocking to get it.
    EXPECT_EQ(server.RecvNow(buffer, sizeof buffer), Socket::kRecvWouldBlock);
    ASSERT_TRUE(client.SendAll("abc", 3));
    // SendAll returning does not mean the bytes have arrived, so RecvNow without this wait could
    // still report kRecvWouldBlock.
    ASSERT_EQ(WaitReadable(server, 4000), 1);
    EXPECT_EQ(server.RecvNow(buffer, sizeof buffer), 3);
    client.Close();
    ASSERT_EQ(WaitReadable(server, 4000), 1);
    EXPECT_EQ(server.RecvNow(buffer, sizeof buffer), 0) << "orderly close reads as 0";
    server.Close();
    EXPECT_EQ(server.RecvNow(buffer, sizeof buffer), -1);
}

TEST(SocketTest, RecvTimeOutReturnsFailure) {
    NetworkScope net;
    test::TcpPair pair = ConnectLoopback();
    ASSERT_TRUE(pair.server.SetRecvTimeout(200));
    char byte;
    const auto start = Clock::now();
    EXPECT_EQ(pair.server.Recv(&byte, 1), -1);
    const double waited = SecondsSince(start);
    // The lower bound leaves 50 ms of slack below the 200 ms time-out for timer inaccuracy, yet
    // still catches a receive that fails at once.
    EXPECT_GE(waited, 0.15);
    EXPECT_LT(waited, 4.0);
}

// A blocking send returns once all of it is out, however little the buffers take at a time; a
// shutdown from another thread ends one blocked on a peer that reads nothing, with the part sent.
TEST(SocketTest, BlockingSendReturnsOnceAllIsOutOrWithThePartBeforeAShutdown) {
    NetworkScope net;
    // More than the socket buffers of both ends hold, even grown.
    const std::string message(16 * 1024 * 1024, 'q');
    test::TcpPair read = ConnectLoopback();
    std::thread reader([&] {
        std::string buffer(65536, '\0');
        for (size_t got = 0; got < message.size();) {
            const int n = read.server.Recv(buffer.data(), buffer.size());
            if (n <= 0) return;
            got += static_cast<size_t>(n);
        }
    });
    // The send must report all 16777216 bytes, not just the part the buffers took first. The
    // reader only counts bytes; their content is not compared.
    EXPECT_EQ(static_cast<int>(message.size()), read.client.Send(message.data(), message.size()));
    reader.join();

    test::TcpPair stalled = ConnectLoopback();
    // Nothing reads from stalled.server, so this send fills the buffers of both ends and then
    // blocks.
    auto result = std::async(std::launch::async, [&] { return stalled.client.Send(message.data(), message.size()); });
    EXPECT_EQ(std::future_status::timeout, result.wait_for(std::chrono::milliseconds(300))) << "blocked";
    stalled.client.Shutdown();
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(4)));
    const int sent = result.get();
    // The bytes taken before the shutdown are returned as a short count, not as -1, so the result
    // lies strictly between 0 and the message size.
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(message.size()));
}

TEST(SocketTest, SendAfterPeerCloseFailsWithoutSigpipe) {
    NetworkScope net;
    test::TcpPair pair = ConnectLoopback();
    // The default action for SIGPIPE ends the process. Setting it explicitly keeps an inherited
    // ignore from hiding a raised signal; the earlier handler is put back after the loop.
    auto* previous = std::signal(SIGPIPE, SIG_DFL);
    pair.server.Close();
    // The first send may still be accepted; the reset it provokes makes a later one fail. A
    // raised SIGPIPE would kill the test process here.
    int result = 0;
    const char data[512] = {};
    // Up to 200 tries with 10 ms pauses give the reset about 2 s to arrive.
    for (int i = 0; i < 200 && result >= 0; ++i) {
        result = pair.client.Send(data, sizeof data);
        if (result >= 0) SleepMs(10);
    }
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(result, -1);
}

TEST(SocketTest, ConnectFailsAgainstClosedPortAndRefusalShowsAsWritable) {
    NetworkScope net;
    const uint16_t port = test::ClosedPort();
    EXPECT_FALSE(ConnectTcp(kLoopback, port, 4000).IsOpen());

    Socket socket = Socket::CreateTcp();
    ASSERT_TRUE(socket.SetNonBlocking(true));
    ASSERT_TRUE(socket.StartConnect(kLoopback, port));
    // A refused connect also makes the socket writable, so writability alone does not mean
    // success; PendingError tells the two apart.
    EXPECT_EQ(WaitWritable(socket, 4000), 1);
    EXPECT_EQ(socket.PendingError(), ECONNREFUSED);
}

TEST(SocketTest, WaitReadableReportsDataOrTimeOut) {
    NetworkScope net;
    test::TcpPair pair = ConnectLoopback();
    EXPECT_EQ(WaitReadable(pair.server, 50), 0);
    ASSERT_EQ(pair.client.Send("x", 1), 1);
    EXPECT_EQ(WaitReadable(pair.server, 4000), 1);
    // A socket that is not open gives -1, distinct from 0 for a time-out and 1 for readable.
    EXPECT_EQ(WaitReadable(Socket(), 0), -1);
}

TEST(SocketTest, UdpRoundTripReportsSender) {
    NetworkScope net;
    Socket receiver = Socket::CreateUdp();
    Socket sender = Socket::CreateUdp();
    ASSERT_TRUE(receiver.Bind(kLoopback, 0));
    // Binding the sender too fixes the address and port that RecvFrom has to report.
    ASSERT_TRUE(sender.Bind(kLoopback, 0));
    ASSERT_EQ(sender.SendTo("ping", 4, kLoopback, receiver.LocalPort()), 4);
    // UDP does not guarantee delivery; with the time-out a lost datagram fails the test instead of
    // hanging it.
    ASSERT_TRUE(receiver.SetRecvTimeout(4000));
    char buffer[16];
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    ASSERT_EQ(receiver.RecvFrom(buffer, sizeof buffer, &fromIp, &fromPort), 4);
    EXPECT_EQ(std::memcmp(buffer, "ping", 4), 0);
    EXPECT_EQ(fromIp, kLoopback);
    EXPECT_EQ(fromPort, sender.LocalPort());
}

// Runs a blocking call on another thread and checks the last NetworkCleanup makes it return.
void ExpectCleanupAborts(NetworkScope& net, Socket& blocked, std::function<int()> call) {
    auto result = std::async(std::launch::async, std::move(call));
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the call did not block";
    // This is the last cleanup only while net is the sole outstanding start-up, so callers must
    // not hold another scope.
    net.CleanupNow();
    const bool returned = result.wait_for(std::chrono::seconds(4)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "still blocked after the last cleanup";
    // If cleanup did not free the call, shutting the socket down here should, since result.get()
    // would otherwise wait for good.
    if (!returned) blocked.Shutdown();
    EXPECT_LE(result.get(), 0);
    EXPECT_TRUE(blocked.IsOpen()) << "cleanup shuts sockets down, their owners close them";
}

TEST(NetworkScopeTest, LastCleanupAbortsBlockedRecv) {
    NetworkScope net;
    test::TcpPair pair = ConnectLoopback();
    ExpectCleanupAborts(net, pair.client, [&] {
        char byte;
        return pair.client.Recv(&byte, 1);
    });
}

TEST(NetworkScopeTest, LastCleanupAbortsBlockedAccept) {
    NetworkScope net;
    Socket listener = ListenLoopback();
    // Accept returns a Socket, so it is mapped to 1 or -1 to fit the helper's check that an
    // aborted call gives no positive result.
    ExpectCleanupAborts(net, listener, [&] { return listener.Accept().IsOpen() ? 1 : -1; });
}

TEST(NetworkScopeTest, LastCleanupAbortsBlockedUdpRecvFrom) {
    NetworkScope net;
    Socket socket = Socket::CreateUdp();
    ASSERT_TRUE(socket.Bind(kLoopback, 0));
    // A UDP socket has no connection to end, yet its blocked receive must return on cleanup as
    // well.
    ExpectCleanupAborts(net, socket, [&] {
        char buffer[16];
        return socket.RecvFrom(buffer, sizeof buffer, nullptr, nullptr);
    });
}

TEST(NetworkScopeTest, InnerCleanupLeavesSocketsWorking) {
    NetworkScope outer;
    test::TcpPair pair = ConnectLoopback();
    {
        // The inner scope starts and cleans up at once, taking the nesting from one to two and
        // back. As that is not the last cleanup, the connection opened under the outer scope must
        // still carry data.
        NetworkScope inner;
    }
    ASSERT_EQ(pair.client.Send("y", 1), 1);
    char byte = 0;
    EXPECT_EQ(pair.server.Recv(&byte, 1), 1);
    EXPECT_EQ(byte, 'y');
}

}  // namespace
}  // namespace zovra::platform
