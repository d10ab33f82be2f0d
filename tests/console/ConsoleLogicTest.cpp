// zovra-console's pure logic: configuration errors name key and line, times, query strings, CSV
// fields, the login throttle, the live fan-out dropping a slow client, the live pictures' checks
// and bounds.
#include <gtest/gtest.h>

#include "console/ApiRoutes.h"
#include "console/ConsoleConfig.h"
#include "console/Credentials.h"
#include "console/EventParser.h"
#include "console/LiveFanout.h"
#include "console/LivePictures.h"

namespace {

using namespace console;

std::optional<std::string> Env(const std::string& name) {
    if (name == "DB_URL") return std::string("postgresql://console:s3cret@127.0.0.1/zovra");
    return std::nullopt;
}

TEST(ConsoleConfigTest, AFullFileIsRead) {
    ConfigError error;
    auto c = ParseConfig(R"(
[console]
role = "record"
state_dir = "/var/lib/zovra-console"

[store]
kind = "postgres"
url_env = "DB_URL"

[broker]
host = "broker.example"
prefixes = ["zovra", "site2"]
share_group = "recorders"

[retention]
screenings_days = 60
pictures_days = 14
)",
                         "c.toml", Env, &error);
    ASSERT_TRUE(c) << error.message;
    EXPECT_EQ(c->role, Role::Record);
    EXPECT_EQ(c->store.url, "postgresql://console:s3cret@127.0.0.1/zovra");
    EXPECT_EQ(c->broker.prefixes, (std::vector<std::string>{"zovra", "site2"}));
    EXPECT_EQ(c->broker.shareGroup, "recorders");
    EXPECT_EQ(c->retention.picturesDays, 14);
    EXPECT_FALSE(c->serves());
}

TEST(ConsoleConfigTest, TheExampleFileIsValid) {
    ConfigError error;
    auto c = LoadConfig(std::string(ZOVRA_SOURCE_DIR) + "/tools/console/console.example.toml", Env, &error);
    ASSERT_TRUE(c) << error.message;
    EXPECT_EQ(c->store.kind, "sqlite");
    EXPECT_EQ(c->retention.picturesDays, 30);
}

TEST(ConsoleConfigTest, ErrorsNameTheKeyAndTheLineAndNeverTheSecret) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[store]\nkind = \"oracle\"\n", "line 2: store.kind: expected \"sqlite\" or \"postgres\""},
        {"[store]\nkind = \"postgres\"\n", "line 1: store.url: a PostgreSQL store needs url or url_env"},
        {"[store]\nkind = \"postgres\"\nurl_env = \"NOPE\"\n", "line 3: store.url_env: environment variable NOPE is not set"},
        {"[console]\nrole = \"both\"\ncolour = \"red\"\n", "line 3: console.colour: unknown key"},
        {"[broker]\nport = 70000\n", "line 2: broker.port: must be 1..65535"},
        {"[broker]\nprefixes = [\"a/b\"]\n", "line 2: broker.prefixes: each prefix is one topic word"},
        {"[retention]\nscreenings_days = 10\npictures_days = 20\n", "line 3: retention.pictures_days: cannot exceed screenings_days"},
        {"[http]\nlisten = \"\"\n", "line 1: http.listen: a serving console needs an address"},
        {"[store]\nkind = \"postgres\"\nurl = \"postgresql://u:topsecret@h/db\"\nbatch_max = 0\n",
         "line 4: store.batch_max: must be 1..100000"},
        {"[console\n", "line 1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConfigError error;
        EXPECT_FALSE(ParseConfig(c.text, "c.toml", Env, &error));
        EXPECT_EQ(error.message.rfind(c.message, 0), 0u) << error.message;
        EXPECT_EQ(error.message.find("topsecret"), std::string::npos);
    }
}

