// camsim face database: the camera side of INF type 64.
#include "camsim/FaceDbService.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

using zovra::load_be32;
using zovra::store_be16;
using zovra::store_be32;

namespace camsim {

namespace {

constexpr uint8_t kReplyType = 65;
// Request head: kind in byte 1, command in byte 2, a big-endian data length in bytes 4 to 7. The
// body starts after it.
constexpr size_t kHead = 8;
constexpr size_t kRecord = 240;
// The library reads record lists into 4 MiB; the camera never sends more than fits.
constexpr size_t kMaxListPayload = (4u << 20) - 28;

// Packs both bytes into one value, so kind 1, command 5 becomes 0x0105. The switches below and the
// script map use the same key.
uint16_t Key(uint8_t kind, uint8_t command) { return static_cast<uint16_t>((kind << 8) | command); }

// Where each reply carries its result byte, and its picture length field (-1: none).
size_t ResultAt(uint8_t kind, uint8_t command) {
    // These offsets must agree with the payloads Answer builds, since Reply writes the scripted
    // result there without checking the size. The smallest payload, 4 bytes, has its result at 0
    // or 2.
    switch (Key(kind, command)) {
        case 0x0105: return 2;
        case 0x0106: return 8;
        case 0x0108:
        case 0x0109: return 0;
        case 0x010A:
        case 0x010B: return 2;
        case 0x0004: return 4;
        default: return 20;
    }
}

int LengthAt(uint8_t kind, uint8_t command) {
    switch (Key(kind, command)) {
        case 0x0002:
        case 0x0003: return 16;
        case 0x0004: return 0;
        // Replies without a picture have no such field, and Reply then leaves them unchanged.
        default: return -1;
    }
}

// A zeroed payload with one result byte; resultAt must be below size.
std::vector<uint8_t> Status(size_t size, size_t resultAt, uint8_t result) {
    std::vector<uint8_t> payload(size, 0);
    payload[resultAt] = result;
    return payload;
}

// The snapshot head of a picture reply or event, in wire order.
std::vector<uint8_t> SnapPayload(uint32_t id, const std::vector<uint8_t>& picture, uint8_t result) {
    // Layout: id at 0, current time in seconds at 4, picture length at 16, result at 20, picture
    // from 24. The other head bytes stay zero. A 100-byte picture gives 124 bytes.
    std::vector<uint8_t> payload(24 + picture.size(), 0);
    store_be32(payload.data(), id);
    store_be32(payload.data() + 4, static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                              std::chrono::system_clock::now().time_since_epoch())
                                                              .count()));
    store_be32(payload.data() + 16, static_cast<uint32_t>(picture.size()));
    payload[20] = result;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!picture.empty()) std::memcpy(payload.data() + 24, picture.data(), picture.size());
    return payload;
}

// Copies at most fieldSize bytes and writes no terminator. Callers pass zeroed fields, and a limit
// one below the field's width keeps a final zero.
void CopyText(uint8_t* field, size_t fieldSize, const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), fieldSize));
}

}  // namespace

// The id exists only inside the wire bytes, so a record and its map key come from the same place.
uint32_t FaceRecord::Id() const { return load_be32(info.data()); }

FaceDbService::FaceDbService(CameraSim& sim) : sim_(sim) {
    // The handler captures this, so the service must outlive every connection thread that may call
    // it; the destructor sees to that by stopping the simulator.
    sim_.OnInf(zovra::kInfFaceDbRequest, [this](Connection& connection, const Packet& packet) { Handle(connection, packet); });
}

FaceDbService::~FaceDbService() {
    generatorStop_.store(true);
    {
        // Taking the lock once closes a gap: a generator that has just found the flag unset still
        // holds the lock until it really waits. Without this step the notification could fall in
        // between and the join would last up to a full interval.
        std::lock_guard<std::mutex> guard(generatorLock_);
    }
    generatorWake_.notify_all();
    if (generator_.joinable()) generator_.join();
    // The simulator's connection threads call into this service; they end with the simulator.
    sim_.Stop();
}

// ---- the store

void FaceDbService::Put(const FaceRecord& record) {
    std::lock_guard<std::mutex> guard(lock_);
    // Replaces an existing record with the same id, picture included, whereas the client's add
    // command refuses a duplicate.
    records_[record.Id()] = record;
}

bool FaceDbService::Get(uint32_t id, FaceRecord* out) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = records_.find(id);
    if (it == records_.end()) return false;
    *out = it->second;
    return true;
}

size_t FaceDbService::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size();
}

std::vector<uint32_t> FaceDbService::Ids() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint32_t> ids;
    // The map is ordered, so the ids come out ascending.
    for (const auto& [id, record] : records_) ids.push_back(id);
    return ids;
}

