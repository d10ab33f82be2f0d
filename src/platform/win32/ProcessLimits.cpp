// Resource limits on Win32: handles are bounded by memory, not by a per-process count.
#include "platform/ProcessLimits.h"

namespace zovra::platform {

DescriptorLimit RaiseDescriptorLimit() { return {UINT64_MAX, UINT64_MAX}; }

}  // namespace zovra::platform