TEST(ConsoleTextTest, TimesQueriesAndCsvFields) {
    int64_t ms = 0;
    ASSERT_TRUE(ParseIsoMs("2026-12-24T08:52:41.291Z", &ms));
    EXPECT_EQ(ms, 1798102361291);
    ASSERT_TRUE(ParseIsoMs("1970-01-01T00:00:00Z", &ms));
    EXPECT_EQ(ms, 0);
    for (const char* bad : {"2026-12-24", "2026-13-01T00:00:00Z", "2026-12-24T08:52:41.29Z", "2026-12-24T08:52:41+01:00",
                            "2026-12-24T08:52:41.291Zjunk", ""}) {
        EXPECT_FALSE(ParseIsoMs(bad, &ms)) << bad;
    }
    auto q = ParseQuery("camera=lobby%27%20OR%201&fever=true&empty=&x+y=a+b&limit=1&limit=2");
    EXPECT_EQ(q["camera"], "lobby' OR 1");
    EXPECT_EQ(q["empty"], "");
    EXPECT_EQ(q["x y"], "a b");
    EXPECT_EQ(q["limit"], "2");
    EXPECT_EQ(CsvField("plain"), "plain");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
}

TEST(ConsoleCredentialsTest, PasswordsHashWithArgon2idAndTheThrottleBacksOff) {
    ASSERT_TRUE(CredentialsReady());
    const std::string hash = HashPassword("correct horse");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(VerifyPassword(hash, "correct horse"));
    EXPECT_FALSE(VerifyPassword(hash, "correct horse "));
    EXPECT_FALSE(VerifyPassword("", "x"));
    EXPECT_NE(RandomToken(), RandomToken());
    EXPECT_EQ(TokenHash("abc"), TokenHash("abc"));

    LoginThrottle t;
    const int64_t now = 1000000;
    for (int i = 0; i < 4; ++i) t.Failed("user:a", now);
    EXPECT_EQ(t.WaitSeconds("user:a", now), 0);
    t.Failed("user:a", now);
    EXPECT_EQ(t.WaitSeconds("user:a", now), 30);
    t.Failed("user:a", now);
    EXPECT_EQ(t.WaitSeconds("user:a", now), 60) << "doubling";
    EXPECT_EQ(t.WaitSeconds("user:a", now + 61000), 0);
    EXPECT_EQ(t.WaitSeconds("user:b", now), 0) << "keys are separate";
    t.Succeeded("user:a");
    t.Failed("user:a", now);
    EXPECT_EQ(t.WaitSeconds("user:a", now), 0);
}

TEST(ConsoleFanoutTest, ASlowClientIsDroppedWithoutHoldingUpTheOthers) {
    LiveFanout fanout(10);
    auto slow = fanout.Join();
    auto fast = fanout.Join();
    LiveItem item;
    for (int i = 1; i <= 25; ++i) {
        fanout.Publish({i, "track", "{}", 0});
        ASSERT_TRUE(fast->Next(&item, 100));
        EXPECT_EQ(item.id, i);
    }
    EXPECT_TRUE(slow->Dropped());
    EXPECT_FALSE(slow->Next(&item, 10));
    EXPECT_FALSE(fast->Dropped());
    EXPECT_EQ(fanout.Clients(), 1u);
}

TEST(ConsoleParserTest, TopicsTheConsoleDoesNotKeepAreIgnoredNotRejected) {
    const std::vector<std::string> prefixes{"zovra"};
    EXPECT_TRUE(ParseMessage(prefixes, "zovra/lobby/cmd/result", "{}", "").ignored);
    EXPECT_TRUE(ParseMessage(prefixes, "zovra/lobby/cmd/ptz", "{}", "").ignored);
    ParseResult other = ParseMessage(prefixes, "elsewhere/lobby/track", "{}", "");
    EXPECT_FALSE(other.ok);
    EXPECT_FALSE(other.ignored);
    ParseResult gw = ParseMessage(prefixes, "zovra/gateway/gw-1/availability", "offline", "");
    ASSERT_TRUE(gw.ok);
    EXPECT_EQ(gw.event.subject, "gateway/gw-1");
    EXPECT_FALSE(gw.event.online);
    ParseResult wild = ParseMessage(prefixes, "zovra/lo+by/track", "{}", "");
    EXPECT_FALSE(wild.ok);
}

