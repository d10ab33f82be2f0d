// A small JSON reader and string writer for the CLI's record files: objects, arrays, strings,
// numbers, true, false and null.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cli {

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // Number: the literal as written; String: the decoded text
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue* Find(const std::string& key) const;
};

// Parses a whole document; false with a message naming the offset on error.
bool ParseJson(const std::string& document, JsonValue* out, std::string* error);
// The text as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

}  // namespace cli
