// The recorder against a real mosquitto and real stores: a scripted fever scene with both
// pictures, redeliveries stored once, hostile messages rejected while the rest is recorded,
// PostgreSQL going away and coming back, a full SQLite store whose events wait in the spool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "console/ConsoleEvents.h"
#include "console/Recorder.h"
#include "console/TestPublisher.h"
#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/SimFleet.h"
#include "support/HeldDescriptors.h"
#include "support/PostgresCluster.h"

namespace {

using namespace console;
using testsupport::Message;

const int64_t kBase = 1798070400000;  // 2026-12-24T00:00:00Z

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class RecorderTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!gateway::BrokerProcess::Available()) GTEST_SKIP() << "mosquitto is not installed";
        std::string error;
        ASSERT_TRUE(broker.Start({}, &error)) << error;
        folder = (std::filesystem::temp_directory_path() / ("zovra-rec-" + std::to_string(std::random_device{}()))).string();
        config.stateDir = folder;
        config.broker.port = broker.Port();
        config.broker.clientId = "rec-test";
        config.store.kind = GetParam();
        if (config.store.kind == "postgres") {
            testsupport::PostgresCluster* pg = testsupport::SharedPostgres(&error);
            if (pg == nullptr) GTEST_SKIP() << error;
            config.store.url = pg->CreateDatabase("rec_" + std::to_string(std::random_device{}()));
            ASSERT_FALSE(config.store.url.empty());
        }
        ASSERT_TRUE(publisher.Connect(broker.Port()));
    }
    void TearDown() override {
        recorder.reset();
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    void StartRecorder() {
        std::string error;
        store = Store::Open(config.store, folder, &error);
        ASSERT_TRUE(store) << error;
        recorder = std::make_unique<Recorder>(config, *store, nullptr);
        ASSERT_TRUE(recorder->Start(&error)) << error;
        ASSERT_TRUE(WaitUntil([&] { return recorder->Subscribed(); }, 10000));
    }
    void Send(const Message& m) { ASSERT_TRUE(publisher.Publish(m.topic, m.payload, m.eventId)); }
    void Settle() {
        ASSERT_TRUE(publisher.Flush());
        // Everything the broker took has reached the recorder and the store.
        ASSERT_TRUE(WaitUntil([&] { return recorder->Counters().received.load() >= sent; }, 15000))
            << recorder->Counters().received.load() << " of " << sent;
        ASSERT_TRUE(recorder->WaitIdle(15000));
    }
    void SendAll(const std::vector<Message>& messages) {
        for (const Message& m : messages) {
            Send(m);
            ++sent;
        }
    }
    int64_t Count(const std::string& table) {
        SqlError error;
        return store->Count(table, &error);
    }

    gateway::BrokerProcess broker;
    testsupport::TestPublisher publisher;
    std::string folder;
    ConsoleConfig config;
    std::unique_ptr<Store> store;
    std::unique_ptr<Recorder> recorder;
    uint64_t sent = 0;
};

std::vector<Message> FeverScene(const std::string& camera, const std::string& suffix, int64_t at) {
    const std::string track = camera + "-2000-" + suffix;
    return {testsupport::TrackMessage("new-" + suffix, camera, track, "new", at, at, 36.9),
            testsupport::TrackMessage("upd-" + suffix, camera, track, "update", at, at + 500, 38.0),
            testsupport::FeverMessage("fever-" + suffix, camera, track, at + 600, 38.2),
            testsupport::PictureMessage("fever-" + suffix, camera, "snapshot", std::string("\xff\xd8\xff snapshot ", 13) + suffix),
            testsupport::PictureMessage("fever-" + suffix, camera, "thermal", std::string("\x89PNG thermal ", 13) + suffix),
            testsupport::FaceEventMessage("face-" + suffix, camera, 42, at + 800),
            testsupport::TrackMessage("end-" + suffix, camera, track, "end", at, at + 2000, 38.2)};
}

