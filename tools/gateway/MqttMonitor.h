// A plain MQTT subscriber: the gateway demo prints what its private broker carries through it,
// and the tests read what the gateway published.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/MqttLoop.h"

struct mosquitto;

namespace gateway {

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
    int qos = 0;
    std::string correlation;
    std::vector<std::pair<std::string, std::string>> userProperties;
    int64_t atUs = 0;  // steady clock
};

class MqttMonitor {
public:
    MqttMonitor();
    ~MqttMonitor();
    MqttMonitor(const MqttMonitor&) = delete;
    MqttMonitor& operator=(const MqttMonitor&) = delete;

    void SetHandler(std::function<void(const ReceivedMessage&)> handler) { handler_ = std::move(handler); }
    // Connects and subscribes to filter (QoS 1); waits for the subscription to be in place.
    bool Start(const std::string& host, int port, const std::string& filter, const std::string& user = "",
               const std::string& password = "");
    // As Start, with a session the broker keeps for clientId while this subscriber is away (queued
    // QoS 1 messages included); the subscriber reconnects by itself.
    bool StartPersistent(const std::string& host, int port, const std::string& filter, const std::string& clientId);
    void Stop();
    // Publishes (QoS 1) with optional MQTT 5 response topic and correlation data.
    bool Publish(const std::string& topic, const std::string& payload, const std::string& responseTopic = "",
                 const std::string& correlation = "");

    std::vector<ReceivedMessage> Messages();
    std::vector<ReceivedMessage> On(const std::string& topic);
    // Waits until predicate holds over the messages so far.
    bool WaitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& predicate, int timeoutMs);
    void Clear();

    void Deliver(ReceivedMessage message);  // libmosquitto's thread
    void Subscribed();
    bool Open(const std::string& host, int port, const std::string& filter, const std::string& clientId,
              const std::string& user, const std::string& password);

private:
    struct mosquitto* mosq_ = nullptr;
    std::unique_ptr<tools::MqttLoop> loop_;
    std::function<void(const ReceivedMessage&)> handler_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ReceivedMessage> messages_;
    bool subscribed_ = false;
};

}  // namespace gateway
