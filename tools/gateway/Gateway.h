// zovra-gateway: the cameras of this shard, their agents, the broker link, commands, discovery
// and metrics; a reload applies a new configuration's fleet without a restart.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ServiceLog.h"
#include "gateway/CameraAgent.h"
#include "gateway/GatewayConfig.h"
#include "gateway/Metrics.h"
#include "gateway/MqttLink.h"
#include "gateway/Outbox.h"
#include "gateway/Payloads.h"
#include "gateway/Shard.h"

namespace gateway {

// Prints every message as one JSON line on standard output (a gateway without a broker); a
// picture's payload as its size and user properties.
class StdoutPublisher : public Publisher {
public:
    void PublishReliable(OutMessage message) override;
    bool PublishFast(const std::string& topic, const std::string& payload) override;
    void SetRetained(const std::string& topic, const std::string& payload, bool reliable) override;
    void SetRetained(const std::string& topic, const std::string& payload, const UserProperties& properties) override;

private:
    void Print(const std::string& topic, const std::string& payload, int qos, bool retain);
    void PrintPicture(const std::string& topic, size_t bytes, int qos, bool retain, const UserProperties& properties);
    std::mutex lock_;
};

// The name a gateway instance goes by on the broker: its id, and with several shards its shard
// ("gw-1-2of3"), so shards of one configuration have their own client id, journal and
// availability topic.
std::string InstanceName(const std::string& gatewayId, const ShardSpec& shard);

// Descriptors the gateway needs for a fleet: a fixed part and a part per camera by its channels.
struct DescriptorBudget {
    uint64_t fixed = 0;
    uint64_t cameras = 0;
    uint64_t Total() const { return fixed + cameras; }
};
DescriptorBudget DescriptorsNeeded(const std::vector<CameraConfig>& cameras);

class Gateway {
public:
    using StatusHandler = std::function<void(tools::LogLevel level, const std::string& line)>;

    Gateway(GatewayConfig config, ShardSpec shard);
    ~Gateway();

    void SetStatusHandler(StatusHandler handler) { onStatus_ = std::move(handler); }
    // Initialises the library, checks the descriptor budget, loads the journal (ending the tracks
    // a crash left open), connects (or prints, without a broker) and starts the agents of this
    // shard's cameras. false and *error when it cannot run.
    bool Start(std::string* error);
    // Ends the agents (cameras offline, their tracks ended), flushes what the broker can still
    // take (the rest stays in the journal), disconnects cleanly and cleans the library up.
    void Stop();
    // Applies a new configuration's cameras: added ones start, removed ones stop and their
    // retained topics and discovery documents are cleared, changed ones restart. What cannot
    // change while running is named in the status lines and kept as it was.
    void Reload(const GatewayConfig& next);

    const GatewayConfig& Config() const { return config_; }
    const std::string& Instance() const { return instance_; }
    std::vector<std::string> CameraIds();
    Metrics& GetMetrics() { return metrics_; }
    MqttLink* Link() { return link_.get(); }
    Outbox& GetOutbox() { return outbox_; }

    // The alarm listener's thread.
    void OnAlarm(const ZOVRA_AlarmSource& source, const ZOVRA_AlarmRecord& record);

private:
    void OnCommand(const IncomingMessage& message);
    void RunCommands();
    std::shared_ptr<CameraAgent> StartAgent(const CameraConfig& camera);
    void PublishDiscovery(const CameraConfig& camera, bool clear);
    void EndTracksLeftOpen();
    void ClearForgottenCameras();
    void RememberCameras();
    void UpdateAlarmListener();
    void Status(tools::LogLevel level, const std::string& line) {
        if (onStatus_) onStatus_(level, line);
    }

    GatewayConfig config_;
    ShardSpec shard_;
    std::string instance_;
    Topics topics_;
    EventIds ids_;
    Metrics metrics_;
    Outbox outbox_;
    std::unique_ptr<MqttLink> link_;
    std::unique_ptr<StdoutPublisher> stdout_;
    Publisher* publisher_ = nullptr;
    StatusHandler onStatus_;
    bool libraryUp_ = false;
    bool started_ = false;

    std::mutex agentsLock_;  // agents_ and the alarm listener; agents are shared with the command thread
    std::vector<std::shared_ptr<CameraAgent>> agents_;
    bool alarmListener_ = false;

    std::thread commandThread_;
    std::mutex commandLock_;
    std::condition_variable commandWake_;
    std::deque<IncomingMessage> commands_;
    bool stopping_ = false;
};

}  // namespace gateway
