// The alarm push's receive side: a 4096-byte reassembly buffer of INF packets and the rules that
// turn login replies and alarm packets into a subscription, reports and alarm calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovra {

constexpr size_t kAlarmPushBufferSize = 4096;
constexpr size_t kAlarmTableSize = 260;
constexpr size_t kAlarmPairSize = 8;
constexpr size_t kAlarmEndSize = 4;

// What parsing asks of its owner.
class AlarmPushSink {
public:
    virtual ~AlarmPushSink() = default;
    virtual void SendSubscription() = 0;
    virtual void ReportCode(int32_t code) = 0;
    // Data flows (a packet other than a login reply arrived).
    virtual void DataFlows() = 0;
    virtual void Alarm(int32_t state, const uint8_t* data, int32_t length) = 0;
};

class AlarmPushStream {
public:
    // Push statuses.
    static constexpr int32_t kStatusStarted = 5;
    static constexpr int32_t kStatusFailed = 2;
    static constexpr int32_t kStatusSubscribed = 7;
    static constexpr int32_t kStatusBadFraming = 8;

    explicit AlarmPushStream(uint32_t mode) : mode_(mode) {}

    uint8_t* FreeArea() { return buffer_ + held_; }
    size_t FreeSpace() const { return kAlarmPushBufferSize - held_; }
    size_t Held() const { return held_; }
    void Clear() { held_ = 0; }
    // Adds bytes received into FreeArea and parses every whole packet held (stopping after a
    // login acceptance). A packet that can never fit the buffer, or data without the INF magic,
    // sets status kStatusBadFraming.
    void Received(size_t count, AlarmPushSink& sink);

    int32_t Status() const { return status_; }
    void SetStatus(int32_t status) { status_ = status; }
    bool AlarmActive() const { return alarm_; }
    uint32_t Mode() const { return mode_; }

    // The 20-byte subscription request for mode.
    static void BuildSubscription(uint32_t mode, uint8_t* out);
    static constexpr size_t kSubscriptionSize = 20;

private:
    enum class Step { Consumed, Wait, StopPass };
    Step ParseOne(AlarmPushSink& sink);
    void Consume(size_t size);
    void AlarmData(const uint8_t* payload, uint32_t length, AlarmPushSink& sink);

    uint8_t buffer_[kAlarmPushBufferSize] = {};
    size_t held_ = 0;
    uint32_t mode_;
    int32_t status_ = kStatusStarted;
    bool alarm_ = false;
};

}  // namespace zovra
