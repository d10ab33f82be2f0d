// The gateway's pure pieces: tracks from frames, sharding, times, the outbox and its journal,
// discovery documents, log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "common/ServiceLog.h"
#include "gateway/Discovery.h"
#include "gateway/Outbox.h"
#include "gateway/Payloads.h"
#include "gateway/Shard.h"
#include "gateway/TrackBook.h"

namespace {

using gateway::TrackEvent;

// Drives the gateway's logic with made-up input and explicit clock values, so no broker, camera or
// waiting is needed. Frame and Kinds turn a run of a TrackBook into short strings such as "new:7 "
// that are compared step by step. The outbox tests share one journal path per test; some open a
// second Outbox on it to play a restart, and the first must be gone before the next one loads. The
// discovery and log tests compare finished documents and lines.
ZOVRA_FaceTempResult Frame(std::initializer_list<std::pair<uint64_t, float>> faces) {
    ZOVRA_FaceTempResult r{};
    for (const auto& [id, temp] : faces) {
        ZOVRA_FaceTempEntry& e = r.Entries[r.Count++];
        e.FaceId = id;
        e.Temperature = temp;
        e.Left = 0.1f;
        e.Width = 0.2f;
    }
    return r;
}

// One word per event in the order given, each followed by a space, as in "fever:7 new:8 "; no
// events give an empty string.
std::string Kinds(const std::vector<TrackEvent>& events) {
    std::string out;
    for (const auto& e : events) out += std::string(gateway::KindName(e.kind)) + ":" + std::to_string(e.faceId) + " ";
    return out;
}

TEST(TrackBook, NewUpdatesRateLimitedOneFeverAndEnd) {
    // Fever from 37.3 degrees, updates of a track at least 1000 ms apart, end after 1500 ms
    // unseen. The times passed below are chosen around these limits.
    gateway::TrackBook book("cam", {37.3f, 1000, 1500});
    EXPECT_EQ(Kinds(book.OnFrame(Frame({{7, 0}}), 1000)), "new:7 ");
    EXPECT_EQ(Kinds(book.OnFrame(Frame({{7, 36.5f}}), 1100)), "");
    // Face 7 is 999 ms past its new, so no update is due, but the fever is not held back by the
    // interval.
    EXPECT_EQ(Kinds(book.OnFrame(Frame({{7, 37.4f}, {8, 36.0f}}), 1999)), "fever:7 new:8 ");
    auto events = book.OnFrame(Frame({{7, 38.0f}, {8, 36.1f}}), 2000);
    EXPECT_EQ(Kinds(events), "update:7 ");  // 8 was new 1 ms ago; 7 already raised its fever
    EXPECT_FLOAT_EQ(events[0].highest, 38.0f);
    // Face 7 was in the frames at 1000, 1100, 1999 and 2000, including those that raised no event.
    EXPECT_EQ(events[0].frames, 4);
    const std::string id = events[0].trackId;
    // Face 8 was new at 1999, so 1001 ms later its update is due. Face 7 was last seen at 2000,
    // only 1000 ms ago, and stays open.
    EXPECT_EQ(Kinds(book.OnFrame(Frame({{8, 36.2f}}), 3000)), "update:8 ");
    // 3500 - 2000 is exactly 1500 ms, which already ends face 7. Face 8 had its update 500 ms ago
    // and stays quiet.
    events = book.OnFrame(Frame({{8, 36.2f}}), 3500);
    ASSERT_EQ(Kinds(events), "end:7 ");
    EXPECT_EQ(events[0].trackId, id);  // the id stays the track's
    EXPECT_FLOAT_EQ(events[0].highest, 38.0f);
    EXPECT_STREQ(events[0].reason, gateway::kEndOutOfView);
    // Ends what is open at once, without waiting for the 1500 ms, and with the reason the caller
    // gives.
    events = book.EndAll(3600, gateway::kEndCameraLost);
    ASSERT_EQ(Kinds(events), "end:8 ");
    EXPECT_STREQ(events[0].reason, gateway::kEndCameraLost);
    EXPECT_EQ(book.ActiveTracks(), 0u);
    // The same face id seen again later is a new track with a new id.
    events = book.OnFrame(Frame({{7, 0}}), 9000);
    ASSERT_EQ(Kinds(events), "new:7 ");
    EXPECT_NE(events[0].trackId, id);
}

TEST(TrackBook, HostileCountsAreClamped) {
    gateway::TrackBook book("cam", {});
    ZOVRA_FaceTempResult r = Frame({{1, 0}});
    // Count says how many entries to read, but the array is fixed in size: a loop trusting 1000
    // would run past its end.
    r.Count = 1000;
    EXPECT_LE(book.OnFrame(r, 1).size(), static_cast<size_t>(ZOVRA_FACE_TEMP_MAX_FACES));
    // Counts as a frame without faces. Face 1 was seen 1 ms ago, so its track does not end yet
    // either.
    r.Count = -5;
    EXPECT_TRUE(book.OnFrame(r, 2).empty());
}

TEST(Shard, ParseAndRendezvousProperties) {
    gateway::ShardSpec s;
    // Shards are numbered from 1, so 2/3 is the second of three.
    EXPECT_TRUE(gateway::ParseShard("2/3", &s));
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.count, 3);
    // The index must lie in 1 to count, both numbers must be there, and nothing may follow them:
    // 1/3x is refused, not read as 1/3.
    for (const char* bad : {"0/3", "4/3", "3", "a/b", "1/0", "1/3x", "-1/3", ""}) {
        EXPECT_FALSE(gateway::ParseShard(bad, &s)) << bad;
    }
    // Going from 3 to 4 shards moves cameras only onto the new shard, and about a quarter of them.
    int moved = 0;
    std::vector<int> per(4, 0);
    for (int i = 0; i < 2000; ++i) {
        std::string id = "cam-" + std::to_string(i);
        int before = gateway::OwnerShard(id, 3), after = gateway::OwnerShard(id, 4);
        if (before != after) {
            EXPECT_EQ(after, 4) << id;
            ++moved;
        }
        ++per[static_cast<size_t>(before)];
    }
    // A quarter of 2000 is 500; the bounds leave 150 on either side for an uneven hash.
    EXPECT_GT(moved, 350);
    EXPECT_LT(moved, 650);
    // An even split among three shards is about 667 each. Shards start at 1, so per[0] stays
    // unused.
    for (int k = 1; k <= 3; ++k) EXPECT_GT(per[static_cast<size_t>(k)], 500) << "shard " << k;
}

