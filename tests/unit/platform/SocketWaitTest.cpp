/*
 * Checks waits on a loopback socket that an event can cut short. The first test takes one
 * connection through timeout, data, event and peer close, so each step relies on the socket and
 * event state the earlier ones left. The others signal the event from a second thread during a
 * wait, and wait on a default-constructed socket, which must fail rather than time out.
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
    // This successful wait consumes the signal, so the next call with the same event reports the
    // pending data instead.
    EXPECT_TRUE(stop.Wait(0));
    EXPECT_EQ(WaitReadableOrEvent(pair.client, stop, 0), kSocketWaitReady);

    // A peer that closes shows as readable, as with WaitReadable.
    char byte;
    // Takes the only byte sent, so the readiness below can come only from the close, which Recv
    // then reports as 0.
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
    EXPECT_EQ(WaitReadableOrEvent(pair.client, stop, 10000), kSocketWaitEvent);
    setter.join();
    EXPECT_LT(SecondsSince(start), 4.0);
}

TEST(SocketWaitTest, ClosedSocketFails) {
    Event stop;
    Socket closed;
    EXPECT_EQ(WaitReadableOrEvent(closed, stop, 0), kSocketWaitFailed);
    EXPECT_EQ(WaitWritableOrEvent(closed, stop, 0), kSocketWaitFailed);
}

}  // namespace
}  // namespace zovra::platform
