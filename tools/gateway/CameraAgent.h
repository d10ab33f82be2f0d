// One camera of the fleet: logs in and keeps its channels open, turns push frames into track,
// fever and state messages, forwards face events, shows the camera's availability, and retries
// with back-off while the camera is away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/GatewayConfig.h"
#include "gateway/MqttLink.h"
#include "gateway/Payloads.h"
#include "gateway/PictureTaker.h"
#include "common/ServiceLog.h"
#include "gateway/TrackBook.h"
#include "zovra.h"

namespace gateway {

class Metrics;

class CameraAgent {
public:
    using LogFn = std::function<void(tools::LogLevel level, const std::string& line)>;

    CameraAgent(const CameraConfig& config, const std::string& gatewayId, const Topics& topics, Publisher& publisher,
                EventIds& ids, Metrics* metrics, LogFn log = nullptr);
    ~CameraAgent();
    CameraAgent(const CameraAgent&) = delete;
    CameraAgent& operator=(const CameraAgent&) = delete;

    // Publishes the camera offline (until it logs in) and starts its thread.
    void Start();
    // Ends the channels and logs out; publishes the camera offline; its open tracks end for
    // endReason.
    void Stop(const char* endReason = kEndGatewayStop);
    // Clears the camera's retained topics on the broker (a camera removed from the fleet).
    void ClearRetained();
    static void ClearRetained(Publisher& publisher, const Topics& topics, const std::string& cameraId);

    const CameraConfig& Config() const { return config_; }
    // The current login handle, -1 while the camera is away.
    int32_t Login() const { return login_.load(); }
    bool Online() const { return online_.load(); }
    // The camera's IPv4 address as last resolved (its configured address until the first login).
    std::string Address();

    // Channel callbacks (library worker threads).
    void OnPushFrame(int32_t pushHandle, const ZOVRA_FaceTempResult& result);
    void OnMask(int32_t code, const char* data, int32_t length);
    void OnFaceEvent(const ZOVRA_FDSnapInfo& snap, uint32_t pictureLength);
    void OnHeartbeat(bool answered);
    // An alarm datagram this camera sent to the host (the gateway's alarm listener hands it over).
    void OnAlarm(const ZOVRA_AlarmRecord& record, const ZOVRA_AlarmSource& source);

    // How long the push may stay silent before the camera counts as lost.
    static constexpr int kSilenceMs = 4000;
    // Heartbeats missed in a row before the camera counts as unreachable.
    static constexpr int kHeartbeatMisses = 3;
    // Values of the largest thermal frame the library gives (192 x 256).
    static constexpr uint32_t kThermalCapacity = 192 * 256;

private:
    void Run();
    bool Connect();
    void Disconnect(const char* endReason);
    void SetAvailability(bool online);
    void Say(tools::LogLevel level, const std::string& line);
    void SayLost(const std::string& why);
    // pushHandle: the push whose frame caused them (-1 when none), for a fever's thermal frame.
    void PublishTrackEvents(const std::vector<TrackEvent>& events, int32_t pushHandle = -1);
    void TakeFeverPictures(const std::string& eventId, const TrackEvent& fever, int32_t pushHandle);
    bool WaitStop(int ms);
    bool Reachable() const;

    CameraConfig config_;
    std::string gatewayId_;
    const Topics& topics_;
    Publisher& publisher_;
    EventIds& ids_;
    Metrics* metrics_;
    LogFn log_;
    tools::LogRateLimit logLimit_{6, 60000};
    int failures_ = 0;  // logins failed in a row (agent thread)
    std::mutex addressLock_;
    std::string address_;

    std::thread thread_;
    std::mutex stopLock_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
    const char* stopReason_ = kEndGatewayStop;

    std::atomic<int32_t> login_{-1};
    int32_t push_ = -1;
    std::atomic<bool> online_{false};
    bool everOnline_ = false;
    std::atomic<int64_t> lastFrameMs_{0};
    int32_t heartbeat_ = -1;
    std::atomic<int> heartbeatMisses_{0};

    std::unique_ptr<PictureTaker> pictures_;

    std::mutex trackLock_;
    TrackBook book_;
    std::string mask_;
    int64_t lastStateMs_ = 0;
    int lastStateFaces_ = -1;
};

}  // namespace gateway
