// The CLI's JSON reader.
#include "cli/Json.h"

#include <cstdlib>

namespace cli {

namespace {

// Reads JSON by recursive descent into a tree of JsonValue and writes strings back as JSON
// literals. ParseJson hands the text to a Parser, where Value looks at the first character and
// calls the reader for that kind; Array and Object call Value again one level deeper. The readers
// share one position, which moves forward through the text, and one error message. A false result
// passes straight up to Document, which adds the offset where reading stopped.
constexpr int kMaxDepth = 64;

// Keeps a reference to the text, not a copy, so the string must outlive the parser. One parser
// reads one document, since the position and error aren't reset.
class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    // The whole text must be one value with optional white space around it, so "1 2" fails. On
    // failure out may hold the part read so far.
    bool Document(JsonValue* out, std::string* error) {
        bool ok = Value(out, 0);
        Space();
        if (ok && pos_ != s_.size()) ok = Fail("unexpected text after the document");
        if (!ok) *error = error_ + " at offset " + std::to_string(pos_);
        return ok;
    }

private:
    // Keeps the first message and returns false, which lets callers write return Fail(...).
    bool Fail(const char* what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    void Space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }
    // Near the end of the text compare sees fewer characters than the word has and reports a
    // difference, so "tru" fails without reading past the end.
    bool Literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (s_.compare(pos_, n, word) != 0) return Fail("unknown literal");
        pos_ += n;
        return true;
    }
    bool Value(JsonValue* out, int depth) {
        // The outermost value has depth 0, so 65 nested arrays pass and a value inside the
        // innermost one is refused. The limit bounds the recursion and thus the stack use.
        if (depth > kMaxDepth) return Fail("nested too deeply");
        Space();
        if (pos_ >= s_.size()) return Fail("unexpected end");
        char c = s_[pos_];
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"') {
            out->type = JsonValue::Type::String;
            return String(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->type = JsonValue::Type::Bool;
            out->boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out->type = JsonValue::Type::Null;
            return Literal("null");
        }
        // Any other character lands in Number, which reports "expected a value" when it finds no
        // digit.
        return Number(out);
    }
    bool Number(JsonValue* out) {
        size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        bool digits = false;
        // Gathers number characters loosely and leaves the grammar to strtod below: "1-2" is
        // collected whole, strtod stops at the second sign, and the leftover makes it malformed.
        while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' || s_[pos_] == 'e' ||
                                    s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-')) {
            digits = digits || (s_[pos_] >= '0' && s_[pos_] <= '9');
            ++pos_;
        }
        if (!digits) return Fail("expected a value");
        out->type = JsonValue::Type::Number;
        // The literal is kept beside the double so that readers of whole numbers can parse its
        // exact digits.
        out->text = s_.substr(start, pos_ - start);
        char* end = nullptr;
        out->number = std::strtod(out->text.c_str(), &end);
        if (end == nullptr || *end != '\0') return Fail("malformed number");
        return true;
    }
    // Writes a code point in one to four bytes, the first carrying the top bits and the others six
    // bits each: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
    static void AppendUtf8(std::string* out, unsigned code) {
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    bool Hex4(unsigned* code) {
        // Checking the length once here keeps the four reads below inside the text.
        if (pos_ + 4 > s_.size()) return Fail("short \\u escape");
        *code = 0;
        for (int i = 0; i < 4; ++i) {
            char h = s_[pos_++];
            *code <<= 4;
            if (h >= '0' && h <= '9') *code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') *code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') *code |= static_cast<unsigned>(h - 'A' + 10);
            else return Fail("bad \\u escape");
        }
        return true;
    }
    // Expects the position on the opening quote and leaves it just after the closing one. It reads
    // member names as well as string values.
    bool String(std::string* out) {
        ++pos_;  // opening quote
        out->clear();
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            switch (e) {
                case '"': out->push_back('"'); break;
                case '\\': out->push_back('\\'); break;
                case '/': out->push_back('/'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'n': out->push_back('\n'); break;
                case 'r': out->push_back('\r'); break;
                case 't': out->push_back('\t'); break;
                case 'u': {
                    unsigned code = 0;
                    if (!Hex4(&code)) return false;
                    if (code >= 0xD800 && code < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        unsigned low = 0;
                        if (!Hex4(&low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return Fail("bad surrogate pair");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default: return Fail("unknown escape");
            }
        }
        return Fail("unterminated string");
    }
    bool Array(JsonValue* out, int depth) {
        ++pos_;
        out->type = JsonValue::Type::Array;
        Space();
        // The closing bracket is accepted without an item just here, so a comma must be followed
        // by a value and "[1,]" fails.
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!Value(&item, depth + 1)) return false;
            out->items.push_back(std::move(item));
            Space();
            if (pos_ >= s_.size()) return Fail("unterminated array");
            char c = s_[pos_++];
            if (c == ']') return true;
            if (c != ',') return Fail("expected ',' or ']'");
        }
    }
    bool Object(JsonValue* out, int depth) {
        ++pos_;
        out->type = JsonValue::Type::Object;
        Space();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            Space();
            // A trailing comma fails here too, because after a comma a quote must follow.
            if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a member name");
            std::string key;
            if (!String(&key)) return false;
            Space();
            if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected ':'");
            ++pos_;
            JsonValue value;
            if (!Value(&value, depth + 1)) return false;
            // When a name occurs twice, the later value replaces the earlier one.
            out->members[key] = std::move(value);
            Space();
            if (pos_ >= s_.size()) return Fail("unterminated object");
            char c = s_[pos_++];
            if (c == '}') return true;
            if (c != ',') return Fail("expected ',' or '}'");
        }
    }

    const std::string& s_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// Gives null for a missing key and also for values that aren't objects, whose members are empty.
// The pointer refers into this value and must not outlive it.
const JsonValue* JsonValue::Find(const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

// Resets out before parsing, because Array and Object add to the containers they are given and old
// content would mix with the new.
bool ParseJson(const std::string& document, JsonValue* out, std::string* error) {
    *out = JsonValue{};
    return Parser(document).Document(out, error);
}

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    // Reading the bytes as unsigned keeps those from 0x80 up out of the control range, so UTF-8
    // text passes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

}  // namespace cli
