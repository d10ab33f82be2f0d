// Manager state, the handle counters that outlive it, and the teardown order.
#include "api/CClientManager.h"

#include <condition_variable>
#include <mutex>

#include "api/CDeviceSession.h"
#include "core/LastError.h"
#include "events/CThreadAlarmListen.h"
#include "events/CVexlListener.h"
#include "platform/Socket.h"

namespace zovra {

namespace {
// Counters live in static storage so handles keep growing across ZOVRA_Cleanup/ZOVRA_Init.
std::atomic<int32_t> g_counters[kTableCount];
std::atomic<CClientManager*> g_manager{nullptr};
}  // namespace

CClientManager* Manager() { return g_manager.load(); }
void SetManager(CClientManager* manager) { g_manager.store(manager); }

namespace {
std::atomic<int> g_exportsInFlight{0};

// Not std::atomic::wait: where the standard library has no futex (MinGW's) that wait checks the
// value and then sleeps on a condition variable whose notify takes no lock, so a notify landing
// in between is lost and the teardown sleeps for good. Never destroyed, so exports made from
// static destructors still find it.
struct ExportsDone {
    std::mutex lock;
    std::condition_variable changed;
};

ExportsDone& Done() {
    static ExportsDone* done = new ExportsDone;
    return *done;
}
}  // namespace

ExportInFlight::ExportInFlight() { g_exportsInFlight.fetch_add(1); }

ExportInFlight::~ExportInFlight() {
    // Only the last one out wakes the teardown: it waits for zero, not for each change.
    if (g_exportsInFlight.fetch_sub(1) != 1) return;
    ExportsDone& done = Done();
    const std::lock_guard<std::mutex> guard(done.lock);
    done.changed.notify_all();
}

CClientManager* TakeManager() { return g_manager.exchange(nullptr); }

void WaitForExportsInFlight() {
    ExportsDone& done = Done();
    std::unique_lock<std::mutex> lock(done.lock);
    done.changed.wait(lock, [] { return g_exportsInFlight.load() == 0; });
}

void CClientManager::ShutdownNetwork() {
    if (!networkStarted_) return;
    networkStarted_ = false;
    platform::NetworkCleanup();
}

CClientManager::CClientManager() {
    for (int i = 0; i < kTableCount; ++i) tables_[i] = std::make_unique<HandleTable>(g_counters[i]);
}

CClientManager::~CClientManager() {
    // Networking goes first: the last stop shuts every socket down, so workers blocked in a
    // receive return at once and their Stop does not wait for a time-out.
    ShutdownNetwork();
    for (int i = 0; i <= static_cast<int>(TableId::DecoderSessions); ++i) tables_[i]->DestroyAll();
    // The process-wide listeners go between tables 9 and 10.
    StopAlarmListen();
    StopIceRecListen();
    StopVLPRListen();
    for (int i = static_cast<int>(TableId::Talks); i < kTableCount; ++i) tables_[i]->DestroyAll();
}

std::shared_ptr<CDeviceSession> CClientManager::FindSession(int32_t loginHandle) const {
    return tables_[static_cast<int>(TableId::DeviceSessions)]->Find<CDeviceSession>(loginHandle);
}

std::shared_ptr<CDeviceSession> CClientManager::FindSessionOrFail(int32_t loginHandle) const {
    std::shared_ptr<CDeviceSession> session = FindSession(loginHandle);
    if (session == nullptr) SetLastError(ZOVRA_ERR_INVALID_HANDLE);
    return session;
}

}  // namespace zovra