TEST(Payloads, IsoTimesInUtc) {
    EXPECT_EQ(gateway::IsoTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(gateway::IsoTime(1577836800000), "2020-01-01T00:00:00.000Z");
    // The leap day of a century year that is divisible by 400, with milliseconds that are not
    // zero.
    EXPECT_EQ(gateway::IsoTime(951782400123), "2000-02-29T00:00:00.123Z");
    // The last millisecond of a year: rounding to seconds would show the year 2100.
    EXPECT_EQ(gateway::IsoTime(4102444799999), "2099-12-31T23:59:59.999Z");
}

// Gives each test a new folder with a random name, so runs side by side do not share a journal.
// The file does not exist until an outbox or the test itself writes it.
class OutboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("zovra-outbox-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        path = (folder / "journal.bin").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // The number alone decides the message, so a test can build it again for comparison.
    // Message(9) has the payload "xx9", as 9 % 7 is 2, and a correlation, as 9 % 3 is 0.
    static gateway::OutMessage Message(int n) {
        gateway::OutMessage m;
        m.topic = "t/" + std::to_string(n);
        m.payload = std::string(static_cast<size_t>(n % 7), 'x') + std::to_string(n);
        // The length is given because the text begins with a zero byte, where a C string would
        // end. Correlations are bytes and must come back whole.
        m.correlation = n % 3 == 0 ? std::string("\0corr", 5) : "";
        return m;
    }
    // Takes everything in order, acknowledging each; returns the topics.
    static gateway::journal::Record Record(int n) {
        gateway::journal::Record r;
        r.seq = static_cast<uint64_t>(n);
        r.message = Message(n);
        return r;
    }
    // Acknowledges each message before taking the next, so one is in flight at a time. The topics
    // carry the numbers, which makes the order visible.
    static std::vector<std::string> Drain(gateway::Outbox& box) {
        std::vector<std::string> topics;
        gateway::OutMessage m;
        while (box.TakeNext(&m)) {
            topics.push_back(m.topic);
            box.Acked(m.seq);
        }
        return topics;
    }
    // Both ends are included: Expected(2, 4) is t/2, t/3, t/4.
    static std::vector<std::string> Expected(int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) out.push_back("t/" + std::to_string(i));
        return out;
    }
    std::filesystem::path folder;
    std::string path;
};

