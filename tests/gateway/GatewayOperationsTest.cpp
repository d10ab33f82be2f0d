// zovra-gateway as a service, in child processes against real mosquitto brokers and simulated
// cameras: a crash during a broker outage, SIGHUP reloads, shards of one file, the descriptor
// limit, retained topics after a kill and after a camera's removal, camera logs, metrics and
// health through an outage, what systemd is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/MqttMonitor.h"
#include "gateway/SimFleet.h"
#include "platform/ChildProcess.h"
#include "platform/Socket.h"
#include "support/LibraryFixture.h"
#include "support/NotifySocket.h"

namespace {

using gateway::ReceivedMessage;
using nlohmann::json;

// Runs the gateway program as a child process and judges it from outside, by its MQTT messages,
// HTTP answers, log file, descriptors and exit. A test starts the fleet first, because WriteConfig
// takes ports and addresses from it and from the broker; a subscriber, where used, comes before
// the gateway so that no early message is missed. A reload is the same file written again,
// followed by SIGHUP. Payloads are parsed without exceptions: text that is not JSON gives a value
// that is no object, which callers test for.
json Parse(const ReceivedMessage& m) { return json::parse(m.payload, nullptr, false); }

// Searches the whole history of a subscriber. A message from an earlier step still counts, so
// tests clear the monitor before they wait for a repeated one.
bool Has(const std::vector<ReceivedMessage>& all, const std::string& topic, const std::string& payload) {
    for (const auto& m : all) {
        if (m.topic == topic && m.payload == payload) return true;
    }
    return false;
}

// The sizes are compared first, because for a shorter text the subtraction would wrap around.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The retained messages a new subscriber gets (topic -> payload).
std::map<std::string, std::string> Retained(int port, const std::string& filter) {
    gateway::MqttMonitor late;
    std::map<std::string, std::string> out;
    // A failed connection gives an empty map, the same as a broker that holds nothing.
    if (!late.Start("127.0.0.1", port, filter)) return out;
    // Retained messages come right after subscribing, but nothing marks the last one, hence a
    // fixed wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    for (const auto& m : late.Messages()) {
        // Messages published during the wait arrive without the flag and are left out. A topic
        // that was cleared does not show up at all.
        if (m.retained) out[m.topic] = m.payload;
    }
    late.Stop();
    return out;
}

