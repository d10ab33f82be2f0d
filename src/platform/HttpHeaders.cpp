/*
 * Stateless helpers for header text. FindHeader cuts each line at its first colon, trims both
 * halves and compares names through SameHeaderName, while LeadingDecimal skips no blanks itself,
 * so " 12" gives -1.
 */
#include "platform/HttpHeaders.h"

#include <algorithm>
#include <cctype>

#include "platform/HttpSession.h"

namespace zovra::platform {

namespace {

std::string Trim(const std::string& text) {
    // Only spaces and tabs are stripped; a trailing CR would stay.
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

}  // namespace

bool SameHeaderName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and pass as below
        // 0x20.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Without a colon, find gives npos and the whole line comes back, untrimmed.
std::string HeaderNameOf(const std::string& line) { return line.substr(0, line.find(':')); }

bool FindHeader(const std::vector<std::string>& lines, const std::string& name, std::string* value) {
    for (const std::string& line : lines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && SameHeaderName(Trim(line.substr(0, colon)), name)) {
            if (value != nullptr) *value = Trim(line.substr(colon + 1));
            return true;
        }
    }
    return false;
}

int64_t LeadingDecimal(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Tested before multiplying, leaving room for a digit 9, so nothing overflows;
        // 9223372036854775800 and above already return INT64_MAX.
        if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace zovra::platform
