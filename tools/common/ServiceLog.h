// The services' log: one line per message on standard error with UTC time, level and component
// ("2027-01-04T06:00:00.123Z warn recorder: store unavailable: ..."). Lines below the threshold
// are dropped. Secrets are never handed to it.
#pragma once

#include <string>

namespace tools {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3 };

void SetLogLevel(LogLevel level);
void Log(LogLevel level, const std::string& component, const std::string& message);

}  // namespace tools
