// The recorder.
#include "console/Recorder.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>

#include "common/ServiceLog.h"
#include "console/EventParser.h"
#include "gateway/Payloads.h"

namespace console {

using tools::Log;
using tools::LogLevel;

namespace {

// Takes messages from the broker through a spool file and a memory queue into the store, and
// passes live items to the fan-out. HandleMessage gathers on the broker's thread, FlushReceived
// spools and queues the run, and RunWriter parses and writes batches on a second thread. lock_
// guards the queue, the in-flight count and the spool's writes and clearing, so the spool is
// emptied only when nothing waits. Start replays the spool before either thread runs; Stop ends
// the broker's thread first, then the writer's.
int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// libmosquitto calls plain functions; user is the Recorder that RunBroker gave to mosquitto_new.
void OnConnect(struct mosquitto*, void* user, int rc, int, const mosquitto_property*) {
    static_cast<Recorder*>(user)->HandleConnect(rc);
}

void OnDisconnect(struct mosquitto*, void* user, int rc, const mosquitto_property*) {
    static_cast<Recorder*>(user)->HandleDisconnect(rc);
}

void OnSubscribe(struct mosquitto*, void* user, int, int, const int*, const mosquitto_property*) {
    static_cast<Recorder*>(user)->HandleSubscribe();
}

// The value of the first MQTT 5 user property called name, empty when there is none.
std::string UserProperty(const mosquitto_property* props, const char* wanted) {
    std::string found;
    // Stops at the first match that has a value; a matching property with an empty value does not
    // end the search.
    for (const mosquitto_property* p = props; p != nullptr && found.empty(); p = mosquitto_property_next(p)) {
        if (mosquitto_property_identifier(p) != MQTT_PROP_USER_PROPERTY) continue;
        char* name = nullptr;
        char* value = nullptr;
        if (mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, false) != nullptr) {
            if (name != nullptr && value != nullptr && std::strcmp(name, wanted) == 0) found = value;
        }
        // libmosquitto allocates both strings for the caller, so they are freed whether or not the
        // name matched.
        free(name);
        free(value);
    }
    return found;
}

void OnMessage(struct mosquitto*, void* user, const struct mosquitto_message* msg, const mosquitto_property* props) {
    static_cast<Recorder*>(user)->HandleMessage(msg, props);
}

// Written messages kept for reuse by the broker's thread, and the largest payload buffer kept.
constexpr size_t kSpareMessages = 4096;
constexpr size_t kSparePayloadBytes = 8192;

// The limits are the ones IngestSpool::Open reads with. A longer topic or payload in the spool
// would end the replay at that record.
bool TooLarge(size_t topicBytes, size_t payloadBytes) { return payloadBytes > kMaxPicturePayload || topicBytes > 65535; }

}  // namespace

// The callback given to loop_ is what moves gathered messages on; HandleMessage by itself neither
// spools nor queues.
Recorder::Recorder(const ConsoleConfig& config, Store& store, LiveFanout* fanout)
    : config_(config), store_(store), fanout_(fanout), loop_(tools::MqttLoop::Options{[this] { FlushReceived(); }, 0, 0}) {
    mosquitto_lib_init();
}

Recorder::~Recorder() {
    // Both threads must have ended before the library is cleaned up and the members they use go
    // away.
    Stop(0);
    mosquitto_lib_cleanup();
}

std::vector<std::string> Recorder::Filters() const {
    std::vector<std::string> filters;
    // With share group "rec" and prefix "site" the first filter is "$share/rec/site/+/track";
    // without a group it is "site/+/track".
    const std::string share = config_.broker.shareGroup.empty() ? "" : "$share/" + config_.broker.shareGroup + "/";
    for (const std::string& p : config_.broker.prefixes) {
        for (const char* what : {"+/track", "+/fever", "+/face-event", "+/alarm", "+/availability", "+/state",
                                 "+/picture/+", "gateway/+/availability"}) {
            filters.push_back(share + p + "/" + what);
        }
    }
    return filters;
}

