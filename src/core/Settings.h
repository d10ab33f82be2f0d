// The library's credential settings: process-wide, set through ZOVRA_SetSetting, never shown.
#pragma once

#include <string>

namespace zovra {

enum class Setting { CgiUserName, CgiPassword, ReaderUserName, ReaderPassword };

// false for an unknown name.
bool SetSetting(const char* name, const char* value);
std::string GetSetting(Setting which);

}  // namespace zovra
