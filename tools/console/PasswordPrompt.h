// Reads a password from the terminal without echo, or one line of standard input when it is not a
// terminal. Never from the command line, where other users could read it.
#pragma once

#include <string>

namespace console {

bool ReadPassword(const std::string& prompt, std::string* password);

}  // namespace console