bool Recorder::Start(std::string* error) {
    std::error_code ec;
    // The error code is not looked at: if the directory is missing, opening the spool fails and
    // reports it.
    std::filesystem::create_directories(config_.stateDir, ec);
    // The client id in the name gives recorders that share a state directory a file each.
    const std::string path = (std::filesystem::path(config_.stateDir) / ("ingest-" + config_.broker.clientId + ".spool")).string();
    size_t replayed = 0;
    if (!spool_.Open(path,
                     [&](const SpooledMessage& m) {
                         ++replayed;
                         // The arrival time comes from the record, but the steady clock is read
                         // anew, as its values mean nothing across a restart.
                         Enqueue({m.topic, m.payload, m.eventId, m.receivedMs, SteadyUs()});
                     },
                     error)) {
        return false;
    }
    if (replayed > 0) Log(LogLevel::Info, "recorder", "replaying " + std::to_string(replayed) + " spooled messages");
    // Started after the replay: a writer that ran earlier could find the queue empty and clear the
    // spool while it is still being read.
    writer_ = std::thread([this] { RunWriter(); });
    // Without a broker host only replayed messages and those given to Accept are recorded.
    if (!config_.broker.host.empty()) broker_ = std::thread([this] { RunBroker(); });
    return true;
}

void Recorder::Stop(int drainMs) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        brokerStop_ = true;
    }
    // The broker's thread goes first, so that nothing from it joins the queue while the writer
    // drains it.
    if (broker_.joinable()) broker_.join();
    if (writer_.joinable()) {
        // Bounds only this wait. After it the writer still empties the queue as long as the store
        // takes the batches, and gives up once the store is unavailable.
        WaitIdle(drainMs);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Set under the lock, so the writer cannot test its condition just before and then
            // miss the wake-up.
            stopping_ = true;
        }
        wake_.notify_all();
        writer_.join();
    }
}

void Recorder::Accept(const std::string& topic, const std::string& payload, const std::string& eventIdProperty) {
    counters_.received++;
    if (TooLarge(topic.size(), payload.size())) {
        LogTooLarge(topic, payload.size());
        return;
    }
    std::vector<Incoming> one;
    std::string record;
    // Uses local buffers, not received_ and receivedRecords_, which HandleMessage fills without a
    // lock.
    Gather({topic, payload, eventIdProperty, gateway::NowUnixMs(), SteadyUs()}, &one, &record);
    SpoolAndQueue(&one, &record);
}

void Recorder::LogTooLarge(const std::string& topic, size_t bytes) {
    // Larger than anything the console keeps: not worth the spool.
    const uint64_t n = ++counters_.rejected;
    // Logs the first 20 and then numbers 1000, 2000 and so on.
    if (n <= 20 || n % 1000 == 0) {
        Log(LogLevel::Warning, "recorder", "rejected a message of " + std::to_string(bytes) + " bytes on " + topic.substr(0, 200) +
                                            ": too large");
    }
}

void Recorder::HandleMessage(const struct mosquitto_message* msg, const mosquitto_property* props) {
    if (msg->topic != nullptr && IsLivePictureTopic(msg->topic)) {
        // Kept in memory only: never spooled or stored.
        const size_t bytes = msg->payload != nullptr && msg->payloadlen > 0 ? static_cast<size_t>(msg->payloadlen) : 0;
        // Copied, because libmosquitto frees the message after the callback.
        AcceptLivePicture(msg->topic, std::string(bytes > 0 ? static_cast<const char*>(msg->payload) : "", bytes),
                          UserProperty(props, "captured_at"));
        return;
    }
    counters_.received++;
    Incoming m;
    // recycled_ is used here without the lock; SpoolAndQueue refills it on behalf of received_
    // only.
    if (!recycled_.empty()) {
        m = std::move(recycled_.back());
        recycled_.pop_back();
        m.eventId.clear();
    }
    // assign writes into the capacity the recycled strings already have.
    m.topic.assign(msg->topic != nullptr ? msg->topic : "");
    const size_t bytes = msg->payload != nullptr && msg->payloadlen > 0 ? static_cast<size_t>(msg->payloadlen) : 0;
    if (TooLarge(m.topic.size(), bytes)) {
        LogTooLarge(m.topic, bytes);
        return;
    }
    m.payload.assign(bytes > 0 ? static_cast<const char*>(msg->payload) : "", bytes);
    m.eventId = UserProperty(props, "event_id");
    m.receivedMs = gateway::NowUnixMs();
    m.receivedUs = SteadyUs();
    Gather(std::move(m), &received_, &receivedRecords_);
}

