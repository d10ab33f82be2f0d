// zovra-gateway: the cameras of this shard, their agents, the broker link, commands, discovery
// and metrics.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/CameraAgent.h"
#include "gateway/GatewayConfig.h"
#include "gateway/Metrics.h"
#include "gateway/MqttLink.h"
#include "gateway/Outbox.h"
#include "gateway/Payloads.h"
#include "gateway/Shard.h"

namespace gateway {

// Prints every message as one JSON line on standard output (a gateway without a broker).
class StdoutPublisher : public Publisher {
public:
    void PublishReliable(OutMessage message) override;
    bool PublishFast(const std::string& topic, const std::string& payload) override;
    void SetRetained(const std::string& topic, const std::string& payload, bool reliable) override;

private:
    void Print(const std::string& topic, const std::string& payload, int qos, bool retain);
    std::mutex lock_;
};

class Gateway {
public:
    using StatusHandler = std::function<void(const std::string& line)>;

    Gateway(GatewayConfig config, ShardSpec shard);
    ~Gateway();

    void SetStatusHandler(StatusHandler handler) { onStatus_ = std::move(handler); }
    // Initialises the library, loads the journal, connects (or prints, without a broker) and
    // starts the agents of this shard's cameras. false and *error when it cannot run.
    bool Start(std::string* error);
    // Ends the agents (cameras offline), flushes what the broker can still take, keeps the rest
    // in the journal, disconnects cleanly and cleans the library up.
    void Stop();

    const GatewayConfig& Config() const { return config_; }
    std::vector<std::string> CameraIds() const;
    Metrics& GetMetrics() { return metrics_; }
    MqttLink* Link() { return link_.get(); }
    Outbox& GetOutbox() { return outbox_; }

private:
    void OnCommand(const IncomingMessage& message);
public:
    // The alarm listener's thread.
    void OnAlarm(const ZOVRA_AlarmSource& source, const ZOVRA_AlarmRecord& record);

private:
    void RunCommands();
    void Status(const std::string& line) {
        if (onStatus_) onStatus_(line);
    }

    GatewayConfig config_;
    ShardSpec shard_;
    Topics topics_;
    EventIds ids_;
    Metrics metrics_;
    Outbox outbox_;
    std::unique_ptr<MqttLink> link_;
    std::unique_ptr<StdoutPublisher> stdout_;
    Publisher* publisher_ = nullptr;
    std::vector<std::unique_ptr<CameraAgent>> agents_;
    StatusHandler onStatus_;
    bool libraryUp_ = false;
    bool alarmListener_ = false;

    std::thread commandThread_;
    std::mutex commandLock_;
    std::condition_variable commandWake_;
    std::deque<IncomingMessage> commands_;
    bool stopping_ = false;
};

}  // namespace gateway
