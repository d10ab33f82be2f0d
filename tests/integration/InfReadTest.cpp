// ReadInfPacket against a scripted peer over loopback: pieces, types, bad magic, oversize, close.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/InfConnect.h"
#include "core/InfPacket.h"
#include "core/LastError.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

using namespace zovra;
using platform::Socket;
using platform::SocketScope;

namespace {

// A connected pair over loopback: the library side and the scripted peer.
struct Pair {
    Socket client, peer;
};

// Builds both ends on one thread: the listening socket's backlog completes the connect before
// Accept is called. Port 0 lets the system pick a free port, which LocalPort then supplies. The
// checks are EXPECT because gtest's ASSERT macros need a function returning void.
Pair Connect() {
    Pair pair;
    Socket listener = Socket::CreateTcp(SocketScope::Unmanaged);
    uint32_t loopback = 0x7F000001;
    EXPECT_TRUE(listener.Bind(loopback, 0));
    EXPECT_TRUE(listener.Listen(1));
    pair.client = platform::ConnectTcp(loopback, listener.LocalPort(), 2000, SocketScope::Unmanaged);
    pair.peer = listener.Accept();
    // Bounds each receive, so a reader that wants more bytes than the peer sent fails after 2 s
    // instead of hanging the test.
    pair.client.SetRecvTimeout(2000);
    return pair;
}

// The result is a 12-byte header followed by the payload, so a payload of 30 gives 42 bytes and a
// payload of 0 gives the header alone.
std::vector<uint8_t> Packet(uint8_t type, size_t payload, uint8_t fill = 0xAB) {
    std::vector<uint8_t> bytes(payload, fill);
    return BuildInfPacket(type, bytes.data(), bytes.size());
}

}  // namespace

TEST(ReadInfPacket, AssemblesPiecesAndReportsTypes) {
    Pair pair = Connect();
    auto first = Packet(65, 30);
    std::thread writer([&] {
        // The header in three pieces, then the payload in two.
        size_t cuts[] = {0, 2, 7, 12, 20, first.size()};
        for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
            pair.peer.SendAll(first.data() + cuts[i], cuts[i + 1] - cuts[i]);
            // The pause makes it likely that the reader meets each piece on its own; sent back to
            // back, TCP could deliver them as one. The pieces are 2, 5 and 5 header bytes, then 8
            // and 22 payload bytes.
            platform::SleepMs(20);
        }
        auto wrong = Packet(54, 10);
        auto empty = Packet(65, 0);
        pair.peer.SendAll(wrong.data(), wrong.size());
        pair.peer.SendAll(empty.data(), empty.size());
    });
    uint8_t buffer[4096];
    EXPECT_EQ(0, ReadInfPacket(pair.client, 65, buffer, sizeof buffer));
    EXPECT_EQ(0, std::memcmp(buffer, first.data(), first.size()));
    // The mismatched packet must be consumed with its 10 payload bytes. Otherwise the next read
    // would start among the 0xAB filler instead of at a header.
    EXPECT_EQ(-991, ReadInfPacket(pair.client, 65, buffer, sizeof buffer)) << "read whole, other type";
    EXPECT_EQ(0, ReadInfPacket(pair.client, 65, buffer, sizeof buffer)) << "header-only packet after it";
    // The writer uses the pair and the first packet by reference, so it must finish before they
    // are destroyed.
    writer.join();
}

TEST(ReadInfPacket, RefusesGarbageOversizeAndClosedPeers) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool closeAfter;
        int32_t expected;
    } cases[] = {
        {"no magic", std::vector<uint8_t>(40, 'x'), false, -994},
        {"length past the buffer", Packet(65, 4085), false, -990},
        {"huge length", [] { auto p = Packet(65, 0); p[8] = 0xFF; p[9] = 0xFF; p[10] = 0xFF; p[11] = 0xF0; return p; }(), false, -990},
        {"closed inside the header", {'I', 'N', 'F', 65, 0}, true, -995},
        {"closed inside the payload", [] { auto p = Packet(65, 100); p.resize(50); return p; }(), true, -995},
    };
    // A payload of 4085 makes 4097 bytes with the header, one more than the 4096 offered. The huge
    // length sets bytes 8 to 11 almost entirely to ones, which must be refused without the size
    // check wrapping round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair = Connect();
        pair.peer.SendAll(c.bytes.data(), c.bytes.size());
        // Ends the stream, so the reader sees a close in mid-packet. The other cases leave the
        // connection open, and the refusal has to come from the header bytes alone.
        if (c.closeAfter) pair.peer.Shutdown();
        std::vector<uint8_t> buffer(4096 + 64, 0x5A);  // 64 guard bytes past the 4096 given
        // Offers 4096 although the vector is longer, so a small overrun lands in the guard bytes
        // and is detected.
        EXPECT_EQ(c.expected, ReadInfPacket(pair.client, 65, buffer.data(), 4096));
        for (size_t i = 4096; i < buffer.size(); ++i) ASSERT_EQ(0x5A, buffer[i]) << "written past the buffer";
    }
}

TEST(ReadInfPacket, PacketFillingTheBufferExactlyIsAccepted) {
    Pair pair = Connect();
    // The upper limit itself: 4084 payload bytes plus the 12-byte header make exactly 4096.
    auto packet = Packet(65, 4096 - 12);
    pair.peer.SendAll(packet.data(), packet.size());
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(0, ReadInfPacket(pair.client, 65, buffer.data(), buffer.size()));
}

TEST(ConnectWithTimeout, ConnectFailingBeforeItStartsEndsWithCode13AfterTheWait) {
    // Connecting to the broadcast address fails inside the connect call itself; the socket then
    // looks writable without an error, which must not count as a connection.
    ASSERT_TRUE(platform::NetworkStartup());
    Socket socket;
    auto start = platform::MonotonicMs();
    EXPECT_FALSE(ConnectWithTimeout(socket, "255.255.255.255", 8091));
    auto elapsed = platform::MonotonicMs() - start;
    EXPECT_EQ(13u, GetLastError());
    // A return as soon as the connect call failed would break the lower bound; the upper one keeps
    // the wait from running on.
    EXPECT_GE(elapsed, 1800u);
    EXPECT_LE(elapsed, 4000u);
    EXPECT_FALSE(socket.IsOpen());
    platform::NetworkCleanup();
}
