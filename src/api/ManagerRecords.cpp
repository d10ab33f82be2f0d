// Manager operations of record search.
#include <memory>
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "media/CRecordSearch.h"

namespace zovra {

// Runs a record search and hands its clips out one at a time. FindFile builds the search from the
// session's address and credentials, runs it and stores it only afterwards, so the handle does not
// exist before Run has returned. FindNextFile then takes one clip per call from the stored search,
// and FindClose removes it.
int32_t CClientManager::FindFile(int32_t loginHandle, const ZOVRA_RecordSearchCond* condition) {
    if (condition == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::shared_ptr<CDeviceSession> session = FindSessionOrFail(loginHandle);
    if (session == nullptr) return -1;
    // The records stand on their own: the session may end while the search runs.
    std::unique_ptr<CRecordSearch> search(
        new (std::nothrow) CRecordSearch(session->Address(), session->User(), session->Password(), *condition));
    session.reset();
    if (search == nullptr || !search->Valid()) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    search->Run();
    return Table(TableId::RecordSearches).Add(std::move(search));
}

int32_t CClientManager::FindNextFile(int32_t findHandle, ZOVRA_VideoClipInfo* out) {
    std::shared_ptr<CRecordSearch> search = Table(TableId::RecordSearches).Find<CRecordSearch>(findHandle);
    // The condition covers both tests, so an unknown handle and a search with no further clip both
    // give -1.
    return search != nullptr && search->Next(out) ? 0 : -1;
}

bool CClientManager::FindClose(int32_t findHandle) { return Table(TableId::RecordSearches).Remove(findHandle); }

}  // namespace zovra
