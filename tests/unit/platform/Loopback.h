// Shared fixtures for the platform tests: a network scope guard and connected loopback sockets.
#pragma once

#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace zovra::platform::test {

constexpr uint32_t kLoopback = 0x7F000001;

// Balances NetworkStartup so tests stay correct when run together in one process.
class NetworkScope {
public:
    NetworkScope() { NetworkStartup(); }
    ~NetworkScope() {
        if (active_) NetworkCleanup();
    }
    NetworkScope(const NetworkScope&) = delete;
    NetworkScope& operator=(const NetworkScope&) = delete;
    // For tests that observe the last cleanup themselves.
    void CleanupNow() {
        if (active_) NetworkCleanup();
        active_ = false;
    }

private:
    bool active_ = true;
};

inline Socket ListenLoopback(SocketScope scope = SocketScope::Library) {
    Socket listener = Socket::CreateTcp(scope);
    EXPECT_TRUE(listener.Bind(kLoopback, 0));
    EXPECT_TRUE(listener.Listen(4));
    return listener;
}

struct TcpPair {
    Socket listener;
    Socket client;
    Socket server;
};

inline TcpPair ConnectLoopback(SocketScope scope = SocketScope::Library) {
    TcpPair pair;
    pair.listener = ListenLoopback(scope);
    pair.client = ConnectTcp(kLoopback, pair.listener.LocalPort(), 4000, scope);
    EXPECT_TRUE(pair.client.IsOpen());
    pair.server = pair.listener.Accept();
    EXPECT_TRUE(pair.server.IsOpen());
    return pair;
}

// A port with nothing listening: bound once and released.
inline uint16_t ClosedPort() {
    Socket probe = Socket::CreateTcp(SocketScope::Unmanaged);
    EXPECT_TRUE(probe.Bind(kLoopback, 0));
    return probe.LocalPort();
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zovra::platform::test