TEST_F(OutboxTest, SpillsBeyondMemoryAndKeepsOrder) {
    // Room for 4 in memory against 50 pushed, so the rest must come back from the journal and
    // still join on in order.
    gateway::Outbox box(path, 4);
    std::string error;
    // Load comes before the first Push, also when there is no journal yet.
    ASSERT_TRUE(box.Load(&error)) << error;
    for (int i = 1; i <= 50; ++i) EXPECT_TRUE(box.Push(Message(i)));
    EXPECT_EQ(box.Depth(), 50u);
    EXPECT_GT(box.JournalBytes(), 0u);
    EXPECT_GE(box.Commits(), 1u);
    EXPECT_EQ(Drain(box), Expected(1, 50));
    EXPECT_EQ(box.Depth(), 0u);
    EXPECT_EQ(box.JournalBytes(), 0u);  // a drained journal is emptied
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(OutboxTest, InFlightMessagesAreResentInOrderAfterADrop) {
    gateway::Outbox box(path, 100);
    std::string error;
    ASSERT_TRUE(box.Load(&error)) << error;
    for (int i = 1; i <= 5; ++i) box.Push(Message(i));
    gateway::OutMessage a, b, c;
    ASSERT_TRUE(box.TakeNext(&a) && box.TakeNext(&b) && box.TakeNext(&c));
    box.Acked(b.seq);  // acknowledged out of order: 1 and 3 are still owed
    box.ResetInFlight();
    // Of the three taken, 1 and 3 go back to the front; 4 and 5 were not taken yet and follow
    // them.
    EXPECT_EQ(Drain(box), (std::vector<std::string>{"t/1", "t/3", "t/4", "t/5"}));
}

// Every accepted message is on disk when Push returns: the outbox is dropped without any shutdown
// step, as a killed process would leave it.
TEST_F(OutboxTest, AcceptedMessagesSurviveACrashInOrder) {
    std::string error;
    {
        // The block destroys this outbox before the next one opens the same file. With room for 3
        // in memory, part of the ten is waiting on disk alone.
        gateway::Outbox box(path, 3);
        ASSERT_TRUE(box.Load(&error)) << error;
        for (int i = 1; i <= 10; ++i) box.Push(Message(i));
        gateway::OutMessage m;
        ASSERT_TRUE(box.TakeNext(&m));
        box.Acked(m.seq);  // 1 delivered
        ASSERT_TRUE(box.TakeNext(&m));  // 2 in flight, never acknowledged
    }
    gateway::Outbox again(path, 3);
    ASSERT_TRUE(again.Load(&error)) << error;
    // Pushed before anything is drained: new messages must queue up behind those read back.
    for (int i = 11; i <= 12; ++i) again.Push(Message(i));
    std::vector<gateway::OutMessage> got;
    gateway::OutMessage m;
    while (again.TakeNext(&m)) {
        got.push_back(m);
        again.Acked(m.seq);
    }
    // Message 1 was acknowledged, so 2 to 12 remain, the one in flight among them. That is 11
    // messages, and got[i] is Message(i + 2).
    ASSERT_EQ(got.size(), 11u);
    for (size_t i = 0; i < got.size(); ++i) {
        gateway::OutMessage want = Message(static_cast<int>(i) + 2);
        EXPECT_EQ(got[i].topic, want.topic);
        EXPECT_EQ(got[i].payload, want.payload);
        EXPECT_EQ(got[i].correlation, want.correlation);
    }
}

TEST_F(OutboxTest, TornOrDamagedJournalTailIsDropped) {
    {
        std::ofstream file(path, std::ios::binary);
        // Written without an Outbox, to get a file that ends in the middle of a record.
        for (int i = 1; i <= 3; ++i) file << gateway::journal::Encode(Record(i));
        std::string fourth = gateway::journal::Encode(Record(4));
        file << fourth.substr(0, fourth.size() / 2);  // the write a crash cut short
    }
    gateway::Outbox box(path, 100);
    std::string error;
    ASSERT_TRUE(box.Load(&error)) << error;
    box.Push(Message(5));
    // The three whole records before the cut are kept, and the half record does not stand in the
    // way of a new message.
    EXPECT_EQ(Drain(box), (std::vector<std::string>{"t/1", "t/2", "t/3", "t/5"}));

    std::string record = gateway::journal::Encode(Record(6));
    record[record.size() - 1] ^= 0x55;  // checksum no longer matches
    size_t at = 0;
    EXPECT_FALSE(gateway::journal::Decode(record, &at));
    std::string huge = gateway::journal::Encode(Record(7));
    // Decode has to compare the size with the bytes at hand before it reads or reserves that much.
    huge[4] = '\xFF';
    huge[5] = '\xFF';
    huge[6] = '\xFF';
    huge[7] = '\x7F';  // a declared size far past the data
    at = 0;
    EXPECT_FALSE(gateway::journal::Decode(huge, &at));
}

TEST_F(OutboxTest, TracksLeftOpenByACrashAreKnownOnTheNextStart) {
    std::string error;
    // The mark and the track id tell the outbox which tracks are open. The payload names the track
    // too, so the test can see that the opening message itself comes back.
    auto track = [](const char* id, gateway::OutMessage::Track mark) {
        gateway::OutMessage m;
        m.topic = "zovra/lobby/track";
        m.payload = std::string("{\"track_id\": \"") + id + "\"}";
        m.track = mark;
        m.trackId = id;
        return m;
    };
    {
        gateway::Outbox box(path, 100);
        ASSERT_TRUE(box.Load(&error)) << error;
        box.Push(track("a", gateway::OutMessage::Track::Opens));
        box.Push(track("b", gateway::OutMessage::Track::Opens));
        box.Push(track("a", gateway::OutMessage::Track::Closes));
        EXPECT_EQ(Drain(box).size(), 3u);  // all delivered: only the open track keeps the journal
        EXPECT_GT(box.JournalBytes(), 0u);
    }
    {
        gateway::Outbox box(path, 100);
        ASSERT_TRUE(box.Load(&error)) << error;
        // The opening of b was delivered, but no end was written, so the journal still carries it
        // across the restart.
        std::vector<gateway::OpenTrack> open = box.TakeOpenTracks();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].trackId, "b");
        EXPECT_EQ(open[0].topic, "zovra/lobby/track");
        EXPECT_EQ(open[0].payload, R"({"track_id": "b"})");
        // Known as open is not the same as waiting: b's opening message is not sent a second time.
        EXPECT_EQ(Drain(box).size(), 0u);
        // Known until its end is written: a second crash before that still finds it.
    }
    // A third start. The second one wrote no end, so b must be reported again; once its end is
    // delivered, the journal has nothing left to hold.
    gateway::Outbox box(path, 100);
    ASSERT_TRUE(box.Load(&error)) << error;
    ASSERT_EQ(box.TakeOpenTracks().size(), 1u);
    box.Push(track("b", gateway::OutMessage::Track::Closes));
    Drain(box);
    EXPECT_EQ(box.JournalBytes(), 0u);
}

}  // namespace

