// The broker connection on libmosquitto.
#include "gateway/MqttLink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <random>

#include "gateway/Metrics.h"

namespace gateway {

namespace {

// Keeps an MQTT 5 connection up on its own thread and moves messages from an outbox to the broker.
// Run makes a fresh client for each attempt; RunSession connects it, replays the retained values
// and loops on Pump until the connection ends or Stop is called. Library callbacks enter through
// the Handle methods, which for connection changes and acknowledgements record the event and wake
// that loop. PublishReliable goes through the outbox and is settled by an acknowledgement, while
// PublishFast and the retained setters use the live client directly, available to them only while
// a session is running.
int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MqttLink* Self(void* user) { return static_cast<MqttLink*>(user); }

void OnConnect(struct mosquitto*, void* user, int rc, int, const mosquitto_property*) { Self(user)->HandleConnect(rc); }
void OnDisconnect(struct mosquitto*, void* user, int rc, const mosquitto_property*) { Self(user)->HandleDisconnect(rc); }
void OnPublish(struct mosquitto*, void* user, int mid, int rc, const mosquitto_property*) {
    // A refused publish (reason code >= 128) is not delivered: keep it for the next connection.
    if (rc < 128) Self(user)->HandleAck(mid);
}
void OnMessage(struct mosquitto*, void* user, const struct mosquitto_message* msg, const mosquitto_property* props) {
    IncomingMessage in;
    in.topic = msg->topic != nullptr ? msg->topic : "";
    // An empty payload is valid in MQTT and may come with a null pointer, so in.payload then
    // simply stays empty.
    if (msg->payload != nullptr && msg->payloadlen > 0) {
        in.payload.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
    }
    // The property readers hand back heap copies that must be freed here. Without the property,
    // the field of the incoming message stays empty.
    char* response = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false) != nullptr && response) {
        in.responseTopic = response;
        free(response);
    }
    void* data = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) != nullptr && data) {
        // Correlation data is binary: assigning with the explicit length keeps zero bytes inside
        // it.
        in.correlation.assign(static_cast<const char*>(data), length);
        free(data);
    }
    Self(user)->HandleMessage(in);
}

// A wait drawn from [half, all] of ms, so a fleet of gateways does not come back at the same
// instant after the broker restarts.
int Jittered(int ms) {
    // For 500 ms this gives 250 + (0..250), so 250 to 500 ms. The generator is per thread and
    // needs no lock.
    static thread_local std::minstd_rand random(std::random_device{}());
    return ms / 2 + static_cast<int>(random() % static_cast<unsigned>(ms / 2 + 1));
}

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
};

}  // namespace

MqttLink::MqttLink(Options options, Outbox& outbox, Metrics* metrics)
    : options_(std::move(options)), outbox_(outbox), metrics_(metrics) {
    // A function-local static runs the library's initialisation once per process, even with
    // several links, and before the first client is created.
    static LibraryInit init;
}

// Stops without waiting for the outbox to drain. The thread must be joined before the members go,
// since destroying a joinable std::thread terminates the process.
MqttLink::~MqttLink() { Stop(0); }

void MqttLink::Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
}

void MqttLink::Status(const std::string& line) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        lastError_ = line;
    }
    // Called after lock_ is released, so the callback may call LastError. It can run on the link's
    // own thread, so it must not call Stop, which would join that thread from itself.
    if (onStatus_) onStatus_(line);
}

std::string MqttLink::LastError() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastError_;
}

void MqttLink::HandleConnect(int reasonCode) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        connackCode_ = reasonCode;
        wakePending_ = true;
    }
    // A refused connection leaves connected_ alone; RunSession learns of the refusal from
    // connackCode_.
    if (reasonCode == 0) connected_ = true;
    wake_.notify_all();
}

