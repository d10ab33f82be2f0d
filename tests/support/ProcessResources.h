// Test helper: the process's open descriptors, threads and resident memory, read from /proc, so a
// test can check that a channel's stop or ZOVRA_Cleanup gave back everything it took.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

struct ProcessResources {
    int descriptors = 0;
    int threads = 0;
    long residentKiB = 0;
    int lockObjects = 0;  // Windows only (its event, semaphore and mutex handles)
};

inline int CountEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;  // for /proc/self/fd this includes the descriptor opendir holds: same in every reading
}

inline ProcessResources ReadProcessResources() {
    ProcessResources r;
    r.descriptors = CountEntries("/proc/self/fd");
    r.threads = CountEntries("/proc/self/task");
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        long size = 0, resident = 0;
        if (std::fscanf(f, "%ld %ld", &size, &resident) == 2) r.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
        std::fclose(f);
    }
    return r;
}

// Threads end a moment after their join returns in some runtimes' bookkeeping; poll briefly until the
// counts are back to where they were (or timeoutMs passes) and return what was last read.
inline ProcessResources WaitForResourcesBackTo(const ProcessResources& start, int timeoutMs = 3000) {
    ProcessResources now = ReadProcessResources();
    for (int waited = 0; waited < timeoutMs && (now.descriptors > start.descriptors || now.threads > start.threads);
         waited += 10) {
        usleep(10 * 1000);
        now = ReadProcessResources();
    }
    return now;
}

}  // namespace testsupport
