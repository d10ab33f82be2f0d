// Reading a service's TOML file against a fixed schema (toml++): each table names the keys it
// allows, values are checked as they are read, and the first fault throws a message naming the
// key and its line ("line 12: camera[0].port: must be 1..65535"). Secrets may come from the
// environment and are never quoted back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <toml++/toml.h>

namespace tools {

// Wraps a parsed TOML table so that a service reads its settings by key, with type and range
// checks at the moment of reading. Building a TomlSection first rejects keys outside the allowed
// set; its readers then return the value, or the given fallback when the key is absent. Each fault
// goes through TomlFail, which throws a TomlFault, so reading stops at the first one. A section
// refers to the table without copying it, so the parsed document must outlive the section. Nested
// tables are reached through Sub and can be wrapped in a section of their own with a longer path.
struct TomlFault {
    std::string message;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

inline int TomlLine(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Being noreturn, this lets the readers use a node or value right after a failed check without a
// return of their own.
[[noreturn]] inline void TomlFail(int line, const std::string& key, const std::string& what) {
    throw TomlFault{"line " + std::to_string(line) + ": " + key + ": " + what};
}

class TomlSection {
public:
    TomlSection(const toml::table& table, std::string path, const std::set<std::string>& allowed)
        : table_(table), path_(std::move(path)) {
        // Checking the keys up front turns a misspelt optional key into an error; otherwise its
        // reader would quietly use the fallback. For a setting read through Secret, the allowed
        // set needs both the plain key and the one ending in _env if both forms are to be
        // accepted.
        for (auto&& [key, value] : table_) {
            if (allowed.count(std::string(key.str())) == 0) {
                TomlFail(static_cast<int>(key.source().begin.line), Name(std::string(key.str())), "unknown key");
            }
        }
    }

    // The top-level section has an empty path and yields the bare key; with path "camera[0]" the
    // key "port" becomes "camera[0].port".
    std::string Name(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    int Line() const { return TomlLine(table_); }
    bool Has(const std::string& key) const { return table_.contains(key); }
    const toml::node* Node(const std::string& key) const { return table_.get(key); }
    // An absent key has no position, so the line of the enclosing table stands in for it.
    int LineOf(const std::string& key) const { return Has(key) ? TomlLine(*Node(key)) : Line(); }

    std::string Text(const std::string& key, const std::string& fallback) const {
        const toml::node* node = Node(key);
        if (node == nullptr) return fallback;
        if (!node->is_string()) TomlFail(TomlLine(*node), Name(key), "expected a string");
        return std::string(node->as_string()->get());
    }
    // Both bounds are inclusive. The fallback is returned without a range check, so a caller can
    // pass a value outside low..high to recognise an absent key.
    int64_t Integer(const std::string& key, int64_t fallback, int64_t low, int64_t high) const {
        const toml::node* node = Node(key);
        if (node == nullptr) return fallback;
        if (!node->is_integer()) TomlFail(TomlLine(*node), Name(key), "expected an integer");
        int64_t value = node->as_integer()->get();
        if (value < low || value > high) {
            TomlFail(TomlLine(*node), Name(key), "must be " + std::to_string(low) + ".." + std::to_string(high));
        }
        return value;
    }
    double Number(const std::string& key, double fallback, double low, double high) const {
        const toml::node* node = Node(key);
        if (node == nullptr) return fallback;
        double value = 0;
        if (node->is_floating_point()) {
            value = node->as_floating_point()->get();
        } else if (node->is_integer()) {
            // TOML keeps integers and floats apart, so a whole number such as 38 arrives as an
            // integer and is widened here instead of being refused.
            value = static_cast<double>(node->as_integer()->get());
        } else {
            TomlFail(TomlLine(*node), Name(key), "expected a number");
        }
        // The test is written as a negation because TOML allows nan: both comparisons with it are
        // false, so it is refused, whereas "value < low || value > high" would let it through.
        if (!(value >= low && value <= high)) {
            // A stream prints 0.5 as "0.5", where std::to_string would give "0.500000".
            std::ostringstream range;
            range << "must be " << low << ".." << high;
            TomlFail(TomlLine(*node), Name(key), range.str());
        }
        return value;
    }
    bool Flag(const std::string& key, bool fallback) const {
        const toml::node* node = Node(key);
        if (node == nullptr) return fallback;
        if (!node->is_boolean()) TomlFail(TomlLine(*node), Name(key), "expected true or false");
        return node->as_boolean()->get();
    }
    // A secret given as KEY = "value" or KEY_env = "VARIABLE".
    std::string Secret(const std::string& key, const EnvLookup& env) const {
        // With both forms present neither could claim precedence, so the pair is an error.
        if (Has(key) && Has(key + "_env")) {
            TomlFail(TomlLine(*Node(key)), Name(key), "give either " + key + " or " + key + "_env");
        }
        if (Has(key + "_env")) {
            std::string variable = Text(key + "_env", "");
            std::optional<std::string> value = env(variable);
            // The message names the variable, which is not secret, and leaves its content out. A
            // variable that is set but empty counts as set.
            if (!value) {
                TomlFail(TomlLine(*Node(key + "_env")), Name(key + "_env"), "environment variable " + variable + " is not set");
            }
            return *value;
        }
        return Text(key, "");
    }
    // The key must be present, so test it with Has first: there is no fallback table to return.
    // The result refers into the parsed document and lives as long as that does.
    const toml::table& Sub(const std::string& key) const {
        const toml::node* node = Node(key);
        if (!node->is_table()) TomlFail(TomlLine(*node), Name(key), "expected a table");
        return *node->as_table();
    }
    const toml::table& Table() const { return table_; }

private:
    const toml::table& table_;
    std::string path_;
};

// Topic levels and ids: letters, digits, '_' and '-' (no MQTT separators or wildcards).
inline bool IsTopicWord(const std::string& text) {
    // The limit counts bytes. Only ASCII passes the test below, so "cam_01" is accepted while
    // "hall/1" and any accented letter are refused.
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace tools
