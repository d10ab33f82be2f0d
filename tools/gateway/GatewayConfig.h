// zovra-gateway configuration: one TOML file with a fixed schema. Unknown keys and bad values are
// errors naming the key and its line; secrets may come from the environment and are never shown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace gateway {

struct TlsConfig {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    bool enabled() const { return !caFile.empty(); }
    bool operator==(const TlsConfig&) const = default;
};

struct BrokerConfig {
    std::string host;  // empty: no broker configured
    int port = 1883;
    std::string clientId;
    std::string topicPrefix = "zovra";
    std::string username;
    std::string password;  // never printed
    int keepAliveSeconds = 30;
    int reconnectMinMs = 500;   // the first wait after a lost connection, doubling to the cap
    int reconnectMaxMs = 5000;  // each wait is drawn from [half, all] of its step (jitter)
    TlsConfig tls;
    bool operator==(const BrokerConfig&) const = default;
};

struct PushConfig {
    bool enabled = true;
    int mode = 0;                    // 0 compensated, 1 blackbody, 2 raw
    float feverThreshold = 37.3f;    // deg C
    float region[4] = {0, 0, 1, 1};  // left, top, right, bottom fractions of the visible image
    bool regionEnabled = false;
    int updateIntervalMs = 1000;     // track updates at most this often per track
    int trackEndMs = 1500;           // a track ends after this long out of view
    float blackbodyTemp = 35.0f;     // blackbody mode: the reference's true temperature
    float blackbodyRect[4] = {0.86f, 0.06f, 0.94f, 0.14f};  // and its place in the thermal matrix
    bool operator==(const PushConfig&) const = default;
};

struct CameraConfig {
    std::string id;
    std::string address;
    uint32_t port = 8091;
    uint32_t httpPort = 80;  // the camera's web server (snapshots)
    std::string user;
    std::string password;  // never printed
    PushConfig push;
    bool alarms = false;
    bool faceEvents = false;
    bool heartbeat = false;
    int heartbeatIntervalMs = 5000;
    bool commands = false;  // PTZ, alarm output and face-database commands over MQTT
    int snapshotIntervalS = 2;  // the retained live snapshot; 0: none
    int line = 0;           // where the camera's table starts
};

// The metrics endpoint's listening address from the configuration's text: "9464" is loopback's
// port ("127.0.0.1:9464"), "ADDRESS:PORT" as given. Empty and *why when it is neither.
std::string MetricsAddress(const std::string& text, std::string* why);

// The same camera with the same settings (where in the file it stands aside).
bool SameCamera(const CameraConfig& a, const CameraConfig& b);

struct GatewayConfig {
    std::string gatewayId = "gateway";
    std::string stateDir = "zovra-gateway-state";
    std::string metricsListen;  // "127.0.0.1:9464"; empty: no metrics endpoint
    size_t queueLimit = 10000;  // QoS 1 message bodies held in memory; beyond, on disk only
    bool journalSync = true;    // fdatasync before a QoS 1 message counts as accepted
    uint64_t journalPictureMb = 64;  // the fevers' pictures kept while the broker is away
    int snapshotIntervalS = 2;       // every camera's default
    BrokerConfig broker;
    bool homeAssistant = false;
    std::string homeAssistantPrefix = "homeassistant";
    std::vector<CameraConfig> cameras;
};

struct ConfigError {
    std::string message;  // "line 12: camera.port: must be 1..65535"
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
// The process environment.
std::optional<std::string> ProcessEnv(const std::string& name);

// The schema's keys per table ("" the file's top level, "camera.push" a camera's push table).
const std::map<std::string, std::set<std::string>>& ConfigKeys();

// Parses TOML text (name is used in messages). nullopt and *error on failure.
std::optional<GatewayConfig> ParseConfig(const std::string& text, const std::string& name, const EnvLookup& env,
                                         ConfigError* error);
std::optional<GatewayConfig> LoadConfig(const std::string& path, const EnvLookup& env, ConfigError* error);

}  // namespace gateway