void FaceDbService::Seed(size_t n, uint32_t firstId) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t id = firstId + static_cast<uint32_t>(i);
        // Picture sizes repeat every seven records, from 2000 to 2600 bytes. Seed(3, 10) stores
        // ids 10, 11 and 12 with 2000, 2100 and 2200 bytes. The lock is taken per record, so a
        // client can see a partly seeded store.
        Put(MakeRecord(id, "Person " + std::to_string(id), MakeJpeg(2000 + (i % 7) * 100, id)));
    }
}

std::array<uint8_t, 88> FaceDbService::RecInfo() const {
    std::lock_guard<std::mutex> guard(lock_);
    return recInfo_;
}

void FaceDbService::SetRecInfo(const std::array<uint8_t, 88>& wire) {
    std::lock_guard<std::mutex> guard(lock_);
    recInfo_ = wire;
}

void FaceDbService::AddLog(const std::array<uint8_t, 168>& record) {
    std::lock_guard<std::mutex> guard(lock_);
    logs_.push_back(record);
}

void FaceDbService::AddJpgLog(const std::string& name, const std::array<uint8_t, 164>& record,
                              std::vector<uint8_t> picture) {
    // One lock covers both containers, so a client that sees the list entry can also fetch its
    // picture. Reusing a name adds a second entry but replaces the picture.
    std::lock_guard<std::mutex> guard(lock_);
    jpgLogs_.push_back(record);
    logPictures_[name] = std::move(picture);
}

void FaceDbService::SeedLogs(size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t id = static_cast<uint32_t>(i + 1);
        std::array<uint8_t, 168> log{};
        store_be32(log.data(), id);
        store_be32(log.data() + 4, 1700000000u + static_cast<uint32_t>(i) * 60);
        CopyText(log.data() + 8, 64, "Person " + std::to_string(id));
        AddLog(log);
        std::string name = "snap-" + std::to_string(i + 1) + ".jpg";
        std::array<uint8_t, 164> jpg{};
        // Limited to 63 so that the 64-byte name field ends in zero. The text must equal the key
        // given to AddJpgLog, because the client sends it back to fetch the picture.
        CopyText(jpg.data(), 63, name);
        store_be32(jpg.data() + 64, id);
        store_be32(jpg.data() + 68, 1700000000u + static_cast<uint32_t>(i) * 60);
        AddJpgLog(name, jpg, MakeJpeg(4000 + i * 10, 1000 + id));
    }
}

// Bytes 16 to 20 of head are not used in the reply; the length and result there are made afresh.
void FaceDbService::SetCurrent(const std::array<uint8_t, 24>& head, std::vector<uint8_t> picture) {
    std::lock_guard<std::mutex> guard(lock_);
    hasCurrent_ = true;
    currentHead_ = head;
    currentPicture_ = std::move(picture);
}

void FaceDbService::Script(uint8_t kind, uint8_t command, FaceScript script) {
    std::lock_guard<std::mutex> guard(lock_);
    // Replaces an earlier script for the same operation. Reply looks it up each time, so a change
    // applies from the next answer on.
    scripts_[Key(kind, command)] = script;
}

void FaceDbService::ClearScripts() {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.clear();
}

// ---- serving

void FaceDbService::Handle(Connection& connection, const Packet& packet) {
    // A payload too short for the head cannot be assigned to an operation, so the connection is
    // closed instead of answered.
    if (packet.payloadSize() < kHead) {
        connection.Close();
        return;
    }
    const uint8_t* payload = packet.payload();
    const uint8_t kind = payload[1];
    const uint8_t command = payload[2];
    const uint32_t dataLength = load_be32(payload + 4);
    // A subscription gets no reply of its own. ServeEvents keeps this call busy until the
    // connection ends.
    if (kind == 0 && command == 1) {
        ServeEvents(connection);
        return;
    }
    // Answer runs before any script is applied, so a scripted refusal of an add or delete still
    // changes the store.
    Reply(connection, kind, command, Answer(kind, command, payload + kHead, packet.payloadSize() - kHead, dataLength));
}

