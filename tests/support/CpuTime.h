// Test helper: the CPU time the process has used so far, for checks that a wait does not spin.
#pragma once

#include <ctime>

namespace testsupport {

inline double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace testsupport
