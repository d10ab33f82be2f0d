// Test helper, Windows build: the reason a test cannot run under Wine, when it runs under Wine
// (ntdll exports wine_get_version there); empty on Windows itself.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOUSER
#define NOUSER
#endif
#include <windows.h>

#include <string>

namespace testsupport {

inline bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::string WineLacks(const char* what) { return UnderWine() ? std::string("Wine lacks ") + what : std::string(); }

}  // namespace testsupport
