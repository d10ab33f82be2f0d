/*
 * Checks waits that end on socket readiness, on an Event or on a timeout, over real loopback
 * connections. Each test drives one end of a connected pair, or the Event, and reads the result of
 * a wait on the other end. Steps within a test build on each other: unread bytes and a set Event
 * carry over into the next wait.
 */
#include "Loopback.h"
#include "platform/Socket.h"
#include "platform/SocketWait.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zovra::platform {
namespace {

using test::ConnectLoopback;
using test::NetworkScope;
using test::SecondsSince;

TEST(SocketWaitTest, ReportsDataTimeOutAndEventLikeAPlainWait) {
    NetworkScope net;
    auto pair = ConnectLoopback();
    Event stop;
    EXPECT_EQ(WaitReadableOrEvent(pair.client, stop, 50), kSocketWaitTimeout);
    EXPECT_EQ(WaitWritableOrEvent(pair.client, stop, 50), kSocketWaitReady);

    ASSERT_TRUE(pair.server.SendAll("x", 1));
    EXPECT_EQ(WaitReadableOrEvent(pair.client, stop, 2000), kSocketWaitReady);

    // The event wins over pending data and stays signalled for the next wait.
    stop.Set();
    EXPECT_EQ(WaitReadableOrEvent(pair.client, stop, 2000), kSocketWaitEvent);
    EXPECT_EQ(WaitWritableOrEvent(pair.client, stop, 2000), kSocketWaitEvent);
    // This wait also consumes the signal. The next call has a zero timeout and the byte is still
    // unread, so it can report ready only once the event is cleared.
    EXPECT_TRUE(stop.Wait(0));
    EXPECT_EQ(WaitReadableOrEvent(pair.client, stop, 0), kSocketWaitReady);

    // A peer that closes shows as readable, as with WaitReadable.
    char byte;
    // Drains the pending byte, so that readiness after the close can only come from the end of the
    // stream.
    ASSERT_EQ(pair.client.Recv(&byte, 1), 1);
    pair.server.Close();
    EXPECT_EQ(WaitReadableOrEvent(pair.client, stop, 2000), kSocketWaitReady);
    EXPECT_EQ(pair.client.Recv(&byte, 1), 0);
}

TEST(SocketWaitTest, EventSetFromAnotherThreadEndsALongWaitAtOnce) {
    NetworkScope net;
    auto pair = ConnectLoopback();
    Event stop;
    const auto start = std::chrono::steady_clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.Set();
    });
    // EXPECT rather than ASSERT, so a failure still reaches the join; destroying a joinable thread
    // would end the process.
    EXPECT_EQ(WaitReadableOrEvent(pair.client, stop, 10000), kSocketWaitEvent);
    setter.join();
    EXPECT_LT(SecondsSince(start), 4.0);
}

TEST(SocketWaitTest, WaitOnSeveralSocketsMarksEachReadyOne) {
    NetworkScope net;
    auto first = ConnectLoopback();
    auto second = ConnectLoopback();
    auto third = ConnectLoopback();
    Event stop;
    const Socket* sockets[] = {&first.client, &second.client, &third.client};
    // 9 is neither mark, so a 0 or 1 found later was written by a call.
    uint8_t ready[3] = {9, 9, 9};
    EXPECT_EQ(WaitReadableAnyOrEvent(sockets, 3, stop, 50, ready), kSocketWaitTimeout);

    ASSERT_TRUE(second.server.SendAll("x", 1));
    third.server.Close();  // a hang-up counts as ready
    auto all = [&] { return ready[1] == 1 && ready[2] == 1; };
    // The byte and the hang-up may arrive at different moments, so one wait may mark only one
    // socket. Nothing is read in between, so both stay ready for a later round.
    for (int i = 0; i < 20 && !all(); ++i) {
        ASSERT_EQ(WaitReadableAnyOrEvent(sockets, 3, stop, 2000, ready), kSocketWaitReady);
    }
    EXPECT_EQ(ready[0], 0);
    EXPECT_TRUE(all());

    // The event wins, and stays signalled; no socket at all is a wait on the event alone.
    stop.Set();
    EXPECT_EQ(WaitReadableAnyOrEvent(sockets, 3, stop, 2000, ready), kSocketWaitEvent);
    EXPECT_EQ(WaitReadableAnyOrEvent(sockets, 0, stop, 2000, ready), kSocketWaitEvent);
    EXPECT_TRUE(stop.Wait(0));
    EXPECT_EQ(WaitReadableAnyOrEvent(sockets, 0, stop, 30, ready), kSocketWaitTimeout);

    Socket closed;
    const Socket* withClosed[] = {&first.client, &closed};
    // One closed socket fails the whole wait, even beside an open one.
    EXPECT_EQ(WaitReadableAnyOrEvent(withClosed, 2, stop, 0, ready), kSocketWaitFailed);
}

TEST(SocketWaitTest, ClosedSocketFails) {
    Event stop;
    Socket closed;
    EXPECT_EQ(WaitReadableOrEvent(closed, stop, 0), kSocketWaitFailed);
    EXPECT_EQ(WaitWritableOrEvent(closed, stop, 0), kSocketWaitFailed);
}

}  // namespace
}  // namespace zovra::platform
