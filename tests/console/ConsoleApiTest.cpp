// The console's HTTP API over loopback, with a real recorder, broker and SQLite store: no
// endpoint answers without a session or token, roles decide what a caller may do, changes need
// the CSRF header, logins are throttled, filters and pages, the CSV equals the store's rows,
// fevers with their pictures and acknowledgement, users and tokens in the audit log, and the live
// stream with its replay from Last-Event-ID; disabled users; the cameras' live pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/Credentials.h"
#include "console/HttpClient.h"
#include "console/TestPublisher.h"
#include "gateway/BrokerProcess.h"

namespace {

using namespace console;
using nlohmann::json;
using testsupport::HttpClient;
using testsupport::HttpResult;

// Drives a running console as its HTTP clients do, on a broker, state folder, console and three
// users that the fixture sets up afresh for a test. Stored data gets in by two routes: Write puts
// events straight into the store, where the next request can read them, while the live tests
// publish through the broker. That second route is asynchronous, so those tests first wait for the
// recorder to subscribe and then poll with a bound. Body and ParseCsv turn the answers back into
// values to compare. Event times are offsets from this fixed base, which keeps the expected counts
// independent of the day the tests run.
const int64_t kBase = 1798070400000;  // 2026-12-24T00:00:00Z

// RFC 4180 records (quoted fields may hold commas, quotes and line breaks).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote has to be tested before the single one, otherwise its first half
            // would end the field. The extra increment skips the second half.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back().push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back().push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.emplace_back(1);
            ++i;
        } else {
            rows.back().back().push_back(c);
        }
    }
    // A text that ends in CR LF has already opened one more row holding a single empty field.
    // Dropping it keeps the row count equal to the records; an empty text gives no rows at all.
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

