// The overall bound of the media features' short HTTP exchanges (record search, picture fetch).
// Their time-out bounds the connect and every wait for bytes; a server that sends a little inside
// each time-out would hold the caller without end, so the whole exchange ends kHttpOverallTimeouts
// time-outs after it began, as if the stop check had fired.
#pragma once

#include <cstdint>
#include <functional>

namespace zovra {

constexpr uint32_t kHttpOverallTimeouts = 4;

// A stop check for an exchange starting now: true once stop (when given) is, or once
// kHttpOverallTimeouts * timeoutMs have passed (never for timeoutMs 0, which sets no bound).
std::function<bool()> StopAtOverallDeadline(std::function<bool()> stop, uint32_t timeoutMs);

}  // namespace zovra
