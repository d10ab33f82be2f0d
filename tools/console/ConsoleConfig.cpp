// zovra-console configuration file: TOML through toml++, checked against the schema below.
#include "console/ConsoleConfig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace console {

using tools::TomlFail;
using tools::TomlLine;
using tools::TomlSection;

// Turns TOML text into a ConsoleConfig or one error message. LoadConfig reads the file and hands
// its text to ParseConfig, which passes each section present to its own reader. The readers write
// over the defaults already in the config, and a failed check leaves through TomlFail as a fault
// that ParseConfig catches. Rules that span sections run last. Secrets are looked up through the
// EnvLookup passed in; the process environment version here tells an unset variable from one set
// to an empty string.
std::optional<std::string> ProcessEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

// A section without a role gets "both". Other keys pass the present value as their default, so a
// missing key changes nothing.
void ReadConsole(const TomlSection& s, ConsoleConfig* c) {
    const std::string role = s.Text("role", "both");
    if (role == "record") {
        c->role = Role::Record;
    } else if (role == "serve") {
        c->role = Role::Serve;
    } else if (role == "both") {
        c->role = Role::Both;
    } else {
        TomlFail(s.LineOf("role"), s.Name("role"), "expected \"record\", \"serve\" or \"both\"");
    }
    c->stateDir = s.Text("state_dir", c->stateDir);
    if (c->stateDir.empty()) TomlFail(s.LineOf("state_dir"), s.Name("state_dir"), "must not be empty");
    c->queueLimit = static_cast<size_t>(s.Integer("queue_limit", static_cast<int64_t>(c->queueLimit), 100, 10000000));
}

// Reads kind first, because the rules for url and max_size_mb depend on it.
void ReadStore(const TomlSection& s, const tools::EnvLookup& env, StoreConfig* c) {
    c->kind = s.Text("kind", c->kind);
    if (c->kind != "sqlite" && c->kind != "postgres") {
        TomlFail(s.LineOf("kind"), s.Name("kind"), "expected \"sqlite\" or \"postgres\"");
    }
    c->path = s.Text("path", c->path);
    c->url = s.Secret("url", env);
    // Neither key was given a value, so the error points at the section's line instead of a key's.
    if (c->kind == "postgres" && c->url.empty()) TomlFail(s.Line(), s.Name("url"), "a PostgreSQL store needs url or url_env");
    // The address may have come from either key, so the error points at the one that was written.
    if (c->kind == "sqlite" && !c->url.empty()) TomlFail(s.LineOf(s.Has("url") ? "url" : "url_env"), s.Name("url"), "only for kind = \"postgres\"");
    c->batchMax = static_cast<int>(s.Integer("batch_max", c->batchMax, 1, 100000));
    c->poolSize = static_cast<int>(s.Integer("pool_size", c->poolSize, 1, 64));
    // The upper limit is 64 TiB counted in megabytes. Zero, also the value when the key is
    // missing, means no size was set and passes for either kind.
    c->maxSizeMb = s.Integer("max_size_mb", 0, 0, 64 * 1024 * 1024);
    if (c->maxSizeMb != 0 && c->kind != "sqlite") TomlFail(s.LineOf("max_size_mb"), s.Name("max_size_mb"), "only for kind = \"sqlite\"");
}

void ReadBroker(const TomlSection& s, const tools::EnvLookup& env, ConsoleBrokerConfig* c) {
    c->host = s.Text("host", c->host);
    if (c->host.empty()) TomlFail(s.LineOf("host"), s.Name("host"), "must not be empty");
    c->port = static_cast<int>(s.Integer("port", c->port, 1, 65535));
    c->clientId = s.Text("client_id", c->clientId);
    if (!tools::IsTopicWord(c->clientId)) TomlFail(s.LineOf("client_id"), s.Name("client_id"), "letters, digits, '_' and '-'");
    c->username = s.Text("username", "");
    c->password = s.Secret("password", env);
    c->keepAliveSeconds = static_cast<int>(s.Integer("keepalive_s", c->keepAliveSeconds, 5, 3600));
    // Accepts 0 up to 30 days, which is 2592000 seconds.
    c->sessionExpirySeconds = static_cast<int>(s.Integer("session_expiry_s", c->sessionExpirySeconds, 0, 30 * 86400));
    c->shareGroup = s.Text("share_group", "");
    // An empty group is allowed and skips the word check; client_id above has no such exception.
    if (!c->shareGroup.empty() && !tools::IsTopicWord(c->shareGroup)) {
        TomlFail(s.LineOf("share_group"), s.Name("share_group"), "letters, digits, '_' and '-'");
    }
    if (s.Has("prefixes")) {
        const toml::node* node = s.Node("prefixes");
        const toml::array* list = node->as_array();
        if (list == nullptr || list->empty()) TomlFail(TomlLine(*node), s.Name("prefixes"), "expected a list of topic prefixes");
        // The configured list replaces the default prefixes instead of adding to them.
        c->prefixes.clear();
        for (const toml::node& item : *list) {
            std::optional<std::string> word = item.value<std::string>();
            // An item that is not a string yields no value and fails like a bad word. The error
            // carries the line of the list, not of the item.
            if (!word || !tools::IsTopicWord(*word)) TomlFail(TomlLine(*node), s.Name("prefixes"), "each prefix is one topic word");
            c->prefixes.push_back(*word);
        }
    }
    if (s.Has("tls")) {
        TomlSection tls(s.Sub("tls"), s.Name("tls"), {"ca", "cert", "key"});
        c->caFile = tls.Text("ca", "");
        c->certFile = tls.Text("cert", "");
        c->keyFile = tls.Text("key", "");
        if (c->caFile.empty()) TomlFail(tls.Line(), tls.Name("ca"), "a CA file is required for TLS");
        // Compares emptiness, so both set or both missing pass and just one of them fails.
        if (c->certFile.empty() != c->keyFile.empty()) TomlFail(tls.Line(), tls.Name("cert"), "cert and key go together");
    }
}

