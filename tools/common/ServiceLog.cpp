// The services' logger.
#include "common/ServiceLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tools {

namespace {

// Turns a level, a component and a message into one line of text and writes it to standard error.
// Log compares the level with a process-wide minimum, chooses the journal form or the timestamped
// form, and has FormatLogLine build the text. The minimum is atomic, so SetLogMinimum may run
// while other threads are logging. LogRateLimit stands apart: Log does not consult it, so a caller
// has to ask Allow itself and fetch the number of refused messages with TakeSuppressed.
std::atomic<int> g_minimum{static_cast<int>(LogLevel::Info)};

// The environment is read on the first call only; a later change of the variable has no effect.
bool ToJournal() {
    // systemd sets JOURNAL_STREAM when standard error is a journal stream.
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

}  // namespace

const char* LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    case LogLevel::Notice: return "notice";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    }
    return "info";
}

std::string FormatLogLine(LogLevel level, const std::string& component, const std::string& message, int64_t unixMs,
                          bool journal) {
    std::string line;
    // The journal stamps its entries itself and reads a leading number in angle brackets as the
    // priority, so unixMs and the level's name go unused in this form.
    if (journal) {
        line.push_back('<');
        line.append(std::to_string(static_cast<int>(level)));
        line.push_back('>');
    } else {
        using namespace std::chrono;
        const sys_time<milliseconds> at{milliseconds(unixMs)};
        // floor rounds towards the past, which keeps the time of day positive before 1970: -1 ms
        // gives 1969-12-31 and 23:59:59.999, and 86400123 ms gives 1970-01-02 and 00:00:00.123.
        const sys_days day = floor<days>(at);
        const year_month_day date{day};
        const hh_mm_ss<milliseconds> time{at - day};
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ ", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
        line = std::string(stamp) + LevelName(level) + " ";
    }
    if (!component.empty()) line.append(component).append(": ");
    line.append(message);
    // One event, one line: a line break inside a message would split it for every reader.
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

void SetLogMinimum(LogLevel level) { g_minimum = static_cast<int>(level); }

void Log(LogLevel level, const std::string& component, const std::string& message) {
    if (static_cast<int>(level) > g_minimum.load()) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The line break is added after FormatLogLine has turned breaks into spaces; added earlier, it
    // would be replaced as well.
    const std::string line = FormatLogLine(level, component, message, now, ToJournal()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);  // one call: stdio locks the stream for it
    std::fflush(stderr);
}

bool LogRateLimit::Allow(int64_t nowMs) {
    std::lock_guard<std::mutex> guard(lock_);
    // The window is fixed, not sliding: it starts at the first call made windowMs_ or more after
    // the previous start. With a burst of 3 and a window of 1000 ms begun at 0, calls at 0, 100
    // and 200 pass, 300 is refused, and 1000 opens a new window.
    if (nowMs - windowStartMs_ >= windowMs_) {
        windowStartMs_ = nowMs;
        used_ = 0;
    }
    if (used_ < burst_) {
        ++used_;
        return true;
    }
    // A new window leaves this count alone; only TakeSuppressed clears it, so each refusal is
    // reported once.
    ++suppressed_;
    return false;
}

int LogRateLimit::TakeSuppressed() {
    std::lock_guard<std::mutex> guard(lock_);
    int n = suppressed_;
    suppressed_ = 0;
    return n;
}

}  // namespace tools