void MqttLink::HandleDisconnect(int) {
    connected_ = false;
    // Kept apart from connected_ so that a connection dropped before the broker's answer also ends
    // the wait in RunSession, where connackCode_ would still be -1.
    sessionEnded_ = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        wakePending_ = true;
    }
    wake_.notify_all();
}

void MqttLink::HandleAck(int mid) {
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> guard(ackLock_);
        auto it = inFlight_.find(mid);
        if (it == inFlight_.end()) {
            // The acknowledgement can arrive before Pump has noted which message the id belongs
            // to. The id is parked here for Pump to find.
            earlyAcks_.insert(mid);
            return;
        }
        seq = it->second;
        inFlight_.erase(it);
    }
    // Called without ackLock_ held, so Pump is not kept waiting on the id table while the outbox
    // does its work. Acked hands back the creation time; a latency is recorded only when it is
    // positive, so 25000 us become 0.025 s.
    int64_t enqueued = outbox_.Acked(seq);
    if (metrics_ != nullptr && enqueued > 0) {
        metrics_->PublishLatency().Observe(static_cast<double>(SteadyUs() - enqueued) / 1e6);
    }
    UpdateQueueMetrics();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An acknowledgement can open a place in the in-flight window, so the session loop should
        // pump again now rather than at its next timeout.
        wakePending_ = true;
    }
    wake_.notify_all();
}

void MqttLink::HandleMessage(const IncomingMessage& message) {
    if (onMessage_) onMessage_(message);
}

void MqttLink::UpdateQueueMetrics() {
    if (metrics_ == nullptr) return;
    const double depth = static_cast<double>(outbox_.Depth());
    metrics_->QueueDepth().Set(depth);
    metrics_->JournalMessages().Set(depth);
    metrics_->JournalBytes().Set(static_cast<double>(outbox_.JournalBytes()));
    const uint64_t dropped = outbox_.PicturesDropped();
    std::lock_guard<std::mutex> guard(lock_);
    // The outbox reports a running total but a Prometheus counter takes increments: going from 5
    // to 7 adds 2.
    if (dropped > picturesDropped_) metrics_->PicturesDropped().Increment(static_cast<double>(dropped - picturesDropped_));
    picturesDropped_ = dropped;
}

void MqttLink::PublishReliable(OutMessage message) {
    // Stamped before the push, so the measured latency includes journalling and any time spent
    // waiting for the broker. The steady clock keeps it unaffected by changes of the wall time.
    message.enqueuedUs = SteadyUs();
    // Durable in the journal on return: from here the message survives a crash.
    if (message.picture) {
        // Picture pushes pass one at a time through this gate; other messages do not wait for it.
        std::lock_guard<std::mutex> gate(pictureGate_);
        outbox_.Push(std::move(message));
    } else {
        outbox_.Push(std::move(message));
    }
    UpdateQueueMetrics();
    {
        std::lock_guard<std::mutex> guard(lock_);
        wakePending_ = true;
    }
    wake_.notify_all();
}

bool MqttLink::PublishFast(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::mutex> guard(retainedLock_);
    // Fast messages are never queued: without a session, or with more than fastBacklogLimit
    // messages in the outbox, they are counted as dropped. retainedLock_ is held to the end
    // because it keeps current_ and loop_ from being cleared by RunSession during the publish.
    if (current_ == nullptr || !connected_ || outbox_.Depth() > options_.fastBacklogLimit) {
        ++dropped_;
        if (metrics_ != nullptr) metrics_->DroppedUpdates().Increment();
        return false;
    }
    int rc = mosquitto_publish_v5(current_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                  0, false, nullptr);
    loop_->Wake();
    if (rc != MOSQ_ERR_SUCCESS) {
        ++dropped_;
        if (metrics_ != nullptr) metrics_->DroppedUpdates().Increment();
        return false;
    }
    if (metrics_ != nullptr) metrics_->Published(0).Increment();
    return true;
}