std::vector<uint8_t> FaceDbService::Answer(uint8_t kind, uint8_t command, const uint8_t* body, size_t bodySize,
                                           uint32_t dataLength) {
    // Held for the whole operation. The mutex is not recursive, so nothing in here may call Put,
    // Get, Ids or another method that locks it.
    std::lock_guard<std::mutex> guard(lock_);
    // A body under four bytes reads as id 0.
    const uint32_t bodyId = bodySize >= 4 ? load_be32(body) : 0;
    switch (Key(kind, command)) {
        case 0x0101: {  // add
            // Result 1 covers both a short body and an id already stored. A record added this way
            // has no picture.
            if (bodySize < kRecord || records_.count(bodyId)) return Status(24, 20, 1);
            FaceRecord record;
            std::memcpy(record.info.data(), body, kRecord);
            records_[bodyId] = record;
            return Status(24, 20, 0);
        }
        case 0x0102:  // delete one
            return Status(24, 20, records_.erase(bodyId) == 1 ? 0 : 1);
        case 0x0103:
            records_.clear();
            return Status(24, 20, 0);
        case 0x0104: {  // update, keeping the picture
            auto it = records_.find(bodyId);
            if (bodySize < kRecord || it == records_.end()) return Status(24, 20, 1);
            // Only the 240 wire bytes change. The key stays right because the record was found by
            // the id in these same bytes.
            std::memcpy(it->second.info.data(), body, kRecord);
            return Status(24, 20, 0);
        }
        case 0x0105: {
            auto payload = Status(4, 2, 0);
            // The field has 16 bits, so 70000 records are reported as 65535 instead of wrapping
            // round.
            store_be16(payload.data(), static_cast<uint16_t>(std::min<size_t>(records_.size(), 65535)));
            return payload;
        }
        case 0x0106: {  // paged read: start index, count
            if (bodySize < 8) return Status(16, 8, 1);
            // start is a position in ascending id order, not an id. With five records, start 3 and
            // count 10, the reply gives total 5, sent 2, and 16 + 480 bytes.
            const size_t start = load_be32(body);
            size_t count = load_be32(body + 4);
            // At most (4194276 - 16) / 240 = 17476 records go into one page, whatever count the
            // client asks for.
            count = std::min(count, (kMaxListPayload - 16) / kRecord);
            std::vector<uint8_t> payload(16, 0);
            store_be32(payload.data(), static_cast<uint32_t>(records_.size()));
            size_t index = 0;
            size_t sent = 0;
            for (const auto& [id, record] : records_) {
                if (index++ < start) continue;
                if (sent == count) break;
                payload.insert(payload.end(), record.info.begin(), record.info.end());
                ++sent;
            }
            store_be32(payload.data() + 4, static_cast<uint32_t>(sent));
            return payload;
        }
        case 0x0108:
            if (bodySize < recInfo_.size()) return Status(4, 0, 1);
            std::memcpy(recInfo_.data(), body, recInfo_.size());
            return Status(4, 0, 0);
        case 0x0109: {
            std::vector<uint8_t> payload(92, 0);
            // The first four bytes hold the result, left at 0, and the 88 settings bytes follow,
            // which makes 92.
            std::memcpy(payload.data() + 4, recInfo_.data(), recInfo_.size());
            return payload;
        }
        case 0x010A:
        case 0x010B: {  // logs: queryA = first entry, queryB = how many (0: all), least significant byte first
            const bool jpg = command == 0x0B;
            const size_t total = jpg ? jpgLogs_.size() : logs_.size();
            const size_t start = bodySize >= 4 ? zovra::load_le32(body) : 0;
            size_t count = bodySize >= 8 ? zovra::load_le32(body + 4) : 0;
            if (count == 0) count = total;
            std::vector<uint8_t> payload(8, 0);
            store_be16(payload.data(), static_cast<uint16_t>(std::min<size_t>(total, 65535)));
            // Comparing i - start with count avoids a sum that a huge count could overflow. With
            // total 10, start 8 and count 5, entries 8 and 9 are sent; a start past the end sends
            // none.
            for (size_t i = start; i < total && i - start < count; ++i) {
                if (jpg) {
                    payload.insert(payload.end(), jpgLogs_[i].begin(), jpgLogs_[i].end());
                } else {
                    payload.insert(payload.end(), logs_[i].begin(), logs_[i].end());
                }
            }
            return payload;
        }
        case 0x0002: {  // a record's picture
            auto it = records_.find(bodyId);
            // A miss still returns the full 24-byte head, with the requested id, length 0 and
            // result 1.
            if (it == records_.end()) return SnapPayload(bodyId, {}, 1);
            return SnapPayload(bodyId, it->second.picture, 0);
        }
        case 0x0003: {  // the current detection
            if (!hasCurrent_) return SnapPayload(0, {}, 1);
            auto payload = SnapPayload(0, currentPicture_, 0);
            // Copies the stored head around bytes 16 to 20, so the length always fits the picture
            // actually sent and the result stays 0.
            std::memcpy(payload.data(), currentHead_.data(), 16);
            std::memcpy(payload.data() + 21, currentHead_.data() + 21, 3);
            return payload;
        }
        case 0x0004: {  // a snapshot-log picture by name
            // strnlen stops at the first zero, at 64 bytes or at the end of the body, so the name
            // needs no terminator.
            std::string name(reinterpret_cast<const char*>(body), strnlen(reinterpret_cast<const char*>(body), std::min<size_t>(bodySize, 64)));
            auto it = logPictures_.find(name);
            if (it == logPictures_.end()) return Status(8, 4, 1);
            std::vector<uint8_t> payload(8 + it->second.size(), 0);
            store_be32(payload.data(), static_cast<uint32_t>(it->second.size()));
            std::memcpy(payload.data() + 8, it->second.data(), it->second.size());
            return payload;
        }
        case 0x0201: {  // import: the opening has no body; a message carries a record and its picture
            if (bodySize == 0) return Status(24, 20, 0);
            // The declared data length counts the picture alone: a 2240-byte body must declare
            // 2000. A mismatch gives result 2.
            if (bodySize < kRecord || dataLength != bodySize - kRecord) return Status(24, 20, 2);
            FaceRecord record;
            std::memcpy(record.info.data(), body, kRecord);
            record.picture.assign(body + kRecord, body + bodySize);
            // Unlike add, an import overwrites a record with the same id.
            records_[record.Id()] = std::move(record);
            ++imports_;
            return Status(24, 20, 0);
        }
        default:
            return Status(24, 20, 0xFF);
    }
}