// One HTTP/1.0 request to 127.0.0.1:port; the whole answer, empty when nothing answered.
std::string Http(int port, const std::string& method, const std::string& path) {
    uint32_t ip = 0;
    zovra::platform::ParseIpv4("127.0.0.1", &ip);
    zovra::platform::Socket s =
        zovra::platform::ConnectTcp(ip, static_cast<uint16_t>(port), 2000, zovra::platform::SocketScope::Unmanaged);
    if (!s.IsOpen()) return "";
    const std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (!s.SendAll(request.data(), request.size())) return "";
    s.SetRecvTimeout(3000);
    std::string text;
    char buffer[4096];
    // Reads until the other side closes, which ends an HTTP/1.0 answer. A failure or 3 s of
    // silence ends the loop too, with what has come so far.
    for (int n; (n = s.Recv(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// The value of the first sample whose line starts with series, or -1.
double Sample(const std::string& text, const std::string& series) {
    for (size_t at = text.find(series); at != std::string::npos; at = text.find(series, at + 1)) {
        // Only a match at the start of a line is a sample; the name also occurs inside the
        // explanatory lines of the format.
        if (at != 0 && text[at - 1] != '\n') continue;
        const size_t space = text.find(' ', at);
        // The value lies between the first space and the end of the line: 'x{camera="a"} 1' gives
        // 1. Since series is a prefix, it may stop before the closing brace.
        return std::stod(text.substr(space + 1, text.find('\n', space) - space - 1));
    }
    // Neither above 0 nor equal to 0, so a wait for either goes on while the gateway does not
    // answer yet.
    return -1;
}

class GatewayOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gateway::BrokerProcess::Available()) GTEST_SKIP() << "mosquitto is not installed";
        std::string error;
        ASSERT_TRUE(broker.Start({}, &error)) << error;
        folder = std::filesystem::temp_directory_path() / ("zovra-gw-ops-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        // The written configurations name this variable as the source of the password, and the
        // child inherits it from here.
        setenv("ZOVRA_TEST_CAMERA_PASSWORD", "admin", 1);
    }
    void TearDown() override {
        monitor.Stop();
        fleet.Stop();
        broker.Stop();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // A configuration file for the gateway id with the given cameras of the fleet (0-based).
    std::string WriteConfig(const std::string& id, const std::vector<size_t>& cameras, const std::string& extra = "",
                            const std::string& name = "", const std::string& cameraExtra = "") {
        // The file is named after the gateway unless name is given. Writing again under the same
        // name replaces the file, which is how a reload is prepared.
        std::string path = (folder / ((name.empty() ? id : name) + ".toml")).string();
        std::ofstream file(path + ".tmp");
        // The position decides the table a line belongs to: extra follows [broker] and needs a
        // header of its own to leave it, cameraExtra is repeated at the end of each camera.
        file << "[gateway]\nid = \"" << id << "\"\nstate_dir = \"" << (folder / "state").string() << "\"\n"
             << "[broker]\nhost = \"127.0.0.1\"\nport = " << broker.Port() << "\nkeepalive = 5\n"
             << extra << "\n";
        const auto all = fleet.Cameras();
        for (size_t i : cameras) {
            file << "[[camera]]\nid = \"" << all[i].id << "\"\naddress = \"" << all[i].address << "\"\nport = "
                 << all[i].port << "\nuser = \"admin\"\npassword_env = \"ZOVRA_TEST_CAMERA_PASSWORD\"\n"
                 << "push = { update_interval_ms = 300, track_end_ms = 800 }\n" << cameraExtra;
        }
        // Closed first, so that buffered text is in the file before it takes its final name.
        file.close();
        std::filesystem::rename(path + ".tmp", path);  // a reload never reads half a file
        return path;
    }
    bool StartGateway(zovra::platform::ChildProcess& child, const std::vector<std::string>& args, const std::string& log) {
        std::vector<std::string> argv{ZOVRA_GATEWAY_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // The child's output goes to a file in the test's folder, which Log can read while the
        // process is still running.
        return child.Start(argv, (folder / log).string());
    }
    std::string Log(const std::string& log) {
        std::ifstream file(folder / log);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Comes back on the port it had, because running gateways and their configuration files still
    // name that one.
    bool RestartBroker(int port) {
        std::string error;
        gateway::BrokerOptions same;
        same.port = port;
        return broker.Start(same, &error);
    }

    gateway::BrokerProcess broker;
    gateway::SimFleet fleet;
    gateway::MqttMonitor monitor;
    std::filesystem::path folder;
};

int64_t UnixMsOf(const std::string& iso) {
    std::tm tm{};
    int ms = 0;
    // All seven parts must be there. An empty text, as from a message without a time, gives -1 and
    // falls outside the intervals asked for.
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &ms) != 7) {
        return -1;
    }
    // tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. timegm reads the
    // result as UTC, whatever the zone of the machine.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
}

// The system clock, because the result is compared with time stamps inside messages; a steady
// clock has no relation to those.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Face events and track begins made within [from, to] by their own time stamps.
std::pair<size_t, size_t> MadeBetween(const std::vector<ReceivedMessage>& all, int64_t from, int64_t to) {
    size_t faceEvents = 0, tracks = 0;
    for (const auto& m : all) {
        const bool faceEvent = EndsWith(m.topic, "/face-event"), track = EndsWith(m.topic, "/track");
        if (!faceEvent && !track) continue;
        json p = Parse(m);
        // A track counts once, by its new; its updates and end are passed over. Text that is not
        // JSON is dropped here as well.
        if (!p.is_object() || (track && p.value("type", "") != "new")) continue;
        const int64_t at = UnixMsOf(p.value("time", ""));
        if (at < from || at > to) continue;
        ++(faceEvent ? faceEvents : tracks);
    }
    return {faceEvents, tracks};
}

// The broker goes away, cameras go on reporting, and the gateway is killed before the broker
// returns: what the gateway had accepted arrives after both restart, and every track begun has
// exactly one end.
TEST_F(GatewayOperationsTest, ACrashDuringABrokerOutageLosesNothingAndEveryTrackEnds) {
    camsim::SceneConfig scene = gateway::SimFleet::DefaultScene();
    // Walks of 2 s let tracks both begin and end within the 6 s of the outage.
    scene.walkSeconds = 2.0;
    ASSERT_TRUE(fleet.Start(2, 400, scene));
    const int port = broker.Port();
    ASSERT_TRUE(monitor.Start("127.0.0.1", port, "zovra/#"));
    zovra::platform::ChildProcess gw;
    const std::string config = WriteConfig("gw-crash", {0, 1}, "", "", "face_events = true\n");
    ASSERT_TRUE(StartGateway(gw, {config}, "crash.log"));
    ASSERT_TRUE(monitor.WaitFor(
        [](const auto& all) { return Has(all, "zovra/sim-1/availability", "online") && Has(all, "zovra/sim-2/availability", "online"); },
        15000));
    // Leaves time for ordinary traffic, so that tracks can be open when the broker goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    monitor.Stop();

    broker.Stop();
    const int64_t outageBegin = NowMs();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    // Killed and not stopped, so no shutdown step can write or send anything. What turns up later
    // from this time must have been kept on disk.
    gw.Kill();
    // Taken after the kill and before the restart: messages stamped within the interval were made
    // by the killed process, not by its successor.
    const int64_t outageEnd = NowMs();
    ASSERT_TRUE(RestartBroker(port));
    gateway::MqttMonitor after;
    // Subscribes before the gateway starts again, or the first messages from its journal would
    // pass unseen.
    ASSERT_TRUE(after.Start("127.0.0.1", port, "zovra/#"));
    zovra::platform::ChildProcess again;
    ASSERT_TRUE(StartGateway(again, {config}, "crash-again.log"));
    // Two cameras make a face event each 0.4 s: some 30 in the outage; 10 leave room for a busy machine.
    EXPECT_TRUE(after.WaitFor(
        [&](const auto& all) { return MadeBetween(all, outageBegin, outageEnd).first >= 10; }, 20000))
        << "face events of the outage: " << MadeBetween(after.Messages(), outageBegin, outageEnd).first;
    again.Stop(5000);  // a clean stop ends what is open now
    // Lets the last ends reach the subscriber before its history is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::vector<ReceivedMessage> all = after.Messages();
    EXPECT_GT(MadeBetween(all, outageBegin, outageEnd).second, 0u) << "tracks begun during the outage";
    std::map<std::string, std::vector<std::string>> kinds;
    std::set<std::string> eventIds;
    size_t crashEnds = 0;
    for (const auto& m : all) {
        json p = Parse(m);
        if (!p.is_object() || !p.contains("event_id")) continue;
        // insert reports false for an id already there, so a message sent once before the kill and
        // once after it would show here.
        EXPECT_TRUE(eventIds.insert(p["event_id"].get<std::string>()).second) << "sent twice: " << m.payload;
        // Updates are left out only now, after their ids took part in the check for repeats.
        if (!EndsWith(m.topic, "/track") || p.value("type", "") == "update") continue;
        kinds[p["track_id"]].push_back(p["type"]);
        if (p.value("reason", "") == "gateway_restart") ++crashEnds;
    }
    // Without this, the counts below could also hold because no track happened to be open at the
    // kill.
    EXPECT_GT(crashEnds, 0u) << "the tracks open at the crash end with reason gateway_restart";
    for (const auto& [id, list] : kinds) {
        // A track begun before the outage (its new seen by the first subscriber only) still ends once.
        EXPECT_EQ(std::count(list.begin(), list.end(), "end"), 1) << id;
        EXPECT_LE(std::count(list.begin(), list.end(), "new"), 1) << id;
    }
}

TEST_F(GatewayOperationsTest, SighupReloadAddsRemovesAndRestartsCamerasAndKeepsAnInvalidFileOut) {
    ASSERT_TRUE(fleet.Start(3));
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "#"));
    // The header alone switches discovery on, as the homeassistant topics below show.
    const std::string extra = "[homeassistant]\n";
    const std::string config = WriteConfig("gw-hup", {0, 1}, extra);
    zovra::platform::ChildProcess gw;
    ASSERT_TRUE(StartGateway(gw, {config}, "hup.log"));
    ASSERT_TRUE(monitor.WaitFor(
        [](const auto& all) { return Has(all, "zovra/sim-1/availability", "online") && Has(all, "zovra/sim-2/availability", "online"); },
        15000));

    WriteConfig("gw-hup", {1, 2}, extra);  // sim-1 removed, sim-3 added
    ASSERT_EQ(kill(gw.Pid(), SIGHUP), 0);
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-3/availability", "online"); }, 15000));
    // SIGHUP ends a process that does not handle it, so being alive is part of the result.
    ASSERT_TRUE(gw.Running());
    // Asked by a new subscriber, since the monitor's history still has sim-1 from before. The
    // topics of the removed camera must be gone from the broker, not merely silent.
    std::map<std::string, std::string> retained = Retained(broker.Port(), "#");
    EXPECT_EQ(retained.count("zovra/sim-1/availability"), 0u);
    EXPECT_EQ(retained.count("zovra/sim-1/state"), 0u);
    EXPECT_EQ(retained.count("homeassistant/sensor/zovra_sim-1/temperature/config"), 0u);
    EXPECT_EQ(retained["zovra/sim-2/availability"], "online");
    EXPECT_EQ(retained["zovra/sim-3/availability"], "online");
    EXPECT_EQ(retained.count("homeassistant/sensor/zovra_sim-3/temperature/config"), 1u);

    // A changed camera restarts with its new settings.
    monitor.Clear();
    // The same two cameras with one more setting: they count as changed, neither added nor
    // removed.
    WriteConfig("gw-hup", {1, 2}, extra, "", "commands = true\n");
    ASSERT_EQ(kill(gw.Pid(), SIGHUP), 0);
    EXPECT_TRUE(testsupport::WaitFor([&] { return Log("hup.log").find("camera sim-2 changed, restarted") != std::string::npos; }, 8000))
        << Log("hup.log");
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-2/availability", "online"); }, 15000));
    monitor.Clear();
    // The command goes through the broker, as a client would send it. An answer proves that the
    // restarted camera uses the new setting and not just that it was restarted.
    ASSERT_TRUE(monitor.Publish("zovra/sim-2/cmd/faces", R"({"action": "count"})"));
    EXPECT_TRUE(monitor.WaitFor(
        [](const auto& all) {
            for (const auto& m : all) {
                if (m.topic == "zovra/sim-2/cmd/result" && m.payload.find("\"ok\":true") != std::string::npos) return true;
            }
            return false;
        },
        8000))
        << "commands, enabled by the reload, are answered";

    // A bad file is refused and said so; the running cameras go on.
    {
        // The block closes the file before the signal is sent, so the gateway reads all of it. The
        // port 99999 is above 65535 and makes it invalid.
        std::ofstream bad(config);
        bad << "[gateway]\nid = \"gw-hup\"\n[[camera]]\nid = \"x\"\naddress = \"127.0.0.1\"\nport = 99999\n";
    }
    monitor.Clear();
    ASSERT_EQ(kill(gw.Pid(), SIGHUP), 0);
    EXPECT_TRUE(testsupport::WaitFor([&] { return Log("hup.log").find("kept") != std::string::npos; }, 8000))
        << Log("hup.log");
    // Gives a camera or gateway that was stopped by mistake the time to say offline.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(gw.Running());
    const auto after = monitor.Messages();
    EXPECT_FALSE(Has(after, "zovra/sim-2/availability", "offline"));
    EXPECT_FALSE(Has(after, "zovra/gateway/gw-hup/availability", "offline"));
    // Cameras are counted from 0 in the message, so this is the first one of the file.
    EXPECT_NE(Log("hup.log").find("camera[0].port: must be 1..65535"), std::string::npos) << "the reason names the key: " << Log("hup.log");
    gw.Stop(5000);
}

TEST_F(GatewayOperationsTest, TwoShardsOfOneFileShareABrokerWithoutKickingEachOtherOff) {
    ASSERT_TRUE(fleet.Start(4));
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/gateway/#"));
    const std::string config = WriteConfig("gw-shared", {0, 1, 2, 3});
    zovra::platform::ChildProcess one, two;
    ASSERT_TRUE(StartGateway(one, {config, "--shard", "1/2"}, "one.log"));
    ASSERT_TRUE(StartGateway(two, {config, "--shard", "2/2"}, "two.log"));
    // There is no event to wait for. Two clients with one client id would push each other off the
    // broker in turn, and in 6 s that would show as repeated messages.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    std::map<std::string, std::vector<std::string>> byTopic;
    for (const auto& m : monitor.Messages()) byTopic[m.topic].push_back(m.payload);
    EXPECT_EQ(byTopic.size(), 2u) << "one availability topic per shard";
    for (const auto& [topic, payloads] : byTopic) {
        // Compared as a whole list: a reconnect or an offline would add an entry and fail, even if
        // the last word were online.
        EXPECT_EQ(payloads, std::vector<std::string>{"online"}) << topic << ": connected once, never offline";
    }
    EXPECT_EQ(Log("one.log").find("lost the broker"), std::string::npos) << Log("one.log");
    EXPECT_EQ(Log("two.log").find("lost the broker"), std::string::npos) << Log("two.log");
    std::set<std::string> journals;
    // Both processes use the same state folder, so each needs a journal name of its own, or two
    // writers would share one file.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "state")) {
        if (entry.path().filename().string().rfind("journal-", 0) == 0) journals.insert(entry.path().filename().string());
    }
    EXPECT_EQ(journals.size(), 2u) << "a journal per shard";
    one.Stop(5000);
    two.Stop(5000);
}

