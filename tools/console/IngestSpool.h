// The recorder's spool: every message the broker handed over (and so considers delivered) is
// appended here before it is queued, and the file is emptied whenever the store has caught up. A
// recorder that is killed replays it on its next start; the store's idempotent writes make the
// replay of what was already stored harmless.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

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
    bool Append(const SpooledMessage& message);
    // Empties the file (everything in it is in the store).
    void Clear();
    int64_t Bytes() const { return bytes_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    int64_t bytes_ = 0;
};

}  // namespace console
