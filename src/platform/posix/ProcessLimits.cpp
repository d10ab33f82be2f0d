// Resource limits on POSIX: RLIMIT_NOFILE.
#include "platform/ProcessLimits.h"

#include <sys/resource.h>

namespace zovra::platform {

DescriptorLimit RaiseDescriptorLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    auto value = [](rlim_t v) { return v == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(v); };
    return {value(limit.rlim_cur), value(limit.rlim_max)};
}

}  // namespace zovra::platform
