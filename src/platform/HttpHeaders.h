// Header text handling shared by the HTTP session backends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zovra::platform {

// The name part of a "Name: value" line (everything before the first colon).
std::string HeaderNameOf(const std::string& line);
// The value of the first line named name (case-insensitive) without surrounding blanks; false
// when none is.
bool FindHeader(const std::vector<std::string>& lines, const std::string& name, std::string* value);
// Content-Length as its leading decimal digits (a '+' allowed), saturated; -1 when there are none.
int64_t LeadingDecimal(const std::string& text);

}  // namespace zovra::platform
