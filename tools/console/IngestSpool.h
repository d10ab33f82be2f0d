// The recorder's spool: every message the broker handed over is appended here before it is
// queued and before its acknowledgement leaves, and the file is emptied whenever the store has
// caught up. A recorder that is killed replays it on its next start; the store's idempotent writes
// make the replay of what was already stored harmless.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace console {

struct SpooledMessage {
    int64_t receivedMs = 0;
    std::string topic, payload, eventId;
};

class IngestSpool {
public:
    ~IngestSpool();
    // Opens (creating) the file; onRecord sees each complete record left by an earlier run.
    bool Open(const std::string& path, const std::function<void(const SpooledMessage&)>& onRecord, std::string* error);
    // Adds one record to out; Write puts a run of them in the file with one call.
    static void Encode(int64_t receivedMs, std::string_view topic, std::string_view eventId, std::string_view payload,
                       std::string* out);
    // Records made by Encode, flushed to the kernel (a killed process loses none of them; a power
    // cut may).
    bool Write(const std::string& records);
    // Empties the file (everything in it is in the store).
    void Clear();
    int64_t Bytes() const { return bytes_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    int64_t bytes_ = 0;
};

}  // namespace console
