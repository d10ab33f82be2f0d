// The process's own resource limits, for services that size themselves to the fleet they serve.
#pragma once

#include <cstdint>

namespace zovra::platform {

struct DescriptorLimit {
    uint64_t soft = 0;  // what the process may open now
    uint64_t hard = 0;  // what the soft limit may be raised to without privileges
};

// Raises the soft limit on open descriptors to the hard limit and returns both as they are then.
DescriptorLimit RaiseDescriptorLimit();

}  // namespace zovra::platform