TEST_F(GatewayOperationsTest, AFleetBeyondTheDescriptorLimitIsRefusedWithTheNumbers) {
    ASSERT_TRUE(fleet.Start(1));
    std::vector<size_t> many(1, 0);
    std::string config = WriteConfig("gw-fd", many);
    {
        // 200 more cameras on loopback addresses nothing answers at.
        std::ofstream file(config, std::ios::app);
        for (int i = 0; i < 200; ++i) {
            file << "[[camera]]\nid = \"far-" << i << "\"\naddress = \"127.77." << i / 200 << "." << i % 200 + 1
                 << "\"\nport = 9\nuser = \"admin\"\npassword = \"x\"\n";
        }
    }
    const std::string gateway = ZOVRA_GATEWAY_PATH;
    zovra::platform::ChildProcess tight;
    // The shell lowers its own limit and exec then puts the gateway in its place, under the same
    // process id. Without S or H, ulimit sets the soft and the hard limit, so the gateway cannot
    // raise it. "$0" and "$1" are the two arguments after the script.
    ASSERT_TRUE(tight.Start({"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\" \"$1\"", gateway, config},
                            (folder / "tight.log").string()));
    EXPECT_TRUE(testsupport::WaitFor([&] { return !tight.Running(); }, 10000)) << "refused, not left running";
    tight.Stop(2000);
    const std::string log = Log("tight.log");
    EXPECT_NE(log.find("201 cameras"), std::string::npos) << log;
    EXPECT_NE(log.find("the limit is 256"), std::string::npos) << log;

    // A soft limit below the hard one is raised at start.
    struct rlimit own {};
    getrlimit(RLIMIT_NOFILE, &own);
    // An ordinary process cannot raise its hard limit: below 4096 the shell's ulimit would fail
    // and the gateway would not start.
    if (own.rlim_max < 4096) GTEST_SKIP() << "the hard descriptor limit is below 4096 here";
    zovra::platform::ChildProcess raised;
    // The soft limit is lowered first, because a hard limit below the current soft one is refused.
    // A limit of 4096 in the log then means the gateway raised it from 256 by itself.
    ASSERT_TRUE(raised.Start({"/bin/sh", "-c", "ulimit -Sn 256 && ulimit -Hn 4096 && exec \"$0\" \"$1\"", gateway, config},
                             (folder / "raised.log").string()));
    EXPECT_TRUE(testsupport::WaitFor([&] { return Log("raised.log").find("limit 4096") != std::string::npos; }, 10000))
        << Log("raised.log");
    EXPECT_TRUE(raised.Running()) << Log("raised.log");
    raised.Stop(5000);
}

