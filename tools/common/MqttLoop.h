// The network side of a libmosquitto client, waiting with poll instead of the library's own loop:
// mosquitto_loop and mosquitto_loop_start use select, which refuses a socket numbered at or past
// FD_SETSIZE, and a service holding many cameras (or reconnecting after an outage, when the new
// socket takes a high number) has such sockets. The client is put in threaded mode, so a publish
// or subscribe from any thread only queues its packet; every read and write happens in the loop,
// which other threads wake after queueing.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Sync.h"

struct mosquitto;

namespace tools {

class MqttLoop {
public:
    struct Options {
        // Runs on the loop's thread after each burst of incoming packets, before the packets they
        // caused (the QoS 1 acknowledgements) are written: what it saves is saved before the
        // broker hears the messages were received.
        std::function<void()> afterRead;
        // With the thread of Start: reconnect after a lost connection, waiting this long at first,
        // doubling up to reconnectMaxMs. 0: the thread ends with the connection.
        int reconnectMinMs = 0;
        int reconnectMaxMs = 0;
    };

    MqttLoop() = default;
    explicit MqttLoop(Options options) : options_(std::move(options)) {}
    ~MqttLoop();
    MqttLoop(const MqttLoop&) = delete;
    MqttLoop& operator=(const MqttLoop&) = delete;

    // Before the client connects: every read and write goes through this loop.
    static void Prepare(struct mosquitto* mosq);

    // One round on the caller's thread: waits up to timeoutMs for the socket or a Wake, reads
    // what arrived, writes what is queued, keeps the connection alive. MOSQ_ERR_SUCCESS or
    // libmosquitto's error (MOSQ_ERR_NO_CONN once the socket is closed).
    int Step(struct mosquitto* mosq, int timeoutMs);

    // Runs Step on a thread of its own for mosq's connection (made by the caller).
    void Start(struct mosquitto* mosq);
    // Writes what is queued (a DISCONNECT the caller queued included) for up to flushMs, then ends
    // the thread.
    void Stop(int flushMs = 1000);
    // After queueing a packet from another thread: the loop writes it now.
    void Wake() { wake_.Set(); }
    // The thread of Start runs (false once the connection ended without reconnecting).
    bool Running() const { return running_.load(); }

private:
    void Run(struct mosquitto* mosq);
    bool WaitBeforeReconnect(int ms);

    Options options_;
    zovra::platform::Event wake_;
    std::mutex lock_;
    std::thread thread_;
    bool stopping_ = false;
    int flushMs_ = 0;
    std::atomic<bool> running_{false};
};

}  // namespace tools
