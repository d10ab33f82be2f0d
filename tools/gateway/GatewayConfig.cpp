// zovra-gateway configuration file: TOML through toml++, checked against the schema below.
#include "gateway/GatewayConfig.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "common/TomlSchema.h"

namespace gateway {

// Turns TOML text into a checked GatewayConfig, or into one message about the first fault.
// LoadConfig reads the file and hands its text to ParseConfig, which parses it and lets ReadAll
// walk the tables, with a reader of its own for TLS, push and each camera. A failed check throws
// through Fail, so the readers return no errors and ParseConfig is the place that catches. The
// environment lookup is passed down as an argument to where secrets are read. Two helpers stand
// apart: one normalises the metrics address, the other decides whether a camera's settings have
// changed.
std::optional<std::string> ProcessEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Maps each table to the keys it may hold, with "" for the top level. A nested table appears
// twice: as a key of its parent and as an entry of its own. A key that a reader below asks for has
// to be listed here too. The map is built at the first call and lives until the program ends, so
// returning a reference is fine.
const std::map<std::string, std::set<std::string>>& ConfigKeys() {
    static const std::map<std::string, std::set<std::string>> keys = {
        {"", {"gateway", "broker", "homeassistant", "camera"}},
        {"gateway",
         {"id", "state_dir", "metrics", "queue_limit", "journal_sync", "journal_picture_mb", "snapshot_interval_s"}},
        {"broker",
         {"host", "port", "client_id", "topic_prefix", "username", "username_env", "password", "password_env",
          "keepalive", "tls", "reconnect_min_ms", "reconnect_max_ms"}},
        {"broker.tls", {"ca", "cert", "key"}},
        {"homeassistant", {"enabled", "prefix"}},
        {"camera",
         {"id", "address", "port", "user", "password", "password_env", "push", "alarms", "face_events", "heartbeat",
          "commands", "snapshot_interval_s", "http_port"}},
        {"camera.push",
         {"enabled", "mode", "fever_threshold", "region", "update_interval_ms", "track_end_ms", "blackbody_temp",
          "blackbody_rect"}},
        {"camera.heartbeat", {"enabled", "interval_ms"}},
    };
    return keys;
}

namespace {

// The walk stops at the first fault; its message names the key and its line (the schema reader
// the services share).
using Fault = tools::TomlFault;
using tools::IsTopicWord;

int LineOf(const toml::node& node) { return tools::TomlLine(node); }

// Being noreturn, it lets the code after a check rely on what was checked, such as a pointer not
// being null, without a return or else.
[[noreturn]] void Fail(int line, const std::string& key, const std::string& what) { tools::TomlFail(line, key, what); }

// Ties a table to its schema entry and its name in messages, which differ for arrays: the third
// camera's push table is read with the schema camera.push but named camera[2].push. The schema
// name must exist in ConfigKeys(), because at() throws otherwise.
class Section : public tools::TomlSection {
public:
    // schema names the table's entry in ConfigKeys() ("camera.push"); path is how messages name it.
    Section(const toml::table& table, std::string path, const char* schema)
        : TomlSection(table, std::move(path), ConfigKeys().at(schema)) {}
    // The key's own line when it is given, else the table's.
    int KeyLine(const std::string& key) const { return TomlSection::LineOf(key); }
};

const toml::table& SubTable(const Section& parent, const std::string& key) { return parent.Sub(key); }

// A DNS host name: dot-separated labels of letters, digits and '-' (not at a label's ends).
bool IsHostName(const std::string& text) {
    // DNS allows 253 characters for a whole name and 63 for one label.
    if (text.empty() || text.size() > 253) return false;
    size_t start = 0;
    // The <= lets the loop look at an empty label after a final dot, so "cam." is refused. For
    // "a.b" the last label ends at 3, start becomes 4 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string::npos) end = text.size();
        const std::string label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

// Splits at the dots like IsHostName, so "1.2.3." fails on its empty last part. The count at the
// end refuses "1.2.3" and "1.2.3.4.5".
bool IsIpv4(const std::string& text) {
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t end = text.find('.', i);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(i, end - i);
        // Runs before std::stoi, which throws on text without digits and on numbers too large for
        // an int; at most three digits reach it.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        if (std::stoi(part) > 255) return false;
        ++parts;
        i = end + 1;
    }
    return parts == 4;
}

// Opens the file just to see whether it can be read, so a wrong path is reported at load time with
// the key's line. The key must be present, since its node is dereferenced; the callers make sure
// by passing non-empty paths only.
void CheckReadable(const Section& section, const std::string& key, const std::string& path) {
    std::ifstream file(path);
    if (!file) Fail(LineOf(*section.Node(key)), section.Name(key), "cannot read " + path);
}

TlsConfig ReadTls(const Section& broker) {
    TlsConfig tls;
    // Without a tls table the result is a default TlsConfig; with one, a CA file is mandatory.
    if (!broker.Has("tls")) return tls;
    Section section(SubTable(broker, "tls"), broker.Name("tls"), "broker.tls");
    tls.caFile = section.Text("ca", "");
    tls.certFile = section.Text("cert", "");
    tls.keyFile = section.Text("key", "");
    if (tls.caFile.empty()) Fail(section.Line(), section.Name("ca"), "a CA file is required for TLS");
    // True when exactly one of the two is empty. With cert given and key missing the comparison is
    // false != true, and the message names key, the one to add.
    if (tls.certFile.empty() != tls.keyFile.empty()) {
        Fail(section.Line(), section.Name(tls.certFile.empty() ? "cert" : "key"), "cert and key go together");
    }
    CheckReadable(section, "ca", tls.caFile);
    if (!tls.certFile.empty()) {
        CheckReadable(section, "cert", tls.certFile);
        CheckReadable(section, "key", tls.keyFile);
    }
    return tls;
}

// [left, top, right, bottom] as fractions; false when the key is absent.
bool ReadRect(const Section& section, const std::string& key, float out[4]) {
    const toml::node* node = section.Node(key);
    if (node == nullptr) return false;
    const toml::array* values = node->as_array();
    // A value that is no array and an array of the wrong length get the same message.
    if (values == nullptr || values->size() != 4) Fail(LineOf(*node), section.Name(key), "expected [left, top, right, bottom]");
    for (size_t i = 0; i < 4; ++i) {
        // The conversion also takes whole numbers, so [0, 0, 1, 1] works as well as [0.0, 0.0,
        // 1.0, 1.0]. Text gives no value and fails.
        std::optional<double> v = (*values)[i].value<double>();
        if (!v || *v < 0.0 || *v > 1.0) Fail(LineOf(*node), section.Name(key), "values are fractions 0..1");
        out[i] = static_cast<float>(*v);
    }
    // Equal edges pass, so a rectangle may have no width or height. The order is checked once all
    // four values are stored.
    if (out[0] > out[2] || out[1] > out[3]) Fail(LineOf(*node), section.Name(key), "left <= right and top <= bottom");
    return true;
}

// Accepts three forms: no key keeps the defaults of PushConfig, push = true or false sets just the
// switch, and a table sets the details.
PushConfig ReadPush(const Section& camera) {
    PushConfig push;
    if (!camera.Has("push")) return push;
    const toml::node* node = camera.Node("push");
    if (node->is_boolean()) {
        push.enabled = node->as_boolean()->get();
        return push;
    }
    Section section(SubTable(camera, "push"), camera.Name("push"), "camera.push");
    // Writing the table is enough to switch push on; enabled = false keeps the settings but turns
    // it off.
    push.enabled = section.Flag("enabled", true);
    std::string mode = section.Text("mode", "compensated");
    if (mode == "compensated") {
        push.mode = 0;
    } else if (mode == "blackbody") {
        push.mode = 1;
    } else if (mode == "raw") {
        push.mode = 2;
    } else {
        // The node exists here: an absent mode reads as "compensated" and matches the first
        // branch, so only a mode that was written gets this far.
        Fail(LineOf(*section.Node("mode")), section.Name("mode"), "expected \"compensated\", \"blackbody\" or \"raw\"");
    }
    // The struct's own values serve as defaults in this block, so they are kept in one place. The
    // last two arguments are the range allowed.
    push.feverThreshold = static_cast<float>(section.Number("fever_threshold", push.feverThreshold, 30.0, 45.0));
    push.updateIntervalMs = static_cast<int>(section.Integer("update_interval_ms", push.updateIntervalMs, 0, 3600000));
    push.trackEndMs = static_cast<int>(section.Integer("track_end_ms", push.trackEndMs, 100, 600000));
    push.blackbodyTemp = static_cast<float>(section.Number("blackbody_temp", push.blackbodyTemp, 20.0, 60.0));
    // Giving the region is what enables it; there is no separate switch.
    push.regionEnabled = ReadRect(section, "region", push.region);
    // The result is not needed, because an absent key leaves the rectangle at its default.
    ReadRect(section, "blackbody_rect", push.blackbodyRect);
    return push;
}

// index counts from 0 and is used in messages, as the id may be the very thing that is missing.
// snapshotIntervalS is the gateway-wide value, used when the camera sets none.
CameraConfig ReadCamera(const toml::table& table, size_t index, const EnvLookup& env, int snapshotIntervalS) {
    Section section(table, "camera[" + std::to_string(index) + "]", "camera");
    CameraConfig camera;
    // Kept so that ReadAll can point to this camera when its id turns out to be a duplicate.
    camera.line = section.Line();
    camera.id = section.Text("id", "");
    // The id becomes one level of the camera's MQTT topics, so it cannot contain '/', '+' or '#'.
    // A missing id reads as "" and is refused here as well.
    if (!IsTopicWord(camera.id)) {
        Fail(section.KeyLine("id"), section.Name("id"), "required: 1 to 64 letters, digits, '_' or '-'");
    }
    // The gateway's own topics live under PREFIX/gateway/.
    if (camera.id == "gateway") Fail(section.KeyLine("id"), section.Name("id"), "'gateway' is reserved for the gateway's own topics");
    camera.address = section.Text("address", "");
    if (!IsIpv4(camera.address) && !IsHostName(camera.address)) {
        Fail(section.KeyLine("address"), section.Name("address"), "required: a dotted IPv4 address or a host name");
    }
    camera.port = static_cast<uint32_t>(section.Integer("port", 8091, 1, 65535));
    camera.httpPort = static_cast<uint32_t>(section.Integer("http_port", 80, 1, 65535));
    camera.user = section.Text("user", "");
    if (camera.user.empty()) Fail(section.KeyLine("user"), section.Name("user"), "required");
    camera.password = section.Secret("password", env);
    camera.push = ReadPush(section);
    camera.alarms = section.Flag("alarms", false);
    camera.faceEvents = section.Flag("face_events", false);
    camera.commands = section.Flag("commands", false);
    // The camera's own value wins over the gateway's. 0 is allowed and means no periodic snapshots
    // when descriptors are counted.
    camera.snapshotIntervalS = static_cast<int>(section.Integer("snapshot_interval_s", snapshotIntervalS, 0, 3600));
    // Takes a boolean or a table, like push. The table switches the heartbeat on unless it says
    // otherwise, and its interval defaults to 5000 ms; the boolean form leaves the interval at the
    // struct's default.
    if (const toml::node* hb = section.Node("heartbeat")) {
        if (hb->is_boolean()) {
            camera.heartbeat = hb->as_boolean()->get();
        } else {
            Section heartbeat(SubTable(section, "heartbeat"), section.Name("heartbeat"), "camera.heartbeat");
            camera.heartbeat = heartbeat.Flag("enabled", true);
            camera.heartbeatIntervalMs = static_cast<int>(heartbeat.Integer("interval_ms", 5000, 100, 3600000));
        }
    }
    return camera;
}

// Reads the tables in a fixed order, whatever their order in the file: [gateway] must come before
// the cameras, which inherit its snapshot interval. A table that is absent leaves its part of the
// config at the defaults.
GatewayConfig ReadAll(const toml::table& root, const EnvLookup& env) {
    Section top(root, "", "");
    GatewayConfig config;
    if (top.Has("gateway")) {
        Section gw(SubTable(top, "gateway"), "gateway", "gateway");
        config.gatewayId = gw.Text("id", config.gatewayId);
        if (!IsTopicWord(config.gatewayId)) Fail(gw.KeyLine("id"), "gateway.id", "1 to 64 letters, digits, '_' or '-'");
        config.stateDir = gw.Text("state_dir", config.stateDir);
        if (config.stateDir.empty()) Fail(gw.KeyLine("state_dir"), "gateway.state_dir", "must not be empty");
        if (gw.Has("metrics")) {
            std::string why;
            // Stores the normalised address. An empty result stands for a refused one, with the
            // reason in why, so metrics = "" is an error; leaving the key out is how the endpoint
            // stays off.
            config.metricsListen = MetricsAddress(gw.Text("metrics", ""), &why);
            if (config.metricsListen.empty()) Fail(gw.KeyLine("metrics"), "gateway.metrics", why);
        }
        config.queueLimit = static_cast<size_t>(gw.Integer("queue_limit", 10000, 1, 10000000));
        config.journalSync = gw.Flag("journal_sync", true);
        config.journalPictureMb = static_cast<uint64_t>(gw.Integer("journal_picture_mb", 64, 0, 1000000));
        config.snapshotIntervalS = static_cast<int>(gw.Integer("snapshot_interval_s", 2, 0, 3600));
    }
    if (top.Has("broker")) {
        Section broker(SubTable(top, "broker"), "broker", "broker");
        BrokerConfig& b = config.broker;
        b.host = broker.Text("host", "");
        // A [broker] table needs a host. To run without a broker, leave the whole table out;
        // Gateway::Start then prints the messages when the host is empty.
        if (b.host.empty()) Fail(broker.Line(), "broker.host", "required in [broker]");
        // Neither check accepts an IPv6 address, so any text with a ':' is let through as one
        // without a closer look.
        if (!IsIpv4(b.host) && !IsHostName(b.host) && b.host.find(':') == std::string::npos) {
            Fail(broker.KeyLine("host"), "broker.host", "expected a host name or an IP address");
        }
        b.port = static_cast<int>(broker.Integer("port", 1883, 1, 65535));
        b.clientId = broker.Text("client_id", "");
        b.topicPrefix = broker.Text("topic_prefix", b.topicPrefix);
        if (!IsTopicWord(b.topicPrefix)) Fail(broker.Line(), "broker.topic_prefix", "1 to 64 letters, digits, '_' or '-'");
        b.username = broker.Secret("username", env);
        b.password = broker.Secret("password", env);
        if (!b.password.empty() && b.username.empty()) Fail(broker.Line(), "broker.password", "needs a username");
        b.keepAliveSeconds = static_cast<int>(broker.Integer("keepalive", 30, 5, 3600));
        b.reconnectMinMs = static_cast<int>(broker.Integer("reconnect_min_ms", b.reconnectMinMs, 100, 600000));
        b.reconnectMaxMs = static_cast<int>(broker.Integer("reconnect_max_ms", b.reconnectMaxMs, 100, 600000));
        // Equal values are accepted and give a constant wait.
        if (b.reconnectMaxMs < b.reconnectMinMs) {
            Fail(broker.KeyLine("reconnect_max_ms"), "broker.reconnect_max_ms", "must not be below reconnect_min_ms");
        }
        b.tls = ReadTls(broker);
    }
    if (top.Has("homeassistant")) {
        Section ha(SubTable(top, "homeassistant"), "homeassistant", "homeassistant");
        // As with push, the table itself switches the feature on unless enabled is false.
        config.homeAssistant = ha.Flag("enabled", true);
        config.homeAssistantPrefix = ha.Text("prefix", config.homeAssistantPrefix);
        if (!IsTopicWord(config.homeAssistantPrefix)) Fail(ha.Line(), "homeassistant.prefix", "1 to 64 letters, digits, '_' or '-'");
    }
    if (top.Has("camera")) {
        const toml::node* node = top.Node("camera");
        const toml::array* cameras = node->as_array();
        // A single [camera] in place of [[camera]] is a table, not an array, and is refused here.
        if (cameras == nullptr) Fail(LineOf(*node), "camera", "expected [[camera]] tables");
        std::set<std::string> ids;
        for (size_t i = 0; i < cameras->size(); ++i) {
            const toml::table* table = (*cameras)[i].as_table();
            if (table == nullptr) Fail(LineOf((*cameras)[i]), "camera[" + std::to_string(i) + "]", "expected a table");
            CameraConfig camera = ReadCamera(*table, i, env, config.snapshotIntervalS);
            // insert reports false in second when the id is already in the set. The check covers
            // the whole fleet before it is split into shards, because topics, the reload's lookup
            // and the remembered camera list all identify a camera by its id.
            if (!ids.insert(camera.id).second) {
                Fail(camera.line, "camera[" + std::to_string(i) + "].id", "camera id '" + camera.id + "' is used twice");
            }
            config.cameras.push_back(std::move(camera));
        }
    }
    return config;
}

}  // namespace

// Decides whether a reload may keep a running agent. The line is left out of the comparison, so
// moving a camera within the file does not restart it. A field added to CameraConfig must be
// compared here too, or a change to it alone would leave the old agent running.
bool SameCamera(const CameraConfig& a, const CameraConfig& b) {
    CameraConfig x = a, y = b;
    x.line = y.line = 0;
    return x.id == y.id && x.address == y.address && x.port == y.port && x.httpPort == y.httpPort && x.user == y.user && x.password == y.password &&
           x.push == y.push && x.alarms == y.alarms && x.faceEvents == y.faceEvents && x.heartbeat == y.heartbeat &&
           x.heartbeatIntervalMs == y.heartbeatIntervalMs && x.commands == y.commands &&
           x.snapshotIntervalS == y.snapshotIntervalS;
}

std::string MetricsAddress(const std::string& text, std::string* why) {
    // "PORT" alone listens on loopback only; "HOST:PORT" where asked ("0.0.0.0:9464" for every
    // interface, "[::1]:9464" for IPv6).
    std::string host = "127.0.0.1", port = text;
    // The last colon is the one before the port, since an IPv6 address has its own: "[::1]:9464"
    // splits at 5 into "[::1]" and "9464".
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The length test refuses "[]". What stands between the brackets is not examined.
        const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
        // ":9464" has an empty host and ends here, and so does an IPv6 address without brackets.
        if (!bracketed && !IsIpv4(host) && host != "localhost") {
            *why = "expected PORT or ADDRESS:PORT with an IP address (\"127.0.0.1:9464\")";
            return "";
        }
        if (host == "localhost") host = "127.0.0.1";
    }
    // The length and digit tests come first so that std::stoi gets one to five digits and cannot
    // throw. Port 0 is accepted.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
        *why = "expected PORT or ADDRESS:PORT with a port 0..65535 (\"127.0.0.1:9464\")";
        return "";
    }
    return host + ":" + port;
}

// Writes *error on failure only. name is the source name given to the parser; the messages use
// just the line.
std::optional<GatewayConfig> ParseConfig(const std::string& text, const std::string& name, const EnvLookup& env,
                                         ConfigError* error) {
    try {
        toml::table root = toml::parse(text, name);
        return ReadAll(root, env);
    } catch (const toml::parse_error& e) {
        // A syntax error comes from the parser without a line in its text, so the line is put in
        // front here.
        error->message = "line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    } catch (const Fault& fault) {
        // Faults from the readers were given their line and key in Fail, so the message is used as
        // it is.
        error->message = fault.message;
    }
    return std::nullopt;
}

std::optional<GatewayConfig> LoadConfig(const std::string& path, const EnvLookup& env, ConfigError* error) {
    // Binary mode passes the bytes to the parser as they are, without translating line ends on
    // Windows.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error->message = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    // An empty file leaves the text empty, which is valid TOML, and yields the default
    // configuration without cameras.
    text << file.rdbuf();
    return ParseConfig(text.str(), path, env, error);
}

}  // namespace gateway
