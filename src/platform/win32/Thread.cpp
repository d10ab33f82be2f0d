// Threads on Win32, created suspended (_beginthreadex, so the C runtime is set up for them),
// and the system's tick count and UTC clock.
#include "platform/Thread.h"

#include <windows.h>
#include <process.h>

#include <new>

namespace zovra::platform {
namespace {

unsigned __stdcall RunBody(void* argument) {
    auto* body = static_cast<std::function<void()>*>(argument);
    (*body)();
    delete body;
    return 0;
}

HANDLE Native(uintptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Thread::~Thread() {
    if (!created_) return;
    // A never-resumed thread still runs its body once, so owners can rely on the entry running.
    Resume();
    if (!joinable_) return;
    if (!IsCurrent()) WaitForSingleObject(Native(native_), INFINITE);
    CloseHandle(Native(native_));
    joinable_ = false;
}

bool Thread::Create(std::function<void()> body, size_t stackSize) {
    // A joined thread may be created again; a live one may not be replaced.
    if (joinable_ || !body) return false;
    auto* run = new (std::nothrow) std::function<void()>(std::move(body));
    if (run == nullptr) return false;
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), RunBody, run,
                                            CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (handle == 0) {
        delete run;
        return false;
    }
    native_ = handle;
    joinable_ = true;
    id_ = id;
    go_ = false;
    created_ = true;
    return true;
}

int Thread::Resume() {
    if (!created_) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    if (go_ || !joinable_) return 0;
    go_ = true;
    // The previous suspend count: 1 for the first resume.
    return static_cast<int>(ResumeThread(Native(native_)));
}

void Thread::Join() {
    // Joining oneself would deadlock; the owner's destructor handles that case.
    if (!joinable_ || IsCurrent()) return;
    WaitForSingleObject(Native(native_), INFINITE);
    CloseHandle(Native(native_));
    joinable_ = false;
}

bool Thread::IsCurrent() const { return joinable_ && GetCurrentThreadId() == id_; }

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
