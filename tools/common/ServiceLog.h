// The services' logger: one line per event on standard error with level and component. Under
// systemd (stderr connected to the journal) a line starts with the syslog priority ("<4>"), which
// journald reads as the line's level, and leaves the time to the journal; elsewhere it starts
// with the UTC time and the level's name, so log shippers and people read it alike:
//   2027-01-04T06:05:17.123Z warning camera lobby: offline (the push fell silent for 4 s)
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace tools {

enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

const char* LevelName(LogLevel level);

// The line as it is written (without the newline); journal selects the priority-prefix form.
std::string FormatLogLine(LogLevel level, const std::string& component, const std::string& message, int64_t unixMs,
                          bool journal);

// Writes one line to standard error (whole, even from several threads); lines below the
// minimum level are left out.
void Log(LogLevel level, const std::string& component, const std::string& message);
void SetLogMinimum(LogLevel level);

// At most burst lines per window for one source (a camera): Allow says whether this one goes
// out, and after a quiet spell TakeSuppressed tells how many were held back meanwhile.
class LogRateLimit {
public:
    LogRateLimit(int burst, int64_t windowMs) : burst_(burst), windowMs_(windowMs) {}
    bool Allow(int64_t nowMs);
    int TakeSuppressed();

private:
    std::mutex lock_;
    int burst_;
    int64_t windowMs_;
    int64_t windowStartMs_ = INT64_MIN / 2;
    int used_ = 0;
    int suppressed_ = 0;
};

}  // namespace tools
