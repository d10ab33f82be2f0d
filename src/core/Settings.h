// The library's settings: process-wide, set through ZOVRA_SetSetting; the credentials are never
// shown.
#pragma once

#include <string>

namespace zovra {

enum class Setting { CgiUserName, CgiPassword, ReaderUserName, ReaderPassword };

// false for an unknown name.
bool SetSetting(const char* name, const char* value);
std::string GetSetting(Setting which);
// The connect time-out of logins and the connections made like them ("ConnectTimeoutMs").
int ConnectTimeoutMs();

}  // namespace zovra
