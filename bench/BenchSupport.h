// Shared helpers of the benchmarks: the camsim program as a child process, CPU clocks of this
// process and of one thread (process helpers in tools/common/ProcessTools.h).
#pragma once

#include <pthread.h>
#include <sched.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/ProcessTools.h"

namespace bench {

using tools::ChildProcess;
using tools::LoadAverage;
using tools::SelfExe;
using tools::StatusKiB;

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double ClockSeconds(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
inline double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
// The CPU clock of the calling thread, readable later from any thread of the process.
inline clockid_t CurrentThreadClock() {
    clockid_t id{};
    return pthread_getcpuclockid(pthread_self(), &id) == 0 ? id : CLOCK_THREAD_CPUTIME_ID;
}

// The CPUs this process may run on, in order.
inline std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

// Binds one thread (0: the caller) to one CPU; false when the system refuses.
inline bool PinThread(pid_t tid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

// Binds the calling thread to a set of CPUs; false when the system refuses.
inline bool PinThreadTo(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    return !cpus.empty() && sched_setaffinity(0, sizeof set, &set) == 0;
}

// Runs the calling thread first-in-first-out at a fixed real-time priority, so a wake-up takes
// its CPU from any ordinary task at once; false without the right to (not root).
inline bool RunRealtime(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// Binds every thread another process has now to one CPU (threads it starts later inherit it).
inline bool PinProcess(pid_t pid, int cpu) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (dir == nullptr) return false;
    bool all = true;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        all = PinThread(static_cast<pid_t>(std::atoi(entry->d_name)), cpu) && all;
    }
    closedir(dir);
    return all;
}

// A /proc/self/status field in KiB (VmRSS, VmSize, ...).
// The camsim program on a free loopback address; Address() and Port() once Start returned true.
class CamsimProcess {
public:
    bool Start(std::vector<std::string> extraArgs) {
        std::vector<std::string> args{ZOVRA_CAMSIM_PATH, "--serial-port", "0"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        if (!child_.Start(args)) return false;
        for (int i = 0; i < 5; ++i) {
            const std::string line = child_.ReadLine(5000);
            char address[32] = {};
            unsigned port = 0;
            if (std::sscanf(line.c_str(), "camsim listening on %31[0-9.]:%u", address, &port) == 2) {
                address_ = address;
                port_ = static_cast<uint16_t>(port);
                return true;
            }
            if (line.empty()) break;
        }
        child_.Stop();
        return false;
    }
    void Stop() { child_.Stop(); }
    const std::string& Address() const { return address_; }
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return child_.Pid(); }

private:
    ChildProcess child_;
    std::string address_;
    uint16_t port_ = 0;
};

}  // namespace bench