void MqttLink::SetRetained(const std::string& topic, const std::string& payload, bool reliable) {
    SetRetainedValue(topic, Retained{payload, reliable, {}});
}

void MqttLink::SetRetained(const std::string& topic, const std::string& payload, const UserProperties& properties) {
    SetRetainedValue(topic, Retained{payload, false, properties});
}

void MqttLink::SetRetainedValue(const std::string& topic, Retained value) {
    std::lock_guard<std::mutex> guard(retainedLock_);
    // A clear (empty payload) is kept until it went out once, then forgotten.
    Retained& kept = retained_[topic] = std::move(value);
    // Without a session the value just waits in the map, a newer one replacing it, and RunSession
    // publishes it after the next connect. The erase must come last, as kept refers to the erased
    // entry.
    if (current_ != nullptr && connected_) {
        PublishRetained(current_, topic, kept);
        loop_->Wake();
        if (kept.payload.empty()) retained_.erase(topic);
    }
}

namespace {

void AddUserProperties(mosquitto_property** props, const UserProperties& properties) {
    for (const auto& [name, value] : properties) {
        mosquitto_property_add_string_pair(props, MQTT_PROP_USER_PROPERTY, name.c_str(), value.c_str());
    }
}

}  // namespace

void MqttLink::PublishRetained(struct mosquitto* mosq, const std::string& topic, const Retained& value) {
    mosquitto_property* props = nullptr;
    AddUserProperties(&props, value.properties);
    mosquitto_publish_v5(mosq, nullptr, topic.c_str(), static_cast<int>(value.payload.size()), value.payload.data(),
                         value.reliable ? 1 : 0, true, props);
    // The library does not take over the property list, so it is freed here whatever the publish
    // returned.
    mosquitto_property_free_all(&props);
}

bool MqttLink::SendOne(struct mosquitto* mosq, const OutMessage& m, int* mid) {
    mosquitto_property* props = nullptr;
    AddUserProperties(&props, m.userProperties);
    if (!m.correlation.empty()) {
        // MQTT stores the length of binary data in two bytes, so 65535 is the most that fits;
        // longer data is cut there.
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, m.correlation.data(),
                                      static_cast<uint16_t>(std::min<size_t>(m.correlation.size(), 65535)));
    }
    // A message with a response topic is an answer to a request and goes there instead of to its
    // own topic.
    const std::string& topic = m.responseTopic.empty() ? m.topic : m.responseTopic;
    int rc = mosquitto_publish_v5(mosq, mid, topic.c_str(), static_cast<int>(m.payload.size()), m.payload.data(), m.qos,
                                  m.retain, props);
    mosquitto_property_free_all(&props);
    return rc == MOSQ_ERR_SUCCESS;
}

// Hands messages from the outbox to the library until the window of maxInFlight is full, the
// outbox has nothing to give or the connection drops. It runs on the link's thread, once per turn
// of the session loop.
void MqttLink::Pump(struct mosquitto* mosq, tools::MqttLoop& loop) {
    bool sent = false;
    while (connected_ && outbox_.InFlight() < static_cast<size_t>(options_.maxInFlight)) {
        OutMessage m;
        if (!outbox_.TakeNext(&m)) break;
        int mid = 0;
        if (!SendOne(mosq, m, &mid)) {
            outbox_.ResetInFlight();
            break;
        }
        sent = true;
        // The broker does not acknowledge QoS 0, so the message is settled as soon as the library
        // accepted it.
        if (m.qos == 0) {
            outbox_.Acked(m.seq);
            continue;
        }
        bool early = false;
        {
            std::lock_guard<std::mutex> guard(ackLock_);
            // The message id is known only once the publish returns, and by then HandleAck may
            // have run on another thread. Checking and recording under one lock means the
            // acknowledgement is either found here or finds the entry in inFlight_.
            if (earlyAcks_.erase(mid) != 0) {
                early = true;
            } else {
                inFlight_[mid] = m.seq;
            }
        }
        if (early) outbox_.Acked(m.seq);
        if (metrics_ != nullptr) metrics_->Published(m.qos).Increment();
    }
    if (sent) loop.Wake();
    UpdateQueueMetrics();
}

