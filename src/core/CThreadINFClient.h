// The live stream client: one INF connection per stream that logs in, requests the stream,
// reassembles the camera's packets and hands them to the application, reconnecting by itself.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/CThread.h"
#include "core/LiveStreamParser.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "zovra.h"

namespace zovra {

class CThreadINFClient final : public CThread {
public:
    static constexpr size_t kReceiveBufferSize = 0x400000;

    CThreadINFClient(const std::string& address, uint32_t port, const std::string& user, const std::string& password);
    ~CThreadINFClient() override;

    // false when the receive buffer could not be allocated.
    bool Valid() const { return parser_.Valid(); }

    // Configure before Start.
    void SetStream(int32_t loginHandle, const ZOVRA_ClientInfo& info);
    void SetRealDataCallback(ZOVRA_RealDataCallback callback, int32_t streamHandle, void* user);
    void SetRawDataCallback(ZOVRA_RawDataCallback callback, int32_t streamHandle, void* user);

protected:
    void Run() override;
    void OnStopRequested() override;

private:
    void Connect();
    void CloseConnection();
    // Reports event, pauses 1 s (stoppable) and connects again.
    void FailAndReconnect(int32_t event);
    void Report(int32_t event);
    // Switches a connection whose stream was requested to blocking receives; false on failure.
    bool StartStreaming();
    // What a receive pass met besides packets.
    enum class PassEnd { Open, Closed, Silent };
    // Receives (while streaming: waits for) what the camera sends and parses it. Closed: the
    // camera closed the connection or it broke; Silent: nothing arrived within the silence time.
    LiveStreamParser::Outcome ReceiveAndParse(PassEnd* end);
    // Called by the parser for each complete packet (see LiveStreamParser::Parse).
    friend class LiveStreamParser;
    void OnPacket(LiveStreamParser::PacketKind kind, const uint8_t* packet, size_t size);
    void Deliver(bool audio, const uint8_t* packet, size_t size);
    // The stream header, once per client, before the first packet of the real-data stream.
    void DeliverHeader(bool audio, const uint8_t* packet);

    uint32_t ip_ = 0;
    uint16_t port_;
    std::string user_;
    std::string password_;
    int32_t loginHandle_ = -1;
    uint8_t streamKind_ = 4;
    uint16_t requestWord_ = 0;
    uint32_t streamType_ = 0;
    ZOVRA_RealDataCallback realCallback_ = nullptr;
    int32_t realHandle_ = -1;
    ZOVRA_RawDataCallback rawCallback_ = nullptr;
    int32_t rawHandle_ = -1;
    void* userValue_ = nullptr;

    // Worker-thread state.
    bool exceptionPending_ = false;
    bool headerDelivered_ = false;
    // The tick count of the current receive pass, stamped into every raw frame it delivers.
    uint32_t passTick_ = 0;
    // The stream was requested: the receive is the wait (see Run).
    bool streaming_ = false;
    // Held by the worker while it opens or closes socket_, and by a stop while it shuts it down.
    std::mutex socketLock_;
    platform::Socket socket_;
    platform::SocketEvent socketEvent_;
    LiveStreamParser parser_{kReceiveBufferSize};
};

}  // namespace zovra