TEST_P(RecorderTest, AFeverSceneIsRecordedWithBothPictures) {
    StartRecorder();
    SendAll(FeverScene("lobby", "a", kBase));
    publisher.Publish("zovra/lobby/availability", "online");
    ++sent;
    Settle();
    std::vector<Screening> rows;
    SqlError error;
    ASSERT_TRUE(store->Screenings({}, std::nullopt, 10, [&](const Screening& s) { rows.push_back(s); }, &error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].fever);
    EXPECT_EQ(rows[0].camera, "lobby");
    EXPECT_EQ(rows[0].startedMs, kBase);
    EXPECT_EQ(rows[0].endedMs, kBase + 2000);
    EXPECT_EQ(rows[0].faceMatch, std::optional<int64_t>(42));
    std::vector<Fever> fevers;
    ASSERT_TRUE(store->Fevers({}, std::nullopt, 10, &fevers, &error));
    ASSERT_EQ(fevers.size(), 1u);
    ASSERT_EQ(fevers[0].pictures.size(), 2u);
    EXPECT_EQ(store->FindPicture(fevers[0].pictures[0].id, &error)->data, std::string("\xff\xd8\xff snapshot a", 14));
    EXPECT_EQ(store->FindPicture(fevers[0].pictures[1].id, &error)->contentType, "image/png");
    std::vector<CameraRow> cameras;
    ASSERT_TRUE(store->Cameras(&cameras, &error));
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_TRUE(cameras[0].online);
    EXPECT_EQ(recorder->Counters().ignored.load(), 1u) << "the track update";
}

TEST_P(RecorderTest, TheRealGatewaysFeverPicturesAreRecorded) {
    gateway::SimFleet fleet;
    camsim::SceneConfig scene = gateway::SimFleet::DefaultScene();
    scene.people = 1;
    scene.feverPerson = 0;
    scene.walkSeconds = 2.5;
    ASSERT_TRUE(fleet.Start(1, 0, scene));
    StartRecorder();
    gateway::GatewayConfig gw;
    gw.gatewayId = "gw-rec";
    gw.stateDir = folder + "/gateway";
    gw.broker.host = "127.0.0.1";
    gw.broker.port = broker.Port();
    gw.broker.clientId = "zovra-gw-rec";
    gw.cameras = fleet.Cameras();
    gw.cameras[0].snapshotIntervalS = 0;
    gateway::Gateway gateway(gw, gateway::ShardSpec{});
    std::string startError;
    ASSERT_TRUE(gateway.Start(&startError)) << startError;
    std::vector<Fever> fevers;
    SqlError error;
    EXPECT_TRUE(WaitUntil([&] {
        fevers.clear();
        return store->Fevers({}, std::nullopt, 10, &fevers, &error) && !fevers.empty() && fevers[0].pictures.size() == 2;
    }, 20000));
    gateway.Stop();
    fleet.Stop();
    ASSERT_FALSE(fevers.empty());
    ASSERT_EQ(fevers[0].pictures.size(), 2u);
    std::set<std::string> kinds;
    for (const PictureRef& ref : fevers[0].pictures) {
        std::optional<Picture> picture = store->FindPicture(ref.id, &error);
        ASSERT_TRUE(picture);
        kinds.insert(picture->kind);
        EXPECT_EQ(picture->eventId, fevers[0].eventId);
        if (picture->kind == "thermal") {
            EXPECT_EQ(picture->contentType, "image/png");
            EXPECT_EQ(picture->data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        } else {
            EXPECT_EQ(picture->contentType, "image/jpeg");
            EXPECT_EQ(picture->data.substr(0, 2), std::string("\xff\xd8", 2));
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"snapshot", "thermal"}));
}

TEST_P(RecorderTest, MessagesDeliveredTwiceAreStoredOnce) {
    StartRecorder();
    std::vector<Message> scene = FeverScene("gate", "b", kBase);
    SendAll(scene);
    SendAll(scene);
    Settle();
    // Restarted with its session and spool, it sees the same messages once more.
    recorder.reset();
    StartRecorder();
    sent = 0;
    SendAll(scene);
    Settle();
    EXPECT_EQ(Count("screenings"), 1);
    EXPECT_EQ(Count("fevers"), 1);
    EXPECT_EQ(Count("pictures"), 2);
    EXPECT_EQ(Count("face_events"), 1);
    EXPECT_EQ(Count("live"), 3) << "track new, fever, track end";
}

