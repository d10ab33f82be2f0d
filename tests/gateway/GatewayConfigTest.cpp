// The gateway's configuration file: a full file read back, and every kind of fault named by key and line.
#include <gtest/gtest.h>

#include <map>

#include "gateway/GatewayConfig.h"

namespace {

using gateway::ConfigError;
using gateway::ParseConfig;

const std::map<std::string, std::string> kEnv = {{"BROKER_PW", "s3cret-broker"}, {"CAM_PW", "s3cret-cam"}};
// The parser is handed this lookup, so the tests do not depend on variables set on the machine. An
// unknown name gives nullopt, which is how the MISSING case gets its fault.
std::optional<std::string> Env(const std::string& name) {
    auto it = kEnv.find(name);
    if (it == kEnv.end()) return std::nullopt;
    return it->second;
}

TEST(GatewayConfig, FullFileIsReadBack) {
    const std::string text = R"(
[gateway]
id = "gw-1"
state_dir = "/tmp/x"
metrics = "127.0.0.1:0"
queue_limit = 50

[broker]
host = "127.0.0.1"
port = 1884
topic_prefix = "site"
username = "gw"
password_env = "BROKER_PW"

[homeassistant]
prefix = "ha"

[[camera]]
id = "lobby"
address = "192.0.2.10"
user = "admin"
password_env = "CAM_PW"
commands = true
alarms = true
face_events = true
heartbeat = { interval_ms = 2000 }
push = { mode = "blackbody", fever_threshold = 37.8, region = [0.1, 0.2, 0.9, 0.8], update_interval_ms = 500 }

[[camera]]
id = "gate_2"
address = "192.0.2.11"
port = 9000
user = "u"
push = false
)";
    ConfigError error;
    auto config = ParseConfig(text, "test.toml", Env, &error);
    ASSERT_TRUE(config) << error.message;
    EXPECT_EQ(config->gatewayId, "gw-1");
    EXPECT_EQ(config->queueLimit, 50u);
    EXPECT_EQ(config->broker.port, 1884);
    EXPECT_EQ(config->broker.topicPrefix, "site");
    // The file holds only the names of the variables; the values come from Env, for the camera's
    // password as well.
    EXPECT_EQ(config->broker.password, "s3cret-broker");
    EXPECT_EQ(config->broker.clientId, "");  // derived from the instance at start
    EXPECT_TRUE(config->homeAssistant);
    EXPECT_EQ(config->homeAssistantPrefix, "ha");
    ASSERT_EQ(config->cameras.size(), 2u);
    const auto& lobby = config->cameras[0];
    EXPECT_EQ(lobby.password, "s3cret-cam");
    // lobby gives no port, so this is the default; gate_2 overrides it with 9000.
    EXPECT_EQ(lobby.port, 8091u);
    // heartbeat is written as a table, not as true: giving the table switches it on, and the
    // interval is read from it.
    EXPECT_TRUE(lobby.commands && lobby.alarms && lobby.faceEvents && lobby.heartbeat);
    EXPECT_EQ(lobby.heartbeatIntervalMs, 2000);
    EXPECT_EQ(lobby.push.mode, 1);
    EXPECT_FLOAT_EQ(lobby.push.feverThreshold, 37.8f);
    // Nothing in the file says that the region is enabled; its presence turns it on. The four
    // numbers keep their order, so index 3 is the last, 0.8.
    EXPECT_TRUE(lobby.push.regionEnabled);
    EXPECT_FLOAT_EQ(lobby.push.region[3], 0.8f);
    EXPECT_EQ(lobby.push.updateIntervalMs, 500);
    // push takes either a table or a plain false, which turns it off for that camera.
    EXPECT_FALSE(config->cameras[1].push.enabled);
    EXPECT_EQ(config->cameras[1].port, 9000u);
    EXPECT_EQ(config->cameras[1].address, "192.0.2.11");
}

TEST(GatewayConfig, MetricsAddressDefaultsToLoopbackAndHostNamesAreCameraAddresses) {
    struct Case {
        // metrics is the value as written, listen the one expected after parsing. A bare port such
        // as 9464 is completed with the loopback address, so listening on other interfaces has to
        // be asked for by writing an address. The name localhost becomes its numeric address, and
        // an IPv6 address keeps its brackets.
        std::string metrics, listen;
    } cases[] = {{"9464", "127.0.0.1:9464"}, {"0.0.0.0:9464", "0.0.0.0:9464"}, {"localhost:0", "127.0.0.1:0"},
                 {"[::1]:9464", "[::1]:9464"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metrics);
        ConfigError error;
        // There is no [broker] table here and the file is still accepted; a [broker] table without
        // a host, tried among the faults below, is refused.
        auto config = ParseConfig("[gateway]\nmetrics = \"" + c.metrics +
                                      "\"\n[[camera]]\nid = \"a\"\naddress = \"cam-1.site.example\"\nuser = \"u\"\n",
                                  "t.toml", Env, &error);
        ASSERT_TRUE(config) << error.message;
        EXPECT_EQ(config->metricsListen, c.listen);
        EXPECT_EQ(config->cameras[0].address, "cam-1.site.example");
    }
}

