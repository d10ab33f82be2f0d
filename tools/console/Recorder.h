// The recorder: subscribes to the gateways' topics (MQTT 5, a persistent session, optionally a
// shared subscription among record replicas), checks each message, spools it, and writes the
// events to the store in batched transactions on a thread of its own. While the store is away
// it waits and retries; past queue_limit it leaves the broker, which keeps the session's messages
// until it returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/MqttLoop.h"
#include "console/ConsoleConfig.h"
#include "console/Event.h"
#include "console/IngestSpool.h"
#include "console/LiveFanout.h"
#include "console/LivePictures.h"
#include "console/Store.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace console {

struct RecorderCounters {
    std::atomic<uint64_t> received{0};    // messages from the broker (and the spool)
    std::atomic<uint64_t> stored{0};      // events written
    std::atomic<uint64_t> duplicates{0};  // redeliveries dropped
    std::atomic<uint64_t> conflicts{0};   // an event_id reused with other content: the first stays
    std::atomic<uint64_t> rejected{0};    // malformed messages
    std::atomic<uint64_t> ignored{0};     // messages the console does not keep (track updates, commands)
    std::atomic<uint64_t> storeFailures{0};
};

class Recorder {
public:
    Recorder(const ConsoleConfig& config, Store& store, LiveFanout* fanout);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Replays the spool, starts the writer and the broker connection. false and *error when the
    // spool cannot be written.
    bool Start(std::string* error);
    // Leaves the broker, writes what is queued (up to drainMs) and ends; the rest stays spooled.
    void Stop(int drainMs = 5000);

    // One message as if the broker had delivered it, spooled and queued on return.
    void Accept(const std::string& topic, const std::string& payload, const std::string& eventIdProperty);
    // A live picture (PREFIX/CAMERA/picture/live): kept in livePictures, announced on the live
    // stream, never spooled or stored. Without SetLivePictures they are not subscribed to.
    void AcceptLivePicture(const std::string& topic, const std::string& payload, const std::string& capturedAt);
    void SetLivePictures(LivePictures* pictures) { livePictures_ = pictures; }  // before Start

    const RecorderCounters& Counters() const { return counters_; }
    bool BrokerConnected() const { return connected_.load(); }
    // Connected with the subscriptions in place.
    bool Subscribed() const { return connected_.load() && subscribed_.load(); }
    bool StoreAvailable() const { return storeUp_.load(); }
    size_t Backlog();
    // Blocks until every accepted message is in the store, up to timeoutMs.
    bool WaitIdle(int timeoutMs);

    // libmosquitto's callbacks.
    void HandleConnect(int reasonCode);
    void HandleDisconnect(int reasonCode);
    void HandleSubscribe() { subscribed_ = true; }
    // A message from the broker, gathered until the loop's read burst ends (FlushReceived).
    void HandleMessage(const struct mosquitto_message* message, const mosquitto_property* properties);

private:
    // A message as it arrived; the writer's thread parses it, so the network thread only
    // spools and queues.
    struct Incoming {
        std::string topic, payload, eventId;
        int64_t receivedMs = 0;
        int64_t receivedUs = 0;
    };
    void Enqueue(Incoming message);
    void QueueLocked(Incoming message);
    void LogTooLarge(const std::string& topic, size_t bytes);
    // Adds a message and its spool record to what SpoolAndQueue takes next.
    static void Gather(Incoming message, std::vector<Incoming>* messages, std::string* records);
    // Spools the records with one write, then queues the messages (and empties both).
    void SpoolAndQueue(std::vector<Incoming>* messages, std::string* records);
    // After a read burst, before the broker is sent the acknowledgements of its messages.
    void FlushReceived();
    bool Parse(const Incoming& message, Event* event);
    std::vector<Event> ParseAll(const std::vector<Incoming>& messages);
    // Moves up to batchMax queued messages out, in flight until written (lock_ held).
    std::vector<Incoming> TakeLocked();
    void RunBroker();
    void RunWriter();
    bool WriteBatch(const std::vector<Event>& batch);
    std::vector<std::string> Filters() const;

    ConsoleConfig config_;
    Store& store_;
    LiveFanout* fanout_;
    LivePictures* livePictures_ = nullptr;
    RecorderCounters counters_;
    IngestSpool spool_;

    std::mutex lock_;
    std::condition_variable wake_;      // writer: work or stop
    std::condition_variable idle_;      // WaitIdle
    std::deque<Incoming> queue_;
    size_t inFlight_ = 0;
    bool stopping_ = false;
    bool brokerStop_ = false;
    std::atomic<bool> paused_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> subscribed_{false};
    std::atomic<bool> storeUp_{true};
    std::atomic<bool> linkLost_{false};

    // Gathered by the broker's thread in one read burst.
    std::vector<Incoming> received_;
    std::string receivedRecords_;
    std::vector<Incoming> recycled_;  // the broker's thread's, refilled from spare_
    std::vector<Incoming> spare_;     // written messages for reuse (lock_)

    struct mosquitto* mosq_ = nullptr;
    tools::MqttLoop loop_;
    std::thread broker_;
    std::thread writer_;
    uint64_t rejectLogged_ = 0;
};

}  // namespace console
