// zovra-gateway against real mosquitto brokers and simulated cameras: topics and payloads of a
// scripted scene, retained state and discovery, the last will, commands, the journal across broker
// restarts, a camera going away and coming back, sharding, bridged brokers, refused credentials.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "support/HeldDescriptors.h"
#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/MqttMonitor.h"
#include "gateway/Shard.h"
#include "gateway/SimFleet.h"
#include "platform/ChildProcess.h"
#include "platform/Socket.h"
#include "support/LibraryFixture.h"
#include "gateway/GatewayFixture.h"
#include "support/TestCertificates.h"

namespace {

using gateway::ReceivedMessage;
using nlohmann::json;

// With exceptions turned off, malformed text gives a discarded value, which a test can check with
// is_discarded() and report as a failure.
json Parse(const ReceivedMessage& m) { return json::parse(m.payload, nullptr, false); }

// Keeps arrival order, and keeps malformed payloads as discarded values, so the caller sees them
// rather than a shorter list. It asks the monitor itself, so it must not be called from a WaitFor
// predicate.
std::vector<json> Payloads(gateway::MqttMonitor& monitor, const std::string& topic) {
    std::vector<json> out;
    for (const auto& m : monitor.On(topic)) out.push_back(Parse(m));
    return out;
}

// The messages on one topic (WaitFor's predicates see the list under the monitor's lock: they
// must work on it, not call back into the monitor).
std::vector<ReceivedMessage> On(const std::vector<ReceivedMessage>& all, const std::string& topic) {
    std::vector<ReceivedMessage> out;
    for (const auto& m : all) {
        if (m.topic == topic) out.push_back(m);
    }
    return out;
}

// The payload must match exactly here; an empty string finds only a message with an empty payload.
// To wait for any message on a topic, the tests check that On() is not empty.
bool Has(const std::vector<ReceivedMessage>& messages, const std::string& topic, const std::string& payload) {
    for (const auto& m : messages) {
        if (m.topic == topic && m.payload == payload) return true;
    }
    return false;
}

using testsupport::OneFeverPerson;

// Adds to the shared fixture what the tests for outages and shards need: a broker that returns on
// its old port, numbered messages whose order and gaps can be checked, and gateways run as child
// processes that can be killed or given a shard on the command line.
class GatewayBrokerTest : public testsupport::GatewayFixture {
protected:
    // The broker back on the port it had: the gateway's configuration names it.
    void StartBrokerAgain(int port) {
        std::string error;
        gateway::BrokerOptions same;
        same.port = port;
        ASSERT_TRUE(broker.Start(same, &error)) << error;
    }
    // "test/seq" messages from..to (QoS 1) through the gateway's link.
    void PublishSequence(int from, int to) {
        // Both ends are included, so 6 to 30 makes 25 messages, the count the outage test waits
        // for.
        for (int i = from; i <= to; ++i) {
            gateway::OutMessage m;
            m.topic = "test/seq";
            m.payload = std::to_string(i);
            gw->Link()->PublishReliable(std::move(m));
        }
    }
    // A config file for a gateway in a child process.
    std::string WriteConfig(const std::string& id, int brokerPort) {
        std::string path = (folder / (id + ".toml")).string();
        std::ofstream file(path);
        // The state directory is named after the id, so gateways that run side by side do not
        // share one. The camera password is given by the name of an environment variable, which
        // StartChild sets.
        file << "[gateway]\nid = \"" << id << "\"\nstate_dir = \"" << (folder / id).string() << "\"\n"
             << "[broker]\nhost = \"127.0.0.1\"\nport = " << brokerPort << "\nkeepalive = 5\n";
        // Each config lists the whole fleet; what splits the cameras among gateways is the --shard
        // argument, not the file.
        for (const auto& camera : fleet.Cameras()) {
            file << "[[camera]]\nid = \"" << camera.id << "\"\naddress = \"" << camera.address << "\"\nport = "
                 << camera.port << "\nuser = \"admin\"\npassword_env = \"ZOVRA_TEST_CAMERA_PASSWORD\"\n";
        }
        return path;
    }
    bool StartChild(zovra::platform::ChildProcess& child, const std::vector<std::string>& extra, const std::string& log) {
        // Set in this process before the start, so that the child inherits it; the config file
        // refers to this variable by name.
        setenv("ZOVRA_TEST_CAMERA_PASSWORD", "admin", 1);
        std::vector<std::string> argv{ZOVRA_GATEWAY_PATH};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return child.Start(argv, (folder / log).string());
    }

};

TEST_F(GatewayBrokerTest, FeverTrackFromNewThroughFeverToEndWithRetainedStateAndDiscovery) {
    ASSERT_TRUE(fleet.Start(1, 0, OneFeverPerson()));
    // Subscribed before the gateway starts, so the track's first event is not missed and
    // everything arrives as live traffic, which the retained check further down depends on.
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "#"));
    gateway::GatewayConfig config = Config();
    config.homeAssistant = true;
    StartGateway(config);

    const std::string track = "zovra/sim-1/track";
    // A whole track: new, updates, its fever, its end.
    ASSERT_TRUE(monitor.WaitFor(
        [&](const std::vector<ReceivedMessage>& all) {
            // Takes the track id from the first fever and waits for the end of that same track;
            // the end of another track does not count. The later checks on the order of events
            // filter by this id too.
            std::vector<ReceivedMessage> fevers = On(all, "zovra/sim-1/fever");
            if (fevers.empty()) return false;
            const std::string id = Parse(fevers.front())["track_id"];
            for (const auto& m : On(all, track)) {
                json p = Parse(m);
                if (p.value("type", "") == "end" && p["track_id"] == id) return true;
            }
            return false;
        },
        20000));
    std::vector<ReceivedMessage> fevers = monitor.On("zovra/sim-1/fever");
    ASSERT_FALSE(fevers.empty());
    std::map<std::string, int> feversPerTrack;
    for (const auto& m : fevers) {
        json fever = Parse(m);
        ++feversPerTrack[fever["track_id"]];
        EXPECT_GE(fever["temperature"].get<double>(), 37.3);
        EXPECT_EQ(m.qos, 1);
    }
    for (const auto& [id, count] : feversPerTrack) EXPECT_EQ(count, 1) << "one fever message per track " << id;
    // The fever's track, from its begin to its end.
    const std::string trackId = Parse(fevers.front())["track_id"];
    std::vector<json> events = Payloads(monitor, track);
    std::set<std::string> ids;
    std::vector<std::string> kinds;
    for (const json& e : events) {
        ASSERT_FALSE(e.is_discarded());
        EXPECT_TRUE(ids.insert(e["event_id"].get<std::string>()).second) << "event ids are unique";
        EXPECT_EQ(e["camera"], "sim-1");
        EXPECT_EQ(e["time"].get<std::string>().back(), 'Z');
        if (e["track_id"] == trackId) kinds.push_back(e["type"]);
    }
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.front(), "new");
    EXPECT_EQ(kinds.back(), "end");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "end"), 1) << "nothing of a track after its end";
    // A broker marks a message as retained when it sends a stored copy to a new subscription, not
    // when it passes it on to a client already subscribed. This monitor was there before the
    // gateway, so no message may carry the flag.
    for (const auto& m : monitor.Messages()) EXPECT_FALSE(m.retained) << m.topic;

    // A subscriber arriving later sees the retained state and discovery, and no events.
    gateway::MqttMonitor late;
    ASSERT_TRUE(late.Start("127.0.0.1", broker.Port(), "#"));
    ASSERT_TRUE(late.WaitFor([](const auto& all) { return all.size() >= 7; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::map<std::string, ReceivedMessage> retained;
    for (const auto& m : late.Messages()) {
        // Live events also reach this subscriber if the scene is still running, so the flag, not
        // the arrival, tells what was stored.
        if (m.retained) retained[m.topic] = m;
    }
    // A missing topic makes operator[] insert an empty message, so the comparison fails with a
    // readable result instead of throwing.
    EXPECT_EQ(retained["zovra/gateway/gw-test/availability"].payload, "online");
    EXPECT_EQ(retained["zovra/sim-1/availability"].payload, "online");
    json state = Parse(retained["zovra/sim-1/state"]);
    EXPECT_EQ(state["camera"], "sim-1");
    EXPECT_EQ(state["gateway"], "gw-test");
    for (const char* topic : {"homeassistant/sensor/zovra_sim-1/temperature/config",
                              "homeassistant/binary_sensor/zovra_sim-1/fever/config",
                              "homeassistant/binary_sensor/zovra_sim-1/online/config"}) {
        ASSERT_EQ(retained.count(topic), 1u) << topic;
        json doc = Parse(retained[topic]);
        EXPECT_EQ(doc["device"]["identifiers"][0], "zovra_sim-1") << topic;
        EXPECT_FALSE(doc["availability"].empty()) << topic;
    }
    EXPECT_EQ(retained.count("zovra/sim-1/track"), 0u);
    EXPECT_EQ(retained.count("zovra/sim-1/fever"), 0u);
    late.Stop();

    // A clean stop says offline for the cameras and the gateway.
    gw->Stop();
    gw.reset();
    EXPECT_TRUE(monitor.WaitFor(
        [](const auto& all) {
            return Has(all, "zovra/sim-1/availability", "offline") &&
                   Has(all, "zovra/gateway/gw-test/availability", "offline");
        },
        5000));
}

// The gateway runs as a child process because it has to die without its clean stop, which would
// publish offline itself. After Kill() the message has to come from the broker, which publishes
// the will when the connection is lost.
TEST_F(GatewayBrokerTest, LastWillMarksAKilledGatewayOffline) {
    ASSERT_TRUE(fleet.Start(1));
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/gateway/#"));
    zovra::platform::ChildProcess child;
    ASSERT_TRUE(StartChild(child, {WriteConfig("gw-will", broker.Port())}, "will.log"));
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/gateway/gw-will/availability", "online"); }, 10000));
    child.Kill();
    EXPECT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/gateway/gw-will/availability", "offline"); }, 10000));
}

TEST_F(GatewayBrokerTest, CommandsAnswerWithResultsAndErrors) {
    ASSERT_TRUE(fleet.Start(2));
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "#"));
    gateway::GatewayConfig config = Config();
    // sim-2 does not take commands; the last case expects this to be answered with the error
    // disabled, not passed over in silence.
    config.cameras[1].commands = false;
    StartGateway(config);
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-1/availability", "online"); }, 10000));

    struct Case {
        std::string topic, payload;
        bool ok;
        std::string error;
    } cases[] = {
        {"zovra/sim-1/cmd/ptz", R"({"id": 1, "action": "up", "speed": 5})", true, ""},
        {"zovra/sim-1/cmd/ptz", R"({"id": 2, "action": "stop"})", true, ""},
        {"zovra/sim-1/cmd/faces", R"({"id": 3, "action": "count"})", true, ""},
        {"zovra/sim-1/cmd/faces", R"({"id": 4, "action": "add", "face_id": 77, "details": "Jane Doe"})", true, ""},
        {"zovra/sim-1/cmd/faces", R"({"id": 5, "action": "delete", "face_id": 77})", true, ""},
        {"zovra/sim-1/cmd/ptz", R"({"id": 6, "action": "somersault"})", false, "bad_request"},
        {"zovra/sim-1/cmd/ptz", R"({"id": 7, "action": "up", "speed": -3})", false, "bad_request"},
        {"zovra/sim-1/cmd/ptz", R"({"id": 8, "command": "six"})", false, "bad_request"},
        {"zovra/sim-1/cmd/faces", R"({"id": 9, "action": "add", "face_id": 1, "details": ")" + std::string(400, 'x') + "\"}",
         false, "bad_request"},
        {"zovra/sim-1/cmd/faces", R"([1, 2, 3])", false, "bad_request"},
        {"zovra/sim-1/cmd/faces", "{not json", false, "bad_request"},
        {"zovra/sim-1/cmd/faces", std::string("\xff\xfe\x00garbage", 10), false, "bad_request"},
        {"zovra/sim-1/cmd/reboot", R"({"id": 12})", false, "bad_request"},
        {"zovra/sim-2/cmd/ptz", R"({"id": 13, "action": "up"})", false, "disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic + " " + c.payload);
        monitor.Clear();
        ASSERT_TRUE(monitor.Publish(c.topic, c.payload));
        // The camera id is cut out of the topic by position: "zovra/" takes six characters and
        // "sim-1" five. A longer id such as sim-10 would be cut short.
        std::string cameraId = c.topic.substr(6, 5);
        std::string resultTopic = "zovra/" + cameraId + "/cmd/result";
        ASSERT_TRUE(monitor.WaitFor([&](const auto& all) { return !On(all, resultTopic).empty(); }, 8000));
        json result = Parse(monitor.On(resultTopic).front());
        EXPECT_EQ(result["ok"], c.ok) << result.dump();
        if (!c.ok) {
            EXPECT_EQ(result["error"], c.error) << result.dump();
        }
    }
    // The face count reflects the add above; the response topic and correlation data are honoured.
    monitor.Clear();
    // The last two arguments are the response topic and the correlation data. The answer is
    // awaited on that topic, not on cmd/result; it lies outside zovra/, and the monitor sees it
    // because it subscribed to "#".
    ASSERT_TRUE(monitor.Publish("zovra/sim-1/cmd/faces", R"({"action": "count"})", "replies/abc", "corr-42"));
    ASSERT_TRUE(monitor.WaitFor([&](const auto& all) { return !On(all, "replies/abc").empty(); }, 8000));
    ReceivedMessage reply = monitor.On("replies/abc").front();
    EXPECT_EQ(reply.correlation, "corr-42");
    EXPECT_EQ(Parse(reply)["result"]["count"], 5);
}

