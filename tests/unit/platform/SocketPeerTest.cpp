/*
 * Checks that HasPeer picks out connected sockets, which a wait for writability cannot do, since
 * sockets that never connected or were refused also count as writable.
 */
#include "Loopback.h"
#include "platform/Socket.h"
#include "platform/SocketPeer.h"

#include <gtest/gtest.h>

namespace zovra::platform {
namespace {

using test::ConnectLoopback;
using test::NetworkScope;

TEST(SocketPeerTest, OnlyAConnectedSocketHasAPeer) {
    NetworkScope net;
    auto pair = ConnectLoopback();
    EXPECT_TRUE(HasPeer(pair.client));
    EXPECT_TRUE(HasPeer(pair.server));
    EXPECT_FALSE(HasPeer(pair.listener));

    // Never connected: writable at once with no pending error, but no peer.
    Socket fresh = Socket::CreateTcp();
    ASSERT_TRUE(fresh.SetNonBlocking(true));
    EXPECT_EQ(WaitWritable(fresh, 0), 1);
    EXPECT_EQ(fresh.PendingError(), 0);
    EXPECT_FALSE(HasPeer(fresh));

    // Refused: no peer either.
    Socket refused = Socket::CreateTcp();
    ASSERT_TRUE(refused.SetNonBlocking(true));
    ASSERT_TRUE(refused.StartConnect(test::kLoopback, test::ClosedPort()));
    // Writable only means that the attempt has ended; here it ended in a refusal.
    EXPECT_EQ(WaitWritable(refused, 2000), 1);
    EXPECT_FALSE(HasPeer(refused));

    // A default-constructed Socket must give a plain false as well.
    EXPECT_FALSE(HasPeer(Socket()));
}

}  // namespace
}  // namespace zovra::platform
