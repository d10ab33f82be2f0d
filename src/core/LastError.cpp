// Last-error code and exception callback: static storage that outlives every manager.
#include "core/LastError.h"

#include <atomic>
#include <mutex>

namespace zovra {

namespace {
std::atomic<uint32_t> g_lastError{0};
// The calling thread's own copy: another thread's failure cannot overwrite it between a failing
// export and the caller's read.
thread_local uint32_t t_lastError = 0;
// The pair is replaced as a whole so a report never mixes one registration's callback with
// another's user value.
std::mutex g_exceptionLock;
ZOVRA_ExceptionCallback g_exceptionCallback = nullptr;
void* g_exceptionUser = nullptr;
}  // namespace

void SetLastError(uint32_t code) {
    t_lastError = code;
    g_lastError.exchange(code);
}
uint32_t GetLastError() { return g_lastError.load(std::memory_order_relaxed); }
uint32_t GetLastErrorOfThread() { return t_lastError; }
void ClearLastErrorOfThread() { t_lastError = 0; }

void SetExceptionCallback(ZOVRA_ExceptionCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(g_exceptionLock);
    g_exceptionCallback = callback;
    g_exceptionUser = user;
}

bool ReportException(int32_t loginHandle, int32_t streamHandle, int32_t event) {
    ZOVRA_ExceptionCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> guard(g_exceptionLock);
        callback = g_exceptionCallback;
        user = g_exceptionUser;
    }
    if (callback == nullptr) return false;
    callback(loginHandle, streamHandle, event, user);
    return true;
}

}  // namespace zovra
