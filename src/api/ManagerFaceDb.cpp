// Manager operations of the face database: find the session, run the operation on its
// face-database client.
#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"

namespace zovra {

namespace {

// Carries out face database operations on the client held by a login session. OnFaceDb finds the
// session, hands its client to the given lambda and returns the lambda's result; the manager
// methods below differ only in the client method they call and the arguments they pass. Image
// import and the event server are pairs of start and stop calls on that same client.
template <class Operation>
int32_t OnFaceDb(const CClientManager& manager, int32_t loginHandle, Operation&& operation) {
    // This reference lives until the operation has returned, so the client can't be destroyed
    // under it. A stop of the session therefore waits for a running operation.
    std::shared_ptr<CDeviceSession> session = manager.FindSession(loginHandle);
    if (session == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_HANDLE);
        // The result is a face-database code, not the -1 of other manager calls; the last error is
        // set as well.
        return ZOVRA_FD_INVALID_HANDLE;
    }
    // The operation runs before this function returns, which is why the lambdas below may capture
    // their arguments by reference.
    return operation(session->FaceDb());
}

}  // namespace

int32_t CClientManager::AddOneFDInfo(int32_t loginHandle, const ZOVRA_FDInfo* info) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.AddOneFDInfo(info); });
}

// The record is named by faceId alone, whereas adding and updating pass a whole ZOVRA_FDInfo.
int32_t CClientManager::DelOneFDInfo(int32_t loginHandle, uint32_t faceId) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.DelOneFDInfo(faceId); });
}

int32_t CClientManager::DelAllFDInfo(int32_t loginHandle) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.DelAllFDInfo(); });
}

int32_t CClientManager::UpdateFDInfo(int32_t loginHandle, const ZOVRA_FDInfo* info) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.UpdateFDInfo(info); });
}

// The picture length is a signed int32_t and goes to the client unchecked, like the two pointers.
int32_t CClientManager::UpdateFDInfoAndJpg(int32_t loginHandle, const ZOVRA_FDInfo* info, const uint8_t* jpeg,
                                           int32_t jpegLength) {
    return OnFaceDb(*this, loginHandle,
                    [&](CFaceDbClient& db) { return db.UpdateFDInfoAndJpg(info, jpeg, jpegLength); });
}

int32_t CClientManager::GetFDInfoCount(int32_t loginHandle) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.GetFDInfoCount(); });
}

// Nothing is checked here: the range, the recordCount pointer and the buffer size reach the client
// as given.
int32_t CClientManager::GetFDInfo(int32_t loginHandle, uint32_t start, uint32_t count, uint32_t* recordCount,
                                  uint8_t* buffer, uint32_t bufferSize) {
    return OnFaceDb(*this, loginHandle,
                    [&](CFaceDbClient& db) { return db.GetFDInfo(start, count, recordCount, buffer, bufferSize); });
}

int32_t CClientManager::GetFDJpg(int32_t loginHandle, uint32_t faceId, uint8_t* buffer, int32_t bufferSize) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.GetFDJpg(faceId, buffer, bufferSize); });
}

// Fills two outputs, the snap structure and the picture buffer; bufferSize goes with the buffer.
int32_t CClientManager::GetCurFDInfoAndJpg(int32_t loginHandle, ZOVRA_FDSnapInfo* snap, uint8_t* buffer,
                                           int32_t bufferSize) {
    return OnFaceDb(*this, loginHandle,
                    [&](CFaceDbClient& db) { return db.GetCurFDInfoAndJpg(snap, buffer, bufferSize); });
}

int32_t CClientManager::SetFDRecInfo(int32_t loginHandle, const ZOVRA_FDRecInfo* info) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.SetFDRecInfo(info); });
}

int32_t CClientManager::GetFDSnapAndRecInfo(int32_t loginHandle, ZOVRA_FDSnapAndRecInfo* info) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.GetFDSnapAndRecInfo(info); });
}

int32_t CClientManager::GetFDLogInfo(int32_t loginHandle, uint32_t queryA, uint32_t queryB, uint8_t* buffer,
                                     uint32_t bufferSize) {
    return OnFaceDb(*this, loginHandle,
                    [&](CFaceDbClient& db) { return db.GetFDLogInfo(queryA, queryB, buffer, bufferSize); });
}

// Takes the same arguments as GetFDLogInfo and differs only in the client method called, so the
// two are easily swapped by mistake.
int32_t CClientManager::GetFDJpgLogInfo(int32_t loginHandle, uint32_t queryA, uint32_t queryB, uint8_t* buffer,
                                        uint32_t bufferSize) {
    return OnFaceDb(*this, loginHandle,
                    [&](CFaceDbClient& db) { return db.GetFDJpgLogInfo(queryA, queryB, buffer, bufferSize); });
}

// The size is passed by pointer, unlike the bufferSize of the other reads, so the client can write
// to it.
int32_t CClientManager::GetFDJpgLogInfoJpg(int32_t loginHandle, const char* name, uint8_t* buffer, uint32_t* size) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.GetFDJpgLogInfoJpg(name, buffer, size); });
}

// First of three import calls, which must use the same login handle to reach the same client:
// start, one ImportFDInfoAndJpg per record, then stop.
int32_t CClientManager::StartImportFDInfoAndJpg(int32_t loginHandle) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.StartImport(); });
}

// The session is looked up anew for every record, so after a logout the next call returns
// ZOVRA_FD_INVALID_HANDLE.
int32_t CClientManager::ImportFDInfoAndJpg(int32_t loginHandle, const ZOVRA_FDInfo* info, const uint8_t* jpeg,
                                           int32_t jpegLength) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.Import(info, jpeg, jpegLength); });
}

int32_t CClientManager::StopImportFDInfoAndJpg(int32_t loginHandle) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.StopImport(); });
}

// The callback belongs to the session's client and no separate handle is given out, so
// StopFDServer takes the login handle.
int32_t CClientManager::StartFDServer(int32_t loginHandle, ZOVRA_FDEventCallback callback, void* user) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.StartServer(callback, user); });
}

// The session reference is held while StopServer runs, so a logout at the same moment waits for it
// to finish.
int32_t CClientManager::StopFDServer(int32_t loginHandle) {
    return OnFaceDb(*this, loginHandle, [&](CFaceDbClient& db) { return db.StopServer(); });
}

}  // namespace zovra