// Goes through two outages with numbered messages. In the first the gateway runs on and must
// deliver 6 to 30 when the broker returns; in the second it is stopped as well, and a new gateway
// must deliver 31 to 40 from the state left on disk.
TEST_F(GatewayBrokerTest, NothingIsLostWhileTheBrokerIsAway) {
    ASSERT_TRUE(fleet.Start(1));
    gateway::GatewayConfig config = Config();
    config.queueLimit = 3;  // most of the backlog goes through the journal
    StartGateway(config);
    ASSERT_TRUE(gw->Link() != nullptr);
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "test/#"));
    auto publish = [&](int from, int to) { PublishSequence(from, to); };
    publish(1, 5);
    ASSERT_TRUE(monitor.WaitFor([&](const auto& all) { return On(all, "test/seq").size() == 5; }, 5000));
    monitor.Stop();

    // The broker goes away while the gateway runs; it comes back on the same port.
    const int port = broker.Port();
    broker.Stop();
    publish(6, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(3600));
    StartBrokerAgain(port);
    gateway::MqttMonitor after;
    // Has to subscribe before the gateway's link is back and sends the backlog: the broker does
    // not queue messages for a client it does not know yet.
    ASSERT_TRUE(after.Start("127.0.0.1", port, "test/#"));
    ASSERT_TRUE(after.WaitFor([&](const auto& all) { return On(all, "test/seq").size() >= 25; }, 20000));
    std::vector<int> got;
    for (const auto& m : after.On("test/seq")) got.push_back(std::stoi(m.payload));
    std::vector<int> want;
    for (int i = 6; i <= 30; ++i) want.push_back(i);
    // The comparison is exact: QoS 1 would allow a message to arrive twice, but a duplicate fails
    // this check just as a gap or a swap does.
    EXPECT_EQ(got, want) << "in order, none missing";
    after.Stop();

    // Away again, and the gateway itself restarts meanwhile: the journal carries the backlog over.
    broker.Stop();
    publish(31, 40);
    // Stopped while the broker is still down, so these ten messages cannot have been delivered;
    // what has not reached the disk when the gateway is gone is lost.
    gw->Stop();
    gw.reset();
    // The file is named after the gateway id and lies in its state directory, so the new gateway
    // must get the same config to find it.
    ASSERT_TRUE(std::filesystem::exists(folder / "state" / "journal-gw-test.bin"));
    StartBrokerAgain(port);
    gateway::MqttMonitor replay;
    // Here the subscriber is in place before the new gateway exists, so none of the replay can
    // slip past it.
    ASSERT_TRUE(replay.Start("127.0.0.1", port, "test/#"));
    StartGateway(config);
    ASSERT_TRUE(replay.WaitFor([&](const auto& all) { return On(all, "test/seq").size() >= 10; }, 20000));
    got.clear();
    for (const auto& m : replay.On("test/seq")) got.push_back(std::stoi(m.payload));
    want.clear();
    for (int i = 31; i <= 40; ++i) want.push_back(i);
    // Starting at 31 matters as much as reaching 40: messages 6 to 30 were delivered before the
    // restart and must not be replayed from the journal.
    EXPECT_EQ(got, want);
}

