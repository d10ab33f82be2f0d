// The gateway's connection to its MQTT broker (libmosquitto, MQTT 5): connects and reconnects with
// back-off, sets the gateway's last will, sends the outbox in order and keeps each message until
// the broker acknowledged it, republishes retained state on every connect, delivers commands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/MqttLoop.h"
#include "gateway/GatewayConfig.h"
#include "gateway/Outbox.h"

struct mosquitto;
struct mosquitto_message;

namespace gateway {

class Metrics;

struct IncomingMessage {
    std::string topic;
    std::string payload;
    std::string responseTopic;
    std::string correlation;
};

// What the gateway publishes through; MqttLink sends to a broker, other sinks print.
class Publisher {
public:
    virtual ~Publisher() = default;
    // QoS 1, kept until acknowledged, never lost while the gateway runs (journal beyond memory).
    virtual void PublishReliable(OutMessage message) = 0;
    // QoS 0, dropped (and counted) when the broker is away or the outbox is backed up.
    virtual bool PublishFast(const std::string& topic, const std::string& payload) = 0;
    // Retained state: the latest value of a topic, sent now and again after every reconnect. An
    // empty payload clears the topic on the broker (and is not repeated).
    virtual void SetRetained(const std::string& topic, const std::string& payload, bool reliable) = 0;
    // The same with MQTT 5 user properties (QoS 0; a live picture).
    virtual void SetRetained(const std::string& topic, const std::string& payload, const UserProperties& properties) {
        (void)properties;
        SetRetained(topic, payload, false);
    }
};

class MqttLink : public Publisher {
public:
    struct Options {
        BrokerConfig broker;
        std::string willTopic;            // the gateway's availability
        std::vector<std::string> subscriptions;
        size_t fastBacklogLimit = 1000;   // QoS 0 messages are dropped beyond this outbox depth
        int maxInFlight = 64;
    };
    using MessageHandler = std::function<void(const IncomingMessage&)>;
    using StatusHandler = std::function<void(const std::string& line)>;

    MqttLink(Options options, Outbox& outbox, Metrics* metrics);
    ~MqttLink() override;

    void SetMessageHandler(MessageHandler handler) { onMessage_ = std::move(handler); }
    // Connection events in words ("connected to 127.0.0.1:1883", "broker refused: not authorized").
    void SetStatusHandler(StatusHandler handler) { onStatus_ = std::move(handler); }
    void Start();
    // Publishes the retained finals (e.g. "offline"), waits up to flushMs for the outbox to drain,
    // disconnects cleanly (no last will) and ends the thread.
    void Stop(int flushMs);

    void PublishReliable(OutMessage message) override;
    bool PublishFast(const std::string& topic, const std::string& payload) override;
    void SetRetained(const std::string& topic, const std::string& payload, bool reliable) override;
    void SetRetained(const std::string& topic, const std::string& payload, const UserProperties& properties) override;

    bool Connected() const { return connected_.load(); }
    uint64_t Dropped() const { return dropped_.load(); }
    uint64_t Connects() const { return connects_.load(); }
    std::string LastError();

private:
    void Run();
    bool RunSession(struct mosquitto* mosq);
    void Pump(struct mosquitto* mosq, tools::MqttLoop& loop);
    bool SendOne(struct mosquitto* mosq, const OutMessage& m, int* mid);
    void Status(const std::string& line);
    void UpdateQueueMetrics();
    struct Retained;
    void SetRetainedValue(const std::string& topic, Retained value);
    static void PublishRetained(struct mosquitto* mosq, const std::string& topic, const Retained& value);

public:
    // Called on libmosquitto's network thread.
    void HandleConnect(int reasonCode);
    void HandleDisconnect(int reasonCode);
    void HandleAck(int mid);
    void HandleMessage(const IncomingMessage& message);

private:

    Options options_;
    Outbox& outbox_;
    Metrics* metrics_;
    MessageHandler onMessage_;
    StatusHandler onStatus_;

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool wakePending_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> sessionEnded_{false};
    int connackCode_ = -1;
    std::string lastError_;
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> connects_{0};
    uint64_t picturesDropped_ = 0;  // of the outbox, as last counted (under lock_)
    // Pictures enter the journal one at a time: a burst of fevers' pictures (tens of kilobytes
    // each) must not put megabytes in front of the events sharing the next sync.
    std::mutex pictureGate_;

    std::mutex ackLock_;
    std::map<int, uint64_t> inFlight_;  // message id -> outbox sequence
    std::set<int> earlyAcks_;           // acknowledged before their id was recorded

    std::mutex retainedLock_;
    struct Retained {
        std::string payload;
        bool reliable = false;
        UserProperties properties;
    };
    std::map<std::string, Retained> retained_;
    struct mosquitto* current_ = nullptr;                            // under retainedLock_
    tools::MqttLoop* loop_ = nullptr;                                // current_'s, under retainedLock_
};

}  // namespace gateway
