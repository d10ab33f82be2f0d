// Past one machine: three gateways (each its own process, on simulated cameras) publish to one
// broker; two record replicas share the ingest through a shared subscription and write to one
// PostgreSQL; two serve replicas answer from it. One recorder is killed mid-run and started
// again: every event the gateways published is stored exactly once and both servers show it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "console/Credentials.h"
#include "console/HttpClient.h"
#include "console/Store.h"
#include "gateway/BrokerProcess.h"
#include "gateway/MqttMonitor.h"
#include "platform/ChildProcess.h"
#include "support/PostgresCluster.h"

namespace {

using nlohmann::json;

// A file that cannot be opened yields an empty string, so a log can be polled before its process
// has created it.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The condition is tested before the clock, so one that already holds returns without a sleep. The
// deadline is looked at between calls, so a slow condition can run past timeoutMs.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class ReplicaTest : public ::testing::Test {
protected:
    // GoogleTest runs TearDown after a skip too, when processes and folder are still empty. The
    // skips come first so that nothing is created on a machine that cannot run the test.
    void SetUp() override {
        if (!gateway::BrokerProcess::Available()) GTEST_SKIP() << "mosquitto is not installed";
        std::string error;
        pg = testsupport::SharedPostgres(&error);
        if (pg == nullptr) GTEST_SKIP() << error;
        // The cluster is shared, so the random suffix keeps the rows of one run out of another's
        // database.
        url = pg->CreateDatabase("replicas_" + std::to_string(std::random_device{}()));
        ASSERT_FALSE(url.empty());
        ASSERT_TRUE(broker.Start({}, &error)) << error;
        folder = (std::filesystem::temp_directory_path() / ("zovra-replicas-" + std::to_string(std::random_device{}()))).string();
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // The children have their logs and state directories in folder, so they are stopped before
        // it is removed.
        for (auto& p : processes) p->Stop(3000);
        std::error_code ec;
        // The folder stays for inspection after a failure, or when ZOVRA_TEST_KEEP is set to any
        // value, even an empty one.
        if (!HasFailure() && std::getenv("ZOVRA_TEST_KEEP") == nullptr) std::filesystem::remove_all(folder, ec);
    }
    // The returned reference stays valid as the vector grows, because the vector holds pointers.
    // The position in processes matters: the test later picks children by index. EXPECT is used
    // because ASSERT needs a function that returns void.
    zovra::platform::ChildProcess& Spawn(const std::vector<std::string>& argv, const std::string& log) {
        processes.push_back(std::make_unique<zovra::platform::ChildProcess>());
        EXPECT_TRUE(processes.back()->Start(argv, folder + "/" + log));
        return *processes.back();
    }
    // The name becomes the state directory and the broker client id, so starting the same file
    // again brings back the same identity. The database URL is given as the name of an environment
    // variable. The stream closes on return, which puts the whole file on disk before a child is
    // pointed at it.
    std::string ConsoleConfig(const std::string& name, const std::string& role, int httpPort) {
        const std::string path = folder + "/" + name + ".toml";
        std::ofstream out(path);
        out << "[console]\nrole = \"" << role << "\"\nstate_dir = \"" << folder << "/" << name << "\"\n"
            << "[store]\nkind = \"postgres\"\nurl_env = \"ZOVRA_TEST_DB_URL\"\nbatch_max = 50\n"
            << "[broker]\nport = " << broker.Port() << "\nclient_id = \"" << name << "\"\nshare_group = \"recorders\"\n"
            << "[http]\nlisten = \"127.0.0.1:" << httpPort << "\"\n";
        return path;
    }

    testsupport::PostgresCluster* pg = nullptr;
    std::string url, folder;
    gateway::BrokerProcess broker;
    // In spawn order: 0 and 1 the recorders, 2 and 3 the servers, 4 the cameras, 5 to 7 the
    // gateways, 8 the restarted recorder.
    std::vector<std::unique_ptr<zovra::platform::ChildProcess>> processes;
};

