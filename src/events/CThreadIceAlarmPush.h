// Alarm push worker: keeps an INF connection to one camera, logs in, subscribes and turns the
// camera's alarm stream into alarm calls; re-establishes the connection by itself.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/CThread.h"
#include "events/AlarmPushStream.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "zovra.h"

namespace zovra {

class CThreadIceAlarmPush final : public CThread, private AlarmPushSink {
public:
    CThreadIceAlarmPush(const std::string& address, uint32_t port, const std::string& user,
                        const std::string& password, uint32_t mode, ZOVRA_AlarmPushCallback callback, void* user_value);
    ~CThreadIceAlarmPush() override;

    // Before Start.
    void SetHandle(int32_t handle) { handle_ = handle; }

    // Nothing received for this long counts as a failed connection, and so does a packet begun
    // and not complete for this long (a camera trickling bytes never falls silent).
    static constexpr int kSilenceMs = 2000;
    static constexpr int kReconnectPauseMs = 1000;

protected:
    void Run() override;

private:
    void Connect();
    void CloseConnection();
    void Reestablish();
    void Fail(int32_t code);
    void Report(int32_t code);
    void ReceiveAndParse();

    // AlarmPushSink
    void SendSubscription() override;
    void ReportCode(int32_t code) override { Report(code); }
    void DataFlows() override;
    void Alarm(int32_t state, const uint8_t* data, int32_t length) override;

    std::mutex lock_;
    ZOVRA_AlarmPushCallback callback_;
    void* userValue_;
    int32_t handle_ = 0;
    static constexpr int32_t kSecondId = -1;
    uint32_t ip_ = 0;
    uint16_t port_;
    std::string user_;
    std::string password_;
    bool quiet_ = true;
    platform::Socket socket_;
    platform::SocketEvent socketEvent_;
    AlarmPushStream stream_;
    // When the bytes of the packet not yet complete began to be held; 0 while none are.
    uint64_t pendingSinceMs_ = 0;
};

}  // namespace zovra