TEST(ConsoleLivePicturesTest, HostileMessagesAreRejectedAndTheLatestPictureStays) {
    LivePictures pictures;
    const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(100, 'j');
    std::string notice, reason;
    ASSERT_EQ(pictures.Offer({"zovra"}, "zovra/lobby/picture/live", jpeg, "2026-12-24T08:00:01.500Z", 7, &notice, &reason),
              LivePictures::Outcome::Kept);
    EXPECT_NE(notice.find("\"captured_at\":\"2026-12-24T08:00:01.500Z\""), std::string::npos) << notice;
    struct Case {
        const char* topic;
        std::string payload;
        const char* capturedAt;
    };
    const Case cases[] = {
        {"zovra/lobby/picture/live", "PNG not a jpeg", "2026-12-24T08:00:02Z"},
        {"zovra/lobby/picture/live", "\xff\xd8", "2026-12-24T08:00:02Z"},
        {"zovra/lobby/picture/live", jpeg, ""},
        {"zovra/lobby/picture/live", jpeg, "yesterday"},
        {"zovra/lobby/picture/live", "\xff\xd8\xff" + std::string(kMaxLivePicture, 'x'), "2026-12-24T08:00:02Z"},
        {"other/lobby/picture/live", jpeg, "2026-12-24T08:00:02Z"},
        {"zovra/lob#by/picture/live", jpeg, "2026-12-24T08:00:02Z"},
        {"zovra/a/lobby/picture/live", jpeg, "2026-12-24T08:00:02Z"},
        {"zovra/picture/live", jpeg, "2026-12-24T08:00:02Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic + std::string(" ") + c.capturedAt + " " + std::to_string(c.payload.size()));
        reason.clear();
        EXPECT_EQ(pictures.Offer({"zovra"}, c.topic, c.payload, c.capturedAt, 8, &notice, &reason), LivePictures::Outcome::Rejected);
        EXPECT_FALSE(reason.empty());
    }
    std::optional<LivePicture> kept = pictures.Find("lobby");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept->jpeg, jpeg);
    EXPECT_EQ(kept->receivedMs, 7);
    EXPECT_EQ(pictures.Cameras(), 1u);
    // The retained copy again after a reconnect is no news; an empty payload clears.
    EXPECT_EQ(pictures.Offer({"zovra"}, "zovra/lobby/picture/live", jpeg, "2026-12-24T08:00:01.500Z", 9, &notice, &reason),
              LivePictures::Outcome::Unchanged);
    EXPECT_EQ(pictures.Offer({"zovra"}, "zovra/lobby/picture/live", "", "", 9, &notice, &reason), LivePictures::Outcome::Cleared);
    EXPECT_NE(notice.find("\"captured_at\":null"), std::string::npos) << notice;
    EXPECT_FALSE(pictures.Find("lobby"));
    EXPECT_EQ(pictures.Bytes(), 0u);
}

TEST(ConsoleLivePicturesTest, OnePicturePerCameraWithinTheCameraAndByteBounds) {
    LivePictures pictures(3, 1000);
    std::string notice, reason;
    auto offer = [&](const std::string& camera, size_t bytes) {
        return pictures.Offer({"zovra"}, "zovra/" + camera + "/picture/live", "\xff\xd8\xff" + std::string(bytes - 3, 'p'),
                              "2026-12-24T08:00:00Z", 1, &notice, &reason);
    };
    EXPECT_EQ(offer("a", 300), LivePictures::Outcome::Kept);
    EXPECT_EQ(offer("a", 400), LivePictures::Outcome::Kept);
    EXPECT_EQ(offer("b", 300), LivePictures::Outcome::Kept);
    EXPECT_EQ(pictures.Bytes(), 700u) << "a camera's newer picture replaces its older one";
    EXPECT_EQ(offer("c", 400), LivePictures::Outcome::Rejected) << "past the byte bound";
    EXPECT_EQ(offer("c", 300), LivePictures::Outcome::Kept);
    EXPECT_EQ(offer("d", 10), LivePictures::Outcome::Rejected) << "past the camera bound";
    EXPECT_EQ(offer("a", 300), LivePictures::Outcome::Kept) << "known cameras go on";
    EXPECT_EQ(pictures.Cameras(), 3u);
    EXPECT_EQ(pictures.Bytes(), 900u);
}

}  // namespace
