// CRecordSearch: the record_get request and the reply fetch into the search's buffer.
#include "media/CRecordSearch.h"

#include <cstdio>
#include <new>

#include "media/HttpDeadline.h"
#include "media/RecordSearchReply.h"
#include "platform/HttpSession.h"

namespace zovra {

namespace {
// Asks the camera over HTTP for the clips of a time window and hands them out one by one. The
// constructor allocates the reply buffer; Run then builds the URL, has HttpGetToBuffer fill that
// buffer and parses it into records_, from which each Next call copies one record. Run comes
// before Next and restarts the walk at the first record.
constexpr size_t kReadPiece = 1024;
}

bool HttpGetToBuffer(const std::string& url, char* destination, size_t capacity, const std::string& user,
                     const std::string& password, uint32_t timeoutMs, size_t* length) {
    *length = 0;
    if (destination == nullptr || capacity <= kRecordReplyLimit) return false;
    platform::HttpSession http;
    http.SetAgent("HttpPost");
    http.SetTimeout(timeoutMs);
    http.SetStopCheck(StopAtOverallDeadline({}, timeoutMs));
    if (!http.SetCredentials(user, password)) return false;
    if (http.Open(url) != platform::HttpResult::Ok || http.Status() != 200) return false;
    size_t stored = 0;
    for (;;) {
        if (stored >= kRecordReplyLimit) return false;
        int got = http.Read(destination + stored, kReadPiece);
        if (got < 0) return false;
        if (got == 0) break;
        stored += static_cast<size_t>(got);
    }
    destination[stored] = '\0';
    *length = stored;
    return true;
}

// A zero timeout or port in the condition counts as unset and becomes 3000 ms or 80. A failed
// allocation leaves reply_ null, which Run checks through Valid.
CRecordSearch::CRecordSearch(const std::string& address, const std::string& user, const std::string& password,
                             const ZOVRA_RecordSearchCond& condition)
    : reply_(new (std::nothrow) char[kRecordReplyCapacity]),
      address_(address),
      user_(user),
      password_(password),
      timeoutMs_(condition.timeout != 0 ? condition.timeout : kRecordDefaultTimeoutMs),
      port_(condition.port != 0 ? condition.port : kRecordDefaultPort),
      startTime_(condition.StartTime),
      endTime_(condition.EndTime) {}

std::string CRecordSearch::Url() const {
    char url[256];
    std::snprintf(url, sizeof url, "http://%s:%d/cgi/record_get?Channel=1&Group=RecordSearch&StartTime=%d&EndTime=%d",
                  address_.c_str(), static_cast<int>(port_), startTime_, endTime_);
    return url;
}

void CRecordSearch::Run() {
    // Cleared before the fetch, so a failed repeat keeps no records of the earlier search.
    records_.clear();
    cursor_ = 0;
    size_t length = 0;
    if (!Valid() || !HttpGetToBuffer(Url(), reply_.get(), kRecordReplyCapacity, user_, password_, timeoutMs_, &length)) {
        return;
    }
    records_ = ParseRecordSearchReply(reply_.get(), length);
}

bool CRecordSearch::Next(ZOVRA_VideoClipInfo* out) {
    if (out == nullptr || cursor_ >= records_.size()) return false;
    *out = records_[cursor_++];
    return true;
}

}  // namespace zovra
