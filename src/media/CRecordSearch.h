// One record search: the camera asked once over HTTP for the clips of a time window, the reply
// kept as a list of records that ZOVRA_FindNextFile walks.
//
//   CRecordSearch search(session.Address(), session.User(), session.Password(), condition);
//   if (!search.Valid()) ...            // the reply buffer could not be allocated
//   search.Run();                       // blocks the caller; a failed search has no records
//   while (search.Next(&clip)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zovra.h"

namespace zovra {

constexpr size_t kRecordReplyCapacity = 2 * 1024 * 1024;
// A body that reaches this size before its end is refused.
constexpr size_t kRecordReplyLimit = 2000000;
constexpr uint32_t kRecordDefaultTimeoutMs = 3000;
constexpr uint32_t kRecordDefaultPort = 80;

// GET url with the agent "HttpPost", every connection step bounded by timeoutMs and the whole
// exchange by kHttpOverallTimeouts times it, a Basic or Digest challenge answered with
// user/password. true when the status is 200 and the whole body,
// shorter than kRecordReplyLimit, was stored in destination (capacity bytes) with a NUL after it;
// *length receives its size.
bool HttpGetToBuffer(const std::string& url, char* destination, size_t capacity, const std::string& user,
                     const std::string& password, uint32_t timeoutMs, size_t* length);

class CRecordSearch {
public:
    CRecordSearch(const std::string& address, const std::string& user, const std::string& password,
                  const ZOVRA_RecordSearchCond& condition);
    bool Valid() const { return reply_ != nullptr; }

    void Run();
    // Copies the record at the cursor and advances; false when none is left.
    bool Next(ZOVRA_VideoClipInfo* out);

    std::string Url() const;
    uint32_t TimeoutMs() const { return timeoutMs_; }
    uint32_t Port() const { return port_; }
    size_t Count() const { return records_.size(); }

private:
    std::unique_ptr<char[]> reply_;
    std::string address_;
    std::string user_;
    std::string password_;
    uint32_t timeoutMs_;
    uint32_t port_;
    int32_t startTime_;
    int32_t endTime_;
    std::vector<ZOVRA_VideoClipInfo> records_;
    size_t cursor_ = 0;
};

}  // namespace zovra