class ApiTest : public ::testing::Test {
protected:
    // The order matters: the console needs the broker's port, the users need the store that the
    // console opens, and the client needs the port the console really got. Without mosquitto the
    // skip leaves before any of that is made, and GoogleTest still calls TearDown, which has to
    // cope with a null console.
    void SetUp() override {
        if (!gateway::BrokerProcess::Available()) GTEST_SKIP() << "mosquitto is not installed";
        std::string error;
        ASSERT_TRUE(broker.Start({}, &error)) << error;
        // The random suffix keeps runs that share the temporary directory out of each other's
        // state.
        folder = (std::filesystem::temp_directory_path() / ("zovra-api-" + std::to_string(std::random_device{}()))).string();
        ConsoleConfig config;
        config.stateDir = folder;
        config.broker.port = broker.Port();
        config.broker.clientId = "api-test";
        // Port 0 lets the system pick a free port; clients have to ask HttpPort for it.
        config.http.listen = "127.0.0.1:0";
        console = std::make_unique<Console>(config);
        ASSERT_TRUE(console->Start(&error)) << error;
        SqlError sqlError;
        // Name and role are the same word and the password is that word plus "-secret", for
        // example operator and operator-secret. The tests build their logins from this rule.
        for (const char* role : {"viewer", "operator", "admin"}) {
            ASSERT_TRUE(console->GetStore().PutUser({role, role, HashPassword(std::string(role) + "-secret"), kBase}, &sqlError));
        }
        http = std::make_unique<HttpClient>(console->HttpPort());
    }
    // The console goes first, so that it no longer uses its files when the folder is removed. The
    // error code overload keeps a failed removal from throwing.
    void TearDown() override {
        console.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    void Write(const std::vector<Event>& batch) {
        std::vector<WriteOutcome> outcomes;
        SqlError error;
        // A fatal assertion in a helper only returns from the helper: the calling test is marked
        // as failed but runs on.
        ASSERT_TRUE(console->GetStore().Write(batch, &outcomes, &error)) << error.message;
    }
    // A fever with both pictures and its screening, written straight into the store.
    void FeverWithPictures() {
        // The pictures belong to the fever through the shared id f1, and the track t1 spans it,
        // from two seconds before to one second after. Tests address this fever as /api/fevers/1,
        // so it has to be the first one written to the fresh store.
        Write({testsupport::ToEvent(testsupport::FeverMessage("f1", "lobby", "t1", kBase, 38.2)),
               testsupport::ToEvent(testsupport::PictureMessage("f1", "lobby", "snapshot", "\xff\xd8jpeg-bytes")),
               testsupport::ToEvent(testsupport::PictureMessage("f1", "lobby", "thermal", "\x89PNGpng-bytes")),
               testsupport::ToEvent(testsupport::TrackMessage("e1", "lobby", "t1", "end", kBase - 2000, kBase + 1000, 38.2))});
    }
    // Parses without exceptions: a body that is not JSON becomes a discarded value, and looking up
    // a key in that throws, which GoogleTest reports as a failure of the test. A key missing from
    // an object reads as null here and fails the comparison instead.
    json Body(const HttpResult& r) { return json::parse(r.body, nullptr, false); }

    // Declared before the console and so destroyed after it: the console never outlives its
    // broker, even when TearDown has not released it.
    gateway::BrokerProcess broker;
    std::string folder;
    std::unique_ptr<Console> console;
    std::unique_ptr<HttpClient> http;
};

// Tries a made-up bearer token and a made-up cookie on each path, since the two are separate ways
// in. An unknown path must answer 401 as well, not 404, so a caller without a login cannot learn
// which routes exist. Only /health is open.
TEST_F(ApiTest, NoEndpointAnswersWithoutASessionOrToken) {
    EXPECT_EQ(http->Get("/health").status, 200);
    const std::pair<const char*, const char*> endpoints[] = {
        {"GET", "/api/session"},        {"GET", "/api/cameras"},    {"GET", "/api/screenings"},
        {"GET", "/api/screenings.csv"}, {"GET", "/api/fevers"},     {"GET", "/api/fevers/1"},
        {"POST", "/api/fevers/1/acknowledge"}, {"GET", "/api/pictures/1"}, {"GET", "/api/statistics"},
        {"GET", "/api/live"},           {"GET", "/api/store"},      {"GET", "/api/users"},
        {"POST", "/api/users"},         {"DELETE", "/api/users/viewer"}, {"POST", "/api/tokens"},
        {"GET", "/api/audit"},          {"POST", "/api/logout"},    {"GET", "/api/nothing-here"},
        {"GET", "/metrics"},            {"POST", "/api/users/viewer/disable"}, {"POST", "/api/users/viewer/enable"},
        {"GET", "/api/cameras/lobby/live.jpg"}};
    for (const auto& [method, path] : endpoints) {
        SCOPED_TRACE(std::string(method) + " " + path);
        HttpResult r = http->Request(method, path, "", {"Authorization: Bearer 0123456789abcdef"}, 3000);
        EXPECT_EQ(r.status, 401);
        r = http->Request(method, path, "", {"Cookie: zovra_session=made-up"}, 3000);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(Body(r)["error"], "unauthenticated");
    }
}

TEST_F(ApiTest, LoginGivesAStrictHttpOnlyCookieAndFailuresAreThrottled) {
    HttpResult r;
    ASSERT_TRUE(http->Login("viewer", "viewer-secret", &r));
    const std::string cookie = r.Header("set-cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "no TLS here";
    EXPECT_EQ(Body(http->Get("/api/session"))["role"], "viewer");
    EXPECT_EQ(http->PostJson("/api/logout", "{}").status, 204);
    EXPECT_EQ(http->Get("/api/session").status, 401) << "the session ended with the logout";

    HttpClient other(console->HttpPort());
    // Five wrong passwords are still answered with 401, and r keeps the last of them. The sixth
    // attempt is the first to be throttled, although its password is right.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(other.Login("operator", "wrong", &r));
    EXPECT_EQ(r.status, 401);
    EXPECT_FALSE(other.Login("operator", "operator-secret", &r)) << "throttled even with the right password";
    EXPECT_EQ(r.status, 429);
    // The header has to hold a number of at least 1; a missing or non-numeric value makes stoi
    // throw and fails the test.
    EXPECT_GE(std::stoi(r.Header("retry-after")), 1);
    // Uses the admin's correct password, and an account without failed attempts, so the refusal
    // comes from the content type and not from the credentials or the throttle.
    HttpResult form = http->Request("POST", "/api/login", "user=admin&password=admin-secret",
                                    {"Content-Type: application/x-www-form-urlencoded"});
    EXPECT_EQ(form.status, 400) << "a cross-site form cannot log in";
}

// Calls the routes directly, with no TLS listener behind them. The Secure attribute therefore has
// to follow from the configured certificate path alone, not from the connection the request came
// in on.
TEST_F(ApiTest, WithTlsTheSessionCookieIsSecure) {
    ConsoleConfig tls;
    tls.http.certFile = "/etc/zovra/console.pem";
    ApiRoutes routes(console->GetStore(), tls, {});
    HttpRequest login;
    login.method = "POST";
    login.path = "/api/login";
    login.headers["content-type"] = "application/json";
    login.body = "{\"user\": \"viewer\", \"password\": \"viewer-secret\"}";
    HttpResponse r = routes.Handle(login);
    ASSERT_EQ(r.status, 200);
    // Exactly one header is expected, which makes the index below valid and means it is the
    // cookie.
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_NE(r.headers[0].second.find("; Secure"), std::string::npos) << r.headers[0].second;
}

TEST_F(ApiTest, RolesDecideWhatACallerMayDo) {
    FeverWithPictures();
    struct Case {
        const char* role;
        const char* method;
        const char* path;
        const char* body;
        long status;
    };
    // The rows run in order against one fever. The viewer's refused attempt must leave it open for
    // the operator's 200, and that acknowledgement is what turns the admin's later one into a 409.
    const Case cases[] = {
        {"viewer", "GET", "/api/screenings", "", 200},
        {"viewer", "GET", "/api/fevers", "", 200},
        {"viewer", "POST", "/api/fevers/1/acknowledge", "{\"note\": \"x\"}", 403},
        {"viewer", "GET", "/api/users", "", 403},
        {"viewer", "GET", "/api/audit", "", 403},
        {"operator", "GET", "/api/users", "", 403},
        {"operator", "POST", "/api/tokens", "{\"label\": \"x\"}", 403},
        {"operator", "POST", "/api/fevers/1/acknowledge", "{\"note\": \"seen\"}", 200},
        {"admin", "POST", "/api/fevers/1/acknowledge", "{\"note\": \"again\"}", 409},
        {"admin", "GET", "/api/users", "", 200},
        {"admin", "GET", "/api/audit", "", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.method + " " + c.path);
        HttpClient client(console->HttpPort());
        ASSERT_TRUE(client.Login(c.role, std::string(c.role) + "-secret"));
        // The valid CSRF header goes out in all cases, so a 403 can only be about the role.
        HttpResult r = client.Request(c.method, c.path, c.body,
                                      {"Content-Type: application/json", "X-CSRF-Token: " + client.Csrf()});
        EXPECT_EQ(r.status, c.status) << r.body;
    }
}

TEST_F(ApiTest, ChangesWithACookieNeedTheCsrfHeaderButTokensDoNot) {
    FeverWithPictures();
    ASSERT_TRUE(http->Login("admin", "admin-secret"));
    // The last argument leaves out the CSRF header. Neither this request nor the forged one may
    // acknowledge the fever, or the token's request further down would get 409 instead of 200.
    HttpResult r = http->PostJson("/api/fevers/1/acknowledge", "{\"note\": \"x\"}", false);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(Body(r)["error"], "csrf");
    r = http->Request("POST", "/api/fevers/1/acknowledge", "{}", {"Content-Type: application/json", "X-CSRF-Token: forged"});
    EXPECT_EQ(r.status, 403);
    // The admin creates the token on behalf of the operator. What is done with it must then be
    // recorded under the operator's name, not under that of its creator.
    r = http->PostJson("/api/tokens", "{\"label\": \"exporter\", \"user\": \"operator\"}");
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string token = Body(r)["token"];
    HttpClient machine(console->HttpPort());
    r = machine.Request("POST", "/api/fevers/1/acknowledge", "{\"note\": \"by a machine\"}",
                        {"Content-Type: application/json", "Authorization: Bearer " + token});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Body(r)["acknowledgement"]["by"], "operator");
    EXPECT_EQ(Body(r)["acknowledgement"]["note"], "by a machine");
}

TEST_F(ApiTest, ScreeningsPagesFiltersAndTheirCsvEqualTheStore) {
    std::vector<Event> batch;
    for (int i = 0; i < 30; ++i) {
        // Even numbers are at the lobby and odd ones at the gate, one minute apart and 0.1 degrees
        // warmer each time: e0 has 36.0 and e29 has 38.9. The filter counts below follow from
        // this.
        Event e = testsupport::ToEvent(testsupport::TrackMessage("e" + std::to_string(i), i % 2 ? "gate" : "lobby",
                                                                 "t" + std::to_string(i), "end", kBase + i * 60000,
                                                                 kBase + i * 60000 + 5000, 36.0 + 0.1 * i));
        // Puts a comma, quotes and a line break into one field, so the export has to quote it and
        // double its quotes to come back unchanged.
        if (i == 7) e.mask = std::string("mask, \"quoted\"\r\nand a line break");
        batch.push_back(e);
    }
    Write(batch);
    ASSERT_TRUE(http->Login("viewer", "viewer-secret"));
    std::vector<json> paged;
    std::string next;
    // Thirty rows in pages of seven take five requests (7, 7, 7, 7 and 2). The bound of ten ends
    // the loop if the cursor never becomes null, and the size check then fails.
    for (int i = 0; i < 10; ++i) {
        HttpResult r = http->Get("/api/screenings?limit=7" + (next.empty() ? "" : "&cursor=" + next));
        ASSERT_EQ(r.status, 200);
        json body = Body(r);
        for (const json& s : body["screenings"]) paged.push_back(s);
        if (body["next"].is_null()) break;
        next = body["next"];
    }
    ASSERT_EQ(paged.size(), 30u);
    EXPECT_EQ(paged.front()["event_id"], "e29");
    // The limit lies between two steps, so rounding cannot change the result: 37.55 is first
    // passed by e16, and the odd numbers from there on are 17, 19, 21, 23, 25, 27 and 29, seven in
    // all.
    EXPECT_EQ(Body(http->Get("/api/screenings?camera=gate&min_temperature=37.55&limit=100"))["screenings"].size(), 7u);
    // Matches e10 to e19. The upper bound is exclusive: e20 starts exactly at 00:20 and is left
    // out. Times are accepted with and without milliseconds.
    EXPECT_EQ(Body(http->Get("/api/screenings?from=2026-12-24T00:10:00Z&to=2026-12-24T00:20:00.000Z"))["screenings"].size(),
              10u);
    // The value decodes to lobby' OR '1'='1. It must be compared as a plain camera name, which
    // matches no row, and must not become part of the query.
    EXPECT_EQ(Body(http->Get("/api/screenings?camera=lobby%27%20OR%20%271%27%3D%271"))["screenings"].size(), 0u);

    HttpResult csv = http->Get("/api/screenings.csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.Header("content-type"), "text/csv; charset=utf-8");
    auto rows = ParseCsv(csv.body);
    // One header row plus thirty records. Counting lines would give more, because the mask of e7
    // holds a line break.
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows[0][0], "id");
    // Both outputs must use the same order, newest first, since rows are matched by position; the
    // offset of one skips the header. The temperature is compared as a number, so its text form
    // may differ as long as no precision is lost.
    for (size_t i = 0; i < paged.size(); ++i) {
        SCOPED_TRACE(i);
        const json& s = paged[i];
        const auto& row = rows[i + 1];
        ASSERT_EQ(row.size(), 10u);
        EXPECT_EQ(row[0], std::to_string(s["id"].get<int64_t>()));
        EXPECT_EQ(row[1], s["event_id"]);
        EXPECT_EQ(row[2], s["camera"]);
        EXPECT_EQ(row[4], s["started"]);
        EXPECT_EQ(row[5], s["ended"]);
        EXPECT_DOUBLE_EQ(std::stod(row[6]), s["highest"].get<double>());
        EXPECT_EQ(row[8], s["mask"]);
    }
    HttpResult metrics = http->Get("/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("zovra_console_store_bytes "), std::string::npos) << metrics.body;
    HttpResult stats = http->Get("/api/statistics?bucket=hour");
    ASSERT_EQ(stats.status, 200);
    // The thirty screenings run from 00:00 to 00:29 and so fall into one hourly bucket, the first
    // row.
    EXPECT_EQ(Body(stats)["rows"][0]["screened"], 30);
}

TEST_F(ApiTest, BadQueriesGetClearErrors) {
    ASSERT_TRUE(http->Login("viewer", "viewer-secret"));
    const std::pair<const char*, const char*> cases[] = {
        {"/api/screenings?limit=0", "limit"},      {"/api/screenings?limit=many", "limit"},
        {"/api/screenings?from=yesterday", "from"}, {"/api/screenings?cursor=zz", "cursor"},
        {"/api/screenings?fever=maybe", "fever"},   {"/api/screenings?min_temperature=hot", "min_temperature"},
        {"/api/statistics?bucket=week", "bucket"},  {"/api/fevers?acknowledged=1", "acknowledged"},
        {"/api/screenings.csv?to=noon", "to"}};
    for (const auto& [path, key] : cases) {
        SCOPED_TRACE(path);
        HttpResult r = http->Get(path);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(Body(r)["error"], "bad_request");
        // Searching backwards from position 0 can only match at the very start, so the message has
        // to begin with the name of the bad parameter.
        EXPECT_EQ(Body(r)["message"].get<std::string>().rfind(key, 0), 0u) << r.body;
    }
    // The body is not valid JSON either, so a 413 shows that the size limit answers before the
    // content is parsed.
    EXPECT_EQ(http->Request("POST", "/api/login", std::string(2 * 1024 * 1024, 'x'), {"Content-Type: application/json"}).status,
              413);
    // An id that is not a number counts as a fever that does not exist, not as a bad query.
    EXPECT_EQ(http->Get("/api/fevers/abc").status, 404);
    EXPECT_EQ(http->Get("/api/pictures/99").status, 404);
}

TEST_F(ApiTest, FeversComeWithTheirPicturesAndAcknowledgementsAreAudited) {
    FeverWithPictures();
    ASSERT_TRUE(http->Login("operator", "operator-secret"));
    json fevers = Body(http->Get("/api/fevers"))["fevers"];
    ASSERT_EQ(fevers.size(), 1u);
    // Has to stop the test on failure, because the two pictures are indexed below: the snapshot
    // first, then the thermal one, in the order they were written.
    ASSERT_EQ(fevers[0]["pictures"].size(), 2u);
    HttpResult picture = http->Get(fevers[0]["pictures"][0]["url"]);
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.Header("content-type"), "image/jpeg");
    EXPECT_EQ(picture.body, "\xff\xd8jpeg-bytes");
    EXPECT_EQ(http->Get(fevers[0]["pictures"][1]["url"]).body, "\x89PNGpng-bytes");
    HttpResult ack = http->PostJson("/api/fevers/" + std::to_string(fevers[0]["id"].get<int>()) + "/acknowledge",
                                    "{\"note\": \"sent to the nurse\"}");
    ASSERT_EQ(ack.status, 200);
    EXPECT_EQ(Body(ack)["acknowledgement"]["by"], "operator");
    EXPECT_EQ(Body(http->Get("/api/fevers?acknowledged=false"))["fevers"].size(), 0u);
    EXPECT_EQ(http->PostJson("/api/fevers/999/acknowledge", "{}").status, 404);

    HttpClient admin(console->HttpPort());
    ASSERT_TRUE(admin.Login("admin", "admin-secret"));
    ASSERT_EQ(admin.PostJson("/api/users", "{\"name\": \"nina\", \"role\": \"viewer\", \"password\": \"nina-secret\"}").status, 201);
    // Only the name is at fault here, and only the role in the request after it; the other values
    // are acceptable, so each 400 has a single cause.
    EXPECT_EQ(admin.PostJson("/api/users", "{\"name\": \"bad name!\", \"role\": \"viewer\", \"password\": \"12345678\"}").status,
              400);
    EXPECT_EQ(admin.PostJson("/api/users", "{\"name\": \"x\", \"role\": \"root\", \"password\": \"12345678\"}").status, 400);
    // An admin cannot demote themselves through the user form either (the last admin would be gone).
    const auto self =
        admin.PostJson("/api/users", "{\"name\": \"admin\", \"role\": \"viewer\", \"password\": \"admin-secret\"}");
    EXPECT_EQ(self.status, 409);
    EXPECT_EQ(Body(self)["error"], "conflict");
    HttpClient nina(console->HttpPort());
    ASSERT_TRUE(nina.Login("nina", "nina-secret"));
    // Request does not add the CSRF header by itself as PostJson does, so it is passed by hand.
    EXPECT_EQ(admin.Request("DELETE", "/api/users/nina", "", {"X-CSRF-Token: " + admin.Csrf()}).status, 204);
    EXPECT_EQ(nina.Get("/api/session").status, 401) << "a deleted user's session ends";
    json audit = Body(admin.Get("/api/audit"))["audit"];
    std::vector<std::string> actions;
    for (const json& a : audit) actions.push_back(a["actor"].get<std::string>() + " " + a["action"].get<std::string>());
    EXPECT_NE(std::find(actions.begin(), actions.end(), "operator fever.acknowledge"), actions.end());
    EXPECT_NE(std::find(actions.begin(), actions.end(), "admin user.create"), actions.end());
    EXPECT_NE(std::find(actions.begin(), actions.end(), "admin user.delete"), actions.end());
    // Creating the user sent this password, and no audit entry may repeat it.
    for (const json& a : audit) EXPECT_EQ(a["detail"].get<std::string>().find("nina-secret"), std::string::npos);
}

TEST_F(ApiTest, TheLiveStreamCarriesRecordedEventsAndReplaysAfterLastEventId) {
    testsupport::TestPublisher publisher;
    ASSERT_TRUE(publisher.Connect(broker.Port()));
    // Waits up to four seconds for the subscription, because events published before it could miss
    // the recorder.
    for (int i = 0; i < 200 && !console->GetRecorder()->Subscribed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(http->Login("viewer", "viewer-secret"));
    HttpResult live;
    // The thread writes into live, so the test may read it only after the join.
    std::thread reader([&] { live = http->Request("GET", "/api/live", "", {}, 10000, 2); });
    // The reader is in the stream before the events are published.
    for (int i = 0; i < 200 && console->Fanout().Clients() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto fever = testsupport::FeverMessage("live-f1", "lobby", "t9", kBase, 38.4);
    auto end = testsupport::TrackMessage("live-e1", "lobby", "t9", "end", kBase - 1000, kBase + 1000, 38.4);
    // The fever goes out before the end of its track, which gives the track the later id. The
    // replay below depends on that order.
    publisher.Publish(fever.topic, fever.payload);
    publisher.Publish(end.topic, end.payload);
    reader.join();
    EXPECT_EQ(live.Header("content-type"), "text/event-stream");
    const size_t feverAt = live.body.find("event: fever\ndata: ");
    ASSERT_NE(feverAt, std::string::npos) << live.body;
    EXPECT_NE(live.body.find("\"event_id\":\"live-f1\""), std::string::npos);
    EXPECT_NE(live.body.find("event: track\ndata: "), std::string::npos);
    // Finds the id line nearest before the fever event and takes the text up to the line end. With
    // "id: 12" the four characters of the prefix are skipped and 12 remains.
    const size_t idAt = live.body.rfind("id: ", feverAt);
    const std::string feverId = live.body.substr(idAt + 4, live.body.find('\n', idAt) - idAt - 4);
    // Reconnecting with the fever's id replays what came after it from the store.
    HttpResult replay = http->Request("GET", "/api/live", "", {"Last-Event-ID: " + feverId}, 5000, 1);
    // The replay starts strictly after the given id: the track is sent again, the fever itself is
    // not.
    EXPECT_NE(replay.body.find("\"event_id\":\"live-e1\""), std::string::npos) << replay.body;
    EXPECT_EQ(replay.body.find("\"event_id\":\"live-f1\""), std::string::npos);
}

TEST_F(ApiTest, ADisabledUserIsRefusedAtOnceUntilEnabledAgain) {
    ASSERT_TRUE(http->Login("admin", "admin-secret"));
    HttpResult r = http->PostJson("/api/tokens", "{\"label\": \"exporter\", \"user\": \"operator\"}");
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string token = "Authorization: Bearer " + Body(r)["token"].get<std::string>();
    HttpClient op(console->HttpPort());
    ASSERT_TRUE(op.Login("operator", "operator-secret"));
    HttpClient viewer(console->HttpPort());
    ASSERT_TRUE(viewer.Login("viewer", "viewer-secret"));

    struct Refusal {
        HttpClient* client;
        const char* path;
        bool csrf;
        long status;
        const char* error;
    };
    // Each row must fail for its own reason: wrong role, missing CSRF header, disabling oneself,
    // unknown user. The error code tells the two 403 answers apart. The operator has to stay
    // enabled through all four, as the real disable follows.
    const Refusal refusals[] = {
        {&viewer, "/api/users/operator/disable", true, 403, "forbidden"},
        {http.get(), "/api/users/operator/disable", false, 403, "csrf"},
        {http.get(), "/api/users/admin/disable", true, 409, "conflict"},
        {http.get(), "/api/users/nobody/disable", true, 404, "not_found"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.path);
        r = c.client->PostJson(c.path, "", c.csrf);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(Body(r)["error"], c.error);
    }

    r = http->PostJson("/api/users/operator/disable", "");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Body(r)["disabled"], true);
    EXPECT_TRUE(Body(r)["disabled_at"].is_string());
    EXPECT_EQ(op.Get("/api/session").status, 401) << "the session outlived the disable";
    EXPECT_EQ(http->Request("GET", "/api/fevers", "", {token}).status, 401) << "the token outlived the disable";
    HttpClient again(console->HttpPort());
    HttpResult right, wrong;
    // These failed logins stay below the five that lead to throttling, so the operator can log in
    // again right after being enabled.
    EXPECT_FALSE(again.Login("operator", "operator-secret", &right));
    EXPECT_FALSE(HttpClient(console->HttpPort()).Login("viewer", "not-the-password", &wrong));
    EXPECT_EQ(right.status, 401);
    EXPECT_EQ(right.body, wrong.body) << "a disabled account answers like a wrong password";
    const json users = Body(http->Get("/api/users"))["users"];
    // Checks all users, so disabling one must not have touched the others.
    for (const json& u : users) EXPECT_EQ(u["disabled"], u["name"] == "operator") << u.dump();

    r = http->PostJson("/api/users/operator/enable", "");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Body(r)["disabled"], false);
    EXPECT_TRUE(Body(r)["disabled_at"].is_null());
    EXPECT_EQ(http->Request("GET", "/api/fevers", "", {token}).status, 200) << "the token works again";
    EXPECT_TRUE(HttpClient(console->HttpPort()).Login("operator", "operator-secret"));
    EXPECT_EQ(http->PostJson("/api/users/operator/enable", "").status, 200) << "enabling twice is no error";

    std::vector<std::string> actions;
    const json audit = Body(http->Get("/api/audit"))["audit"];
    for (const json& a : audit) {
        actions.push_back(a["actor"].get<std::string>() + " " + a["action"].get<std::string>() + " " + a["detail"].get<std::string>());
    }
    // Exactly one entry also means that the admin's earlier attempt without the CSRF header left
    // no such record.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "admin user.disable operator"), 1);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "admin user.enable operator"), 1) << "audited once, when it changed";
}

TEST_F(ApiTest, LivePicturesAreServedFromMemoryAndAnnouncedOnTheLiveStream) {
    testsupport::TestPublisher publisher;
    ASSERT_TRUE(publisher.Connect(broker.Port()));
    for (int i = 0; i < 200 && !console->GetRecorder()->Subscribed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(http->Login("viewer", "viewer-secret"));
    EXPECT_EQ(http->Get("/api/cameras/lobby/live.jpg").status, 404);
    // The marker bytes stand in a literal of their own because a hex escape takes in all hex
    // digits that follow: the f of "first" would become part of \xe0.
    const std::string first = std::string("\xff\xd8\xff\xe0") + "first-picture", second = std::string("\xff\xd8\xff\xe0") + "second-picture";
    // Polls for up to five seconds, as the picture travels through the broker first. It returns
    // the last answer even when the bytes never came, so the caller's checks report what was
    // served.
    auto waitFor = [&](const std::string& bytes) {
        HttpResult r;
        for (int i = 0; i < 250; ++i) {
            r = http->Get("/api/cameras/lobby/live.jpg");
            if (r.body == bytes) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return r;
    };
    HttpResult live, plain;
    std::thread reader([&] { live = http->Request("GET", "/api/live?updates=true", "", {}, 10000, 2); });
    std::thread plainReader([&] { plain = http->Request("GET", "/api/live", "", {}, 1500); });
    // Both streams have to be connected before the picture is published, or the check that the
    // plain one receives no picture event would prove nothing.
    for (int i = 0; i < 200 && console->Fanout().Clients() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(publisher.PublishWith("zovra/lobby/picture/live", first, "captured_at", "2026-12-24T08:00:00.250Z", 0, true));
    HttpResult r = waitFor(first);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "image/jpeg");
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    EXPECT_EQ(r.Header("x-captured-at"), "2026-12-24T08:00:00.250Z");
    // A hostile one changes nothing; the next real one replaces the first.
    ASSERT_TRUE(publisher.PublishWith("zovra/lobby/picture/live", "<script>", "captured_at", "2026-12-24T08:00:01Z", 0, true));
    ASSERT_TRUE(publisher.PublishWith("zovra/lobby/picture/live", second, "captured_at", "2026-12-24T08:00:02Z", 0, true));
    // Messages of one publisher on one topic arrive in order. Once the second picture is served,
    // the bad payload before it has been handled, so the rejected counter below is final.
    r = waitFor(second);
    EXPECT_EQ(r.body, second);
    EXPECT_GT(std::stoll(r.Header("x-picture-version")), 0);
    reader.join();
    plainReader.join();
    EXPECT_NE(live.body.find("event: picture\ndata: {\"camera\":\"lobby\",\"captured_at\":\"2026-12-24T08:00:00.250Z\""),
              std::string::npos)
        << live.body;
    EXPECT_EQ(live.body.find("id: "), std::string::npos) << "not stored, so no id to replay from";
    EXPECT_EQ(plain.body.find("event: picture"), std::string::npos) << "only for clients that ask for updates";
    EXPECT_GE(console->GetRecorder()->Counters().rejected.load(), 1u);
    SqlError error;
    EXPECT_EQ(console->GetStore().Count("pictures", &error), 0) << "live pictures are not stored";

    // A console joining later gets the retained picture, even as a replica of a shared subscription.
    ConsoleConfig config = console->Config();
    // The second console needs a state folder of its own, placed inside the first so that TearDown
    // removes both. It also needs its own client id, because an MQTT broker drops a connected
    // client when another one connects under the same id.
    config.stateDir = folder + "/late";
    config.broker.clientId = "api-test-late";
    // Brokers do not send retained messages to a shared subscription, so the late console cannot
    // rely on that subscription alone for the current picture.
    config.broker.shareGroup = "recorders";
    Console late(config);
    std::string startError;
    ASSERT_TRUE(late.Start(&startError)) << startError;
    for (int i = 0; i < 250 && !late.Pictures().Find("lobby"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stops the test when the wait ran out, before the next line dereferences the result.
    ASSERT_TRUE(late.Pictures().Find("lobby"));
    EXPECT_EQ(*late.Pictures().Find("lobby")->jpeg, second);
    late.Stop();

    // An empty retained payload clears it.
    ASSERT_TRUE(publisher.PublishWith("zovra/lobby/picture/live", "", "", "", 0, true));
    for (int i = 0; i < 250 && http->Get("/api/cameras/lobby/live.jpg").status != 404; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(http->Get("/api/cameras/lobby/live.jpg").status, 404);
}

}  // namespace