void Recorder::Gather(Incoming message, std::vector<Incoming>* messages, std::string* records) {
    const std::string& t = message.topic;
    // State is QoS 0 and replaced every second: not worth the spool.
    const bool state = t.size() >= 6 && t.compare(t.size() - 6, 6, "/state") == 0;
    // Encoded before the move below empties the message; t refers to its topic and must not be
    // used after that either.
    if (!state) IngestSpool::Encode(message.receivedMs, message.topic, message.eventId, message.payload, records);
    messages->push_back(std::move(message));
}

void Recorder::FlushReceived() { SpoolAndQueue(&received_, &receivedRecords_); }

void Recorder::SpoolAndQueue(std::vector<Incoming>* messages, std::string* records) {
    if (messages->empty()) return;
    {
        // Under the lock: the writer empties the spool only when the queue is empty, so these
        // records cannot be cleared before their messages are queued.
        std::lock_guard<std::mutex> guard(lock_);
        // A failed write is only logged: the messages still go to the queue and can reach the
        // store.
        if (!spool_.Write(*records)) {
            Log(LogLevel::Error, "recorder", "cannot append to the spool; a crash now would lose " +
                                                std::to_string(messages->size()) + " messages");
        }
        for (Incoming& m : *messages) QueueLocked(std::move(m));
        // Swapped only when recycled_ has run out, so buffers it still holds are not passed back
        // to spare_. A call from Accept leaves it alone.
        if (messages == &received_ && recycled_.empty()) recycled_.swap(spare_);
    }
    wake_.notify_one();
    // Clearing keeps the capacity for the next run.
    messages->clear();
    records->clear();
}

void Recorder::AcceptLivePicture(const std::string& topic, const std::string& payload, const std::string& capturedAt) {
    counters_.received++;
    // Without a picture holder these messages count as ignored, not as rejected.
    if (livePictures_ == nullptr) {
        counters_.ignored++;
        return;
    }
    std::string notice, reason;
    switch (livePictures_->Offer(config_.broker.prefixes, topic, payload, capturedAt, gateway::NowUnixMs(), &notice, &reason)) {
    case LivePictures::Outcome::Kept:
    case LivePictures::Outcome::Cleared:
        // Like a track update: on the live stream without an id, never stored.
        if (fanout_ != nullptr) fanout_->Publish({0, "picture", notice, SteadyUs()});
        break;
    case LivePictures::Outcome::Unchanged: break;
    case LivePictures::Outcome::Rejected: {
        const uint64_t n = ++counters_.rejected;
        if (n <= 20 || n % 1000 == 0) {
            Log(LogLevel::Warning, "recorder", "rejected a message on " + topic.substr(0, 200) + ": " + reason + " (" +
                                                std::to_string(n) + " rejected so far)");
        }
        break;
    }
    }
}

bool Recorder::Parse(const Incoming& m, Event* event) {
    ParseResult r = ParseMessage(config_.broker.prefixes, m.topic, m.payload, m.eventId);
    // Tested before ok: an ignored message may still carry live text, which goes out with id 0 and
    // is not stored.
    if (r.ignored) {
        counters_.ignored++;
        if (!r.event.live.empty() && fanout_ != nullptr) fanout_->Publish({0, "track", r.event.live, m.receivedUs});
        return false;
    }
    if (!r.ok) {
        const uint64_t n = ++counters_.rejected;
        // The first few and then one in a thousand, so a hostile publisher cannot flood the log.
        if (n <= 20 || n % 1000 == 0) {
            Log(LogLevel::Warning, "recorder", "rejected a message on " + m.topic.substr(0, 200) + ": " + r.reason + " (" +
                                                std::to_string(n) + " rejected so far)");
        }
        return false;
    }
    *event = std::move(r.event);
    if (event->kind == EventKind::Availability || event->kind == EventKind::CameraState || event->kind == EventKind::Picture) {
        // These kinds take the arrival time. It is kept in the spool, so a replayed message gets
        // the same time as in its first run.
        event->atMs = m.receivedMs;
    }
    event->receivedUs = m.receivedUs;
    return true;
}

void Recorder::Enqueue(Incoming message) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        QueueLocked(std::move(message));
    }
    wake_.notify_one();
}

void Recorder::QueueLocked(Incoming message) {
    queue_.push_back(std::move(message));
    // The message that reaches the limit is queued all the same, and more can follow until
    // RunBroker sees paused_ and disconnects, so the queue may grow past the limit.
    if (queue_.size() >= config_.queueLimit && !paused_) {
        paused_ = true;
        Log(LogLevel::Warning, "recorder", std::to_string(queue_.size()) +
                                            " events wait for the store: leaving the broker, which keeps them meanwhile");
    }
}