// A big fleet holds thousands of descriptors, so the broker socket (a new one on every reconnect)
// is numbered past select's FD_SETSIZE: the link connects, reconnects after a broker restart, and
// its messages arrive at a subscriber whose socket is numbered as high.
TEST_F(GatewayBrokerTest, SocketsNumberedPastTheSelectLimitConnectReconnectAndCarryMessages) {
    // A new descriptor takes the lowest free number, so with 1100 held, sockets opened from here
    // on lie past 1024, the usual FD_SETSIZE. The object must live until the end of the test, or
    // low numbers become free again for the reconnect.
    testsupport::HeldDescriptors held(1100);
    if (!held.Held()) GTEST_SKIP() << held.Reason();
    ASSERT_TRUE(fleet.Start(1));
    StartGateway(Config());
    ASSERT_TRUE(gw->Link() != nullptr);
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "test/#"));
    auto publish = [&](int from, int to) { PublishSequence(from, to); };
    auto seen = [](gateway::MqttMonitor& m) {
        std::vector<int> got;
        for (const auto& r : m.On("test/seq")) got.push_back(std::stoi(r.payload));
        return got;
    };
    publish(1, 5);
    ASSERT_TRUE(monitor.WaitFor([&](const auto& all) { return On(all, "test/seq").size() >= 5; }, 10000))
        << "connected: " << gw->Link()->Connected() << ", " << gw->Link()->LastError();
    EXPECT_EQ(seen(monitor), (std::vector<int>{1, 2, 3, 4, 5}));
    monitor.Stop();

    const int port = broker.Port();
    broker.Stop();
    StartBrokerAgain(port);
    gateway::MqttMonitor after;
    ASSERT_TRUE(after.Start("127.0.0.1", port, "test/#"));
    publish(6, 10);
    ASSERT_TRUE(after.WaitFor([&](const auto& all) { return On(all, "test/seq").size() >= 5; }, 20000))
        << "connected: " << gw->Link()->Connected() << ", " << gw->Link()->LastError();
    EXPECT_EQ(seen(after), (std::vector<int>{6, 7, 8, 9, 10}));
    // One connection at the start and one after the restart make two; more are allowed, since a
    // link may connect and drop again.
    EXPECT_GE(gw->Link()->Connects(), 2u);
    after.Stop();
}

