// Overall deadline of an HTTP exchange, on the millisecond tick count.
#include "media/HttpDeadline.h"

#include <algorithm>

#include "platform/Thread.h"

namespace zovra {

std::function<bool()> StopAtOverallDeadline(std::function<bool()> stop, uint32_t timeoutMs) {
    // The tick count wraps after 49 days: elapsed time is a difference, kept below half the range.
    const uint32_t limit =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{timeoutMs} * kHttpOverallTimeouts, 0x7fffffffu));
    if (limit == 0) return stop;  // no time-out, no deadline
    const uint32_t start = platform::TickCount();
    return [stop = std::move(stop), limit, start] {
        if (stop && stop()) return true;
        return platform::TickCount() - start >= limit;
    };
}

}  // namespace zovra