size_t Recorder::Backlog() {
    std::lock_guard<std::mutex> guard(lock_);
    // Messages the writer has taken count until their batch is done.
    return queue_.size() + inFlight_;
}

bool Recorder::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    // RunWriter signals idle_ when it clears the spool; the result is false if the time runs out
    // first.
    return idle_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return queue_.empty() && inFlight_ == 0; });
}

void Recorder::HandleConnect(int reasonCode) {
    if (reasonCode != 0) {
        Log(LogLevel::Warning, "recorder", std::string("broker refused the connection: ") + mosquitto_reason_string(reasonCode));
        return;
    }
    connected_ = true;
    subscribed_ = false;
    std::vector<std::string> filters = Filters();
    std::vector<char*> list;
    // libmosquitto wants char pointers that are not const. They point into filters, which has to
    // outlive the call.
    for (std::string& f : filters) list.push_back(f.data());
    mosquitto_subscribe_multiple(mosq_, nullptr, static_cast<int>(list.size()), list.data(), 1, 0, nullptr);
    if (livePictures_ != nullptr) {
        // Never shared among record replicas (each serves its own pages, and a shared subscription
        // gets no retained copy); QoS 0, as the gateway sends them. A copy that also comes through
        // picture/+ is the same picture, which LivePictures drops.
        for (const std::string& p : config_.broker.prefixes) {
            mosquitto_subscribe_v5(mosq_, nullptr, (p + "/+/picture/live").c_str(), 0, 0, nullptr);
        }
    }
    Log(LogLevel::Info, "recorder", "connected to " + config_.broker.host + ":" + std::to_string(config_.broker.port));
}

void Recorder::HandleDisconnect(int reasonCode) {
    // The exchange logs a loss once per established connection; reason 0 is a normal disconnect.
    if (connected_.exchange(false) && reasonCode != 0) {
        Log(LogLevel::Warning, "recorder", std::string("broker connection lost: ") + mosquitto_strerror(reasonCode));
    }
    // Also set when the broker ends a connection it never accepted, so RunBroker connects again in
    // either case.
    linkLost_ = true;
}