void ReadHttp(const TomlSection& s, HttpConfig* c) {
    c->listen = s.Text("listen", c->listen);
    // An empty address passes here, since only a serving console needs one and the role is not
    // known in this function. Only the colon is checked, not the port after it.
    if (!c->listen.empty() && c->listen.rfind(':') == std::string::npos) {
        TomlFail(s.LineOf("listen"), s.Name("listen"), "expected ADDRESS:PORT");
    }
    c->sessionHours = static_cast<int>(s.Integer("session_hours", c->sessionHours, 1, 24 * 30));
    if (s.Has("tls")) {
        TomlSection tls(s.Sub("tls"), s.Name("tls"), {"cert", "key"});
        c->certFile = tls.Text("cert", "");
        c->keyFile = tls.Text("key", "");
        if (c->certFile.empty()) TomlFail(tls.Line(), tls.Name("cert"), "a certificate file is required for TLS");
        // Opening the files now lets the error name the key and its line, before any server
        // starts. A missing key has an empty path and is skipped.
        for (const char* key : {"cert", "key"}) {
            std::string path = tls.Text(key, "");
            if (!path.empty() && !std::ifstream(path)) TomlFail(tls.LineOf(key), tls.Name(key), "cannot read " + path);
        }
    }
}

void ReadRetention(const TomlSection& s, RetentionConfig* c) {
    c->screeningsDays = static_cast<int>(s.Integer("screenings_days", c->screeningsDays, 1, 36500));
    c->picturesDays = static_cast<int>(s.Integer("pictures_days", c->picturesDays, 1, 36500));
    c->intervalSeconds = static_cast<int>(s.Integer("interval_s", c->intervalSeconds, 1, 86400));
    // Compares the final values, defaults included, so a file that lowers only screenings_days can
    // fail against the default pictures_days.
    if (c->picturesDays > c->screeningsDays) {
        TomlFail(s.LineOf("pictures_days"), s.Name("pictures_days"), "cannot exceed screenings_days");
    }
}

}  // namespace

// Returns no config after the first fault, with the reason in error->message. Syntax errors are
// found before any key is checked.
std::optional<ConsoleConfig> ParseConfig(const std::string& text, const std::string& name, const tools::EnvLookup& env,
                                         ConfigError* error) {
    toml::table root;
    try {
        root = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        error->message = "line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return std::nullopt;
    }
    ConsoleConfig config;
    try {
        TomlSection top(root, "", {"console", "store", "broker", "http", "retention"});
        if (top.Has("console")) ReadConsole(TomlSection(top.Sub("console"), "console", {"role", "state_dir", "queue_limit"}), &config);
        // The names listed for each section are the keys it may hold, so a new key has to be added
        // here as well as in its reader.
        if (top.Has("store")) {
            ReadStore(TomlSection(top.Sub("store"), "store", {"kind", "path", "url", "url_env", "batch_max", "pool_size", "max_size_mb"}), env,
                      &config.store);
        }
        if (top.Has("broker")) {
            ReadBroker(TomlSection(top.Sub("broker"), "broker",
                                   {"host", "port", "client_id", "username", "password", "password_env", "keepalive_s",
                                    "session_expiry_s", "share_group", "prefixes", "tls"}),
                       env, &config.broker);
        }
        if (top.Has("http")) ReadHttp(TomlSection(top.Sub("http"), "http", {"listen", "session_hours", "tls"}), &config.http);
        if (top.Has("retention")) {
            ReadRetention(TomlSection(top.Sub("retention"), "retention", {"screenings_days", "pictures_days", "interval_s"}),
                          &config.retention);
        }
        // Waits until all sections are read because it joins the role from one with the address
        // from another, and it also covers a file that has neither section.
        if (config.serves() && config.http.listen.empty()) {
            TomlFail(top.Line(), "http.listen", "a serving console needs an address");
        }
    } catch (const tools::TomlFault& fault) {
        error->message = fault.message;
        return std::nullopt;
    }
    return config;
}

// The path is also passed on as the source name for the parser. The message for an unreadable file
// leaves the path out.
std::optional<ConsoleConfig> LoadConfig(const std::string& path, const tools::EnvLookup& env, ConfigError* error) {
    std::ifstream file(path);
    if (!file) {
        error->message = "cannot read the file";
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    return ParseConfig(text.str(), path, env, error);
}

}  // namespace console