// Descriptors and threads of a process, from /proc.
std::pair<int, int> HeldBy(int pid) {
    const auto count = [](const std::filesystem::path& folder) {
        std::error_code ec;
        int n = 0;
        // Uses error codes in place of exceptions, because the process can end or a thread can
        // vanish during the listing. A process that is gone counts as 0.
        for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            ++n;
        }
        return n;
    };
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    // In /proc, fd has an entry per open descriptor and task one per thread.
    return {count(proc / "fd"), count(proc / "task")};
}

TEST_F(GatewayOperationsTest, CamerasHoldWhatTheDescriptorBudgetSaysAndNoMoreThreadsThanTheirChannels) {
    // Two cameras with every channel added by a reload to a gateway serving one: what the two
    // add is theirs alone.
    ASSERT_TRUE(fleet.Start(3));
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/+/availability"));
    const std::string every = "face_events = true\nheartbeat = true\n";
    const std::string config = WriteConfig("gw-budget", {0}, "", "", every);
    zovra::platform::ChildProcess gw;
    ASSERT_TRUE(StartGateway(gw, {config}, "budget.log"));
    const auto online = [&](std::vector<std::string> ids) {
        // The history is not cleared between calls, which works because each camera is waited for
        // only once.
        return monitor.WaitFor([&](const auto& all) {
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return Has(all, "zovra/" + id + "/availability", "online"); });
        }, 15000);
    };
    // Readings taken once two of them 300 ms apart agree (logins and first heartbeats are over).
    const auto settled = [&] {
        std::pair<int, int> last = HeldBy(gw.Pid());
        // At most 30 rounds of 300 ms, some 9 s. If no two readings agree, the latest one is used.
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::pair<int, int> now = HeldBy(gw.Pid());
            if (now == last) break;
            last = now;
        }
        return last;
    };
    ASSERT_TRUE(online({"sim-1"}));
    const std::pair<int, int> one = settled();
    // The first camera keeps its place and settings, so that what it and the gateway hold is in
    // both readings and cancels out in the differences.
    WriteConfig("gw-budget", {0, 1, 2}, "", "", every);
    ASSERT_EQ(kill(gw.Pid(), SIGHUP), 0);
    ASSERT_TRUE(online({"sim-2", "sim-3"})) << Log("budget.log");
    const std::pair<int, int> three = settled();

    gateway::CameraConfig camera;
    camera.faceEvents = true;
    camera.heartbeat = true;
    // The budget for a single camera. Its channels must be the ones switched on in the file above,
    // or use and budget would describe different cameras.
    const uint64_t budget = gateway::DescriptorsNeeded({camera}).cameras;
    const int descriptors = three.first - one.first;
    const int threads = three.second - one.second;
    // Two cameras were added, hence twice the budget. The fixed bound below holds even if the
    // budget itself grows.
    EXPECT_LE(descriptors, 2 * static_cast<int>(budget)) << "the refusal at start would count too few";
    // The sessions, the push's three streams with its stop event, the face-event and heartbeat
    // connections and the heartbeat's stop event: 8 a camera, no idle wake-up objects.
    EXPECT_LE(descriptors, 2 * 8);
    // The camera's own thread, its picture taker, the three stream readers, the face-event thread
    // and the heartbeat: no idle worker threads.
    EXPECT_LE(threads, 2 * 7);
    // Written to the test report, so the figures can be followed while they are still below the
    // bounds.
    RecordProperty("descriptors_per_camera", descriptors / 2);
    RecordProperty("threads_per_camera", threads / 2);
    gw.Stop(5000);
}