TEST(GatewayConfig, FaultsNameTheKeyAndLineAndNeverTheSecret) {
    const std::string camera = "[[camera]]\nid = \"c1\"\naddress = \"192.0.2.1\"\nuser = \"u\"\npassword = \"hunter2\"\n";
    struct Case {
        std::string text;
        // Searched for as a part of the message, not compared with the whole: some cases pin the
        // line and the wording, others just the key. Camera tables are counted from 0, so the
        // second use of an id is reported for camera[1].
        std::string expected;
    } cases[] = {
        {"[brokr]\nhost = \"x\"\n", "line 1: brokr: unknown key"},
        {"[broker]\nhost = \"x\"\nprot = 1\n", "line 3: broker.prot: unknown key"},
        {"[broker]\nhost = \"x\"\nport = 70000\n", "line 3: broker.port: must be 1..65535"},
        {"[broker]\nhost = \"x\"\nport = \"1883\"\n", "line 3: broker.port: expected an integer"},
        {"[broker]\nport = 1883\n", "broker.host: required"},
        {"[broker]\nhost = \"x\"\npassword_env = \"MISSING\"\nusername = \"u\"\n",
         "line 3: broker.password_env: environment variable MISSING is not set"},
        {"[broker]\nhost = \"x\"\ntls = { ca = \"/nonexistent/ca.pem\" }\n", "line 3: broker.tls.ca: cannot read /nonexistent/ca.pem"},
        {"[broker]\nhost = \"x\"\ntls = { ca = \"/dev/null\", cert = \"/dev/null\" }\n", "broker.tls.key: cert and key go together"},
        {"[broker]\nhost = \"x\"\ntopic_prefix = \"a/#\"\n", "broker.topic_prefix"},
        {camera + "port = 0\n", "line 6: camera[0].port: must be 1..65535"},
        {camera + "colour = \"red\"\n", "line 6: camera[0].colour: unknown key"},
        {camera + "push = { mode = \"hot\" }\n", "line 6: camera[0].push.mode: expected"},
        {camera + "push = { region = [0.5, 0, 0.2, 1] }\n", "camera[0].push.region: left <= right"},
        {camera + "push = { fever_threshold = 99 }\n", "camera[0].push.fever_threshold: must be 30..45"},
        {"[[camera]]\nid = \"a/b\"\naddress = \"192.0.2.1\"\nuser = \"u\"\n", "camera[0].id"},
        {"[[camera]]\nid = \"a\"\naddress = \"not a host!\"\nuser = \"u\"\n",
         "line 3: camera[0].address: required: a dotted IPv4 address or a host name"},
        // The key's own line, not the table's.
        {"[[camera]]\naddress = \"192.0.2.1\"\nid = \"a b\"\nuser = \"u\"\n", "line 3: camera[0].id"},
        {"[[camera]]\nid = \"gateway\"\naddress = \"192.0.2.1\"\nuser = \"u\"\n", "line 2: camera[0].id: 'gateway' is reserved"},
        {"[gateway]\nmetrics = \"banana\"\n", "line 2: gateway.metrics: expected PORT or ADDRESS:PORT"},
        {"[gateway]\nmetrics = \"host.example:9464\"\n", "line 2: gateway.metrics"},
        {"[gateway]\nmetrics = \"127.0.0.1:99999\"\n", "line 2: gateway.metrics"},
        {"[broker]\nhost = \"not a host!\"\n", "line 2: broker.host: expected a host name or an IP address"},
        {"[broker]\nhost = \"x\"\nreconnect_min_ms = 2000\nreconnect_max_ms = 1000\n",
         "line 4: broker.reconnect_max_ms: must not be below reconnect_min_ms"},
        {camera + camera, "camera[1].id: camera id 'c1' is used twice"},
        {"[broker\nhost = 1\n", "line 1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConfigError error;
        // A faulty file must give no config at all, not one made of the parts that were read
        // without trouble.
        EXPECT_FALSE(ParseConfig(c.text, "t.toml", Env, &error));
        EXPECT_NE(error.message.find(c.expected), std::string::npos) << error.message;
        EXPECT_EQ(error.message.find("hunter2"), std::string::npos);
    }
}

}  // namespace
