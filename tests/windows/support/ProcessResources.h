// Test helper, Windows build: the process's open handles, threads and working set, read with the
// Win32 process queries, so a test can check that a channel's stop or ZOVRA_Cleanup gave back
// everything it took. Stands in for the /proc reader of the Linux build (same interface).
#pragma once

// Kernel calls only: without the window interface's macros (SendMessage and the like), which
// would rename the tests' own functions.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOUSER
#define NOUSER
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <functional>

namespace testsupport {

struct ProcessResources {
    int descriptors = 0;  // handles (sockets, events, threads, ...)
    int threads = 0;
    long residentKiB = 0;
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

inline ProcessResources ReadProcessResources() {
    ProcessResources r;
    DWORD handles = 0;
    r.descriptors = GetProcessHandleCount(GetCurrentProcess(), &handles) ? static_cast<int>(handles) : -1;
    r.threads = CountThreads();
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        r.residentKiB = static_cast<long>(memory.WorkingSetSize / 1024);
    }
    return r;
}

// Threads end a moment after their join returns in the system's bookkeeping; poll briefly until
// the counts are back to where they were (or timeoutMs passes) and return what was last read.
inline ProcessResources WaitForResourcesBackTo(const ProcessResources& start, int timeoutMs = 3000) {
    ProcessResources now = ReadProcessResources();
    for (int waited = 0; waited < timeoutMs && (now.descriptors > start.descriptors || now.threads > start.threads);
         waited += 10) {
        Sleep(10);
        now = ReadProcessResources();
    }
    return now;
}

// Runs round (which starts and ends the library) rounds times. The first lets one-time set-up
// happen (the HTTP client's, the runtime's) and takes the baseline after it; every later round
// must give back each handle and thread it took.
inline void ExpectRoundsGiveEverythingBack(const std::function<void()>& round, int rounds = 3) {
    ProcessResources baseline{};
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE(i);
        round();
        if (i == 0) {
            baseline = ReadProcessResources();
            continue;
        }
        const ProcessResources after = WaitForResourcesBackTo(baseline);
        EXPECT_LE(after.descriptors, baseline.descriptors);
        EXPECT_LE(after.threads, baseline.threads);
    }
}

}  // namespace testsupport
