// The gateway's queue of messages that must not be lost (QoS 1: track begins and ends, fevers,
// alarms, face events, command results, and the fevers' pictures). Every message is written to an on-disk journal and made
// durable (fdatasync, one for every message written meanwhile: group commit) before Push returns,
// so what the gateway accepted survives a crash or a power cut. Messages are sent in order and
// kept until the broker acknowledged each; acknowledgements are appended to the journal too, and
// what a previous run left unacknowledged is sent first. The journal also knows which tracks are
// open, so a start after a crash can end them. Bodies beyond the memory limit stay on disk only.
// Pictures are bounded by bytes: beyond the bound the oldest unsent pictures are dropped (and
// counted), never another message.
#pragma once

#include <condition_variable>
#include <utility>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/File.h"

namespace gateway {

using UserProperties = std::vector<std::pair<std::string, std::string>>;

struct OutMessage {
    enum class Track { None, Opens, Closes };
    uint64_t seq = 0;  // assigned by the outbox
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = false;
    std::string responseTopic;  // MQTT 5 correlation of a command result, when the request had one
    std::string correlation;
    Track track = Track::None;  // a track's first or last message
    std::string trackId;
    UserProperties userProperties;  // MQTT 5 user properties
    bool picture = false;  // a picture: may be dropped for the picture bound
    int64_t enqueuedUs = 0;  // steady clock, for the publish latency (not kept in the journal)
};

// A track whose begin the journal holds and whose end it does not.
struct OpenTrack {
    std::string trackId;
    std::string topic;
    std::string payload;  // the track's "new" message
};

// Journal records: [magic][body size][checksum][body]; a torn or damaged tail is cut off on load.
namespace journal {
enum class Kind : uint8_t { Message = 1, Ack = 2, TrackOpen = 3, TrackClose = 4 };
struct Record {
    Kind kind = Kind::Message;
    uint64_t seq = 0;     // Message, Ack
    OutMessage message;   // Message; TrackOpen: topic, payload and trackId; TrackClose: trackId
};
std::string Encode(const Record& record);
// Decodes one record at data[*offset] and advances *offset; nullopt on a torn or damaged record.
std::optional<Record> Decode(const std::string& data, size_t* offset);
}  // namespace journal

class Outbox {
public:
    // Pictures at the broker at once; beyond that, waiting events are sent ahead of pictures.
    static constexpr size_t kPicturesInFlight = 2;

    // sync false leaves durability to the kernel's write-back (faster, loses the last seconds on
    // a power cut; a crash of the gateway alone still loses nothing).
    Outbox(std::string journalPath, size_t memoryLimit, bool sync = true);
    ~Outbox();

    // The bound on the payload bytes of the pictures waiting (0: none kept at all).
    void SetPictureLimit(uint64_t bytes);

    // Opens the journal and picks up what a previous run left: unacknowledged messages to send
    // and tracks left open. false and *error when the journal cannot be opened.
    bool Load(std::string* error);
    // The tracks the previous run left open (each once).
    std::vector<OpenTrack> TakeOpenTracks();
    // Durable on return (false: the disk refused; the message is kept in memory all the same).
    bool Push(OutMessage message);
    // The next message not yet handed to the broker, marked in flight; false when none.
    bool TakeNext(OutMessage* out);
    // Acknowledged by the broker: gone for good. Returns its enqueue time (0 if unknown).
    int64_t Acked(uint64_t seq);
    // The connection dropped: messages in flight go back to be sent again, in order.
    void ResetInFlight();

    size_t Depth();
    size_t InFlight();
    uint64_t JournalBytes();
    uint64_t Commits();  // fdatasync calls so far
    uint64_t PictureBytes();     // payload bytes of the pictures waiting
    uint64_t PicturesDropped();  // pictures dropped for the bound so far

private:
    struct Entry {
        uint64_t seq = 0;
        uint64_t ticket = 0;
        uint64_t offset = 0;  // of its record in the journal
        uint32_t length = 0;
        std::unique_ptr<OutMessage> body;  // null: on disk only
        int64_t enqueuedUs = 0;
        uint64_t pictureBytes = 0;  // its payload when it is a picture, else 0
        bool inFlight = false;      // handed to the broker, not yet acknowledged
    };
    bool Append(const std::string& bytes, uint64_t* offset);
    bool WaitDurable(std::unique_lock<std::mutex>& guard, uint64_t ticket);
    void Compact();
    void MakeRoomForPicture(uint64_t bytes);
    void WriteAck(uint64_t seq);
    bool ReadBody(const Entry& entry, OutMessage* out);

    std::string path_;
    size_t memoryLimit_;
    bool sync_;
    std::mutex lock_;
    std::condition_variable synced_;
    zovra::platform::File file_;
    bool fileOk_ = false;
    uint64_t fileBytes_ = 0;
    uint64_t liveBytes_ = 0;  // of records still needed: unacknowledged messages, open tracks
    uint64_t written_ = 0;    // tickets: one per Push
    uint64_t durable_ = 0;
    bool syncing_ = false;
    uint64_t commits_ = 0;
    uint64_t pictureLimit_ = 64u << 20;
    uint64_t pictureBytes_ = 0;  // of waiting_ and queue_
    uint64_t picturesDropped_ = 0;

    std::deque<Entry> waiting_;  // written, not yet durable (not sent before it is)
    std::deque<Entry> queue_;    // durable, oldest first
    size_t inFlight_ = 0;        // entries of queue_ in flight
    size_t picturesInFlight_ = 0;
    size_t resident_ = 0;        // bodies held in memory
    uint64_t nextSeq_ = 1;
    std::map<std::string, std::pair<OpenTrack, uint32_t>> open_;  // track id -> track, record length
    std::vector<OpenTrack> leftOpen_;
};

}  // namespace gateway
