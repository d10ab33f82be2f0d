// A plain subscriber on libmosquitto.
#include "gateway/MqttMonitor.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>

namespace gateway {

namespace {

int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// libmosquitto's message callback. Topic, payload and properties are copied, because the message
// and its property list belong to the library and are gone once the callback returns. user is the
// MqttMonitor that Open passed to mosquitto_new.
void OnMessage(struct mosquitto*, void* user, const struct mosquitto_message* msg, const mosquitto_property* props) {
    ReceivedMessage m;
    m.atUs = SteadyUs();
    m.topic = msg->topic != nullptr ? msg->topic : "";
    if (msg->payload != nullptr && msg->payloadlen > 0) {
        // Taken by length, not as a C string: an MQTT payload may hold zero bytes.
        m.payload.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
    }
    m.retained = msg->retain;
    m.qos = msg->qos;
    void* data = nullptr;
    uint16_t length = 0;
    // The read functions allocate the value they return, so it is freed here. Without the property
    // the call returns null and correlation stays empty.
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) != nullptr && data) {
        m.correlation.assign(static_cast<const char*>(data), length);
        free(data);
    }
    // Every user property in order: reading from the one after the last found.
    const mosquitto_property* at = props;
    for (bool first = true;; first = false) {
        char* name = nullptr;
        char* value = nullptr;
        // The last argument skips the property the search starts from. The first pass starts at
        // props itself and must not skip it; later passes start at the last match, which would
        // otherwise be found again without end.
        at = mosquitto_property_read_string_pair(first ? props : at, MQTT_PROP_USER_PROPERTY, &name, &value, !first);
        if (at == nullptr) break;
        m.userProperties.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
        free(name);
        free(value);
    }
    static_cast<MqttMonitor*>(user)->Deliver(std::move(m));
}

void OnSubscribe(struct mosquitto*, void* user, int, int, const int*, const mosquitto_property*) {
    static_cast<MqttMonitor*>(user)->Subscribed();
}

}  // namespace

// The library has to be initialised before Open calls mosquitto_new.
MqttMonitor::MqttMonitor() { mosquitto_lib_init(); }
MqttMonitor::~MqttMonitor() { Stop(); }

bool MqttMonitor::Start(const std::string& host, int port, const std::string& filter, const std::string& user,
                        const std::string& password) {
    return Open(host, port, filter, "", user, password);
}

bool MqttMonitor::StartPersistent(const std::string& host, int port, const std::string& filter,
                                  const std::string& clientId) {
    return Open(host, port, filter, clientId, "", "");
}

// Shared by both starts; an empty clientId selects the plain one. Protocol version, callbacks and
// credentials are set before connecting, as the CONNECT packet depends on them. False means no
// client, a failed connect or no subscription within 5 seconds; a client created by then is left
// to Stop.
bool MqttMonitor::Open(const std::string& host, int port, const std::string& filter, const std::string& clientId,
                       const std::string& user, const std::string& password) {
    const bool persistent = !clientId.empty();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Cleared first, so a second start does not take an earlier acknowledgement for its own.
        subscribed_ = false;
    }
    // Without an id the library makes one up, which it allows only with a clean session; a kept
    // session needs the same id again for the broker to find it.
    mosq_ = mosquitto_new(persistent ? clientId.c_str() : nullptr, !persistent, this);
    if (mosq_ == nullptr) return false;
    tools::MqttLoop::Prepare(mosq_);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_v5_callback_set(mosq_, OnMessage);
    mosquitto_subscribe_v5_callback_set(mosq_, OnSubscribe);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    mosquitto_property* props = nullptr;
    // In MQTT 5 a session ends with its connection unless an expiry is asked for; 3600 seconds
    // keep it for an hour.
    if (persistent) mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 3600);
    const int rc = mosquitto_connect_bind_v5(mosq_, host.c_str(), port, 30, nullptr, props);
    // The property list stays the caller's, so it is freed before the result is looked at, on both
    // paths.
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) return false;
    // Reconnects 1 s after a loss, then every 2 s.
    loop_ = std::make_unique<tools::MqttLoop>(tools::MqttLoop::Options{{}, 1000, 2000});
    loop_->Start(mosq_);
    mosquitto_subscribe_v5(mosq_, nullptr, filter.c_str(), 1, 0, nullptr);
    loop_->Wake();
    std::unique_lock<std::mutex> guard(lock_);
    // The acknowledgement may be handled before the wait begins; the predicate looks at
    // subscribed_ first, so it is not missed.
    return changed_.wait_for(guard, std::chrono::seconds(5), [this] { return subscribed_; });
}

// Order matters: the disconnect is asked for first, then the loop is stopped and dropped, as it
// works on mosq_, and the client is destroyed last. With mosq_ null a second call, such as the
// destructor's after an explicit Stop, does nothing.
void MqttMonitor::Stop() {
    if (mosq_ == nullptr) return;
    mosquitto_disconnect(mosq_);
    if (loop_) loop_->Stop(1000);
    loop_.reset();
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

bool MqttMonitor::Publish(const std::string& topic, const std::string& payload, const std::string& responseTopic,
                          const std::string& correlation) {
    mosquitto_property* props = nullptr;
    if (!responseTopic.empty()) mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, responseTopic.c_str());
    if (!correlation.empty()) {
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size()));
    }
    int rc = mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                  false, props);
    mosquitto_property_free_all(&props);
    if (loop_) loop_->Wake();
    // True means the library accepted the message, not that the broker has acknowledged it.
    return rc == MOSQ_ERR_SUCCESS;
}

// The handler runs before the lock is taken, so it may call Messages or On without a deadlock; the
// message it is given is not in the list yet.
void MqttMonitor::Deliver(ReceivedMessage message) {
    if (handler_) handler_(message);
    {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(std::move(message));
    }
    changed_.notify_all();
}

void MqttMonitor::Subscribed() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        subscribed_ = true;
    }
    changed_.notify_all();
}

std::vector<ReceivedMessage> MqttMonitor::Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

std::vector<ReceivedMessage> MqttMonitor::On(const std::string& topic) {
    std::vector<ReceivedMessage> out;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& m : messages_) {
        if (m.topic == topic) out.push_back(m);
    }
    return out;
}

// predicate runs with lock_ held, at once and again after a notification, so it must not call
// Messages, On or Clear, which take the same lock.
bool MqttMonitor::WaitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& predicate, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return predicate(messages_); });
}

void MqttMonitor::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.clear();
}

}  // namespace gateway
