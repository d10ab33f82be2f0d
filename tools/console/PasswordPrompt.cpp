// The password prompt.
#include "console/PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace console {

// Reads one line from standard input, with the prompt and echo switching only on a terminal; an
// empty line or end of input without text gives false.
bool ReadPassword(const std::string& prompt, std::string* password) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt.c_str());
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, *password));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    // A line piped in with CRLF endings keeps its carriage return after getline, which would
    // become part of the password.
    if (!password->empty() && password->back() == '\r') password->pop_back();
    return ok && !password->empty();
}

}  // namespace console