TEST_F(GatewayOperationsTest, RetainedTopicsTellTheTruthAfterAKillAndARemoval) {
    ASSERT_TRUE(fleet.Start(2));
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/#"));
    zovra::platform::ChildProcess gw;
    ASSERT_TRUE(StartGateway(gw, {WriteConfig("gw-ret", {0, 1})}, "ret.log"));
    ASSERT_TRUE(monitor.WaitFor(
        [](const auto& all) { return Has(all, "zovra/sim-1/availability", "online") && Has(all, "zovra/sim-2/availability", "online"); },
        15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a retained state of each
    gw.Kill();
    // A killed process cannot say goodbye: this offline is the will it left with the broker when
    // it connected.
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/gateway/gw-ret/availability", "offline"); }, 15000));

    // sim-1 was removed while the gateway was down; sim-2 has gone away meanwhile.
    fleet.StopCamera(1);
    // The first gateway's online is in the history and would end the next wait too early.
    monitor.Clear();
    zovra::platform::ChildProcess next;
    // The same gateway id and state folder, but only the camera with index 1, which is sim-2.
    ASSERT_TRUE(StartGateway(next, {WriteConfig("gw-ret", {1})}, "ret2.log"));
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/gateway/gw-ret/availability", "online"); }, 15000));
    // The gateway is online before it has put right what the broker holds for its cameras, so the
    // look at the retained topics waits a little longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::map<std::string, std::string> retained = Retained(broker.Port(), "zovra/#");
    EXPECT_EQ(retained.count("zovra/sim-1/availability"), 0u) << "a removed camera's topics are cleared";
    EXPECT_EQ(retained.count("zovra/sim-1/state"), 0u);
    EXPECT_EQ(retained["zovra/sim-2/availability"], "offline") << "a camera is online only once it answers";
    json state = json::parse(retained["zovra/sim-2/state"], nullptr, false);
    // The killed gateway's state of sim-2 was still retained. It must be replaced, or a new
    // subscriber would read an old temperature of a camera that is away.
    EXPECT_EQ(state["online"], false) << retained["zovra/sim-2/state"];
    EXPECT_TRUE(state["temperature"].is_null());

    // The camera's going away and coming back are logged, with time and level.
    ASSERT_TRUE(fleet.RestartCamera(1));
    // The wait for online makes sure the stop below is a loss after a working connection, which is
    // what gets logged as offline.
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-2/availability", "online"); }, 20000));
    fleet.StopCamera(1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Log("ret2.log").find("camera sim-2: offline") != std::string::npos; }, 15000))
        << Log("ret2.log");
    const std::string log = Log("ret2.log");
    // Searches backwards for the end of the line before, so the 40 characters after it hold the
    // time and the level. On the first line of the file there is none, and the text starts at 0.
    const size_t line = log.rfind('\n', log.find("camera sim-2: offline"));
    const std::string text = log.substr(line == std::string::npos ? 0 : line + 1, 40);
    // A time such as 2026-12-24T08:52:41.291Z has 24 characters: '-' at 4, 'T' at 10, 'Z' at 23.
    // The level follows at 24 with its space.
    EXPECT_TRUE(text.size() > 25 && text[4] == '-' && text[10] == 'T' && text[23] == 'Z' &&
                text.find(" warning ") == 24)
        << text;
    EXPECT_NE(log.find("camera sim-2: online"), std::string::npos) << log;
    next.Stop(5000);
}