void Recorder::RunBroker() {
    const ConsoleBrokerConfig& b = config_.broker;
    // A clean start only when no session expiry is set; otherwise the broker may resume the
    // session and deliver what it held.
    mosq_ = mosquitto_new(b.clientId.c_str(), b.sessionExpirySeconds == 0, this);
    if (mosq_ == nullptr) {
        Log(LogLevel::Error, "recorder", "cannot create the MQTT client");
        return;
    }
    tools::MqttLoop::Prepare(mosq_);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    // More QoS 1 messages in flight than libmosquitto's default 20: the acknowledgements go out
    // after each read burst (the spool has the messages), so this only shortens the wait for the
    // next ones.
    mosquitto_int_option(mosq_, MOSQ_OPT_RECEIVE_MAXIMUM, 1000);
    mosquitto_connect_v5_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, OnDisconnect);
    mosquitto_message_v5_callback_set(mosq_, OnMessage);
    mosquitto_subscribe_v5_callback_set(mosq_, OnSubscribe);
    if (!b.username.empty()) mosquitto_username_pw_set(mosq_, b.username.c_str(), b.password.c_str());
    if (!b.caFile.empty()) {
        mosquitto_tls_set(mosq_, b.caFile.c_str(), nullptr, b.certFile.empty() ? nullptr : b.certFile.c_str(),
                          b.keyFile.empty() ? nullptr : b.keyFile.c_str(), nullptr);
    }
    int backoffMs = 500;
    bool socketOpen = false;
    auto stopRequested = [&] {
        std::lock_guard<std::mutex> guard(lock_);
        return brokerStop_;
    };
    auto lastCheck = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    while (true) {
        // The loop runs once per packet under load: look at the stop flag and the backlog every 50 ms.
        const auto now = std::chrono::steady_clock::now();
        // While paused_ is set this shortcut is off, so the checks below run on every pass.
        if (socketOpen && !paused_ && now - lastCheck < std::chrono::milliseconds(50)) {
            if (loop_.Step(mosq_, 100) != MOSQ_ERR_SUCCESS || linkLost_) {
                socketOpen = false;
                connected_ = false;
            }
            continue;
        }
        lastCheck = now;
        if (stopRequested()) break;
        // Rejoins at half the limit, not just under it. With a limit of 10000 it leaves at 10000
        // and returns at 5000, which avoids leaving and joining in quick turns.
        if (paused_ && Backlog() <= config_.queueLimit / 2) {
            paused_ = false;
            Log(LogLevel::Info, "recorder", "the store caught up: rejoining the broker");
        }
        if (paused_ && socketOpen) {
            mosquitto_disconnect_v5(mosq_, 0, nullptr);
            // One more step gives the loop a turn after the disconnect was asked for.
            loop_.Step(mosq_, 50);
            socketOpen = false;
            connected_ = false;
        }
        if (!paused_ && !socketOpen) {
            mosquitto_property* props = nullptr;
            if (b.sessionExpirySeconds > 0) {
                mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                             static_cast<uint32_t>(b.sessionExpirySeconds));
            }
            // Reset before connecting, or the loss of the previous link would end the new one
            // after its first step.
            linkLost_ = false;
            const int rc = mosquitto_connect_bind_v5(mosq_, b.host.c_str(), b.port, b.keepAliveSeconds, nullptr, props);
            // The caller keeps ownership of the properties, so they are freed after success and
            // failure alike.
            mosquitto_property_free_all(&props);
            // Success means the connection is under way; whether the broker accepts it arrives
            // later in HandleConnect.
            if (rc == MOSQ_ERR_SUCCESS) {
                socketOpen = true;
                backoffMs = 500;
            } else {
                Log(LogLevel::Warning, "recorder", "cannot reach the broker at " + b.host + ":" + std::to_string(b.port) + ": " +
                                                    mosquitto_strerror(rc));
            }
        }
        if (socketOpen) {
            const int rc = loop_.Step(mosq_, 100);
            if (rc != MOSQ_ERR_SUCCESS || linkLost_) {
                socketOpen = false;
                connected_ = false;
            }
        }
        if (!socketOpen && !paused_) {
            // Back-off before the next attempt, in short steps so Stop is prompt.
            for (int waited = 0; waited < backoffMs && !stopRequested(); waited += 50) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // Attempts that keep failing wait 500, 1000, 2000, 4000 and then 8000 ms each time.
            backoffMs = std::min(backoffMs * 2, 8000);
        } else if (paused_) {
            // With no socket to wait on, this keeps the paused loop from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (socketOpen) {
        mosquitto_disconnect_v5(mosq_, 0, nullptr);
        loop_.Step(mosq_, 100);
    }
    connected_ = false;
    // Destroyed on this thread after the loop, when no step can still be using it.
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

// Writes one batch and publishes what the store gave a live id. An unavailable store is tried
// again until it answers, or until Stop ends the wait, which returns false. Events the store
// refuses are logged and passed over, so they do not block the queue.
bool Recorder::WriteBatch(const std::vector<Event>& batch) {
    std::vector<WriteOutcome> outcomes;
    SqlError error;
    int backoffMs = 100;
    for (;;) {
        if (store_.Write(batch, &outcomes, &error)) break;
        counters_.storeFailures++;
        if (error.fault == SqlFault::Rejected) {
            if (batch.size() > 1) {
                // One refused event must not hold up the rest: write them one by one.
                for (const Event& e : batch) WriteBatch({e});
                return true;
            }
            Log(LogLevel::Error, "recorder", "the store refused event " + batch[0].eventId + ": " + error.message);
            return true;
        }
        // storeUp_ changes once per outage, so this is logged once however many attempts fail.
        if (storeUp_.exchange(false)) {
            Log(LogLevel::Error, "recorder", "store unavailable, recording waits: " + error.message);
        }
        std::unique_lock<std::mutex> guard(lock_);
        // New messages signal wake_ too, so the condition tests stopping_ alone; a busy broker
        // does not cut the back-off short. It grows 100, 200, 400, 800, 1600, then stays at 2000
        // ms.
        if (wake_.wait_for(guard, std::chrono::milliseconds(backoffMs), [&] { return stopping_; })) return false;
        backoffMs = std::min(backoffMs * 2, 2000);
    }
    if (!storeUp_.exchange(true)) {
        Log(LogLevel::Info, "recorder", "store available again, catching up " + std::to_string(Backlog()) + " events");
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        switch (outcomes[i].result) {
        case WriteResult::Stored: counters_.stored++; break;
        case WriteResult::Duplicate: counters_.duplicates++; break;
        case WriteResult::Conflict: {
            const uint64_t n = ++counters_.conflicts;
            if (n <= 20 || n % 1000 == 0) {
                Log(LogLevel::Warning, "recorder", "event_id " + batch[i].eventId + " came again with other content; kept the first");
            }
            break;
        }
        }
        // Published only after the write succeeded; liveId 0 marks an event that gets no place on
        // the stream.
        if (outcomes[i].liveId != 0 && fanout_ != nullptr) {
            const char* kind = batch[i].kind == EventKind::Fever ? "fever"
                               : batch[i].kind == EventKind::Availability ? "availability" : "track";
            fanout_->Publish({outcomes[i].liveId, kind, batch[i].live, batch[i].receivedUs});
        }
    }
    return true;
}

