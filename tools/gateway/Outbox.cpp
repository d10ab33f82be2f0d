// The reliable outbox and its journal.
#include "gateway/Outbox.h"

#include <algorithm>
#include <filesystem>

namespace gateway {

namespace journal {

namespace {

constexpr uint32_t kMagic = 0x5A4A3032;        // "ZJ02"
constexpr uint32_t kLegacyMagic = 0x5A4A3031;  // "ZJ01": messages only, written by earlier releases
// 64 MiB, 67,108,864 bytes: the longest text GetText accepts, so a damaged length cannot ask for a
// huge string.
constexpr size_t kMaxField = 64u << 20;

// Low byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01, and GetU32
// puts it together the same way.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t v) {
    PutU32(out, static_cast<uint32_t>(v));
    PutU32(out, static_cast<uint32_t>(v >> 32));
}
bool GetU32(const std::string& in, size_t* at, uint32_t* v) {
    // The first test guards the subtraction: sizes are unsigned, and an offset past the end would
    // wrap to a huge remainder. On failure neither offset nor value changes.
    if (*at > in.size() || in.size() - *at < 4) return false;
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(static_cast<uint8_t>(in[*at + i])) << (8 * i);
    *at += 4;
    *v = r;
    return true;
}
bool GetU64(const std::string& in, size_t* at, uint64_t* v) {
    uint32_t low = 0, high = 0;
    if (!GetU32(in, at, &low) || !GetU32(in, at, &high)) return false;
    *v = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}
bool GetByte(const std::string& in, size_t* at, uint8_t* v) {
    if (*at >= in.size()) return false;
    *v = static_cast<uint8_t>(in[(*at)++]);
    return true;
}
void PutText(std::string& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}
// A 4-byte length, then that many bytes. The remainder is taken after GetU32 has moved the offset,
// so it counts the text alone. A failure can leave the offset behind the length; Decode then
// discards the record.
bool GetText(const std::string& in, size_t* at, std::string* text) {
    uint32_t size = 0;
    if (!GetU32(in, at, &size) || size > kMaxField || in.size() - *at < size) return false;
    text->assign(in, *at, size);
    *at += size;
    return true;
}
// 32-bit FNV-1a: xor the byte in, then multiply, wrapping modulo 2^32. A change here would make
// existing records fail in Decode and end the replay at the first of them.
uint32_t Checksum(const char* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        h ^= static_cast<uint8_t>(data[i]);
        h *= 16777619u;
    }
    return h;
}

// topic, payload, qos, retain, response topic, correlation: the message fields of both formats.
bool GetMessageFields(const std::string& body, size_t* b, OutMessage* m) {
    uint8_t qos = 0, retain = 0;
    if (!GetText(body, b, &m->topic) || !GetText(body, b, &m->payload) || !GetByte(body, b, &qos) ||
        !GetByte(body, b, &retain) || qos > 2) {
        return false;
    }
    m->qos = qos;
    m->retain = retain != 0;
    return GetText(body, b, &m->responseTopic) && GetText(body, b, &m->correlation);
}

constexpr uint8_t kFlagPicture = 1;
constexpr uint32_t kMaxProperties = 64;

// Reads the optional tail of a Message body. Decode comes here only when bytes are left after
// trackId, so a record without a tail keeps the defaults of OutMessage. Flag bits other than
// kFlagPicture are ignored.
bool GetExtras(const std::string& body, size_t* b, OutMessage* m) {
    uint8_t flags = 0;
    uint32_t count = 0;
    if (!GetByte(body, b, &flags) || !GetU32(body, b, &count) || count > kMaxProperties) return false;
    m->picture = (flags & kFlagPicture) != 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::pair<std::string, std::string> property;
        if (!GetText(body, b, &property.first) || !GetText(body, b, &property.second)) return false;
        m->userProperties.push_back(std::move(property));
    }
    return true;
}

}  // namespace