TEST_P(RecorderTest, HostileMessagesAreRejectedAndEverythingElseIsRecorded) {
    StartRecorder();
    const Message good = testsupport::TrackMessage("good-1", "lobby", "t1", "end", kBase, kBase + 1000, 36.6);
    nlohmann::json reused = nlohmann::json::parse(good.payload);
    reused["temperature"]["highest"] = 41.0;
    nlohmann::json wrongType = nlohmann::json::parse(good.payload);
    wrongType["event_id"] = 17;
    nlohmann::json badTime = nlohmann::json::parse(good.payload);
    badTime["time"] = "yesterday";
    nlohmann::json hot = nlohmann::json::parse(good.payload);
    hot["event_id"] = "hot";
    hot["temperature"]["highest"] = 1e308;
    nlohmann::json otherCamera = nlohmann::json::parse(good.payload);
    otherCamera["event_id"] = "elsewhere";
    otherCamera["camera"] = "gate";
    nlohmann::json sql = nlohmann::json::parse(good.payload);
    sql["event_id"] = "x'); DELETE FROM screenings; --";
    sql["track_id"] = "t2' OR '1'='1";
    struct Case {
        const char* name;
        Message message;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"good", good, true},
        {"not JSON", {"zovra/lobby/track", "{\"event_id\": ", ""}, false},
        {"not an object", {"zovra/lobby/fever", "[1, 2, 3]", ""}, false},
        {"event_id of the wrong type", {"zovra/lobby/track", wrongType.dump(), ""}, false},
        {"malformed time", {"zovra/lobby/track", badTime.dump(), ""}, false},
        {"temperature out of range", {"zovra/lobby/track", hot.dump(), ""}, false},
        {"camera differs from the topic", {"zovra/lobby/track", otherCamera.dump(), ""}, false},
        {"huge", {"zovra/lobby/alarm", std::string(200 * 1024, '{'), ""}, false},
        {"picture without an event", {"zovra/lobby/picture/snapshot", "\xff\xd8jpeg", ""}, false},
        {"unknown picture kind", {"zovra/lobby/picture/x-ray", "bytes", "good-1"}, false},
        {"availability neither online nor offline", {"zovra/lobby/availability", "maybe", ""}, false},
        {"event_id reused with other content", {"zovra/lobby/track", reused.dump(), ""}, false},
        {"SQL-looking text", {"zovra/lobby/track", sql.dump(), ""}, true},
    };
    for (const Case& c : cases) {
        Send(c.message);
        ++sent;
    }
    Settle();
    EXPECT_EQ(recorder->Counters().rejected.load(), 10u);
    EXPECT_EQ(recorder->Counters().conflicts.load(), 1u);
    EXPECT_EQ(Count("screenings"), 2);
    std::vector<Screening> rows;
    SqlError error;
    ASSERT_TRUE(store->Screenings({}, std::nullopt, 10, [&](const Screening& s) { rows.push_back(s); }, &error));
    std::set<std::string> ids;
    for (const Screening& s : rows) ids.insert(s.eventId);
    EXPECT_TRUE(ids.count("x'); DELETE FROM screenings; --"));
    for (const Screening& s : rows) {
        if (s.eventId == "good-1") {
            EXPECT_DOUBLE_EQ(*s.highest, 36.6) << "the first content stays";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, RecorderTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

class RecorderOutageTest : public RecorderTest {
protected:
    // A PostgreSQL cluster of this test's own (it will be taken away), the recorder on it.
    void StartOnOwnPostgres(const std::string& database) {
        if (!testsupport::PostgresCluster::Available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
        std::string error;
        ASSERT_TRUE(pg.Create(&error)) << error;
        config.store.kind = "postgres";
        config.store.url = pg.CreateDatabase(database);
        StartRecorder();
    }
    testsupport::PostgresCluster pg;
};

// PostgreSQL stops mid-run: recording waits, the broker keeps delivering into the recorder's
// queue, and once the server is back everything is written.
TEST_P(RecorderOutageTest, PostgresGoingAwayAndComingBackLosesNothing) {
    StartOnOwnPostgres("outage");
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<Message> first, second;
    for (int i = 0; i < 40; ++i) {
        (i < 20 ? first : second)
            .push_back(testsupport::TrackMessage("e" + std::to_string(i), "lobby", "t" + std::to_string(i), "end",
                                                 kBase + i * 1000, kBase + i * 1000 + 500, 36.5));
    }
    SendAll(first);
    Settle();
    pg.Stop();
    SendAll(second);
    ASSERT_TRUE(publisher.Flush());
    ASSERT_TRUE(WaitUntil([&] { return !recorder->StoreAvailable(); }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // several retries against no server
    EXPECT_EQ(recorder->Backlog(), 20u);
    std::string error;
    ASSERT_TRUE(pg.Start(&error)) << error;
    Settle();
    EXPECT_TRUE(recorder->StoreAvailable());
    EXPECT_EQ(Count("screenings"), 40) << recorder->Counters().stored.load() << " stored, "
                                       << recorder->Counters().duplicates.load() << " duplicates, "
                                       << recorder->Counters().storeFailures.load() << " failures";
    recorder.reset();
    store.reset();
}

// A process holding many descriptors (as --sim with 200 cameras does) numbers the broker socket
// past select's FD_SETSIZE: the recorder still connects and records, and after the broker restarts
// it reconnects, subscribes again and records what is published then.
TEST_P(RecorderOutageTest, SocketsNumberedPastTheSelectLimitRecordAndReconnect) {
    testsupport::HeldDescriptors held(1100);
    if (!held.Held()) GTEST_SKIP() << held.Reason();
    config.store.kind = "sqlite";
    StartRecorder();
    if (HasFatalFailure()) return;
    auto ends = [](int from, int to) {
        std::vector<Message> out;
        for (int i = from; i < to; ++i) {
            out.push_back(testsupport::TrackMessage("fd" + std::to_string(i), "lobby", "t" + std::to_string(i), "end",
                                                    kBase + i * 1000, kBase + i * 1000 + 500, 36.5));
        }
        return out;
    };
    SendAll(ends(0, 5));
    Settle();
    EXPECT_EQ(Count("screenings"), 5);

    const int port = broker.Port();
    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !recorder->BrokerConnected(); }, 10000));
    std::string error;
    gateway::BrokerOptions same;
    same.port = port;
    ASSERT_TRUE(broker.Start(same, &error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return recorder->Subscribed(); }, 20000)) << "the recorder did not come back";
    testsupport::TestPublisher again;
    ASSERT_TRUE(again.Connect(port));
    for (const Message& m : ends(5, 10)) ASSERT_TRUE(again.Publish(m.topic, m.payload, m.eventId));
    ASSERT_TRUE(again.Flush());
    ASSERT_TRUE(WaitUntil([&] { return Count("screenings") == 10; }, 15000)) << Count("screenings") << " of 10 stored";
}

// A SQLite store at its size limit: recording waits; what the recorder took is in its spool and
// reaches the store once it has room (here: a restart with a larger limit).
TEST_P(RecorderOutageTest, AFullSqliteStoreWaitsAndTheSpoolKeepsEveryEvent) {
    config.store.kind = "sqlite";
    config.store.maxSizeMb = 1;
    StartRecorder();
    std::vector<Message> pictures;
    for (int i = 0; i < 12; ++i) {
        pictures.push_back(testsupport::PictureMessage("f" + std::to_string(i), "lobby", "snapshot", std::string(150 * 1024, 'p')));
    }
    SendAll(pictures);
    ASSERT_TRUE(publisher.Flush());
    ASSERT_TRUE(WaitUntil([&] { return !recorder->StoreAvailable(); }, 15000)) << "the store never filled";
    ASSERT_TRUE(WaitUntil([&] { return recorder->Counters().received.load() >= sent; }, 15000));
    recorder->Stop(200);
    recorder.reset();
    store.reset();
    config.store.maxSizeMb = 0;
    StartRecorder();
    ASSERT_TRUE(recorder->WaitIdle(15000));
    EXPECT_EQ(Count("pictures"), 12);
}

// A PostgreSQL store turned read-only (as a standby or a full disk's emergency setting would):
// recording waits and writes everything once it takes writes again.
TEST_P(RecorderOutageTest, AReadOnlyPostgresStoreWaitsAndCatchesUp) {
    StartOnOwnPostgres("readonly");
    if (IsSkipped() || HasFatalFailure()) return;
    auto setReadOnly = [&](bool on) {
        PGconn* c = PQconnectdb(pg.Url("postgres").c_str());
        for (const std::string& sql : {std::string("ALTER SYSTEM SET default_transaction_read_only = ") + (on ? "on" : "off"),
                                      std::string("SELECT pg_reload_conf()")}) {
            PQclear(PQexec(c, sql.c_str()));
        }
        PQfinish(c);
    };
    setReadOnly(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reload reaches every session
    std::vector<Message> ends;
    for (int i = 0; i < 10; ++i) {
        ends.push_back(testsupport::TrackMessage("r" + std::to_string(i), "lobby", "t" + std::to_string(i), "end", kBase,
                                                 kBase + 500, 36.5));
    }
    SendAll(ends);
    ASSERT_TRUE(WaitUntil([&] { return !recorder->StoreAvailable(); }, 15000));
    EXPECT_EQ(recorder->Backlog(), 10u);
    setReadOnly(false);
    Settle();
    EXPECT_EQ(Count("screenings"), 10);
    recorder.reset();
    store.reset();
}

// Each outage test sets up the store it takes away.
INSTANTIATE_TEST_SUITE_P(Outage, RecorderOutageTest, ::testing::Values("own"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