TEST_F(GatewayBrokerTest, ACameraThatGoesAwayShowsOfflineThenOnline) {
    ASSERT_TRUE(fleet.Start(1));
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/sim-1/availability"));
    StartGateway(Config());
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-1/availability", "online"); }, 10000));

    monitor.Clear();
    fleet.StopCamera(0);
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-1/availability", "offline"); }, 15000));
    ASSERT_TRUE(fleet.RestartCamera(0));
    EXPECT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-1/availability", "online"); }, 20000));
    // The first connection does not count as a reconnect: one loss and one return give 1.
    EXPECT_NE(gw->GetMetrics().Text().find("zovra_camera_reconnects_total{camera=\"sim-1\",gateway=\"gw-test\"} 1"),
              std::string::npos);
}

// Each camera's state comes from exactly one gateway: the one its id hashes to.
void ExpectEachCameraOnce(gateway::MqttMonitor& monitor, const std::vector<gateway::CameraConfig>& cameras,
                          const std::vector<std::string>& gatewayIds) {
    // Maps a camera id to the gateways that reported its state. The set folds repeated state
    // messages from one gateway into one entry, so a size of 1 means a single gateway however
    // often it published, and 0 means none did.
    std::map<std::string, std::set<std::string>> servedBy;
    for (const auto& m : monitor.Messages()) {
        // The length is checked first, because size() - 6 on a shorter topic would wrap around to
        // a huge position and compare() would throw.
        if (m.topic.size() < 6 || m.topic.compare(m.topic.size() - 6, 6, "/state") != 0) continue;
        json p = Parse(m);
        servedBy[p["camera"]].insert(p["gateway"]);
    }
    for (const auto& camera : cameras) {
        ASSERT_EQ(servedBy[camera.id].size(), 1u) << camera.id;
        // Shards are numbered from 1 and gatewayIds must be in shard order: with two gateways,
        // shard 2 is entry 1. This ties the result to the hash, not merely to one gateway per
        // camera.
        int shard = gateway::OwnerShard(camera.id, static_cast<int>(gatewayIds.size()));
        EXPECT_EQ(*servedBy[camera.id].begin(), gatewayIds[static_cast<size_t>(shard - 1)]) << camera.id;
    }
}

