// The reliable outbox and its journal.
#include "gateway/Outbox.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace gateway {

namespace {

// Queues outgoing messages in memory and spills to a file of checksummed records when memory is
// full. Push adds at the back, TakeNext hands out the next unsent message but keeps it, and Acked
// removes it. Refill moves records from the journal back into memory as room appears. The first
// sent_ entries of memory_ are in flight, and each public Outbox call holds lock_, which also
// guards the Journal, as that has no lock of its own. Load belongs before the first Push, since it
// recounts the file.
constexpr uint32_t kMagic = 0x5A4A3031;  // "ZJ01"
constexpr size_t kMaxField = 64u << 20;

// Writes the low byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
bool GetU32(const std::string& in, size_t* at, uint32_t* v) {
    // If *at were past the end, the subtraction would wrap to a huge value and pass; the second
    // test catches that case.
    if (in.size() - *at < 4 || *at > in.size()) return false;
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(static_cast<uint8_t>(in[*at + i])) << (8 * i);
    *at += 4;
    *v = r;
    return true;
}
void PutText(std::string& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}
// On failure *at may already be past the length field, so callers work on their own copy of the
// position.
bool GetText(const std::string& in, size_t* at, std::string* text) {
    uint32_t size = 0;
    if (!GetU32(in, at, &size) || size > kMaxField || in.size() - *at < size) return false;
    text->assign(in, *at, size);
    *at += size;
    return true;
}
uint32_t Checksum(const char* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        h ^= static_cast<uint8_t>(data[i]);
        h *= 16777619u;
    }
    return h;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

Journal::Journal(std::string path) : path_(std::move(path)) {}

// The record is magic, body size and checksum (12 bytes), then the body. Topic "a/b" with payload
// "1" and no response data gives a body of 7 + 5 + 2 + 4 + 4 = 22 bytes, 34 in all. seq is not
// stored, as Refill assigns a new one.
std::string Journal::Encode(const OutMessage& m) {
    std::string body;
    PutText(body, m.topic);
    PutText(body, m.payload);
    body.push_back(static_cast<char>(m.qos));
    body.push_back(static_cast<char>(m.retain ? 1 : 0));
    PutText(body, m.responseTopic);
    PutText(body, m.correlation);
    std::string record;
    PutU32(record, kMagic);
    PutU32(record, static_cast<uint32_t>(body.size()));
    PutU32(record, Checksum(body.data(), body.size()));
    return record + body;
}

// *offset moves only when the whole record is valid, so after a failure it still marks the end of
// the last good one; Open cuts the file there.
std::optional<OutMessage> Journal::Decode(const std::string& data, size_t* offset) {
    size_t at = *offset;
    uint32_t magic = 0, size = 0, sum = 0;
    if (!GetU32(data, &at, &magic) || magic != kMagic) return std::nullopt;
    if (!GetU32(data, &at, &size) || !GetU32(data, &at, &sum)) return std::nullopt;
    if (size > 4 * kMaxField || data.size() - at < size) return std::nullopt;
    if (Checksum(data.data() + at, size) != sum) return std::nullopt;
    std::string body = data.substr(at, size);
    size_t b = 0;
    OutMessage m;
    if (!GetText(body, &b, &m.topic) || !GetText(body, &b, &m.payload) || body.size() - b < 2) return std::nullopt;
    m.qos = body[b++];
    m.retain = body[b++] != 0;
    // The fields must use up the body exactly; leftover bytes count as damage.
    if (!GetText(body, &b, &m.responseTopic) || !GetText(body, &b, &m.correlation) || b != body.size()) {
        return std::nullopt;
    }
    *offset = at + size;
    return m;
}

void Journal::Open() {
    std::string data = ReadFile(path_);
    size_t at = 0;
    pending_ = 0;
    while (Decode(data, &at)) ++pending_;
    // A missing file reads as empty, so both sides are 0 and nothing is resized.
    if (at != data.size()) {
        // Keep only the intact records: a torn tail would hide what is appended after it.
        std::filesystem::resize_file(path_, at);
    }
    readOffset_ = 0;
    bytes_ = at;
}

bool Journal::Append(const OutMessage& message) {
    std::ofstream file(path_, std::ios::binary | std::ios::app);
    std::string record = Encode(message);
    file.write(record.data(), static_cast<std::streamsize>(record.size()));
    file.flush();
    if (!file) return false;
    bytes_ += record.size();
    ++pending_;
    return true;
}

// Rereads the whole file and resumes at readOffset_. Once the last pending record is taken the
// file is deleted, and the caller holds the only copy.
std::vector<OutMessage> Journal::Read(size_t max) {
    std::vector<OutMessage> out;
    if (pending_ == 0) return out;
    std::string data = ReadFile(path_);
    size_t at = readOffset_;
    while (out.size() < max && pending_ > 0) {
        std::optional<OutMessage> m = Decode(data, &at);
        if (!m) {
            pending_ = 0;  // damaged from here on: nothing more can be read in order
            break;
        }
        out.push_back(std::move(*m));
        --pending_;
    }
    readOffset_ = at;
    TruncateIfDrained();
    return out;
}

void Journal::TruncateIfDrained() {
    if (pending_ != 0) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    readOffset_ = 0;
    bytes_ = 0;
}

bool Journal::Rewrite(const std::vector<OutMessage>& front) {
    // Collects the unread records first, because the rename below replaces the file they are in.
    std::vector<OutMessage> rest = Read(pending_);
    std::string tmp = path_ + ".new";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        // The cast gives both pointers the same type, which the braced list needs.
        for (const std::vector<OutMessage>* list : {&front, static_cast<const std::vector<OutMessage>*>(&rest)}) {
            for (const OutMessage& m : *list) {
                std::string record = Encode(m);
                file.write(record.data(), static_cast<std::streamsize>(record.size()));
            }
        }
        file.flush();
        if (!file) return false;
    }
    // The block above has closed the stream by now; some platforms refuse to rename an open file.
    std::error_code ec;
    std::filesystem::rename(tmp, path_, ec);
    if (ec) return false;
    Open();
    return true;
}

