// Test helper: publishes as a gateway does (QoS 1, MQTT 5, an optional "event_id" user property)
// and waits for the broker's acknowledgements.
#pragma once

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/MqttLoop.h"

namespace testsupport {

class TestPublisher {
public:
    bool Connect(int port) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        tools::MqttLoop::Prepare(mosq_);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_publish_v5_callback_set(mosq_, [](struct mosquitto*, void* self, int, int, const mosquitto_property*) {
            static_cast<TestPublisher*>(self)->acked_++;
        });
        if (mosquitto_connect_bind_v5(mosq_, "127.0.0.1", port, 30, nullptr, nullptr) != MOSQ_ERR_SUCCESS) return false;
        loop_.Start(mosq_);
        return true;
    }
    ~TestPublisher() {
        if (mosq_ == nullptr) return;
        mosquitto_disconnect(mosq_);
        loop_.Stop(1000);
        mosquitto_destroy(mosq_);
    }
    bool Publish(const std::string& topic, const std::string& payload, const std::string& eventId = "", bool retain = false) {
        return PublishWith(topic, payload, "event_id", eventId, 1, retain);
    }
    // With one user property (none when value is empty) at any QoS: the live pictures come with
    // "captured_at", QoS 0 and retained.
    bool PublishWith(const std::string& topic, const std::string& payload, const std::string& name, const std::string& value,
                     int qos, bool retain) {
        mosquitto_property* props = nullptr;
        if (!value.empty()) mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, name.c_str(), value.c_str());
        const int rc = mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                            retain, props);
        mosquitto_property_free_all(&props);
        loop_.Wake();
        if (rc == MOSQ_ERR_SUCCESS && qos > 0) ++sent_;
        return rc == MOSQ_ERR_SUCCESS;
    }
    // Waits until the broker acknowledged everything published.
    bool Flush(int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (acked_.load() < sent_ && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return acked_.load() >= sent_;
    }

private:
    struct mosquitto* mosq_ = nullptr;
    // Reconnects after a broker restart; what was not acknowledged is sent again.
    tools::MqttLoop loop_{tools::MqttLoop::Options{{}, 200, 1000}};
    std::atomic<int> acked_{0};
    int sent_ = 0;
};

}  // namespace testsupport
