// camsim alarm push.
#include "camsim/AlarmPushService.h"

#include <chrono>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace camsim {

namespace {
// Answers a push subscription by holding the connection's serving thread until the connection
// ends, sending queued packets first, then self-made alarms, then keep-alives. The constructor
// hooks Serve into the simulator as a packet handler, and other threads add to the queue while it
// runs. One lock guards the queue, the recorded subscriptions and the id of the newest subscriber,
// and one condition variable announces changes to the first two.
constexpr int kQueueWaitMs = 20;
}  // namespace

AlarmPushService::AlarmPushService(CameraSim& sim) : sim_(sim) {
    sim.OnInf(zovra::kInfPushRequest, [this](Connection& connection, const Packet& packet) { Serve(connection, packet); });
}

AlarmPushService::~AlarmPushService() = default;

std::vector<uint8_t> AlarmPushService::InfPacket(uint8_t type, const std::vector<uint8_t>& payload) {
    return zovra::BuildInfPacket(type, payload.data(), payload.size());
}

std::vector<uint8_t> AlarmPushService::TablePacket(uint32_t count) {
    // The count takes 4 bytes and 32 entries of four 16-bit values the other 256. All entries are
    // filled, whatever the count says.
    std::vector<uint8_t> payload(260, 0);
    zovra::store_be32(payload.data(), count);
    for (uint16_t i = 0; i < 32 * 4; ++i) zovra::store_be16(payload.data() + 4 + i * 2, static_cast<uint16_t>(i + 1));
    return InfPacket(zovra::kInfPushPacket, payload);
}

std::vector<uint8_t> AlarmPushService::PairPacket(uint32_t first, uint32_t second) {
    std::vector<uint8_t> payload(8, 0);
    zovra::store_be32(payload.data(), first);
    zovra::store_be32(payload.data() + 4, second);
    return InfPacket(zovra::kInfPushPacket, payload);
}

std::vector<uint8_t> AlarmPushService::EndPacket() { return InfPacket(zovra::kInfPushPacket, {0, 0, 0, 0}); }

void AlarmPushService::Queue(std::vector<uint8_t> bytes) {
    // An empty vector is the queue's close marker, so empty bytes from a caller are dropped here.
    if (bytes.empty()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(bytes));
    }
    // Serving loops and waiting tests share this condition, so waking just one could pick a thread
    // that has no use for the change.
    changed_.notify_all();
}

void AlarmPushService::QueueClose() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.emplace_back();
    }
    changed_.notify_all();
}

std::vector<Packet> AlarmPushService::Subscriptions() const {
    std::lock_guard<std::mutex> guard(lock_);
    return subscriptions_;
}

bool AlarmPushService::WaitForSubscriptions(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return subscriptions_.size() >= count; });
}

void AlarmPushService::Serve(Connection& connection, const Packet& subscription) {
    // A payload under 4 bytes counts as mode 0. The mode is read as little-endian, while the
    // packets built above store big-endian values.
    const uint32_t mode = subscription.payloadSize() >= 4 ? zovra::load_le32(subscription.payload()) : 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        subscriptions_.push_back(subscription);
        currentId_ = connection.Id();
    }
    changed_.notify_all();
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastSent = Clock::now();
    Clock::time_point lastPlayed = Clock::now();
    bool alarmOn = false;
    uint32_t played = 0;
    while (connection.Alive() && !sim_.Stopping()) {
        std::vector<uint8_t> next;
        bool close = false;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // Only the newest subscriber takes queued packets: an older connection that has not yet
            // noticed its end would lose them.
            const auto ready = [&] { return currentId_ == connection.Id() && !queue_.empty(); };
            // The wait ends after 20 ms even with an empty queue, so the loop keeps checking for a
            // stop and for the two timers below.
            changed_.wait_for(guard, std::chrono::milliseconds(kQueueWaitMs), ready);
            if (ready()) {
                next = std::move(queue_.front());
                queue_.pop_front();
                close = next.empty();
            }
        }
        if (close) {
            connection.Close();
            return;
        }
        const auto now = Clock::now();
        const int autoPlay = autoPlayMs_.load();
        // A queued packet goes first; an alarm that is due then waits for a later turn.
        if (next.empty() && autoPlay > 0 && now - lastPlayed >= std::chrono::milliseconds(autoPlay)) {
            lastPlayed = now;
            ++played;
            if (mode == 1) {
                // The first pair is 1 and 10, the second 2 and 20.
                next = PairPacket(played, played * 10);
            } else {
                alarmOn = !alarmOn;
                next = TablePacket(alarmOn ? 2 : 0);
            }
        }
        const int keepAlive = keepAliveMs_.load();
        // Each packet sent resets lastSent, so keep-alives fill only the silence between other
        // packets.
        if (next.empty() && keepAlive > 0 && now - lastSent >= std::chrono::milliseconds(keepAlive)) {
            next = InfPacket(kKeepAliveType, {});
        }
        if (next.empty()) continue;
        if (!connection.Send(next)) return;
        lastSent = now;
    }
}

}  // namespace camsim