// A record is a 12-byte header (magic, body size, checksum of the body) and the body, whose first
// byte is the kind. An Ack has a body of 1 + 8 = 9 bytes and so takes 21 in the file.
std::string Encode(const Record& r) {
    std::string body;
    body.push_back(static_cast<char>(r.kind));
    const OutMessage& m = r.message;
    switch (r.kind) {
    case Kind::Message:
        PutU64(body, r.seq);
        PutText(body, m.topic);
        PutText(body, m.payload);
        body.push_back(static_cast<char>(m.qos));
        body.push_back(static_cast<char>(m.retain ? 1 : 0));
        PutText(body, m.responseTopic);
        PutText(body, m.correlation);
        body.push_back(static_cast<char>(m.track));
        PutText(body, m.trackId);
        // Added later, so records without them still read: flags and user properties.
        if (m.picture || !m.userProperties.empty()) {
            body.push_back(static_cast<char>(m.picture ? kFlagPicture : 0));
            PutU32(body, static_cast<uint32_t>(m.userProperties.size()));
            for (const auto& [name, value] : m.userProperties) {
                PutText(body, name);
                PutText(body, value);
            }
        }
        break;
    case Kind::Ack: PutU64(body, r.seq); break;
    case Kind::TrackOpen:
        PutText(body, m.trackId);
        PutText(body, m.topic);
        PutText(body, m.payload);
        break;
    case Kind::TrackClose: PutText(body, m.trackId); break;
    }
    std::string record;
    PutU32(record, kMagic);
    PutU32(record, static_cast<uint32_t>(body.size()));
    PutU32(record, Checksum(body.data(), body.size()));
    return record + body;
}

// Moves *offset behind the record on success and leaves it alone on failure. nullopt stands for
// the end of the data as well as for a torn or damaged record; Load ends its replay at either.
std::optional<Record> Decode(const std::string& data, size_t* offset) {
    size_t at = *offset;
    uint32_t magic = 0, size = 0, sum = 0;
    if (!GetU32(data, &at, &magic) || (magic != kMagic && magic != kLegacyMagic)) return std::nullopt;
    if (!GetU32(data, &at, &size) || !GetU32(data, &at, &sum)) return std::nullopt;
    // Checked before the body is touched: a record cut short by a crash claims more bytes than are
    // left.
    if (size > 4 * kMaxField || data.size() - at < size) return std::nullopt;
    if (Checksum(data.data() + at, size) != sum) return std::nullopt;
    const std::string body = data.substr(at, size);
    size_t b = 0;
    Record r;
    bool ok = false;
    if (magic == kLegacyMagic) {
        ok = GetMessageFields(body, &b, &r.message);  // seq 0: numbered on load
    } else {
        uint8_t kind = 0, track = 0;
        if (!GetByte(body, &b, &kind)) return std::nullopt;
        r.kind = static_cast<Kind>(kind);
        switch (r.kind) {
        case Kind::Message:
            // The chain reads in the order Encode writes and stops at the first failure. track is
            // held to 0..2; when ok is false the enum set from it below is discarded with the
            // record.
            ok = GetU64(body, &b, &r.seq) && GetMessageFields(body, &b, &r.message) && GetByte(body, &b, &track) &&
                 track <= 2 && GetText(body, &b, &r.message.trackId);
            r.message.track = static_cast<OutMessage::Track>(track);
            if (ok && b < body.size()) ok = GetExtras(body, &b, &r.message);
            break;
        case Kind::Ack: ok = GetU64(body, &b, &r.seq); break;
        case Kind::TrackOpen:
            ok = GetText(body, &b, &r.message.trackId) && GetText(body, &b, &r.message.topic) &&
                 GetText(body, &b, &r.message.payload);
            break;
        case Kind::TrackClose: ok = GetText(body, &b, &r.message.trackId); break;
        default: return std::nullopt;
        }
    }
    // Left-over bytes count as damage too: the fields must use up the body exactly.
    if (!ok || b != body.size()) return std::nullopt;
    r.message.seq = r.seq;
    *offset = at + size;
    return r;
}

}  // namespace journal

