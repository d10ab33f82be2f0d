// The services' log on standard error.
#include "common/ServiceLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tools {

namespace {

std::atomic<int> g_threshold{static_cast<int>(LogLevel::Info)};
std::mutex g_lock;

const char* Name(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    }
    return "info";
}

}  // namespace

void SetLogLevel(LogLevel level) { g_threshold = static_cast<int>(level); }

void Log(LogLevel level, const std::string& component, const std::string& message) {
    if (static_cast<int>(level) < g_threshold.load()) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::lock_guard<std::mutex> guard(g_lock);
    std::fprintf(stderr, "%s.%03dZ %s %s: %s\n", stamp, millis, Name(level), component.c_str(), message.c_str());
    std::fflush(stderr);
}

}  // namespace tools