// Metrics and health through a broker outage: the queue is counted while disconnected, a camera
// that never logs in has its series, and the gateway is back soon after the broker.
TEST_F(GatewayOperationsTest, MetricsAndHealthTellTheTruthThroughABrokerOutage) {
    ASSERT_TRUE(fleet.Start(1));
    const int httpPort = gateway::FreeLoopbackPort();
    const std::string config = WriteConfig("gw-m", {0}, "[gateway]\n", "", "");
    {
        // The [gateway] table again would be a TOML error: the metrics key goes into the first one.
        std::ifstream in(config);
        std::stringstream text;
        text << in.rdbuf();
        std::string t = text.str();
        // "[gateway]" and its line break are the 10 characters replaced. The search from the front
        // finds the file's own header, the one from the back the header passed as extra, which is
        // cut out again.
        t.replace(t.find("[gateway]\n"), 10, "[gateway]\nmetrics = \"" + std::to_string(httpPort) + "\"\n");
        t.replace(t.rfind("[gateway]\n"), 10, "");
        // A camera that never answers: nothing listens at its port.
        t += "[[camera]]\nid = \"sim-2\"\naddress = \"127.0.0.1\"\nport = " + std::to_string(gateway::FreeLoopbackPort()) +
             "\nuser = \"admin\"\npassword = \"x\"\n";
        // The unnamed stream is closed at the end of the statement, before the gateway opens the
        // file.
        std::ofstream(config) << t;
    }
    const int port = broker.Port();
    ASSERT_TRUE(monitor.Start("127.0.0.1", port, "zovra/#"));
    zovra::platform::ChildProcess gw;
    ASSERT_TRUE(StartGateway(gw, {config}, "metrics.log"));
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) { return Has(all, "zovra/sim-1/availability", "online"); }, 15000));
    std::string text = Http(httpPort, "GET", "/metrics");
    EXPECT_EQ(Sample(text, "zovra_camera_online{camera=\"sim-2\""), 0) << "a camera that never logged in has its series";
    EXPECT_EQ(Sample(text, "zovra_camera_online{camera=\"sim-1\""), 1);
    const std::string head = Http(httpPort, "HEAD", "/health/ready");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    // The 4 characters skipped are the blank line that ends the header.
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "HEAD has no body";
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return Log("metrics.log").find("camera sim-2: cannot log in: ZOVRA_ERR_") != std::string::npos; }, 8000))
        << Log("metrics.log");

    monitor.Stop();
    broker.Stop();
    // Tracks begin and end meanwhile: they wait in the queue, and the metrics show it.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return Sample(Http(httpPort, "GET", "/metrics"), "zovra_gateway_queue_depth{gateway=\"gw-m\"}") > 0; },
        10000))
        << Http(httpPort, "GET", "/metrics");
    text = Http(httpPort, "GET", "/metrics");
    // Waiting messages must also be on disk, or a kill at this point would lose them.
    EXPECT_GT(Sample(text, "zovra_gateway_journal_bytes{gateway=\"gw-m\"}"), 0);
    // Not ready, because nothing can be delivered without a broker, yet alive, so whoever watches
    // the process has no reason to restart it.
    EXPECT_EQ(Http(httpPort, "GET", "/health/ready").rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_EQ(Http(httpPort, "GET", "/health/live").rfind("HTTP/1.1 200", 0), 0u);
    std::this_thread::sleep_for(std::chrono::seconds(5));

    // The broker back after some 8 s: the reconnect back-off is capped at 5 s by default.
    ASSERT_TRUE(RestartBroker(port));
    // Measured from the broker's return, so the time it takes to start does not count against the
    // gateway.
    const auto back = std::chrono::steady_clock::now();
    gateway::MqttMonitor after;
    ASSERT_TRUE(after.Start("127.0.0.1", port, "zovra/gateway/#"));
    ASSERT_TRUE(after.WaitFor(
        [](const auto& all) {
            for (const auto& m : all) {
                // A message without the retained flag was published while this subscriber was
                // connected, so it comes from the reconnect and is not a stored value.
                if (m.topic == "zovra/gateway/gw-m/availability" && m.payload == "online" && !m.retained) return true;
            }
            return false;
        },
        20000));
    // The longest pause of 5 s plus 1.5 s for connecting and the message's way.
    EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::milliseconds(6500));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return Sample(Http(httpPort, "GET", "/metrics"), "zovra_gateway_queue_depth{gateway=\"gw-m\"}") == 0; },
        10000));
    // One outage counts as one reconnect: neither the first connection nor the failed attempts in
    // between add to it.
    EXPECT_EQ(Sample(Http(httpPort, "GET", "/metrics"), "zovra_gateway_broker_reconnects_total{gateway=\"gw-m\"}"), 1);
    gw.Stop(5000);
}

