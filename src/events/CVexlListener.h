// The TCP listener behind the record-event and plate listeners: accepts camera connections,
// collects one "VEXL" message on each and delivers it when that camera closes its connection.
// Up to kMaxConnections are served at once on the listener's thread, so one slow camera holds up
// no other, and the callback runs on that thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/CThread.h"
#include "events/CEventSocket.h"
#include "events/VexlMessages.h"

namespace zovra {

class CVexlListener : public CThread {
public:
    ~CVexlListener() override;

    // Both allocated in the constructor; either may be missing when memory ran out.
    bool HasSocket() const { return socket_ != nullptr; }
    bool HasBuffer() const { return connections_ != nullptr; }
    // Opens the listening socket on port (0: a port of the system's choice); before Start.
    bool OpenSocket(uint16_t port);
    uint16_t BoundPort() const { return socket_ != nullptr ? socket_->LocalPort() : 0; }

    // A connection that sends nothing for this long, or is still open this long after it was
    // accepted, is ended as if the camera had closed it (a complete message on it is delivered):
    // a camera that trickles its bytes cannot keep a connection for long.
    static constexpr int kIdleLimitMs = 5000;
    static constexpr int kConnectionDeadlineMs = 10000;
    // Connections served at once; further ones wait in the listening socket's backlog.
    static constexpr size_t kMaxConnections = 64;

protected:
    CVexlListener(const VexlLayout& layout, int acceptWaitMs);
    void Run() override;
    // Called with a complete message (head and payloadLength bytes) on the listener's thread.
    virtual void Deliver(const uint8_t* message, uint32_t payloadLength, uint32_t peerIp, uint16_t peerPort) = 0;

private:
    struct Connection;
    // Takes connections waiting in the backlog while a place is free; false when none was there.
    bool AcceptWaiting();
    // One receive on a connection that is readable; false once it has ended.
    bool Receive(Connection& connection, uint64_t now);
    // Delivers a whole message held by an ending connection and frees its place.
    void End(size_t index);
    // Milliseconds until the first connection reaches its idle limit or deadline (at most cap).
    int NextExpiryMs(uint64_t now, int cap) const;

    const VexlLayout layout_;
    const int acceptWaitMs_;
    std::unique_ptr<CEventSocket> socket_;
    std::unique_ptr<std::unique_ptr<Connection>[]> connections_;
    size_t open_ = 0;
};

class CThreadIceRecListen final : public CVexlListener {
public:
    CThreadIceRecListen();
    ~CThreadIceRecListen() override;
    // Before Start.
    void SetCallback(ZOVRA_RecordEventCallback callback, void* user);

protected:
    void Deliver(const uint8_t* message, uint32_t payloadLength, uint32_t peerIp, uint16_t peerPort) override;

private:
    ZOVRA_RecordEventCallback callback_ = nullptr;
    void* user_ = nullptr;
};

class CThreadVLPRListen final : public CVexlListener {
public:
    CThreadVLPRListen();
    ~CThreadVLPRListen() override;
    // Before Start.
    void SetCallback(ZOVRA_PlateCallback callback, void* user);

protected:
    void Deliver(const uint8_t* message, uint32_t payloadLength, uint32_t peerIp, uint16_t peerPort) override;

private:
    ZOVRA_PlateCallback callback_ = nullptr;
    void* user_ = nullptr;
};

}  // namespace zovra
