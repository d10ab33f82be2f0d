// Manager operations of the alarm listener, alarm output, alarm pushes and the record-event and
// plate listeners.
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "core/WorkerScope.h"
#include "events/AlarmDatagram.h"
#include "events/CThreadAlarmListen.h"
#include "events/CThreadIceAlarmPush.h"
#include "events/CVexlListener.h"
#include "platform/Socket.h"

namespace zovra {

namespace {

// A listener's own callback cannot stop it: the stop waits for the very thread it runs on.
template <typename Listener>
bool StoppedFromItsOwnThread(const std::unique_ptr<Listener>& listener) {
    // With no listener there is no thread to clash with, so the caller goes on and its reset does
    // nothing.
    if (listener == nullptr || !OnWorkerOf(listener.get())) return false;
    SetLastError(ZOVRA_ERR_INVALID_PARAM);
    return true;
}

}  // namespace

bool CClientManager::StartAlarmListen(ZOVRA_AlarmCallback callback, void* user) {
    // A listener that failed to open stays until it is stopped: the code is left as it was.
    if (alarmListener_ != nullptr) return false;
    if (callback == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    // The member is set before the socket is opened, so a listener whose socket fails remains in
    // place and the next start returns false at the top. StopAlarmListen clears it.
    alarmListener_.reset(new (std::nothrow) CThreadAlarmListen());
    if (alarmListener_ == nullptr) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return false;
    }
    if (!alarmListener_->HasSocket()) return false;
    if (!alarmListener_->OpenSocket(kAlarmListenPort)) {
        SetLastError(ZOVRA_ERR_SOCKET);
        return false;
    }
    // Set before Start, so the thread has its callback from the outset.
    alarmListener_->SetCallback(callback, user);
    alarmListener_->Start();
    return true;
}

bool CClientManager::StopAlarmListen() {
    if (StoppedFromItsOwnThread(alarmListener_)) return false;
    // Destroying the listener is the stop. With none present this does nothing, so a needless stop
    // still returns true.
    alarmListener_.reset();
    return true;
}

// ZOVRA_Init ignores this result, so initialization succeeds even if the port could not be opened.
bool CClientManager::OpenAlarmOutput() { return alarmOutput_.Open(kAlarmOutputPort); }

bool CClientManager::AlarmOutputControl(const char* address, uint32_t output, uint8_t state) {
    uint32_t ip = 0;
    // An address that doesn't parse is refused before anything is sent; ip is filled for the send
    // below.
    if (!platform::ParseIpv4(address, &ip)) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    // The destination port is the same constant as the local port opened in OpenAlarmOutput.
    if (!alarmOutput_.Send(ip, kAlarmOutputPort, output, state)) {
        SetLastError(ZOVRA_ERR_SEND);
        return false;
    }
    return true;
}

int32_t CClientManager::StartIceAlarmPush(int32_t loginHandle, uint32_t mode, ZOVRA_AlarmPushCallback callback,
                                          void* user) {
    if (callback == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    std::shared_ptr<CDeviceSession> session = FindSessionOrFail(loginHandle);
    if (session == nullptr) return -1;
    std::unique_ptr<CThreadIceAlarmPush> push(new (std::nothrow) CThreadIceAlarmPush(
        session->Address(), session->Port(), session->User(), session->Password(), mode, callback, user));
    if (push == nullptr || !push->HasThread()) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    CThreadIceAlarmPush* worker = push.get();
    // The handle is given out on storing; the worker, still suspended, learns it before it starts.
    const int32_t handle = Table(TableId::AlarmPushes).Add(std::move(push));
    worker->SetHandle(handle);
    worker->Start();
    return handle;
}

// Refused with false when called from the push's own callback, by the check in
// HandleTable::Remove. Stopping an already stopped push returns true.
bool CClientManager::StopIceAlarmPush(int32_t pushHandle) { return Table(TableId::AlarmPushes).Remove(pushHandle); }

bool CClientManager::StartIceRecListen(ZOVRA_RecordEventCallback callback, void* user) {
    // At most one record listener exists at a time; a second start fails and leaves the last error
    // untouched.
    if (recordListener_ != nullptr) return false;
    if (callback == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    recordListener_.reset(new (std::nothrow) CThreadIceRecListen());
    if (recordListener_ == nullptr || !recordListener_->HasBuffer()) {
        // A listener without its buffer is cleared at once, so the next start can try again. One
        // whose socket fails further down stays until StopIceRecListen.
        recordListener_.reset();
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return false;
    }
    if (!recordListener_->HasSocket()) return false;
    if (!recordListener_->OpenSocket(kRecordEventPort)) {
        SetLastError(ZOVRA_ERR_SOCKET);
        return false;
    }
    recordListener_->SetCallback(callback, user);
    recordListener_->Start();
    return true;
}

bool CClientManager::StopIceRecListen() {
    // Without this check the reset would destroy the listener from its own callback and wait for
    // the thread making the call.
    if (StoppedFromItsOwnThread(recordListener_)) return false;
    recordListener_.reset();
    return true;
}

bool CClientManager::StartVLPRListen(ZOVRA_PlateCallback callback, void* user) {
    // A start replaces whatever plate listener there is, running or not.
    if (StoppedFromItsOwnThread(plateListener_)) return false;
    // The old listener goes first because the new one opens the same kPlatePort. It also goes
    // before the callback is tested, so a start with a null callback ends the running listener and
    // then returns false.
    plateListener_.reset();
    if (callback == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    plateListener_.reset(new (std::nothrow) CThreadVLPRListen());
    if (plateListener_ == nullptr || !plateListener_->HasBuffer()) {
        plateListener_.reset();
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return false;
    }
    // A listener that fails from here on stays in the member, yet doesn't block a later start,
    // which replaces it.
    if (!plateListener_->HasSocket()) return false;
    if (!plateListener_->OpenSocket(kPlatePort)) {
        SetLastError(ZOVRA_ERR_SOCKET);
        return false;
    }
    plateListener_->SetCallback(callback, user);
    plateListener_->Start();
    return true;
}

bool CClientManager::StopVLPRListen() {
    if (StoppedFromItsOwnThread(plateListener_)) return false;
    // Returns true whether or not a listener was there, since resetting an empty pointer does
    // nothing.
    plateListener_.reset();
    return true;
}

}  // namespace zovra
