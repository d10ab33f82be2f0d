// The gateway's queue of messages that must not be lost (QoS 1: fever, alarms, face events,
// command results). Held in memory up to a limit, spilled beyond it to an on-disk journal, sent in
// order, and kept until the broker acknowledged each. What is unacknowledged at shutdown is written
// to the journal and sent first on the next start.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gateway {

struct OutMessage {
    uint64_t seq = 0;  // assigned by the outbox
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = false;
    std::string responseTopic;  // MQTT 5 correlation of a command result, when the request had one
    std::string correlation;
    int64_t enqueuedUs = 0;  // steady clock, for the publish latency (not kept in the journal)
};

// Append-only file of checksummed records; a torn or damaged tail is ignored when read.
class Journal {
public:
    explicit Journal(std::string path);
    bool Append(const OutMessage& message);
    // Up to max records from the read position, which advances past them.
    std::vector<OutMessage> Read(size_t max);
    size_t Pending() const { return pending_; }
    uint64_t Bytes() const { return bytes_; }
    // Rewrites the file to hold exactly messages followed by what was still unread.
    bool Rewrite(const std::vector<OutMessage>& front);
    // Counts the records already in the file (after a restart).
    void Open();

    static std::string Encode(const OutMessage& message);
    // Decodes one record at data[offset]; advances offset; nullopt on a torn or damaged record.
    static std::optional<OutMessage> Decode(const std::string& data, size_t* offset);

private:
    void TruncateIfDrained();
    std::string path_;
    uint64_t readOffset_ = 0;
    uint64_t bytes_ = 0;
    size_t pending_ = 0;
};

class Outbox {
public:
    Outbox(const std::string& journalPath, size_t memoryLimit);

    // Picks up what a previous run left in the journal.
    void Load();
    void Push(OutMessage message);
    // The next message not yet handed to the broker, marked in flight; false when none.
    bool TakeNext(OutMessage* out);
    // Acknowledged by the broker: gone for good. Returns its enqueue time (0 if unknown).
    int64_t Acked(uint64_t seq);
    // The connection dropped: messages in flight go back to be sent again, in order.
    void ResetInFlight();
    // Shutdown: every unacknowledged message into the journal, oldest first.
    bool SaveForRestart();

    size_t Depth();
    size_t InFlight();
    uint64_t JournalBytes();

private:
    void Refill();
    std::mutex lock_;
    Journal journal_;
    size_t memoryLimit_;
    std::deque<OutMessage> memory_;  // oldest first; [0, sent_) are in flight
    size_t sent_ = 0;
    uint64_t nextSeq_ = 1;
};

}  // namespace gateway
