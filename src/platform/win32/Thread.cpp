// Threads on Win32, created suspended (_beginthreadex, so the C runtime is set up for them),
// and the system's tick count and UTC clock.
#include "platform/Thread.h"

#include <windows.h>
#include <process.h>

namespace zovra::platform {
namespace {

unsigned __stdcall RunBody(void* argument) {
    auto* body = static_cast<std::function<void()>*>(argument);
    (*body)();
    delete body;
    return 0;
}

}  // namespace

Thread::~Thread() {
    if (!created_) return;
    // A never-resumed thread still runs its body once, so owners can rely on the entry running.
    Resume();
    if (handle_ == nullptr) return;
    if (!IsCurrent()) WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
}

bool Thread::Create(std::function<void()> body) {
    // A joined thread may be created again; a live one may not be replaced.
    if (handle_ != nullptr || !body) return false;
    auto* run = new (std::nothrow) std::function<void()>(std::move(body));
    if (run == nullptr) return false;
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, 0, RunBody, run, CREATE_SUSPENDED, &id);
    if (handle == 0) {
        delete run;
        return false;
    }
    handle_ = reinterpret_cast<void*>(handle);
    id_ = id;
    go_ = false;
    created_ = true;
    return true;
}

int Thread::Resume() {
    if (!created_) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    if (go_ || handle_ == nullptr) return 0;
    go_ = true;
    // The previous suspend count: 1 for the first resume.
    return static_cast<int>(ResumeThread(handle_));
}

void Thread::Join() {
    // Joining oneself would deadlock; the owner's destructor handles that case.
    if (handle_ == nullptr || IsCurrent()) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
}

bool Thread::Joinable() const { return handle_ != nullptr; }

bool Thread::IsCurrent() const { return handle_ != nullptr && GetCurrentThreadId() == id_; }

void SleepMs(int ms) { Sleep(ms <= 0 ? 0 : static_cast<DWORD>(ms)); }

uint64_t MonotonicMs() { return GetTickCount64(); }

uint32_t TickCount() { return GetTickCount(); }

UtcTime NowUtc() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    UtcTime out{};
    out.year = now.wYear;
    out.month = now.wMonth;
    out.dayOfWeek = now.wDayOfWeek;
    out.day = now.wDay;
    out.hour = now.wHour;
    out.minute = now.wMinute;
    out.second = now.wSecond;
    out.milliseconds = now.wMilliseconds;
    return out;
}

}  // namespace zovra::platform