void FaceDbService::Reply(Connection& connection, uint8_t kind, uint8_t command, std::vector<uint8_t> payload) {
    // Without a script the defaults apply, which means a normal reply. The script is copied so
    // that lock_ is free during sends, which may be slow.
    FaceScript script;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = scripts_.find(Key(kind, command));
        if (it != scripts_.end()) script = it->second;
    }
    switch (script.reply) {
        case FaceReply::Normal: break;
        // Only the result byte changes; any data Answer produced still follows it.
        case FaceReply::Refuse: payload[ResultAt(kind, command)] = script.result; break;
        case FaceReply::ShortPayload: payload.resize(std::min(payload.size(), script.shortLength)); break;
        case FaceReply::LengthPastPacket: {
            int at = LengthAt(kind, command);
            // A 2000-byte picture is declared as 3000 while the payload keeps its size, so the
            // field points past the end of the packet.
            if (at >= 0) store_be32(payload.data() + at, load_be32(payload.data() + at) + 1000);
            break;
        }
        case FaceReply::Oversized: {
            std::vector<uint8_t> bytes(12 + 64, 0);
            // The header declares 256 MiB but just 64 zero bytes follow before the close.
            zovra::WriteInfHeader(bytes.data(), kReplyType, 256u << 20);
            connection.Send(bytes);
            connection.Close();
            return;
        }
        case FaceReply::BadMagic: {
            auto bytes = zovra::BuildInfPacket(kReplyType, payload.data(), payload.size());
            bytes[0] = 'X';
            bytes[1] = 'Y';
            bytes[2] = 'Z';
            connection.Send(bytes);
            return;
        }
        case FaceReply::WrongType: connection.SendInf(54, payload); return;
        case FaceReply::Silent: return;
        case FaceReply::Close: connection.Close(); return;
        case FaceReply::Drip: {
            // Resized before the packet is built, so the header declares exactly kDripLength. The
            // header goes out at once and only the payload drips: at the default 1500 ms, 4000
            // bytes take 100 minutes.
            payload.resize(kDripLength);
            auto bytes = zovra::BuildInfPacket(kReplyType, payload.data(), payload.size());
            if (!connection.Send(bytes.data(), zovra::kInfHeaderSize)) return;
            connection.SendDripping(std::vector<uint8_t>(bytes.begin() + zovra::kInfHeaderSize, bytes.end()),
                                    script.dripMs);
            return;
        }
    }
    // Reached by normal replies and by the scripts that only alter the payload; the other cases
    // have returned.
    connection.SendInf(kReplyType, payload);
}

// ---- face events

size_t FaceDbService::Subscribers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return subscribers_.size();
}

bool FaceDbService::WaitSubscriptions(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    // Counts subscriptions ever received, so waiting for 2 detects a reconnect even if the first
    // connection has gone.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return subscriptions_.load() >= count; });
}