Outbox::Outbox(const std::string& journalPath, size_t memoryLimit)
    : journal_(journalPath), memoryLimit_(std::max<size_t>(memoryLimit, 1)) {}

void Outbox::Load() {
    std::lock_guard<std::mutex> guard(lock_);
    journal_.Open();
    Refill();
}

void Outbox::Refill() {
    // Messages come back from the journal only once memory has room, so order is kept.
    if (journal_.Pending() == 0 || memory_.size() >= memoryLimit_ / 2 + 1) return;
    for (OutMessage& m : journal_.Read(memoryLimit_ - memory_.size())) {
        m.seq = nextSeq_++;
        memory_.push_back(std::move(m));
    }
}

void Outbox::Push(OutMessage message) {
    std::lock_guard<std::mutex> guard(lock_);
    message.seq = nextSeq_++;
    // While the journal holds anything, new messages go behind it even if memory has room;
    // otherwise they would overtake older ones.
    if (journal_.Pending() > 0 || memory_.size() >= memoryLimit_) {
        if (journal_.Append(message)) return;
        // The disk refused: keep it in memory rather than lose it.
    }
    memory_.push_back(std::move(message));
}

bool Outbox::TakeNext(OutMessage* out) {
    std::lock_guard<std::mutex> guard(lock_);
    Refill();
    if (sent_ >= memory_.size()) return false;
    *out = memory_[sent_++];
    return true;
}

// Acknowledgements may come out of order. With 5, 6, 7 in flight, acknowledging 6 leaves 5, 7 and
// sent_ at 2, still the index of the next unsent message. Messages read back from the journal
// carry no enqueue time and also return 0.
int64_t Outbox::Acked(uint64_t seq) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < sent_; ++i) {
        if (memory_[i].seq == seq) {
            int64_t enqueued = memory_[i].enqueuedUs;
            memory_.erase(memory_.begin() + static_cast<std::ptrdiff_t>(i));
            --sent_;
            Refill();
            return enqueued;
        }
    }
    return 0;
}

void Outbox::ResetInFlight() {
    std::lock_guard<std::mutex> guard(lock_);
    // Nothing moves: the messages are still at the front in order, so TakeNext starts again from
    // the oldest.
    sent_ = 0;
}

bool Outbox::SaveForRestart() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<OutMessage> front(memory_.begin(), memory_.end());
    if (front.empty() && journal_.Pending() == 0) return true;
    bool ok = journal_.Rewrite(front);
    // Memory is given up only once the journal has the messages.
    if (ok) {
        memory_.clear();
        sent_ = 0;
    }
    return ok;
}

size_t Outbox::Depth() {
    std::lock_guard<std::mutex> guard(lock_);
    return memory_.size() + journal_.Pending();
}

size_t Outbox::InFlight() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
}

uint64_t Outbox::JournalBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return journal_.Bytes();
}

}  // namespace gateway
