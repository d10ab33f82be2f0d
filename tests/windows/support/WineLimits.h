// Test helper, Windows build: the reason a test cannot run under Wine, when it runs under Wine
// (ntdll exports wine_get_version there); empty on Windows itself.
#pragma once

#include "support/WindowsApi.h"

#include <string>

namespace testsupport {

inline bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::string WineLacks(const char* what) { return UnderWine() ? std::string("Wine lacks ") + what : std::string(); }

// A known open fault of the Windows build under Wine, skipped with its description until fixed.
inline std::string NotYetUnderWine(const char* what) {
    return UnderWine() ? std::string("not yet passing under Wine: ") + what : std::string();
}

// Wine binds a datagram socket given one loopback address to all of them, so its datagrams leave
// from 127.0.0.1: a camera simulated at 127.x.y.z cannot be told by its answers' sender.
constexpr const char* kWineUdpSource = "datagrams sent from a loopback address other than 127.0.0.1";
// Wine resolves a host symbolic link in every call on its name (deleting or renaming it reaches the
// target), so a link at a name the library must clear is refused there, never removed.
// Closing a WinINet request handle does not end a call blocked in it under Wine, so a transfer
// from a camera that stalls, with no time-out, cannot be stopped there.
constexpr const char* kWineStalledHttp = "a way to abort a WinINet read blocked without a time-out";
// Wine's security providers have no Digest, so WinINet answers only a Basic challenge there.
constexpr const char* kWineDigest = "Digest authentication in WinINet (its security providers have none)";
constexpr const char* kWineHostLinks = "a way to delete a host symbolic link itself (its calls reach the target)";
// Closing a WinINet handle does not end a call blocked on a server that never answers: the call
// runs to its own time-out.
constexpr const char* kWineHttpAbort = "a way to end a WinINet call blocked on a silent server before its time-out";

}  // namespace testsupport
