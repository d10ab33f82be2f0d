// Test helper: the reason a test cannot run where the Windows build runs under Wine and Wine lacks
// what it checks; empty on every real system.
#pragma once

#include <string>

namespace testsupport {

inline std::string WineLacks(const char*) { return {}; }

}  // namespace testsupport