bool AllCamerasHaveState(const std::vector<ReceivedMessage>& all, const std::vector<gateway::CameraConfig>& cameras) {
    for (const auto& camera : cameras) {
        if (On(all, "zovra/" + camera.id + "/state").empty()) return false;
    }
    return true;
}

TEST_F(GatewayBrokerTest, ThreeShardsCoverEveryCameraExactlyOnce) {
    ASSERT_TRUE(fleet.Start(9));
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/#"));
    std::vector<std::unique_ptr<zovra::platform::ChildProcess>> gateways;
    std::vector<std::string> ids;
    for (int k = 1; k <= 3; ++k) {
        const std::string id = "gw-" + std::to_string(k);
        // State messages name the sharded instance and not the configured id; the bridged test
        // spells out the form, gw-a-1of2 for id gw-a and shard 1 of 2.
        ids.push_back(gateway::InstanceName(id, {k, 3}));
        gateways.push_back(std::make_unique<zovra::platform::ChildProcess>());
        ASSERT_TRUE(StartChild(*gateways.back(), {WriteConfig(id, broker.Port()), "--shard", std::to_string(k) + "/3"},
                               id + ".log"));
    }
    auto cameras = fleet.Cameras();
    ASSERT_TRUE(monitor.WaitFor([&](const auto& all) { return AllCamerasHaveState(all, cameras); }, 30000));
    // Leaves time for a second gateway that wrongly serves a camera to publish its state too;
    // without the pause the check could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ExpectEachCameraOnce(monitor, cameras, ids);
    for (auto& g : gateways) g->Stop(5000);
}

