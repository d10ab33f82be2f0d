/*
 * Drives SocketEvent and WaitAny with real loopback sockets and checks which conditions are
 * reported, how often and with what error. The usual path is Select to tie a socket to the event,
 * an action on a socket, WaitAny until the event fires, then Enumerate to read the record and
 * clear it. The expected event bits are compared exactly, so an extra condition fails a test just
 * as a missing one does. Waits that should time out prove that a condition is not repeated.
 */
#include "Loopback.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "support/CpuTime.h"
#include "support/WineLimits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace zovra::platform {
namespace {

using test::ConnectLoopback;
using test::kLoopback;
using test::NetworkScope;

// Read and close are selected along with connect so that a failed connect reporting either of them
// would show in the exact comparison.
constexpr uint32_t kAll = kNetConnect | kNetRead | kNetClose;

// Waits past a time-out and returns the process CPU seconds it used: a wait that spins on a
// reported-but-ignored condition burns the whole interval.
double CpuSecondsOfTimedOutWait(SocketEvent& event, int timeoutMs) {
    const double start = testsupport::ProcessCpuSeconds();
    // EXPECT, because gtest's ASSERT macros return no value and do not compile in a function
    // returning double.
    EXPECT_EQ(WaitAny({&event}, timeoutMs), kWaitTimeout);
    // CPU time tells sleeping from spinning where elapsed time cannot: over 300 ms a sleeping wait
    // uses almost none, a spinning one about 0.3 s, above the callers' limit of 0.15.
    return testsupport::ProcessCpuSeconds() - start;
}

TEST(SocketEventTest, ConnectCompletionCarriesItsError) {
    struct Case {
        const char* name;
        bool listening;
        int expectedError;
    };
    for (const Case& c : {Case{"listening port", true, 0}, Case{"closed port", false, ECONNREFUSED}}) {
        SCOPED_TRACE(c.name);
        NetworkScope net;
        Socket listener;
        uint16_t port;
        if (c.listening) {
            // Nothing calls Accept on this listener: the system completes the handshake from the
            // backlog, which is enough for the client's connect to finish.
            listener = test::ListenLoopback();
            port = listener.LocalPort();
        } else {
            port = test::ClosedPort();
        }
        Socket client = Socket::CreateTcp();
        ASSERT_TRUE(client.SetNonBlocking(true));
        SocketEvent event;
        // Selecting before the connect starts means that even a completion arriving at once, as
        // loopback allows, falls under the selection.
        event.Select(client, kAll);
        // This must succeed for the closed port too; the refusal comes later, as connectError in
        // the record.
        ASSERT_TRUE(client.StartConnect(kLoopback, port));
        ASSERT_EQ(WaitAny({&event}, 4000), 0);
        const NetEvents got = event.Enumerate();
        EXPECT_EQ(got.events, static_cast<uint32_t>(kNetConnect)) << "a failed connect must not add read/close";
        EXPECT_EQ(got.connectError, c.expectedError);
        EXPECT_EQ(event.Enumerate().events, 0u) << "Enumerate clears the record";
        EXPECT_EQ(WaitAny({&event}, 100), kWaitTimeout) << "connect is reported once";
    }
}

TEST(SocketEventTest, ReadIsLevelTriggeredUntilDrained) {
    NetworkScope net;
    test::TcpPair pair = ConnectLoopback();
    SocketEvent event;
    event.Select(pair.client, kNetRead | kNetClose);
    EXPECT_EQ(WaitAny({&event}, 50), kWaitTimeout);

    ASSERT_EQ(pair.server.Send("ab", 2), 2);
    ASSERT_EQ(WaitAny({&event}, 4000), 0);
    // Enumerate clears the record but takes no data, so the two unread bytes make the next wait
    // fire again.
    EXPECT_EQ(event.Enumerate().events, static_cast<uint32_t>(kNetRead));
    ASSERT_EQ(WaitAny({&event}, 4000), 0) << "unread data must be reported again";
    EXPECT_EQ(event.Enumerate().events, static_cast<uint32_t>(kNetRead));

    char buffer[2];
    // The buffer holds exactly the two bytes sent, so this one receive drains the socket and ends
    // the reporting.
    ASSERT_EQ(pair.client.Recv(buffer, sizeof buffer), 2);
    EXPECT_EQ(WaitAny({&event}, 100), kWaitTimeout);
}

TEST(SocketEventTest, OrderlyCloseIsReportedOnceAfterPendingData) {
    NetworkScope net;
    test::TcpPair pair = ConnectLoopback();
    SocketEvent event;
    event.Select(pair.client, kNetRead | kNetClose);
    ASSERT_EQ(pair.server.Send("x", 1), 1);
    // Data and close are now both outstanding. Only the read may be reported until the byte has
    // been taken, or a reader acting on the close would lose it.
    pair.server.Close();

    ASSERT_EQ(WaitAny({&event}, 4000), 0);
    EXPECT_EQ(event.Enumerate().events, static_cast<uint32_t>(kNetRead));
    char byte;
    ASSERT_EQ(pair.client.Recv(&byte, 1), 1);

    ASSERT_EQ(WaitAny({&event}, 4000), 0);
    const NetEvents got = event.Enumerate();
    EXPECT_EQ(got.events, static_cast<uint32_t>(kNetClose));
    EXPECT_EQ(got.closeError, 0);

    // The closed state lasts, so a wait that kept waking on it would spin here although the close
    // was already reported.
    EXPECT_LT(CpuSecondsOfTimedOutWait(event, 300), 0.15) << "wait spun after close";

    event.Select(pair.client, kNetRead | kNetClose);
    EXPECT_EQ(WaitAny({&event}, 4000), 0) << "a new selection re-arms close";
}

// Unchecked reads: data and the close both show as kNetRead, and the receive tells them apart.
TEST(SocketEventTest, UncheckedReadLeavesDataAndCloseToTheReceive) {
    NetworkScope net;
    test::TcpPair pair = ConnectLoopback();
    SocketEvent event;
    // kNetClose is not selected here, yet the peer's close must still wake the wait, as a read.
    event.Select(pair.client, kNetRead | kNetReadUnchecked);
    EXPECT_EQ(WaitAny({&event}, 50), kWaitTimeout) << "nothing waiting, nothing reported";
    ASSERT_EQ(pair.server.Send("x", 1), 1);
    pair.server.Close();
    ASSERT_EQ(WaitAny({&event}, 4000), 0);
    EXPECT_EQ(event.Enumerate().events, static_cast<uint32_t>(kNetRead));
    char byte;
    ASSERT_EQ(pair.client.RecvNow(&byte, 1), 1) << "the data was left for the receive";
    ASSERT_EQ(WaitAny({&event}, 4000), 0);
    EXPECT_EQ(event.Enumerate().events, static_cast<uint32_t>(kNetRead));
    EXPECT_EQ(pair.client.RecvNow(&byte, 1), 0) << "the close is the receive's 0";
}

TEST(SocketEventTest, ResetIsReportedAsCloseWithError) {
    const std::string why = testsupport::WineLacks("an abortive close: a socket closed with linger 0 ends with FIN");
    if (!why.empty()) GTEST_SKIP() << why;
    NetworkScope net;
    test::TcpPair pair = ConnectLoopback();
    SocketEvent event;
    event.Select(pair.client, kNetRead | kNetClose);
    // Linger 0 makes the following Close send a reset instead of an orderly FIN, so it has to be
    // set first.
    ASSERT_TRUE(pair.server.SetLingerZero());
    pair.server.Close();

    ASSERT_EQ(WaitAny({&event}, 4000), 0);
    const NetEvents got = event.Enumerate();
    EXPECT_EQ(got.events, static_cast<uint32_t>(kNetClose));
    EXPECT_EQ(got.closeError, ECONNRESET);
    EXPECT_LT(CpuSecondsOfTimedOutWait(event, 300), 0.15) << "wait spun after close";
}

TEST(SocketEventTest, ClearedSelectionIsInvalid) {
    NetworkScope net;
    test::TcpPair pair = ConnectLoopback();
    SocketEvent event;
    event.Select(pair.client, kNetRead);
    EXPECT_TRUE(event.Valid());
    event.Clear();
    EXPECT_FALSE(event.Valid());
    // With no selection the wait fails outright; even with a time-out of 0 it must not pass for
    // kWaitTimeout.
    EXPECT_EQ(WaitAny({&event}, 0), kWaitFailed);
}

}  // namespace
}  // namespace zovra::platform
