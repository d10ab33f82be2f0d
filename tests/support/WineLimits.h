// Test helper: the reason a test cannot run where the Windows build runs under Wine and Wine lacks
// what it checks; empty on every real system.
#pragma once

#include <string>

namespace testsupport {

inline std::string WineLacks(const char*) { return {}; }

// A known open fault of the Windows build under Wine, skipped with its description until fixed.
inline std::string NotYetUnderWine(const char*) { return {}; }

// Wine binds a datagram socket given one loopback address to all of them, so its datagrams leave
// from 127.0.0.1: a camera simulated at 127.x.y.z cannot be told by its answers' sender.
constexpr const char* kWineUdpSource = "datagrams sent from a loopback address other than 127.0.0.1";

}  // namespace testsupport
