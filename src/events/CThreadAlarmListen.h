// The process's alarm listener: receives camera alarm datagrams, hands each to the application
// and acknowledges it to its sender.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/CThread.h"
#include "events/AlarmDatagram.h"
#include "events/CEventSocket.h"
#include "zovra.h"

namespace zovra {

class CThreadAlarmListen : public CThread {
public:
    CThreadAlarmListen();
    ~CThreadAlarmListen() override;

    bool HasSocket() const { return socket_ != nullptr; }
    // Opens the receiving socket on port (0: a port of the system's choice); before Start.
    bool OpenSocket(uint16_t port);
    uint16_t BoundPort() const { return socket_ != nullptr ? socket_->LocalPort() : 0; }
    // Before Start.
    void SetCallback(ZOVRA_AlarmCallback callback, void* user);

protected:
    void Run() override;

private:
    // false when nothing was received.
    bool ReceiveOne();
    // Reads the received datagram still in the buffer.
    bool NeedsAcknowledgement(size_t length, uint32_t fromIp, uint16_t fromPort) const;
    void Reopen();

    std::unique_ptr<CEventSocket> socket_;
    ZOVRA_AlarmCallback callback_ = nullptr;
    std::mutex lock_;
    void* user_ = nullptr;
    uint16_t port_ = 0;
    uint8_t buffer_[kAlarmReceiveSize];
};

}  // namespace zovra