void FaceDbService::ServeEvents(Connection& connection) {
    // Shared ownership keeps the queue alive for a PushRaw call that copied the list just before
    // this connection was removed from it.
    auto subscriber = std::make_shared<Subscriber>();
    {
        std::lock_guard<std::mutex> guard(lock_);
        subscribers_.push_back(subscriber);
        // Incremented under lock_ so that WaitSubscriptions cannot miss the change between its
        // check and its wait.
        ++subscriptions_;
    }
    changed_.notify_all();
    uint8_t scratch[256];
    while (connection.Alive()) {
        std::vector<std::vector<uint8_t>> out;
        {
            std::unique_lock<std::mutex> guard(subscriber->lock);
            // The 50 ms limit brings the loop round to the connection checks below even when no
            // event is queued.
            subscriber->wake.wait_for(guard, std::chrono::milliseconds(50), [&] { return !subscriber->queue.empty(); });
            // Swapping empties the queue under its lock and sends afterwards, so a slow client
            // does not block PushRaw.
            out.swap(subscriber->queue);
        }
        bool sent = true;
        for (const auto& bytes : out) sent = sent && connection.Send(bytes);
        if (!sent) break;
        // The client sends nothing after subscribing; readable means it closed.
        int ready = zovra::platform::WaitReadable(connection.RawSocket(), 0);
        if (ready < 0) break;
        // A result of 0 or less means the connection has ended; bytes that do arrive are
        // discarded.
        if (ready == 1 && connection.RawSocket().Recv(scratch, sizeof scratch) <= 0) break;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber), subscribers_.end());
    }
    connection.Close();
}

void FaceDbService::PushRaw(const std::vector<uint8_t>& bytes) {
    std::vector<std::shared_ptr<Subscriber>> targets;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The list is copied so that lock_ is released before a subscriber's own lock is taken;
        // the two are not held together.
        targets = subscribers_;
    }
    for (const auto& subscriber : targets) {
        {
            std::lock_guard<std::mutex> guard(subscriber->lock);
            subscriber->queue.push_back(bytes);
        }
        subscriber->wake.notify_all();
    }
}

void FaceDbService::PushEvent(uint32_t snapId, const std::vector<uint8_t>& picture, uint8_t result) {
    PushRaw(EventPacket(snapId, picture, result));
}

void FaceDbService::StartEventGenerator(int intervalMs) {
    // A second call while a generator exists does nothing, so the first interval stays in force.
    if (generator_.joinable() || intervalMs <= 0) return;
    generator_ = std::thread([this, intervalMs] {
        uint32_t sequence = 0;
        std::unique_lock<std::mutex> guard(generatorLock_);
        while (!generatorStop_.load()) {
            // The wait releases generatorLock_; the rest of the loop holds it, lock_ being taken
            // inside. Code holding lock_ must therefore not take generatorLock_.
            if (generatorWake_.wait_for(guard, std::chrono::milliseconds(intervalMs), [&] { return generatorStop_.load(); })) {
                break;
            }
            ++sequence;
            std::vector<uint32_t> ids = Ids();
            // Walks through the stored faces in turn: with ids 1, 2 and 3 the events carry 2, 3, 1
            // and so on. With an empty store the sequence number serves as id.
            uint32_t id = ids.empty() ? sequence : ids[sequence % ids.size()];
            PushEvent(id, MakeJpeg(3000 + (sequence % 5) * 200, sequence));
        }
    });
}

// ---- helpers

std::vector<uint8_t> FaceDbService::MakeJpeg(size_t size, uint32_t seed) {
    // Four bytes is the least that holds both markers without overlap.
    size = std::max<size_t>(size, 4);
    std::vector<uint8_t> jpeg(size);
    uint32_t state = seed * 2654435761u + 1;
    // Fills only the bytes between the markers, 2 to 7 for a size of 10. The same size and seed
    // always give the same bytes, so a test can rebuild a picture to compare.
    for (size_t i = 2; i + 2 < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        jpeg[i] = static_cast<uint8_t>(state >> 24);
    }
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    jpeg[size - 2] = 0xFF;
    jpeg[size - 1] = 0xD9;
    return jpeg;
}

std::vector<uint8_t> FaceDbService::EventPacket(uint32_t snapId, const std::vector<uint8_t>& picture, uint8_t result) {
    // Same layout and packet type as a reply to a picture request, so both parse alike.
    auto payload = SnapPayload(snapId, picture, result);
    return zovra::BuildInfPacket(kReplyType, payload.data(), payload.size());
}

FaceRecord FaceDbService::MakeRecord(uint32_t id, const std::string& details, std::vector<uint8_t> picture) {
    FaceRecord record;
    store_be32(record.info.data(), id);
    // Stops one byte short of the 160-byte field, so longer text is cut and the field still ends
    // in zero.
    CopyText(record.info.data() + 4, 159, details);
    record.picture = std::move(picture);
    return record;
}

}  // namespace camsim
