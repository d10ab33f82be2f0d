// Test helper, Windows build: the stack size (the reservation) of the calling thread.
#pragma once

#include "support/WindowsApi.h"

#include <cstddef>

namespace testsupport {

inline size_t CurrentThreadStackSize() {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<size_t>(high - low);
}

}  // namespace testsupport