TEST_F(GatewayBrokerTest, BridgedBrokersCarryEveryCameraToTheOtherSide) {
    ASSERT_TRUE(fleet.Start(6));
    gateway::BrokerProcess other;
    gateway::BrokerOptions bridge;
    bridge.bridgeHost = "127.0.0.1";
    bridge.bridgePort = broker.Port();
    std::string error;
    ASSERT_TRUE(other.Start(bridge, &error)) << error;
    // The monitor listens at the second broker. Cameras of gw-a, which publishes to the first,
    // show up here only if the bridge carries them over; those of gw-b arrive directly.
    ASSERT_TRUE(monitor.Start("127.0.0.1", other.Port(), "zovra/#"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the bridge connects
    zovra::platform::ChildProcess a, b;
    ASSERT_TRUE(StartChild(a, {WriteConfig("gw-a", broker.Port()), "--shard", "1/2"}, "a.log"));
    ASSERT_TRUE(StartChild(b, {WriteConfig("gw-b", other.Port()), "--shard", "2/2"}, "b.log"));
    auto cameras = fleet.Cameras();
    ASSERT_TRUE(monitor.WaitFor([&](const auto& all) { return AllCamerasHaveState(all, cameras); }, 30000));
    ExpectEachCameraOnce(monitor, cameras, {"gw-a-1of2", "gw-b-2of2"});
    a.Stop(5000);
    b.Stop(5000);
}

TEST_F(GatewayBrokerTest, RefusedCredentialsAreReportedAndNothingIsLost) {
    gateway::BrokerProcess secured;
    gateway::BrokerOptions options;
    options.user = "gateway";
    options.password = "right-password";
    std::string error;
    ASSERT_TRUE(secured.Start(options, &error)) << error;
    gateway::GatewayConfig config = Config();
    config.broker.port = secured.Port();
    config.broker.username = "gateway";
    config.broker.password = "wrong-password";
    StartGateway(config);
    gateway::OutMessage m;
    m.topic = "test/kept";
    m.payload = "1";
    gw->Link()->PublishReliable(m);
    ASSERT_TRUE(testsupport::WaitFor([&] { return StatusSays("refused"); }, 10000));
    EXPECT_FALSE(gw->Link()->Connected());
    EXPECT_EQ(gw->GetOutbox().Depth(), 1u);
    for (const auto& s : status) EXPECT_EQ(s.find("wrong-password"), std::string::npos) << s;
    // Ended before the second gateway starts, because that one uses the same state directory and
    // has to find the message there.
    gw->Stop();
    gw.reset();

    config.broker.password = "right-password";
    gateway::MqttMonitor watcher;
    // Subscribes before the corrected gateway starts. The test does not publish the message a
    // second time, so seeing it proves that it was kept from the first run.
    ASSERT_TRUE(watcher.Start("127.0.0.1", secured.Port(), "test/#", "gateway", "right-password"));
    StartGateway(config);
    EXPECT_TRUE(watcher.WaitFor([&](const auto& all) { return Has(all, "test/kept", "1"); }, 10000));
    watcher.Stop();
}

TEST_F(GatewayBrokerTest, MetricsEndpointServesThePrometheusText) {
    ASSERT_TRUE(fleet.Start(1));
    gateway::GatewayConfig config = Config();
    // Port 0 lets the system choose a free port, so the test cannot collide with one in use;
    // Port() tells which one it was.
    config.metricsListen = "127.0.0.1:0";
    StartGateway(config);
    const int port = gw->GetMetrics().Port();
    ASSERT_GT(port, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    uint32_t ip = 0;
    zovra::platform::ParseIpv4("127.0.0.1", &ip);
    zovra::platform::Socket s =
        zovra::platform::ConnectTcp(ip, static_cast<uint16_t>(port), 2000, zovra::platform::SocketScope::Unmanaged);
    ASSERT_TRUE(s.IsOpen());
    // HTTP/1.0 without keep-alive lets the server mark the end of the answer by closing the
    // connection, which is what the read loop waits for.
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(s.SendAll(request.data(), request.size()));
    s.SetRecvTimeout(3000);
    std::string text;
    char buffer[4096];
    // The answer may come in several pieces, each appended until Recv returns nothing more; the
    // receive timeout keeps a connection left open from hanging the test.
    for (int n; (n = s.Recv(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    EXPECT_NE(text.find("200 OK"), std::string::npos);
    EXPECT_NE(text.find("zovra_camera_frames_total{camera=\"sim-1\",gateway=\"gw-test\"}"), std::string::npos);
    EXPECT_NE(text.find("zovra_gateway_queue_depth{gateway=\"gw-test\"}"), std::string::npos);
    EXPECT_NE(text.find("zovra_gateway_publish_latency_seconds_bucket"), std::string::npos);
    EXPECT_NE(text.find("zovra_camera_online{camera=\"sim-1\",gateway=\"gw-test\"} 1"), std::string::npos);
}

}  // namespace

namespace {

using testsupport::MakeCa;
using testsupport::MakeCertificate;

TEST_F(GatewayBrokerTest, TlsToTheBrokerChecksItsCertificateAndShowsTheClients) {
    if (zovra::platform::FindProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
    // The two authorities are separate: the broker's certificate is issued by test-ca, so a
    // gateway that trusts other-ca instead must fail the handshake.
    ASSERT_TRUE(MakeCa(folder, "test-ca") && MakeCa(folder, "other-ca"));
    ASSERT_TRUE(MakeCertificate(folder, "test-ca", "broker", "127.0.0.1"));
    ASSERT_TRUE(MakeCertificate(folder, "test-ca", "gateway", ""));
    // mosquitto started as root reads its files as the mosquitto user: the test key must be readable.
    std::filesystem::permissions(folder / "broker.key", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
    gateway::BrokerProcess secure;
    gateway::BrokerOptions options;
    options.tlsCa = (folder / "test-ca.pem").string();
    options.tlsCert = (folder / "broker.pem").string();
    options.tlsKey = (folder / "broker.key").string();
    options.requireCertificate = true;
    std::string error;
    ASSERT_TRUE(secure.Start(options, &error)) << error;

    struct Case {
        const char* what;
        std::string ca;
        bool clientCertificate;
        bool connects;
    } cases[] = {
        {"the broker's CA and a client certificate", "test-ca.pem", true, true},
        {"a CA the broker's certificate does not chain to", "other-ca.pem", true, false},
        {"no client certificate where one is required", "test-ca.pem", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gateway::GatewayConfig config = Config("gw-tls");
        // Without cameras, no camera messages can add to the outbox, whose depth is checked below
        // to be exactly 0 or 1.
        config.cameras.clear();
        config.broker.port = secure.Port();
        config.broker.tls.caFile = (folder / c.ca).string();
        if (c.clientCertificate) {
            config.broker.tls.certFile = (folder / "gateway.pem").string();
            config.broker.tls.keyFile = (folder / "gateway.key").string();
        }
        StartGateway(config);
        gateway::OutMessage m;
        m.topic = "test/tls";
        m.payload = "1";
        gw->Link()->PublishReliable(m);
        if (c.connects) {
            EXPECT_TRUE(testsupport::WaitFor([&] { return gw->Link()->Connected() && gw->GetOutbox().Depth() == 0; }, 10000))
                << "acknowledged over TLS";
        } else {
            // There is no event to wait for when a connection must not come about, so the link
            // gets 2.5 seconds to try before it is checked.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            EXPECT_FALSE(gw->Link()->Connected());
            EXPECT_EQ(gw->GetOutbox().Depth(), 1u) << "kept for a broker it can trust";
        }
        gw->Stop();
        gw.reset();
        // Each case needs an empty journal. The second case leaves its message undelivered; kept
        // on disk, it would make the depth 2 instead of 1 in the third.
        std::filesystem::remove_all(folder / "state");
    }
}

}  // namespace