std::vector<Recorder::Incoming> Recorder::TakeLocked() {
    // With batchMax 500 and 1200 waiting, three calls take 500, 500 and 200.
    const size_t n = std::min(static_cast<size_t>(config_.store.batchMax), queue_.size());
    std::vector<Incoming> taken;
    taken.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    // Raised under the same lock that shortens the queue, so WaitIdle and Backlog never miss
    // messages between the two.
    inFlight_ += n;
    return taken;
}

// Ignored and rejected messages drop out, so the result can be shorter than its input. RunWriter
// may run this on another thread while it writes, so Parse must stay fit to run beside WriteBatch.
std::vector<Event> Recorder::ParseAll(const std::vector<Incoming>& messages) {
    std::vector<Event> events;
    events.reserve(messages.size());
    for (const Incoming& m : messages) {
        Event e;
        if (Parse(m, &e)) events.push_back(std::move(e));
    }
    return events;
}

void Recorder::RunWriter() {
    std::vector<Incoming> taken;
    std::vector<Event> batch;
    for (;;) {
        if (taken.empty()) {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait_for(guard, std::chrono::milliseconds(200), [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                // Leaves only with an empty queue, so stopping_ alone does not abandon waiting
                // messages.
                if (stopping_) return;
                continue;
            }
            taken = TakeLocked();
            guard.unlock();
            batch = ParseAll(taken);
        }
        // With a backlog, the next batch is parsed while this one is written.
        std::vector<Incoming> next;
        {
            std::lock_guard<std::mutex> guard(lock_);
            next = TakeLocked();
        }
        std::future<std::vector<Event>> parsed;
        if (!next.empty()) {
            try {
                // Holds next by reference: it must not be moved or changed until get() below has
                // returned.
                parsed = std::async(std::launch::async, [this, &next] { return ParseAll(next); });
            } catch (const std::system_error&) {
                // No thread to spare: parsed after the write instead.
            }
        }
        // A batch in which every message was ignored or rejected is empty and skips the store, yet
        // counts as done.
        const bool written = batch.empty() || WriteBatch(batch);
        // Runs even after a failed write, so the parsing thread has finished with next before the
        // function returns.
        std::vector<Event> nextBatch = parsed.valid() ? parsed.get() : ParseAll(next);
        std::swap(batch, nextBatch);
        nextBatch.clear();  // the written events, freed outside the lock
        std::lock_guard<std::mutex> guard(lock_);
        // Counts messages, not events, to match what TakeLocked added.
        inFlight_ -= taken.size();
        if (!written) {
            // Also covers next, which was taken but not written.
            inFlight_ = 0;
            return;  // stopping with the store away: the spool keeps the batches
        }
        // The written messages' buffers go back to the broker's thread, which fills them again
        // rather than allocating (and this thread freeing) two per message.
        for (Incoming& m : taken) {
            // At most 4096 messages with payload buffers up to 8192 bytes, so spare_ holds no more
            // than 32 MiB of payload; larger buffers are freed.
            if (spare_.size() >= kSpareMessages) break;
            if (m.payload.capacity() <= kSparePayloadBytes) spare_.push_back(std::move(m));
        }
        // batch already holds the events parsed from next, so the two stay matched and the next
        // pass skips the wait.
        taken = std::move(next);
        if (queue_.empty() && inFlight_ == 0) {
            // Safe to empty only here: SpoolAndQueue writes and queues under this same lock, so an
            // empty queue with nothing in flight means no record still waits. Under steady load
            // the file grows until such a moment comes.
            spool_.Clear();
            idle_.notify_all();
        }
    }
}

}  // namespace console
