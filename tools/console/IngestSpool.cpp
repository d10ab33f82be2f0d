// The recorder's spool file: records of [magic][received ms][topic][event id][payload], each
// string with a 32-bit length before it; a record cut short by a crash ends the replay.
#include "console/IngestSpool.h"

#include <cstring>
#include <vector>

#include "console/EventParser.h"

namespace console {

namespace {

// Frames messages as binary records, appends them to one file and reads them back after a restart.
// Encode builds records in a caller's string, Write puts a run of them in the file, and Open first
// replays what is there and only then opens the same path for appending. bytes_ follows the file's
// size so that Clear can skip an empty file.
constexpr uint32_t kMagic = 0x5a435331;  // "ZCS1"

void Put32(std::string* out, uint32_t v) {
    // Lowest byte first, whatever the host's byte order: kMagic goes out as 31 53 43 5a, and Get32
    // puts it together the same way.
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool Get32(std::FILE* f, uint32_t* v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
    return true;
}

bool GetText(std::FILE* f, size_t limit, std::string* out) {
    uint32_t n = 0;
    // The length is checked before the resize, so a damaged prefix cannot ask for up to 4 GiB.
    if (!Get32(f, &n) || n > limit) return false;
    out->resize(n);
    return n == 0 || std::fread(out->data(), 1, n, f) == n;
}

}  // namespace

IngestSpool::~IngestSpool() {
    if (file_ != nullptr) std::fclose(file_);
}

bool IngestSpool::Open(const std::string& path, const std::function<void(const SpooledMessage&)>& onRecord,
                       std::string* error) {
    path_ = path;
    if (std::FILE* old = std::fopen(path.c_str(), "rb")) {
        for (;;) {
            uint32_t magic = 0, lo = 0, hi = 0;
            SpooledMessage m;
            // A short read and a wrong magic both end the replay; there is no search for a later
            // record.
            if (!Get32(old, &magic) || magic != kMagic || !Get32(old, &lo) || !Get32(old, &hi)) break;
            m.receivedMs = static_cast<int64_t>(static_cast<uint64_t>(hi) << 32 | lo);
            if (!GetText(old, 65535, &m.topic) || !GetText(old, 65535, &m.eventId) ||
                !GetText(old, kMaxPicturePayload, &m.payload)) {
                break;
            }
            // Called only once the payload is complete, and before file_ is open for writing.
            onRecord(m);
        }
        std::fclose(old);
    }
    // Appending after the replay: what was replayed is queued again and cleared once stored.
    file_ = std::fopen(path.c_str(), "ab");
    if (file_ == nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Bytes left by an earlier run count too; otherwise Clear would take the file for empty and
    // keep them.
    std::fseek(file_, 0, SEEK_END);
    bytes_ = std::ftell(file_);
    return true;
}

void IngestSpool::Encode(int64_t receivedMs, std::string_view topic, std::string_view eventId, std::string_view payload,
                         std::string* out) {
    Put32(out, kMagic);
    // Low half first, as Open reads it; the unsigned cast keeps the bits of a negative time.
    Put32(out, static_cast<uint32_t>(static_cast<uint64_t>(receivedMs) & 0xffffffffu));
    Put32(out, static_cast<uint32_t>(static_cast<uint64_t>(receivedMs) >> 32));
    for (std::string_view s : {topic, eventId, payload}) {
        Put32(out, static_cast<uint32_t>(s.size()));
        out->append(s);
    }
}

bool IngestSpool::Write(const std::string& records) {
    if (file_ == nullptr) return false;
    if (records.empty()) return true;
    if (std::fwrite(records.data(), 1, records.size(), file_) != records.size() || std::fflush(file_) != 0) return false;
    bytes_ += static_cast<int64_t>(records.size());
    return true;
}

void IngestSpool::Clear() {
    if (file_ == nullptr || bytes_ == 0) return;
    // Mode "wb" truncates. If it fails, file_ becomes null and later Write calls return false.
    std::FILE* fresh = std::freopen(path_.c_str(), "wb", file_);
    file_ = fresh;
    bytes_ = 0;
}

}  // namespace console