namespace {

TEST(Discovery, CurrentKeysAndTheGatewayAnnouncedAsTheCamerasVia) {
    gateway::GatewayConfig config;
    gateway::CameraConfig camera;
    camera.id = "lobby";
    gateway::Topics topics("zovra");
    // The id of one shard is passed in and must appear in full in the topics. The camera documents
    // below use the same id, which is how their link to the gateway holds.
    auto gatewayDocs = gateway::GatewayDiscoveryMessages(config, "gw-1-2of3", topics);
    ASSERT_EQ(gatewayDocs.size(), 1u);
    nlohmann::json gw = nlohmann::json::parse(gatewayDocs[0].second);
    EXPECT_EQ(gw["state_topic"], "zovra/gateway/gw-1-2of3/availability");
    for (const auto& [topic, payload] : gateway::DiscoveryMessages(config, "gw-1-2of3", camera, topics)) {
        SCOPED_TRACE(topic);
        nlohmann::json doc = nlohmann::json::parse(payload);
        EXPECT_FALSE(doc.contains("object_id"));
        // Searched for and not compared, because an entity id begins with its domain, as in
        // sensor.name.
        EXPECT_NE(doc["default_entity_id"].get<std::string>().find(doc["unique_id"].get<std::string>()), std::string::npos);
        EXPECT_EQ(doc["origin"]["name"], "zovra-gateway");
        EXPECT_EQ(doc["device"]["via_device"], gw["device"]["identifiers"][0]) << "via a device that is announced";
        EXPECT_EQ(doc["availability"][0]["topic"], "zovra/gateway/gw-1-2of3/availability");
        if (topic.find("/sensor/") != std::string::npos) {
            EXPECT_EQ(doc["state_class"], "measurement");
        }
    }
}

TEST(ServiceLog, LinesCarryTimeAndLevelOrTheJournalsPriority) {
    // The line break in the text turns into a space, so one report stays one line.
    EXPECT_EQ(tools::FormatLogLine(tools::LogLevel::Warning, "camera lobby", "offline\n(push)", 1798102361291, false),
              "2026-12-24T08:52:41.291Z warning camera lobby: offline (push)");
    // The journal's form starts with the priority, 3 for an error, and leaves out time and level.
    // An empty subject leaves no stray colon before the text.
    EXPECT_EQ(tools::FormatLogLine(tools::LogLevel::Error, "", "broker: refused", 0, true), "<3>broker: refused");
    // Two lines per 1000 ms: 0 and 10 pass, 20 and 30 are refused and counted, and 1000 opens a
    // new window. The count of 2 is kept across the windows until it is taken.
    tools::LogRateLimit limit(2, 1000);
    EXPECT_TRUE(limit.Allow(0));
    EXPECT_TRUE(limit.Allow(10));
    EXPECT_FALSE(limit.Allow(20));
    EXPECT_FALSE(limit.Allow(30));
    EXPECT_TRUE(limit.Allow(1000));
    EXPECT_EQ(limit.TakeSuppressed(), 2);
}

}  // namespace
