// The poll-based network loop for libmosquitto clients.
#include "common/MqttLoop.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/SocketWait.h"

namespace tools {

namespace {

// Packets read before the acknowledgements they caused go out: bounds what afterRead gathers and
// how long the broker waits for them.
constexpr int kPacketsPerBurst = 256;

}  // namespace

MqttLoop::~MqttLoop() { Stop(0); }

void MqttLoop::Prepare(struct mosquitto* mosq) { mosquitto_threaded_set(mosq, true); }

int MqttLoop::Step(struct mosquitto* mosq, int timeoutMs) {
    const int socket = mosquitto_socket(mosq);
    if (socket < 0) return MOSQ_ERR_NO_CONN;
    bool readable = false;
    bool writable = false;
    const int waited =
        zovra::platform::WaitNativeSocketOrEvent(socket, mosquitto_want_write(mosq), wake_, timeoutMs, &readable, &writable);
    if (waited == zovra::platform::kSocketWaitFailed) return MOSQ_ERR_ERRNO;
    // Reset before looking at the queue: a packet queued after this look sets the event again.
    if (waited == zovra::platform::kSocketWaitEvent) wake_.Reset();
    int rc = MOSQ_ERR_SUCCESS;
    if (readable || writable) {
        // Reading also moves a TLS handshake on, whichever way the socket became ready. The library
        // reads one packet a call; a read that found nothing leaves EAGAIN behind.
        for (int i = 0; i < kPacketsPerBurst; ++i) {
            errno = 0;
            rc = mosquitto_loop_read(mosq, 1);
            if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) < 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
        }
        if (options_.afterRead) options_.afterRead();
        if (rc != MOSQ_ERR_SUCCESS) return rc;
    }
    if (mosquitto_socket(mosq) < 0) return MOSQ_ERR_NO_CONN;
    if (mosquitto_want_write(mosq)) {
        rc = mosquitto_loop_write(mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
        if (mosquitto_socket(mosq) < 0) return MOSQ_ERR_NO_CONN;  // a DISCONNECT went out
    }
    return mosquitto_loop_misc(mosq);
}

void MqttLoop::Start(struct mosquitto* mosq) {
    if (thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = false;
    }
    running_ = true;
    thread_ = std::thread([this, mosq] { Run(mosq); });
}

void MqttLoop::Stop(int flushMs) {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        flushMs_ = flushMs;
    }
    Wake();
    thread_.join();
    running_ = false;
}

bool MqttLoop::WaitBeforeReconnect(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return true;
        wake_.Wait(static_cast<int>(std::min<int64_t>(left, 200)));
    }
}

void MqttLoop::Run(struct mosquitto* mosq) {
    int backoffMs = options_.reconnectMinMs;
    for (;;) {
        int flushMs = -1;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) flushMs = flushMs_;
        }
        if (flushMs >= 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(flushMs);
            while (mosquitto_socket(mosq) >= 0 && mosquitto_want_write(mosq) && std::chrono::steady_clock::now() < until) {
                if (Step(mosq, 50) != MOSQ_ERR_SUCCESS) break;
            }
            break;
        }
        if (Step(mosq, 1000) == MOSQ_ERR_SUCCESS) continue;
        if (options_.reconnectMinMs <= 0) break;
        // The connection is gone (the disconnect callback has run): back off, then try again.
        if (!WaitBeforeReconnect(backoffMs)) break;
        backoffMs = std::min(backoffMs * 2, std::max(options_.reconnectMinMs, options_.reconnectMaxMs));
        if (mosquitto_reconnect(mosq) == MOSQ_ERR_SUCCESS) backoffMs = options_.reconnectMinMs;
    }
    running_ = false;
}

}  // namespace tools
