// Test helper, Windows build: the process's open handles, threads and working set, read with the
// Win32 process queries, so a test can check that a channel's stop or ZOVRA_Cleanup gave back
// everything it took. Stands in for the /proc reader of the Linux build (same interface).
#pragma once

#include "support/WindowsApi.h"
#include <psapi.h>
#include <tlhelp32.h>


#include <string>

namespace testsupport {

struct ProcessResources {
    int descriptors = 0;  // handles (sockets, files, threads, ...) but the lock objects below
    int threads = 0;
    long residentKiB = 0;
    // Event, semaphore and mutex handles, apart: besides the library's own, the C++ runtime's
    // locks make theirs when first contended or waited on and keep them as long as the lock
    // lives, and so do the system's libraries, so a long-lived lock may add one in any round.
    // Checked for growth over many rounds only.
    int lockObjects = 0;
};

// Where a thread began, as the system recorded it.
inline void* ThreadStart(DWORD id) {
    using Query = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    static const auto query =
        reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    void* start = nullptr;
    const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    if (thread == nullptr) return nullptr;
    if (query != nullptr) query(thread, 9 /* ThreadQuerySetWin32StartAddress */, &start, sizeof start, nullptr);
    CloseHandle(thread);
    return start;
}

// Threads that began inside the test program itself are its main thread and GoogleTest's
// thread-local watchers (made with CreateThread, one per thread that used an assertion, and kept);
// every other thread, the library's and the simulator's, begins in the C runtime.
inline int CountThreads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    const HMODULE program = GetModuleHandleA(nullptr);
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) {
            HMODULE module = nullptr;
            void* start = ThreadStart(entry.th32ThreadID);
            const bool inProgram =
                start != nullptr &&
                GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCSTR>(start), &module) &&
                module == program;
            if (!inProgram) ++count;
        }
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return count;
}

// Whether a handle is an event, semaphore or mutex (its object type's name).
inline bool IsLockObject(HANDLE handle) {
    using Query = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    static const auto query =
        reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    struct TypeName {
        USHORT length;
        USHORT maximumLength;
        PWSTR buffer;
    };
    alignas(8) unsigned char info[1024];
    if (query == nullptr || query(handle, 2 /* ObjectTypeInformation */, info, sizeof info, nullptr) != 0) return false;
    const auto* name = reinterpret_cast<const TypeName*>(info);
    const std::wstring type(name->buffer, name->length / sizeof(wchar_t));
    return type == L"Event" || type == L"Semaphore" || type == L"Mutant";
}

// Handle values are multiples of 4 from 4 up. Asks the process's own table about each value in
// [4, bound); *highest gets the highest open one.
inline void ProbeHandles(ULONG_PTR bound, ProcessResources* r, ULONG_PTR* highest) {
    r->descriptors = r->lockObjects = 0;
    *highest = 0;
    for (ULONG_PTR value = 4; value < bound; value += 4) {
        DWORD flags = 0;
        const auto handle = reinterpret_cast<HANDLE>(value);
        if (!GetHandleInformation(handle, &flags)) continue;
        ++(IsLockObject(handle) ? r->lockObjects : r->descriptors);
        *highest = value;
    }
}

// Counted one by one: Wine's GetProcessHandleCount succeeds and reports 0 whatever is open, and
// the lock objects are told apart by type. The table can have holes, so the whole range is
// probed, not up to the first long gap: 16 Ki handle values (about a quarter of a second under
// Wine, a server call each), widened while the top half holds an open handle.
inline void CountHandles(ProcessResources* r) {
    for (ULONG_PTR bound = 64 * 1024;; bound *= 2) {
        ULONG_PTR highest = 0;
        ProbeHandles(bound, r, &highest);
        if (highest < bound / 2) return;
    }
}

inline ProcessResources ReadProcessResources() {
    ProcessResources r;
    CountHandles(&r);


    r.threads = CountThreads();
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        r.residentKiB = static_cast<long>(memory.WorkingSetSize / 1024);
    }
    return r;
}

// Threads end a moment after their join returns in the system's bookkeeping; poll briefly until
// the counts are back to where they were (or timeoutMs passes) and return what was last read.
// A count takes a while under Wine, so the wait is timed by the clock, not by counting polls.
inline ProcessResources WaitForResourcesBackTo(const ProcessResources& start, int timeoutMs = 3000) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    ProcessResources now = ReadProcessResources();
    while ((now.descriptors > start.descriptors || now.threads > start.threads) && GetTickCount64() < deadline) {
        Sleep(10);
        now = ReadProcessResources();
    }
    return now;
}

}  // namespace testsupport