// What systemd hears (Type=notify): ready once started, reloading and ready again on SIGHUP, the
// watchdog fed, stopping at the end. A datagram socket stands in for systemd's.
TEST_F(GatewayOperationsTest, SystemdHearsReadinessReloadsAndTheWatchdog) {
    ASSERT_TRUE(fleet.Start(1));
    testsupport::NotifySocket systemd((folder / "notify").string());
    ASSERT_TRUE(systemd.Bound());
    // The child takes both variables over when it starts, so they must be set before that.
    setenv("NOTIFY_SOCKET", systemd.Path().c_str(), 1);
    // In microseconds: the watchdog runs out after 0.4 s, so the 3 s allowed below span several
    // periods.
    setenv("WATCHDOG_USEC", "400000", 1);
    zovra::platform::ChildProcess gw;
    const bool started = StartGateway(gw, {WriteConfig("gw-sd", {0})}, "sd.log");
    // Removed before the start is asserted, so that a failure cannot leave them set for the tests
    // that follow in this process.
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(started);
    EXPECT_TRUE(systemd.Listen("READY=1", 10000)) << systemd.Heard();
    // Drops the first READY=1, so that the one expected after the reload has to be a new one.
    systemd.Clear();
    EXPECT_TRUE(systemd.Listen("WATCHDOG=1", 3000)) << systemd.Heard();
    // The file has not changed; a reload is announced all the same.
    ASSERT_EQ(kill(gw.Pid(), SIGHUP), 0);
    EXPECT_TRUE(systemd.Listen("RELOADING=1", 5000)) << systemd.Heard();
    EXPECT_TRUE(systemd.Listen("READY=1", 5000)) << systemd.Heard();
    gw.Stop(5000);
    // Listened for after the process has ended, which works because datagrams wait in the
    // receiving socket.
    EXPECT_TRUE(systemd.Listen("STOPPING=1", 2000)) << systemd.Heard();
}

}  // namespace
