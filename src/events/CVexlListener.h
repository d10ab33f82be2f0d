// The TCP listener behind the record-event and plate listeners: accepts one camera connection at
// a time, collects one "VEXL" message and delivers it when the camera closes the connection.
#pragma once

#include <cstdint>
#include <memory>

#include "core/CThread.h"
#include "events/CEventSocket.h"
#include "events/VexlMessages.h"

namespace zovra {

class CVexlListener : public CThread {
public:
    ~CVexlListener() override;

    // Both allocated in the constructor; either may be missing when memory ran out.
    bool HasSocket() const { return socket_ != nullptr; }
    bool HasBuffer() const { return buffer_ != nullptr; }
    // Opens the listening socket on port (0: a port of the system's choice); before Start.
    bool OpenSocket(uint16_t port);
    uint16_t BoundPort() const { return socket_ != nullptr ? socket_->LocalPort() : 0; }

    // A connection that sends nothing for this long is ended as if the camera had closed it (a
    // complete message on it is delivered), so one silent camera cannot hold up the others.
    static constexpr int kIdleLimitMs = 5000;

protected:
    CVexlListener(const VexlLayout& layout, int acceptWaitMs);
    void Run() override;
    // Called with a complete message (head and payloadLength bytes) on the listener's thread.
    virtual void Deliver(const uint8_t* message, uint32_t payloadLength, uint32_t peerIp, uint16_t peerPort) = 0;

private:
    void Serve(platform::Socket& connection, uint32_t peerIp, uint16_t peerPort);

    const VexlLayout layout_;
    const int acceptWaitMs_;
    std::unique_ptr<CEventSocket> socket_;
    std::unique_ptr<uint8_t[]> buffer_;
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
