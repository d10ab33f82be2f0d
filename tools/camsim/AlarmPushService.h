// camsim alarm push: the camera side of the alarm-status stream on the INF port. After the login
// and the subscription (type 53, recorded) it sends what the test queued (alarm tables, value
// pairs, end packets, any raw bytes, a close), keeps the stream alive with small packets of
// another type, and can play alarms by itself in the subscribed mode.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "camsim/CameraSim.h"

namespace camsim {

class AlarmPushService {
public:
    // Type of the keep-alive packets: neither a login reply nor alarm data.
    static constexpr uint8_t kKeepAliveType = 0x37;

    // Registers with sim; construct before sim.Start().
    explicit AlarmPushService(CameraSim& sim);
    ~AlarmPushService();

    // Whole INF packets (type 54): a 260-byte alarm table whose entry i holds i*4+1 .. i*4+4, two
    // values, the 4-byte end of an alarm.
    static std::vector<uint8_t> TablePacket(uint32_t count);
    static std::vector<uint8_t> PairPacket(uint32_t first, uint32_t second);
    static std::vector<uint8_t> EndPacket();
    static std::vector<uint8_t> InfPacket(uint8_t type, const std::vector<uint8_t>& payload);

    // Sent in order on the subscribed connection (the next one if none is there yet).
    void Queue(std::vector<uint8_t> bytes);
    // Closes the subscribed connection once everything queued before it has gone.
    void QueueClose();
    // 0 switches the keep-alive packets off (the stream then falls silent between queued packets).
    void SetKeepAliveMs(int ms) { keepAliveMs_.store(ms); }
    // Plays alarms by itself every periodMs (0: off): mode 0 tables with counts 2 and 0 in turn,
    // mode 1 value pairs.
    void SetAutoPlay(int periodMs) { autoPlayMs_.store(periodMs); }

    // Subscription requests received, in order (whole packets).
    std::vector<Packet> Subscriptions() const;
    bool WaitForSubscriptions(size_t count, int timeoutMs) const;

private:
    void Serve(Connection& connection, const Packet& subscription);

    CameraSim& sim_;
    std::atomic<int> keepAliveMs_{500};
    std::atomic<int> autoPlayMs_{0};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> queue_;  // an empty entry means close
    std::vector<Packet> subscriptions_;
    int currentId_ = -1;
};

}  // namespace camsim
