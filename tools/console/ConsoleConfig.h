// zovra-console configuration: one TOML file with a fixed schema. Unknown keys and bad values are
// errors naming the key and its line; secrets may come from the environment and are never shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/TomlSchema.h"

namespace console {

enum class Role { Record, Serve, Both };

struct StoreConfig {
    std::string kind = "sqlite";  // "sqlite" or "postgres"
    std::string path = "console.db";  // SQLite file; relative paths are in the state folder
    std::string url;              // PostgreSQL connection URL (a secret: it may hold a password)
    int batchMax = 500;           // events per transaction at most
    int poolSize = 4;             // connections for the API's readers
    int64_t maxSizeMb = 0;        // SQLite: the file grows no larger (0: no limit); a full store waits
};

struct ConsoleBrokerConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string clientId = "zovra-console";
    std::string username;
    std::string password;  // never printed
    std::string caFile, certFile, keyFile;
    std::vector<std::string> prefixes{"zovra"};  // one per gateway fleet
    std::string shareGroup;     // record replicas share the ingest: "$share/GROUP/..."
    int sessionExpirySeconds = 86400;
    int keepAliveSeconds = 30;
};

struct HttpConfig {
    std::string listen = "127.0.0.1:8480";  // "" : no HTTP server
    std::string certFile, keyFile;           // TLS when given
    int sessionHours = 12;
    bool tls() const { return !certFile.empty(); }
};

struct RetentionConfig {
    int screeningsDays = 90;
    int picturesDays = 30;
    int intervalSeconds = 3600;
};

struct ConsoleConfig {
    Role role = Role::Both;
    std::string stateDir = "zovra-console-state";
    size_t queueLimit = 50000;  // events in memory while the store is away before ingest pauses
    StoreConfig store;
    ConsoleBrokerConfig broker;
    HttpConfig http;
    RetentionConfig retention;
    bool records() const { return role != Role::Serve; }
    bool serves() const { return role != Role::Record; }
};

struct ConfigError {
    std::string message;  // "line 4: store.kind: expected \"sqlite\" or \"postgres\""
};

std::optional<std::string> ProcessEnv(const std::string& name);
std::optional<ConsoleConfig> ParseConfig(const std::string& text, const std::string& name, const tools::EnvLookup& env,
                                         ConfigError* error);
std::optional<ConsoleConfig> LoadConfig(const std::string& path, const tools::EnvLookup& env, ConfigError* error);

}  // namespace console