TEST_F(ReplicaTest, TwoRecordersOneKilledStoreEveryEventOnceAndBothServersShowIt) {
    // Set before the first Spawn, since the console configs name this variable as the place to
    // find the URL.
    setenv("ZOVRA_TEST_DB_URL", url.c_str(), 1);
    setenv("ZOVRA_SIM_PASSWORD", "admin", 1);
    // The schema and a viewer before any replica starts.
    {
        console::StoreConfig sc;
        sc.kind = "postgres";
        sc.url = url;
        std::string error;
        auto store = console::Store::Open(sc, folder, &error);
        ASSERT_TRUE(store) << error;
        console::SqlError sqlError;
        ASSERT_TRUE(console::CredentialsReady());
        ASSERT_TRUE(store->PutUser({"viewer", "viewer", console::HashPassword("viewer-secret"), 0}, &sqlError));
    }
    // Subscribed before any gateway exists, and outside the recorders' shared group, so it gets
    // its own copy of the messages instead of taking a share of theirs.
    gateway::MqttMonitor monitor;
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/#"));

    std::vector<std::string> recorders;
    for (const char* name : {"rec-a", "rec-b"}) {
        recorders.push_back(ConsoleConfig(name, "record", 0));
        Spawn({ZOVRA_CONSOLE_PATH, recorders.back()}, std::string(name) + ".log");
    }
    std::vector<int> serverPorts;
    for (const char* name : {"serve-a", "serve-b"}) {
        serverPorts.push_back(gateway::FreeLoopbackPort());
        Spawn({ZOVRA_CONSOLE_PATH, ConsoleConfig(name, "serve", serverPorts.back())}, std::string(name) + ".log");
    }
    // Wait for both recorders' sessions to be in the shared group before anything is published.
    ASSERT_TRUE(WaitUntil([&] {
        return Slurp(folder + "/rec-a.log").find("connected to") != std::string::npos &&
               Slurp(folder + "/rec-b.log").find("connected to") != std::string::npos;
    }, 20000));
    // The log line tells of the connection; the pause leaves time for the subscription that
    // follows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // A live stream on the second server (a serve replica reads new rows from the store).
    testsupport::HttpClient watcher(serverPorts[1]);
    ASSERT_TRUE(WaitUntil([&] { return watcher.Login("viewer", "viewer-secret"); }, 10000));
    testsupport::HttpResult live;
    // The request stays open while the main thread starts cameras and gateways. Until the join
    // near the end, live belongs to this thread and must not be read.
    std::thread liveReader([&] { live = watcher.Request("GET", "/api/live", "", {}, 18000); });

    // Three cameras in one process, one gateway process for each.
    const std::string cameras = folder + "/cameras.toml";
    Spawn({ZOVRA_GATEWAY_PATH, "--sim", "3", "--cameras-only", cameras}, "cameras.log");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(cameras); }, 20000));
    const std::string tables = Slurp(cameras);
    std::vector<std::string> blocks;
    // A block runs from one header to just before the next. For the last one next is npos, so the
    // length is huge and substr clamps it to the end of the text; at then becomes npos and ends
    // the loop.
    for (size_t at = tables.find("[[camera]]"); at != std::string::npos;) {
        const size_t next = tables.find("[[camera]]", at + 1);
        blocks.push_back(tables.substr(at, next - at));
        at = next;
    }
    ASSERT_EQ(blocks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const std::string id = "gw-" + std::to_string(i + 1);
        const std::string path = folder + "/" + id + ".toml";
        // The temporary stream is closed at the end of this statement, so the config is complete
        // before the gateway starts.
        std::ofstream(path) << "[gateway]\nid = \"" << id << "\"\nstate_dir = \"" << folder << "/" << id << "\"\n"
                            << "[broker]\nhost = \"127.0.0.1\"\nport = " << broker.Port() << "\n\n" << blocks[i];
        Spawn({ZOVRA_GATEWAY_PATH, path}, id + ".log");
    }

    std::this_thread::sleep_for(std::chrono::seconds(4));
    processes[0]->Kill();  // rec-a, mid-run: its share waits in its session at the broker
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The same config means the same client id, which is what lets the new process take up the
    // session the killed one left.
    Spawn({ZOVRA_CONSOLE_PATH, recorders[0]}, "rec-a-again.log");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // With nine processes this covers indices 5 to 7 and leaves out 8, the recorder just
    // restarted. Stopping the gateways first settles the set of published events that is read
    // next.
    for (size_t i = processes.size() - 4; i < processes.size() - 1; ++i) processes[i]->Stop(5000);  // the gateways

    // The ground truth: every event the gateways published.
    std::set<std::string> ends, fevers;
    for (const auto& m : monitor.Messages()) {
        // With exceptions turned off, a payload that is not JSON parses to a discarded value,
        // which fails is_object and is skipped.
        json doc = json::parse(m.payload, nullptr, false);
        if (!doc.is_object() || !doc.contains("event_id")) continue;
        // Both suffixes are six characters long. A track counts once it has ended, as the
        // screenings compared below are one per end event.
        if (m.topic.size() > 6 && m.topic.compare(m.topic.size() - 6, 6, "/track") == 0 && doc["type"] == "end") {
            ends.insert(doc["event_id"].get<std::string>());
        }
        if (m.topic.size() > 6 && m.topic.compare(m.topic.size() - 6, 6, "/fever") == 0) fevers.insert(doc["event_id"].get<std::string>());
    }
    // Without these two checks, a run in which nothing was published would pass the comparisons
    // below.
    ASSERT_GE(ends.size(), 5u) << "the scene should have ended several tracks";
    ASSERT_FALSE(fevers.empty());

    for (int port : serverPorts) {
        SCOPED_TRACE(port);
        testsupport::HttpClient http(port);
        ASSERT_TRUE(WaitUntil([&] { return http.Login("viewer", "viewer-secret"); }, 10000));
        // A multiset keeps repeated ids, so its size gives away an event stored twice, which the
        // set comparison alone would hide.
        std::multiset<std::string> shown;
        ASSERT_TRUE(WaitUntil([&] {
            json body = json::parse(http.Get("/api/screenings?limit=1000").body, nullptr, false);
            shown.clear();
            for (const json& s : body["screenings"]) shown.insert(s["event_id"].get<std::string>());
            // Recorders may still be catching up, hence the polling. Using >= lets a surplus end
            // the wait too, so it is reported by the checks below and not as a timeout.
            return shown.size() >= ends.size();
        }, 20000)) << shown.size() << " of " << ends.size();
        EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), ends);
        EXPECT_EQ(shown.size(), ends.size()) << "an event stored twice";
        json feverBody = json::parse(http.Get("/api/fevers?limit=1000").body, nullptr, false);
        std::set<std::string> shownFevers;
        for (const json& f : feverBody["fevers"]) shownFevers.insert(f["event_id"].get<std::string>());
        EXPECT_EQ(shownFevers, fevers);
    }
    EXPECT_NE(Slurp(folder + "/rec-a-again.log").find("connected to"), std::string::npos);
    liveReader.join();
    for (const std::string& id : fevers) {
        // The search is on raw text, so it relies on the stream writing its JSON without a space
        // after the colon.
        EXPECT_NE(live.body.find("\"event_id\":\"" + id + "\""), std::string::npos) << "fever " << id << " not in the live stream";
    }
}

}  // namespace