// Runs one connection from setup to teardown on the calling thread. Returns false if it never got
// accepted by the broker, true once it was, however it ended; Run uses this to reset its backoff.
bool MqttLink::RunSession(struct mosquitto* mosq) {
    const BrokerConfig& b = options_.broker;
    tools::MqttLoop::Prepare(mosq);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Small messages go out at once rather than waiting for the broker's delayed acknowledgement.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(mosq, OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq, OnDisconnect);
    mosquitto_publish_v5_callback_set(mosq, OnPublish);
    mosquitto_message_v5_callback_set(mosq, OnMessage);
    if (!b.username.empty()) {
        mosquitto_username_pw_set(mosq, b.username.c_str(), b.password.empty() ? nullptr : b.password.c_str());
    }
    if (b.tls.enabled()) {
        int rc = mosquitto_tls_set(mosq, b.tls.caFile.c_str(), nullptr,
                                   b.tls.certFile.empty() ? nullptr : b.tls.certFile.c_str(),
                                   b.tls.keyFile.empty() ? nullptr : b.tls.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            Status(std::string("TLS setup failed: ") + mosquitto_strerror(rc));
            return false;
        }
    }
    // The will is part of the connect packet, so it must be set before connecting. The length 7
    // leaves out the terminating zero, and the message is retained so that later subscribers see
    // it too.
    static const char kOffline[] = "offline";
    if (!options_.willTopic.empty()) {
        mosquitto_will_set_v5(mosq, options_.willTopic.c_str(), 7, kOffline, 1, true, nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // -1 means no answer yet. This and sessionEnded_ are reset before connecting, or leftovers
        // from the previous session would end the wait below at once.
        connackCode_ = -1;
    }
    sessionEnded_ = false;
    int rc = mosquitto_connect_bind_v5(mosq, b.host.c_str(), b.port, b.keepAliveSeconds, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        Status("cannot reach the broker at " + b.host + ":" + std::to_string(b.port) + ": " + mosquitto_strerror(rc));
        return false;
    }
    tools::MqttLoop loop;
    loop.Start(mosq);
    {
        std::unique_lock<std::mutex> guard(lock_);
        // The connect call only opens the network connection; the broker's answer arrives through
        // the loop and HandleConnect. The wait ends with that answer, a drop, a stop or after 10
        // seconds.
        wake_.wait_for(guard, std::chrono::seconds(10), [&] { return connackCode_ != -1 || stopping_ || sessionEnded_; });
        if (connackCode_ != 0) {
            int code = connackCode_;
            guard.unlock();
            Status(code == -1 ? "the broker did not answer the connection"
                              : std::string("the broker refused the connection: ") + mosquitto_reason_string(code));
            mosquitto_disconnect_v5(mosq, 0, nullptr);
            loop.Stop(1000);
            return false;
        }
    }
    if (++connects_ > 1 && metrics_ != nullptr) metrics_->BrokerReconnects().Increment();
    if (metrics_ != nullptr) {
        metrics_->BrokerConnected().Set(1);
        metrics_->SetReady(true);
    }
    Status("connected to " + b.host + ":" + std::to_string(b.port));
    // Each connection starts a clean session, so the broker remembers no subscriptions and they
    // are made again every time.
    for (const std::string& filter : options_.subscriptions) {
        mosquitto_subscribe_v5(mosq, nullptr, filter.c_str(), 1, 0, nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(retainedLock_);
        // Publishing the client and replaying the map happen under one lock: a concurrent
        // SetRetained either lands in the map before the replay or publishes after it, so an old
        // value cannot overwrite a newer one.
        current_ = mosq;
        loop_ = &loop;
        for (auto it = retained_.begin(); it != retained_.end();) {
            PublishRetained(mosq, it->first, it->second);
            it = it->second.payload.empty() ? retained_.erase(it) : std::next(it);
        }
    }
    loop.Wake();
    bool clean = false;
    for (;;) {
        Pump(mosq, loop);
        std::unique_lock<std::mutex> guard(lock_);
        // The flag catches wakes that came while Pump was running, when nobody was waiting. The
        // 200 ms limit makes the loop look at the outbox and the connection even without one.
        wake_.wait_for(guard, std::chrono::milliseconds(200), [&] { return wakePending_ || stopping_; });
        wakePending_ = false;
        if (stopping_) {
            clean = true;
            break;
        }
        if (sessionEnded_ || !connected_) break;
    }
    {
        std::lock_guard<std::mutex> guard(retainedLock_);
        // Cleared before the client is shut down and before loop, a local of this function, goes
        // out of scope; PublishFast and SetRetainedValue test current_ under the same lock.
        current_ = nullptr;
        loop_ = nullptr;
    }
    // A clean disconnect makes the broker drop the last will; the loop writes it before it ends
    // (after a lost connection it has ended already).
    mosquitto_disconnect_v5(mosq, 0, nullptr);
    loop.Stop(1000);
    connected_ = false;
    if (metrics_ != nullptr) {
        metrics_->BrokerConnected().Set(0);
        metrics_->SetReady(false);
    }
    if (!clean) Status("lost the broker connection");
    return true;
}

void MqttLink::Run() {
    int backoffMs = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
        }
        // Passing this as the user pointer is what lets the callbacks find their link. The true
        // asks for a clean session.
        struct mosquitto* mosq = mosquitto_new(options_.broker.clientId.c_str(), true, this);
        bool wasConnected = false;
        if (mosq != nullptr) {
            wasConnected = RunSession(mosq);
            mosquitto_destroy(mosq);
        } else {
            Status("cannot create an MQTT client (client id \"" + options_.broker.clientId + "\")");
        }
        // A fresh client per connection: nothing of the old session is resent twice by the
        // library; the outbox resends whatever was not acknowledged.
        {
            // The ids belonged to the client just destroyed. The next client numbers its messages
            // anew, so a stale entry could settle the wrong message.
            std::lock_guard<std::mutex> guard(ackLock_);
            inFlight_.clear();
            earlyAcks_.clear();
        }
        outbox_.ResetInFlight();
        UpdateQueueMetrics();
        if (wasConnected && connects_ > 0) backoffMs = 0;
        // With 500 and 5000 ms, failed attempts step through 500, 1000, 2000, 4000 and then stay
        // at 5000; a session that got connected starts again at 500. A cap below the minimum is
        // raised to the minimum.
        const int nominal = backoffMs <= 0 ? options_.broker.reconnectMinMs
                                           : std::min(backoffMs * 2, std::max(options_.broker.reconnectMinMs,
                                                                              options_.broker.reconnectMaxMs));
        backoffMs = nominal;
        const int waitMs = Jittered(nominal);
        std::unique_lock<std::mutex> guard(lock_);
        if (stopping_) return;
        // Only stopping ends this wait early. Newly queued messages also notify wake_, but the
        // predicate sends the thread back to sleep, so they do not shorten the backoff.
        wake_.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return stopping_; });
    }
}

// Waits up to flushMs for the outbox to empty, giving up early if the connection is gone, then
// ends the thread and joins it. It does nothing if the thread was not started or has been joined
// already.
void MqttLink::Stop(int flushMs) {
    if (!thread_.joinable()) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(flushMs);
    while (connected_ && outbox_.Depth() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Let the retained finals published just before go out with the clean disconnect.
    if (connected_ && flushMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under lock_ so that the change cannot slip between a waiter's check and its sleep,
        // which would lose the notification and delay the join.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

}  // namespace gateway