namespace {

// Compaction only pays once the dead records are many and outweigh the live ones.
constexpr uint64_t kCompactDeadBytes = 1u << 20;

// Used by Push and Compact, so both write a track alike.
journal::Record TrackOpenRecord(const OpenTrack& t) {
    journal::Record r;
    r.kind = journal::Kind::TrackOpen;
    r.message.trackId = t.trackId;
    r.message.topic = t.topic;
    r.message.payload = t.payload;
    return r;
}

// A missing file is success with nothing read, as on a first start. One that exists but cannot be
// read is an error, so Load returns before Compact could replace a journal it has not seen.
bool ReadAll(const std::string& path, std::string* out) {
    zovra::platform::File file;
    if (!file.OpenRead(path)) return !zovra::platform::FileExists(path);
    char buffer[65536];
    for (int64_t n; (n = file.Read(buffer, sizeof buffer)) != 0;) {
        if (n < 0) return false;
        out->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

Outbox::Outbox(std::string journalPath, size_t memoryLimit, bool sync)
    : path_(std::move(journalPath)), memoryLimit_(std::max<size_t>(memoryLimit, 1)), sync_(sync) {}

Outbox::~Outbox() = default;

// Has to come before the first Push: it sets nextSeq_ and, through Compact, opens file_ for
// appending.
bool Outbox::Load(std::string* error) {
    std::unique_lock<std::mutex> guard(lock_);
    std::string data;
    if (!ReadAll(path_, &data)) {
        *error = "cannot read the journal " + path_;
        return false;
    }
    // Replay: messages less their acknowledgements, tracks opened less those closed.
    std::map<uint64_t, OutMessage> messages;
    size_t at = 0;
    uint64_t top = 0;
    while (std::optional<journal::Record> r = journal::Decode(data, &at)) {
        switch (r->kind) {
        case journal::Kind::Message:
            // Legacy records carry no number and take the next one after the highest so far: three
            // of them at the start of a file become 1, 2 and 3.
            if (r->seq == 0) r->seq = top + 1;
            top = std::max(top, r->seq);
            r->message.seq = r->seq;
            messages[r->seq] = std::move(r->message);
            break;
        // An acknowledgement stands behind its message in the file, so the message is in the map
        // by now. The map also yields the survivors in sequence order, which becomes their sending
        // order.
        case journal::Kind::Ack: messages.erase(r->seq); break;
        case journal::Kind::TrackOpen:
            open_[r->message.trackId] = {OpenTrack{r->message.trackId, r->message.topic, r->message.payload}, 0};
            break;
        case journal::Kind::TrackClose: open_.erase(r->message.trackId); break;
        }
    }
    // One past the highest message number replayed, acknowledged ones included; an empty journal
    // starts at 1.
    nextSeq_ = top + 1;
    for (auto& [seq, m] : messages) {
        Entry e;
        e.seq = seq;
        e.pictureBytes = m.picture ? m.payload.size() : 0;
        pictureBytes_ += e.pictureBytes;
        // Kept in memory whatever memoryLimit_ says: file_ is not open yet and the entry has no
        // place in a file, so Compact below has to write it from here.
        e.body = std::make_unique<OutMessage>(std::move(m));
        ++resident_;
        queue_.push_back(std::move(e));
    }
    // A snapshot for TakeOpenTracks. open_ keeps the tracks as well, so they stay in the journal
    // until a message closes them.
    for (const auto& [id, track] : open_) leftOpen_.push_back(track.first);
    // A fresh file of what is still needed; a torn tail (a crash mid-write) goes with the rest.
    Compact();
    if (!fileOk_) {
        *error = "cannot write the journal " + path_;
        return false;
    }
    return true;
}

// Hands the list over once; a second call gets an empty one.
std::vector<OpenTrack> Outbox::TakeOpenTracks() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::move(leftOpen_);
}

// The caller holds lock_. *offset is where the bytes start. fileBytes_ moves on only after a
// complete write, so it marks the end of the last whole record, the point a failed write is cut
// back to.
bool Outbox::Append(const std::string& bytes, uint64_t* offset) {
    if (!fileOk_) return false;
    *offset = fileBytes_;
    if (!file_.WriteAll(bytes.data(), bytes.size())) {
        // A partial record would hide what follows it: cut it off again.
        file_.Truncate(fileBytes_);
        return false;
    }
    fileBytes_ += bytes.size();
    return true;
}

void Outbox::SetPictureLimit(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    pictureLimit_ = bytes;
}

// If the append fails, the message stays in the journal unacknowledged and is replayed at the next
// start.
void Outbox::WriteAck(uint64_t seq) {
    journal::Record ack;
    ack.kind = journal::Kind::Ack;
    ack.seq = seq;
    uint64_t offset = 0;
    Append(journal::Encode(ack), &offset);
}

// Drops the oldest waiting pictures until the new one fits. With a limit of 100 kB and three
// queued pictures of 30, one of 40 needs 130; dropping the first leaves 60 + 40 = 100, which is
// not above the limit, so the other two stay.
void Outbox::MakeRoomForPicture(uint64_t bytes) {
    // Only pictures not handed to the broker can go; those in flight count until acknowledged
    // (or come back here when the connection drops).
    bool dropped = false;
    for (size_t i = 0; i < queue_.size() && pictureBytes_ + bytes > pictureLimit_;) {
        Entry& e = queue_[i];
        if (e.pictureBytes == 0 || e.inFlight) {
            ++i;
            continue;
        }
        pictureBytes_ -= e.pictureBytes;
        // Clamped, because the counter is unsigned and would wrap below zero.
        liveBytes_ -= std::min<uint64_t>(liveBytes_, e.length);
        if (e.body) --resident_;
        // Acknowledged in the journal as if sent, so a restart does not bring it back.
        WriteAck(e.seq);
        // No ++i after the erase: the next entry has moved into place i.
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        ++picturesDropped_;
        dropped = true;
    }
    // Dropped pictures are dead bytes in the file: during a long outage they would grow it.
    if (dropped && !syncing_ && waiting_.empty() && fileBytes_ - liveBytes_ > std::max(kCompactDeadBytes, liveBytes_)) {
        // Compact replaces file_, which must not happen while another thread runs SyncData on it
        // outside the lock; and it writes queue_ but not waiting_, whose messages would vanish
        // from the journal.
        Compact();
    }
}

// Numbers the message, appends it to the journal and returns once a commit round has covered it;
// until then it sits in waiting_, where TakeNext does not see it. After false the message is still
// queued for sending, but the journal may not hold it.
bool Outbox::Push(OutMessage message) {
    std::unique_lock<std::mutex> guard(lock_);
    const uint64_t pictureBytes = message.picture ? message.payload.size() : 0;
    if (message.picture) {
        if (pictureBytes > pictureLimit_) {
            ++picturesDropped_;  // larger than the whole bound: never kept
            return true;
        }
        MakeRoomForPicture(pictureBytes);
    }
    message.seq = nextSeq_++;
    journal::Record record;
    record.kind = journal::Kind::Message;
    record.seq = message.seq;
    record.message = message;
    std::string bytes = journal::Encode(record);
    // The message record alone. A track record added to bytes below is counted apart, because it
    // stays live until the track closes, whenever the message is acknowledged.
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    if (message.track == OutMessage::Track::Opens) {
        OpenTrack track{message.trackId, message.topic, message.payload};
        std::string open = journal::Encode(TrackOpenRecord(track));
        liveBytes_ += open.size();
        open_[message.trackId] = {std::move(track), static_cast<uint32_t>(open.size())};
        // Goes out in the same Append as the message and so under the same commit.
        bytes += open;
    } else if (message.track == OutMessage::Track::Closes) {
        auto it = open_.find(message.trackId);
        if (it != open_.end()) {
            liveBytes_ -= std::min<uint64_t>(liveBytes_, it->second.second);
            open_.erase(it);
        }
        // Not added to liveBytes_: the close cancels the open record, and the next Compact leaves
        // both out.
        journal::Record close;
        close.kind = journal::Kind::TrackClose;
        close.message.trackId = message.trackId;
        bytes += journal::Encode(close);
    }
    Entry e;
    e.seq = message.seq;
    // Tickets count the writes of this run in file order; WaitDurable compares them with durable_.
    e.ticket = ++written_;
    e.enqueuedUs = message.enqueuedUs;
    e.pictureBytes = pictureBytes;
    pictureBytes_ += pictureBytes;
    const bool written = Append(bytes, &e.offset);
    if (written) {
        e.length = length;
        liveBytes_ += length;
    }
    // Pictures are read back from the journal when sent: held in memory they would make the
    // message limit a limit of megabytes.
    if (!written || (resident_ < memoryLimit_ && !message.picture)) {
        // After a failed append the body is the sole copy, so it stays in memory even past the
        // limit, and even for a picture.
        e.body = std::make_unique<OutMessage>(std::move(message));
        ++resident_;
    }
    const uint64_t ticket = e.ticket;
    waiting_.push_back(std::move(e));
    // WaitDurable has to be the left operand, as it moves the entry from waiting_ to queue_. With
    // written first, a failed append would skip it and leave the message until another thread's
    // commit.
    return WaitDurable(guard, ticket) && written;
}

// Group commit: one thread syncs for all that was written before it began, the others sleep and
// look again. If a sync starts at written_ = 5 and tickets 6 and 7 arrive meanwhile, durable_
// becomes 5, and one of those two then syncs for both.
bool Outbox::WaitDurable(std::unique_lock<std::mutex>& guard, uint64_t ticket) {
    bool ok = true;
    while (durable_ < ticket) {
        if (syncing_) {
            synced_.wait(guard);
            continue;
        }
        // This thread commits everything written so far; writers meanwhile wait for the next one.
        syncing_ = true;
        // Fixed before the lock is let go: bytes appended while SyncData runs may not be covered
        // by it, so their tickets wait for the next round.
        const uint64_t upto = written_;
        bool synced = true;
        if (sync_ && fileOk_) {
            guard.unlock();
            synced = file_.SyncData();
            guard.lock();
            ++commits_;
        }
        syncing_ = false;
        durable_ = upto;
        // waiting_ is in ticket order, so the queue keeps the order of writing.
        while (!waiting_.empty() && waiting_.front().ticket <= upto) {
            queue_.push_back(std::move(waiting_.front()));
            waiting_.pop_front();
        }
        ok = ok && synced;
        synced_.notify_all();
    }
    return ok;
}

// Takes the body from memory if it is there, otherwise from the journal at the place Push or
// Compact noted. The record goes through Decode again, so damage on disk shows up as false and not
// as a garbled message.
bool Outbox::ReadBody(const Entry& e, OutMessage* out) {
    if (e.body) {
        *out = *e.body;
        return true;
    }
    std::string data(e.length, '\0');
    if (e.length == 0 || file_.ReadAt(e.offset, data.data(), data.size()) != static_cast<int64_t>(data.size())) {
        return false;
    }
    size_t at = 0;
    std::optional<journal::Record> r = journal::Decode(data, &at);
    if (!r || r->kind != journal::Kind::Message) return false;
    *out = std::move(r->message);
    return true;
}

// The caller holds lock_ throughout, so queue_ cannot change between the writing and the new
// offsets. The old file stays in use until the rename, since bodies not in memory are read from
// it.
void Outbox::Compact() {
    // Rewrites the journal to hold the unacknowledged messages and the open tracks alone:
    // written, made durable, renamed over the old one, the folder made durable.
    const std::string fresh = path_ + ".new";
    zovra::platform::RemoveFile(fresh);
    zovra::platform::File out;
    bool ok = out.CreateNew(fresh, true);
    uint64_t bytes = 0;
    // New offset and length by queue index. They are applied at the end, once the new file is in
    // place; until then the entries must point into the old one.
    std::vector<std::pair<uint64_t, uint32_t>> places;
    std::string chunk;
    for (const Entry& e : queue_) {
        OutMessage m;
        journal::Record r;
        r.kind = journal::Kind::Message;
        r.seq = e.seq;
        // A body that cannot be read back is lost already; it is not carried on.
        if (ReadBody(e, &m)) r.message = std::move(m);
        std::string record = journal::Encode(r);
        places.emplace_back(bytes, static_cast<uint32_t>(record.size()));
        bytes += record.size();
        chunk += record;
        // Written out in pieces of about 1 MiB, so a long queue is not built up whole in memory.
        if (chunk.size() >= 1u << 20) {
            ok = ok && out.WriteAll(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    for (auto& [id, track] : open_) {
        std::string record = journal::Encode(TrackOpenRecord(track.first));
        // Push takes this length off liveBytes_ when the track closes.
        track.second = static_cast<uint32_t>(record.size());
        bytes += record.size();
        chunk += record;
    }
    ok = ok && out.WriteAll(chunk.data(), chunk.size()) && (!sync_ || out.SyncData());
    out.Close();
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    ok = ok && zovra::platform::ReplaceFile(fresh, path_) && (!sync_ || zovra::platform::SyncFolder(folder));
    if (!ok) {
        zovra::platform::RemoveFile(fresh);
        if (!fileOk_) fileOk_ = file_.OpenAppend(path_) && file_.Truncate(0);  // a start without the old file
        return;
    }
    fileOk_ = file_.OpenAppend(path_);
    // Nothing in the new file is dead, so both counters start out equal.
    fileBytes_ = liveBytes_ = bytes;
    for (size_t i = 0; i < queue_.size(); ++i) {
        queue_[i].offset = places[i].first;
        queue_[i].length = places[i].second;
    }
}

// Hands out a copy and leaves the entry queued, marked in flight, until Acked removes it or
// ResetInFlight frees it for sending again. False means nothing can go now, though pictures may
// still be waiting.
bool Outbox::TakeNext(OutMessage* out) {
    std::lock_guard<std::mutex> guard(lock_);
    // Oldest first, except that pictures travel behind the events: with kPicturesInFlight of them
    // at the broker already, the next event goes ahead of any waiting picture (events keep their
    // order among themselves), so a burst of fevers' pictures cannot hold up the tracks.
    const bool picturesWait = picturesInFlight_ >= kPicturesInFlight;
    for (size_t i = 0; i < queue_.size();) {
        Entry& e = queue_[i];
        if (e.inFlight || (picturesWait && e.pictureBytes > 0)) {
            ++i;
            continue;
        }
        if (ReadBody(e, out)) {
            out->seq = e.seq;
            // The journal does not store the enqueue time, so it comes from the entry.
            out->enqueuedUs = e.enqueuedUs;
            e.inFlight = true;
            ++inFlight_;
            if (e.pictureBytes > 0) ++picturesInFlight_;
            return true;
        }
        // Unreadable on disk: nothing can be sent for it, and it must not block the rest.
        liveBytes_ -= std::min<uint64_t>(liveBytes_, e.length);
        pictureBytes_ -= e.pictureBytes;
        if (e.body) --resident_;
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return false;
}

// Returns the time the message was queued, or 0 if no entry in flight has that number. So an
// acknowledgement that comes after ResetInFlight removes nothing, and the message is sent again.
int64_t Outbox::Acked(uint64_t seq) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < queue_.size(); ++i) {
        if (queue_[i].seq != seq || !queue_[i].inFlight) continue;
        const int64_t enqueued = queue_[i].enqueuedUs;
        if (queue_[i].body) --resident_;
        liveBytes_ -= std::min<uint64_t>(liveBytes_, queue_[i].length);
        pictureBytes_ -= queue_[i].pictureBytes;
        --inFlight_;
        if (queue_[i].pictureBytes > 0) --picturesInFlight_;
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        // Not made durable by itself: a crash before the next commit sends the message again,
        // which QoS 1 allows (subscribers drop duplicates by event id).
        WriteAck(seq);
        if (!syncing_ && waiting_.empty()) {
            if (queue_.empty() && open_.empty()) {
                // With no message and no open track left the file is emptied instead of rewritten.
                // Open tracks prevent that, because a restart reads them back from here.
                if (file_.Truncate(0)) fileBytes_ = liveBytes_ = 0;
            } else if (fileBytes_ - liveBytes_ > std::max(kCompactDeadBytes, liveBytes_)) {
                // Dead bytes must exceed both 1 MiB and the live ones: 3 MiB live in a file of 5
                // leaves 2 dead, and it is kept; at 7 MiB, with 4 dead against 3 live, it is
                // rewritten.
                Compact();
            }
        }
        return enqueued;
    }
    return 0;
}

// The entries kept their places in queue_, so TakeNext starts over with the oldest and the order
// holds.
void Outbox::ResetInFlight() {
    std::lock_guard<std::mutex> guard(lock_);
    for (Entry& e : queue_) e.inFlight = false;
    inFlight_ = picturesInFlight_ = 0;
}

// Counts messages in flight and those waiting for their commit as well as those ready to send.
size_t Outbox::Depth() {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size() + waiting_.size();
}

size_t Outbox::InFlight() {
    std::lock_guard<std::mutex> guard(lock_);
    return inFlight_;
}

uint64_t Outbox::JournalBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return fileBytes_;
}

// Payload bytes, not record sizes; pictures in flight or awaiting their commit are included.
uint64_t Outbox::PictureBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return pictureBytes_;
}

uint64_t Outbox::PicturesDropped() {
    std::lock_guard<std::mutex> guard(lock_);
    return picturesDropped_;
}

// Counts syncs, not messages: one may cover several pushes, and with sync_ off the number stands
// still.
uint64_t Outbox::Commits() {
    std::lock_guard<std::mutex> guard(lock_);
    return commits_;
}

}  // namespace gateway
