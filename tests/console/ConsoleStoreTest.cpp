// The store's contract, run against SQLite and against a throwaway PostgreSQL cluster: migrations,
// idempotent writes, the screening's fever flag and face match whatever the arrival order,
// filters with cursor pages, SQL-looking text kept as data, acknowledgements, statistics,
// retention, users, sessions and tokens.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <functional>
#include <thread>

#include "console/Schema.h"
#include "console/SqlConnection.h"
#include "console/Store.h"
#include "console/ConsoleEvents.h"
#include "support/PostgresCluster.h"

namespace {

using namespace console;
using testsupport::FeverMessage;
using testsupport::ToEvent;
using testsupport::TrackMessage;

constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;
// Midnight UTC is a whole multiple of both kHour and kDay, so the statistics test can name its
// expected buckets as kBase plus whole hours or days.
const int64_t kBase = 1798070400000;  // 2026-12-24T00:00:00Z

// The parameter is the store kind, and each test runs once per kind on a store of its own. Tests
// may change config and call Reopen to move to another database.
class StoreContract : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        config.kind = GetParam();
        folder = (std::filesystem::temp_directory_path() / ("zovra-store-" + std::to_string(std::random_device{}()))).string();
        if (config.kind == "postgres") {
            std::string error;
            // Without a cluster just the PostgreSQL instances are skipped; the SQLite ones still
            // run.
            testsupport::PostgresCluster* pg = testsupport::SharedPostgres(&error);
            if (pg == nullptr) GTEST_SKIP() << error;
            config.url = pg->CreateDatabase("store_" + std::to_string(std::random_device{}()));
            ASSERT_FALSE(config.url.empty());
        }
        Reopen();
    }
    void TearDown() override {
        // The store is closed before the folder that may hold its files is deleted.
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // The old store is closed before the new one opens, so the data is read back from storage and
    // not from a live object. A failed ASSERT here leaves this helper alone, not the calling test.
    void Reopen() {
        store.reset();
        std::string error;
        store = Store::Open(config, folder, &error);
        ASSERT_TRUE(store) << error;
    }
    // Outcomes line up with the batch by index, which the tests use to tell which event was a
    // duplicate or a conflict.
    std::vector<WriteOutcome> Write(const std::vector<Event>& batch) {
        std::vector<WriteOutcome> outcomes;
        SqlError error;
        EXPECT_TRUE(store->Write(batch, &outcomes, &error)) << error.message;
        return outcomes;
    }
    int64_t Count(const std::string& table) {
        SqlError error;
        return store->Count(table, &error);
    }
    // One page of at most 1000 rows without a cursor. A test that stores more has to use Count for
    // totals.
    std::vector<Screening> All(const ScreeningFilter& filter = {}) {
        std::vector<Screening> out;
        SqlError error;
        EXPECT_TRUE(store->Screenings(filter, std::nullopt, 1000, [&](const Screening& s) { out.push_back(s); }, &error));
        return out;
    }
    // The track starts 4 seconds before endMs. A face event has to fall in that span to be matched
    // to the screening, so the tests place theirs with it in mind.
    Event End(const std::string& id, const std::string& camera, const std::string& track, int64_t endMs, double highest) {
        return ToEvent(TrackMessage(id, camera, track, "end", endMs - 4000, endMs, highest));
    }

    StoreConfig config;
    std::string folder;
    std::unique_ptr<Store> store;
};

TEST_P(StoreContract, MigrationsRunOnceAndTheDataOutlivesAReopen) {
    Write({End("e1", "lobby", "t1", kBase, 36.6)});
    // Two reopens in a row: a migration that ran again would fail on the existing tables or lose
    // the row written above.
    Reopen();
    Reopen();
    EXPECT_EQ(Count("screenings"), 1);
    auto rows = All();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].eventId, "e1");
    EXPECT_EQ(rows[0].startedMs, kBase - 4000);
    ASSERT_TRUE(rows[0].highest.has_value());
    EXPECT_DOUBLE_EQ(*rows[0].highest, 36.6);
}

TEST_P(StoreContract, AnEventDeliveredTwiceIsStoredOnceAndAReusedIdKeepsTheFirst) {
    const Event end = End("e1", "lobby", "t1", kBase, 36.6);
    const Event fever = ToEvent(FeverMessage("f1", "lobby", "t1", kBase - 1000, 38.2));
    // The third entry repeats the first inside one batch, so duplicates must be noticed among
    // events of the same write and not just against earlier ones.
    auto first = Write({end, fever, end});
    EXPECT_EQ(first[0].result, WriteResult::Stored);
    EXPECT_EQ(first[1].result, WriteResult::Stored);
    EXPECT_EQ(first[2].result, WriteResult::Duplicate);
    // Here e1 returns with 39.9 in place of 36.6. The same id with other content is a conflict,
    // and the stored 36.6 must stay.
    auto again = Write({fever, End("e1", "lobby", "t1", kBase, 39.9)});
    EXPECT_EQ(again[0].result, WriteResult::Duplicate);
    EXPECT_EQ(again[1].result, WriteResult::Conflict);
    EXPECT_EQ(Count("screenings"), 1);
    EXPECT_EQ(Count("fevers"), 1);
    EXPECT_DOUBLE_EQ(*All()[0].highest, 36.6);
    // The live stream shows each stored event once.
    EXPECT_EQ(Count("live"), 2);
}

TEST_P(StoreContract, ARunOfTrackEndsInOneBatchKeepsEachOutcomeAndLookup) {
    Write({End("old", "lobby", "t0", kBase - 60000, 36.1)});
    // A fever and a face event ahead of the run count for it; the run holds a redelivery of an
    // earlier batch's event, one of its own, and a reused id with other content.
    std::vector<Event> batch{ToEvent(FeverMessage("f1", "lobby", "t2", kBase - 500, 38.4)),
                             ToEvent(testsupport::FaceEventMessage("fe1", "gate", 55, kBase - 1000))};
    for (int i = 1; i <= 40; ++i) {
        // Odd numbers go to lobby and even ones to gate. The ends lie 1 to 40 ms after kBase, so
        // each track was in view when the face event came at kBase - 1000.
        batch.push_back(End("e" + std::to_string(i), i % 2 ? "lobby" : "gate", "t" + std::to_string(i), kBase + i, 36.6));
    }
    batch.push_back(End("old", "lobby", "t0", kBase - 60000, 36.1));
    // Has to match what the loop built for i = 5 in each argument, or it would count as a
    // conflict. The next line differs from its original in the temperature alone.
    batch.push_back(End("e5", "lobby", "t5", kBase + 5, 36.6));
    batch.push_back(End("e7", "lobby", "t7", kBase + 7, 39.9));
    auto out = Write(batch);
    std::set<int64_t> liveIds;
    for (size_t i = 2; i < 42; ++i) {
        EXPECT_EQ(out[i].result, WriteResult::Stored) << i;
        EXPECT_NE(out[i].liveId, 0) << i;
        // Collected in a set, so two events given the same live id would leave fewer than 40.
        liveIds.insert(out[i].liveId);
    }
    EXPECT_EQ(liveIds.size(), 40u);
    EXPECT_EQ(out[42].result, WriteResult::Duplicate);
    EXPECT_EQ(out[43].result, WriteResult::Duplicate);
    EXPECT_EQ(out[44].result, WriteResult::Conflict);
    // An event that was not stored has no row in the live stream, which shows as id 0.
    for (size_t i = 42; i < out.size(); ++i) EXPECT_EQ(out[i].liveId, 0) << i;
    // The 40 of the run and the one from the first batch.
    EXPECT_EQ(Count("screenings"), 41);
    EXPECT_EQ(Count("live"), 42);  // the first batch's end, the fever and the run
    std::map<std::string, Screening> byTrack;
    for (const Screening& s : All()) byTrack[s.trackId] = s;
    // The fever names lobby while the end of t2 came from gate, so the flag is expected from the
    // track id, whatever the camera.
    EXPECT_TRUE(byTrack["t2"].fever);
    EXPECT_FALSE(byTrack["t3"].fever);
    EXPECT_EQ(byTrack["t2"].faceMatch, std::optional<int64_t>(55));  // gate, in view at fe1
    // t3 was in view at the same moment but on lobby, so a face match needs the camera to agree as
    // well as the time.
    EXPECT_FALSE(byTrack["t3"].faceMatch.has_value());
    EXPECT_DOUBLE_EQ(*byTrack["t7"].highest, 36.6);
}

TEST_P(StoreContract, FeverFlagAndFaceMatchWhicheverArrivesFirst) {
    // Fever before the end; end before the fever; a face event during the track.
    Write({ToEvent(FeverMessage("f1", "lobby", "t1", kBase - 2000, 38.2)), End("e1", "lobby", "t1", kBase, 38.2)});
    Write({End("e2", "lobby", "t2", kBase + 10000, 38.0)});
    // The reverse order, in separate writes: the fever has to go back and flag a screening that is
    // already stored.
    Write({ToEvent(FeverMessage("f2", "lobby", "t2", kBase + 9000, 38.0))});
    Write({End("e3", "lobby", "t3", kBase + 20000, 36.5)});
    // t3 was in view from kBase + 16000 to kBase + 20000, so 18000 falls inside and the stored row
    // gains the match.
    Write({ToEvent(testsupport::FaceEventMessage("fe1", "lobby", 77, kBase + 18000))});
    // Now the face event comes first: 28000 lies within the 26000 to 30000 of t4, which is
    // inserted after it.
    Write({ToEvent(testsupport::FaceEventMessage("fe2", "lobby", 78, kBase + 28000)), End("e4", "lobby", "t4", kBase + 30000, 36.5)});
    std::map<std::string, Screening> byTrack;
    for (const Screening& s : All()) byTrack[s.trackId] = s;
    EXPECT_TRUE(byTrack["t1"].fever);
    EXPECT_TRUE(byTrack["t2"].fever);
    EXPECT_FALSE(byTrack["t3"].fever);
    EXPECT_EQ(byTrack["t3"].faceMatch, std::optional<int64_t>(77));
    EXPECT_EQ(byTrack["t4"].faceMatch, std::optional<int64_t>(78));
    // t1 ended at kBase, long before the first face event, so a match here would mean the time
    // span was ignored.
    EXPECT_FALSE(byTrack["t1"].faceMatch.has_value());
    ScreeningFilter feverOnly;
    feverOnly.feverOnly = true;
    EXPECT_EQ(All(feverOnly).size(), 2u);
}

TEST_P(StoreContract, FiltersAndCursorPagesCoverEveryRowOnce) {
    std::vector<Event> batch;
    // The integer division gives i = 0 and 1 the same end, then 2 and 3, and so on, so 44 is left
    // alone at the newest time.
    for (int i = 0; i < 45; ++i) {
        batch.push_back(End("e" + std::to_string(i), i % 3 == 0 ? "gate" : "lobby", "t" + std::to_string(i),
                            kBase + (i / 2) * 60000, 36.0 + 0.05 * i));  // pairs share an end time
    }
    Write(batch);
    std::set<int64_t> seen;
    std::optional<PageCursor> cursor;
    int64_t previousEnd = INT64_MAX;
    // The 45 rows make four pages of 10 and one of 5, and the short page ends the loop. The limit
    // of 10 rounds stops a cursor that fails to move from looping forever.
    for (int page = 0; page < 10; ++page) {
        std::vector<Screening> rows;
        SqlError error;
        ASSERT_TRUE(store->Screenings({}, cursor, 10, [&](const Screening& s) { rows.push_back(s); }, &error));
        for (const Screening& s : rows) {
            // Equal times are allowed because pairs share an end; the order must simply not go up.
            EXPECT_LE(s.endedMs, previousEnd);
            previousEnd = s.endedMs;
            EXPECT_TRUE(seen.insert(s.id).second) << "row " << s.id << " on two pages";
        }
        if (rows.size() < 10) break;
        // The id is needed beside the time. Newest first, page one holds rows 44 to 36 and one of
        // the pair 35 and 34; a cursor with the time alone would skip the other or show the first
        // again.
        cursor = PageCursor{rows.back().endedMs, rows.back().id};
    }
    EXPECT_EQ(seen.size(), 45u);
    // Pages within a time window stay inside it.
    ScreeningFilter inWindow;
    // The start is included and the end is not: rows 10 to 29, which come in pages of 6, 6, 6 and
    // 2.
    inWindow.fromMs = kBase + 5 * 60000;
    inWindow.toMs = kBase + 15 * 60000;  // i / 2 in [5, 15): 20 rows
    size_t windowRows = 0;
    // Back to the newest row; the cursor left by the first loop points near the oldest.
    cursor.reset();
    for (int page = 0; page < 10; ++page) {
        std::vector<Screening> rows;
        SqlError error;
        ASSERT_TRUE(store->Screenings(inWindow, cursor, 6, [&](const Screening& s) { rows.push_back(s); }, &error));
        for (const Screening& s : rows) {
            EXPECT_GE(s.endedMs, *inWindow.fromMs);
            EXPECT_LT(s.endedMs, *inWindow.toMs);
        }
        windowRows += rows.size();
        if (rows.size() < 6) break;
        cursor = PageCursor{rows.back().endedMs, rows.back().id};
    }
    EXPECT_EQ(windowRows, 20u);

    struct Case {
        const char* name;
        ScreeningFilter filter;
        size_t expected;
    };
    ScreeningFilter gate, warm, window, combined;
    gate.camera = "gate";
    // Row 20 has 36.0 + 0.05 * 20 = 37.0, so the count of 25 (rows 20 to 44) holds only if the
    // minimum is inclusive.
    warm.minTemperature = 37.0;            // i >= 20
    window.fromMs = kBase + 5 * 60000;     // i / 2 in [5, 10)
    window.toMs = kBase + 10 * 60000;
    combined = gate;
    combined.minTemperature = 37.0;        // i >= 20 and i % 3 == 0
    // Gate has the multiples of 3 from 0 to 42, which is 15; those from 21 up are the 8 of the
    // combined case. The window holds rows 10 to 19.
    const Case cases[] = {{"camera", gate, 15}, {"min temperature", warm, 25}, {"time range", window, 10},
                          {"camera and temperature", combined, 8}, {"nothing", {}, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(All(c.filter).size(), c.expected);
    }
}

TEST_P(StoreContract, SqlLookingTextIsStoredAndMatchedAsData) {
    const std::string hostile = "x'); DROP TABLE screenings; --";
    Event e = End("e1", "lobby", "t1", kBase, 36.6);
    // Set on the finished event, so the text reaches the store just as written here.
    e.camera = hostile;
    e.trackId = "t\" OR 1=1 --";
    e.mask = std::string("mask'||(SELECT 1)||'");
    Write({e, End("e2", "lobby", "t2", kBase, 36.6)});
    ScreeningFilter f;
    f.camera = hostile;
    auto rows = All(f);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].camera, hostile);
    EXPECT_EQ(rows[0].trackId, "t\" OR 1=1 --");
    EXPECT_EQ(rows[0].mask, std::optional<std::string>("mask'||(SELECT 1)||'"));
    // If the quote closed a literal, the OR would match both rows; taken as data it is a camera
    // name that no row has.
    f.camera = "lobby' OR '1'='1";
    EXPECT_TRUE(All(f).empty());
    EXPECT_EQ(Count("screenings"), 2);
}

TEST_P(StoreContract, AFeverIsAcknowledgedOnceWithItsAuditLine) {
    Write({ToEvent(FeverMessage("f1", "lobby", "t1", kBase, 38.2))});
    std::vector<Fever> fevers;
    SqlError error;
    ASSERT_TRUE(store->Fevers({}, std::nullopt, 10, &fevers, &error));
    ASSERT_EQ(fevers.size(), 1u);
    const int64_t id = fevers[0].id;
    EXPECT_EQ(store->Acknowledge(id, "olga", "sent home", kBase + 1000, &error), AckResult::Done);
    // The second acknowledgement must not replace the first one's name, note or time, which the
    // checks on FindFever below confirm.
    EXPECT_EQ(store->Acknowledge(id, "piet", "again", kBase + 2000, &error), AckResult::Already);
    // The database is new and holds one fever, so no row has this id.
    EXPECT_EQ(store->Acknowledge(id + 100, "olga", "", kBase, &error), AckResult::NotFound);
    std::optional<Fever> f = store->FindFever(id, &error);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->ackedBy, std::optional<std::string>("olga"));
    EXPECT_EQ(f->ackNote, std::optional<std::string>("sent home"));
    EXPECT_EQ(f->ackedMs, std::optional<int64_t>(kBase + 1000));
    std::vector<AuditRow> audit;
    ASSERT_TRUE(store->AuditLog(10, &audit, &error));
    // The refused attempts leave no audit line; a second row here would mean one of them was
    // recorded.
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].actor, "olga");
    EXPECT_EQ(audit[0].action, "fever.acknowledge");
    ScreeningFilter open;
    open.acknowledged = false;
    fevers.clear();
    ASSERT_TRUE(store->Fevers(open, std::nullopt, 10, &fevers, &error));
    EXPECT_TRUE(fevers.empty());
}

TEST_P(StoreContract, PicturesBelongToTheirFeverAndComeBackByteForByte) {
    std::string jpeg("\xff\xd8\xff\xe0", 4);
    // The length is passed because the text begins with a NUL, at which a constructor taking just
    // the pointer would stop and give an empty string.
    jpeg += std::string("\0\x01\x02 bytes with a NUL", 19);
    // The last two share event and kind but not content. One picture per kind is kept, and the
    // check on pictures[1] shows it is the first to arrive.
    Write({ToEvent(FeverMessage("f1", "lobby", "t1", kBase, 38.2)),
           ToEvent(testsupport::PictureMessage("f1", "lobby", "snapshot", jpeg)),
           ToEvent(testsupport::PictureMessage("f1", "lobby", "thermal", "\x89PNG\r\n\x1a\n")),
           ToEvent(testsupport::PictureMessage("f1", "lobby", "thermal", "\x89PNG other"))});
    std::vector<Fever> fevers;
    SqlError error;
    ASSERT_TRUE(store->Fevers({}, std::nullopt, 10, &fevers, &error));
    ASSERT_EQ(fevers.size(), 1u);
    ASSERT_EQ(fevers[0].pictures.size(), 2u);
    EXPECT_EQ(fevers[0].pictures[0].kind, "snapshot");
    std::optional<Picture> p = store->FindPicture(fevers[0].pictures[0].id, &error);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data, jpeg);
    EXPECT_EQ(p->contentType, "image/jpeg");
    EXPECT_EQ(store->FindPicture(fevers[0].pictures[1].id, &error)->data, "\x89PNG\r\n\x1a\n");
    EXPECT_FALSE(store->FindPicture(999999, &error));
}

TEST_P(StoreContract, StatisticsPerHourAndPerDay) {
    // e1 and e2 fall in the first hour, e3 in the second, and e4 in the first hour of the next
    // day. The fever belongs to the same track as e2.
    Write({End("e1", "lobby", "t1", kBase + 10 * 60000, 36.5), End("e2", "lobby", "t2", kBase + 20 * 60000, 38.4),
           ToEvent(FeverMessage("f2", "lobby", "t2", kBase + 20 * 60000, 38.4)),
           End("e3", "gate", "t3", kBase + kHour + 60000, 37.0), End("e4", "gate", "t4", kBase + kDay + 60000, 36.9)});
    std::vector<StatisticsRow> hours, days;
    SqlError error;
    ASSERT_TRUE(store->Statistics(kHour, {}, &hours, &error));
    // Hours without a screening give no row: the buckets are kBase, kBase + kHour and kBase +
    // kDay, oldest first.
    ASSERT_EQ(hours.size(), 3u);
    EXPECT_EQ(hours[0].bucketMs, kBase);
    EXPECT_EQ(hours[0].screened, 2);
    EXPECT_EQ(hours[0].fevers, 1);
    EXPECT_DOUBLE_EQ(*hours[0].highest, 38.4);
    EXPECT_EQ(hours[1].bucketMs, kBase + kHour);
    ScreeningFilter gate;
    gate.camera = "gate";
    // With the camera filter lobby's two tracks drop out, leaving e3 on the first day and e4 on
    // the second.
    ASSERT_TRUE(store->Statistics(kDay, gate, &days, &error));
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].screened, 1);
    EXPECT_EQ(days[1].bucketMs, kBase + kDay);
}

TEST_P(StoreContract, RetentionDeletesOnlyWhatIsOlderThanItsCutOff) {
    const int64_t now = kBase + 100 * kDay;
    std::vector<Event> batch;
    for (int i = 0; i < 2500; ++i) batch.push_back(End("old" + std::to_string(i), "lobby", "o" + std::to_string(i), now - 95 * kDay, 36.5));
    batch.push_back(End("recent", "lobby", "r", now - 40 * kDay, 36.5));
    Event oldFever = ToEvent(FeverMessage("f-old", "lobby", "o1", now - 95 * kDay, 38.0));
    // Neither picture has its fever in this batch. They are stored all the same, so a picture may
    // arrive without its fever.
    Event pic = ToEvent(testsupport::PictureMessage("f-recent", "lobby", "snapshot", "jpeg"));
    // PictureMessage is given no time here, so the event's time is set by hand to place it on the
    // wanted side of the cut-off.
    pic.atMs = now - 40 * kDay;  // older than the pictures' 30 days, younger than the screenings' 90
    Event newPic = ToEvent(testsupport::PictureMessage("f-new", "lobby", "snapshot", "jpeg"));
    newPic.atMs = now - kDay;
    batch.push_back(oldFever);
    batch.push_back(pic);
    batch.push_back(newPic);
    Write(batch);
    SqlError error;
    // The cut-offs differ by kind: 90 days for screenings and fevers, 30 for pictures, one for
    // live rows. The recent end thus loses its live row but keeps its screening.
    const int64_t deleted = store->Prune(now - 90 * kDay, now - 30 * kDay, now - kDay, now, nullptr, &error);
    // Screenings, the fever, one picture, and the live rows older than a day (both ends and the fever).
    EXPECT_EQ(deleted, 2500 + 1 + 1 + 2502) << error.message;
    EXPECT_EQ(Count("screenings"), 1);
    EXPECT_EQ(Count("fevers"), 0);
    EXPECT_EQ(Count("pictures"), 1);
    EXPECT_GT(store->SizeBytes(), 0);
}

TEST_P(StoreContract, UsersSessionsAndTokens) {
    SqlError error;
    ASSERT_TRUE(store->PutUser({"olga", "operator", "hash-1", kBase}, &error));
    // PutUser on a name that exists replaces role and hash instead of failing.
    ASSERT_TRUE(store->PutUser({"olga", "admin", "hash-2", kBase}, &error));
    std::optional<User> u = store->FindUser("olga", &error);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->role, "admin");
    EXPECT_EQ(u->passwordHash, "hash-2");
    ASSERT_TRUE(store->CreateSession("s-hash", "olga", "csrf-1", kBase + kHour, &error));
    ASSERT_TRUE(store->CreateToken("t-hash", "scraper", "olga", kBase, &error));
    EXPECT_EQ(store->FindSession("s-hash", kBase, &error)->csrf, "csrf-1");
    // The session was made to end at kBase + kHour, and at that very millisecond it is already
    // invalid.
    EXPECT_FALSE(store->FindSession("s-hash", kBase + kHour, &error)) << "an expired session";
    EXPECT_EQ(store->FindToken("t-hash", &error)->role, "admin");
    // olga is the one admin, so removal is refused until root exists two lines further on.
    EXPECT_EQ(store->DeleteUser("olga", &error), UserStateResult::LastAdmin);
    ASSERT_TRUE(store->PutUser({"root", "admin", "hash-r", kBase}, &error));
    EXPECT_EQ(store->DeleteUser("olga", &error), UserStateResult::Done);
    EXPECT_EQ(store->DeleteUser("olga", &error), UserStateResult::NotFound);
    EXPECT_FALSE(store->FindToken("t-hash", &error)) << "a token outlived its user";
    // Deleting the user took the session along, although by its expiry time it was still good at
    // kBase.
    EXPECT_EQ(Count("sessions"), 0);
}

TEST_P(StoreContract, ADisabledUserKeepsTheAccountButNoSessionOrTokenWorksUntilEnabled) {
    SqlError error;
    ASSERT_TRUE(store->PutUser({"root", "admin", "hash-r", kBase}, &error));
    ASSERT_TRUE(store->PutUser({"olga", "operator", "hash-o", kBase}, &error));
    // It would last a whole day, so when lookups at kBase fail below, the disabling is the cause
    // and not the expiry.
    ASSERT_TRUE(store->CreateSession("s-hash", "olga", "csrf-1", kBase + kDay, &error));
    ASSERT_TRUE(store->CreateToken("t-hash", "scraper", "olga", kBase, &error));

    EXPECT_EQ(store->SetUserDisabled("olga", true, kBase + 5, &error), UserStateResult::Done);
    EXPECT_EQ(store->FindUser("olga", &error)->disabledMs, kBase + 5);
    EXPECT_FALSE(store->FindSession("s-hash", kBase, &error)) << "a session outlived the disable";
    EXPECT_FALSE(store->FindToken("t-hash", &error)) << "a token worked for a disabled user";
    // A lookup turned down because the user is disabled is an empty result, not a database error.
    EXPECT_EQ(error.fault, SqlFault::None);
    EXPECT_EQ(store->SetUserDisabled("olga", true, kBase + 9, &error), UserStateResult::Unchanged);
    EXPECT_EQ(store->FindUser("olga", &error)->disabledMs, kBase + 5) << "a second disable moved the time";
    // A password reset or role change (PutUser) keeps the state.
    ASSERT_TRUE(store->PutUser({"olga", "viewer", "hash-2", kBase}, &error));
    std::vector<User> users;
    ASSERT_TRUE(store->Users(&users, &error));
    ASSERT_EQ(users.size(), 2u);
    // The list comes back in name order, olga before root.
    EXPECT_EQ(users[0].name, "olga");
    EXPECT_EQ(users[0].disabledMs, kBase + 5);
    EXPECT_EQ(users[1].disabledMs, 0);

    EXPECT_EQ(store->SetUserDisabled("olga", false, kBase + 10, &error), UserStateResult::Done);
    EXPECT_EQ(store->FindUser("olga", &error)->disabledMs, 0);
    // A disable suspends the token without deleting it. Its role is read from the user as it is
    // now, hence viewer and not the operator it was created under.
    EXPECT_EQ(store->FindToken("t-hash", &error)->role, "viewer") << "the token is back with the user";
    // Sessions, unlike tokens, are gone for good: this one has not expired, yet enabling the user
    // does not revive it.
    EXPECT_FALSE(store->FindSession("s-hash", kBase, &error)) << "ended sessions stay ended";
    EXPECT_EQ(store->SetUserDisabled("olga", false, kBase, &error), UserStateResult::Unchanged);
    EXPECT_EQ(store->SetUserDisabled("nobody", true, kBase, &error), UserStateResult::NotFound);
}

// Runs change for "ann" and "bob" at the same moment: exactly one may win, the other must be
// refused as the last admin. True when ann's change went through.
bool OneOfTwoAtOnceWins(const std::function<UserStateResult(const char*, SqlError*)>& change) {
    UserStateResult a = UserStateResult::Failed, b = UserStateResult::Failed;
    // One error object per thread, so the two calls share no result. Everything is read after both
    // joins.
    SqlError ea, eb;
    std::thread first([&] { a = change("ann", &ea); });
    std::thread second([&] { b = change("bob", &eb); });
    first.join();
    second.join();
    EXPECT_NE(a, UserStateResult::Failed) << ea.message;
    EXPECT_NE(b, UserStateResult::Failed) << eb.message;
    // The comparisons add up as 0 or 1, so a sum of 2 would mean both changes went through and no
    // enabled admin is left.
    EXPECT_EQ((a == UserStateResult::Done) + (b == UserStateResult::Done), 1);
    EXPECT_EQ((a == UserStateResult::LastAdmin) + (b == UserStateResult::LastAdmin), 1);
    return a == UserStateResult::Done;
}

TEST_P(StoreContract, TheLastEnabledAdminCannotBeDisabledEvenByTwoAtOnce) {
    SqlError error;
    ASSERT_TRUE(store->PutUser({"ann", "admin", "h", kBase}, &error));
    EXPECT_EQ(store->SetUserDisabled("ann", true, kBase, &error), UserStateResult::LastAdmin);
    ASSERT_TRUE(store->PutUser({"bob", "admin", "h", kBase}, &error));
    // This third admin is disabled at once. If the check counted disabled admins, ann and bob
    // could both be disabled in the rounds below.
    ASSERT_TRUE(store->PutUser({"old", "admin", "h", kBase}, &error));
    ASSERT_EQ(store->SetUserDisabled("old", true, kBase, &error), UserStateResult::Done);
    // A disabled admin does not count: of ann and bob, disabling each other at the same moment,
    // one must lose.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const bool annLost = OneOfTwoAtOnceWins([&](const char* name, SqlError* e) { return store->SetUserDisabled(name, true, kBase, e); });
        // annLost means that ann is the one now disabled. Enabling the loser again gives the next
        // round two enabled admins to start from.
        ASSERT_EQ(store->SetUserDisabled(annLost ? "ann" : "bob", false, kBase, &error), UserStateResult::Done);
    }
}

TEST_P(StoreContract, TheLastEnabledAdminCannotBeDemotedOrRemovedEvenByTwoAtOnce) {
    SqlError error;
    ASSERT_TRUE(store->PutUser({"ann", "admin", "h", kBase}, &error));
    // The empty hash stands for no new password. It also matters for unknown names below: nobody
    // without a hash is NotFound, while bob with one is Created.
    EXPECT_EQ(store->UpdateUser({"ann", "operator", "", 0}, &error), UserStateResult::LastAdmin);
    // Here a new hash comes with the demotion. The refusal covers the whole change, so the hash
    // must still be h afterwards.
    EXPECT_EQ(store->UpdateUser({"ann", "viewer", "h2", kBase}, &error), UserStateResult::LastAdmin);
    EXPECT_EQ(store->FindUser("ann", &error)->passwordHash, "h") << "a refused change changes nothing";
    EXPECT_EQ(store->UpdateUser({"nobody", "viewer", "", 0}, &error), UserStateResult::NotFound);
    EXPECT_EQ(store->UpdateUser({"bob", "admin", "h", kBase}, &error), UserStateResult::Created);
    // Two admins demoting, or removing, each other at the same moment: one must lose.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Even rounds demote and odd rounds remove, three of each, so both paths to losing an
        // admin are raced.
        const bool remove = round % 2 == 1;
        const bool annLost = OneOfTwoAtOnceWins([&](const char* name, SqlError* e) {
            return remove ? store->DeleteUser(name, e) : store->UpdateUser({name, "viewer", "", 0}, e);
        });
        // Puts the loser back as an admin for the next round. After a removal the user has to be
        // created again; after a demotion the existing row is changed, hence the two expected
        // results.
        ASSERT_EQ(store->UpdateUser({annLost ? "ann" : "bob", "admin", "h", kBase}, &error),
                  remove ? UserStateResult::Created : UserStateResult::Done);
    }
}

TEST_P(StoreContract, AStoreMadeByTheFirstSchemaGainsTheUserStateAndKeepsItsUsers) {
    // SetUp has already brought its store up to date, so the test leaves it and builds an old one
    // somewhere else.
    store.reset();
    std::string target;
    if (config.kind == "sqlite") {
        // The store is given the bare file name and the direct connection below the full path;
        // both must lead to the same file inside folder.
        config.path = "first-schema.db";
        target = folder + "/first-schema.db";
        std::filesystem::create_directories(folder);
    } else {
        std::string error;
        config.url = testsupport::SharedPostgres(&error)->CreateDatabase("first_" + std::to_string(std::random_device{}()));
        target = config.url;
    }
    {
        SqlError error;
        // A plain connection, not Store::Open, which would run the migrations this test needs to
        // hold back.
        std::unique_ptr<SqlConnection> c = OpenSqlConnection(config.kind, target, 0, &error);
        ASSERT_TRUE(c) << error.message;
        const SchemaFile* first = nullptr;
        for (size_t i = 0; i < kSchemaFileCount; ++i) {
            // The schema files cover several versions and both dialects, so the match needs both
            // fields.
            if (kSchemaFiles[i].version == 1 && config.kind == kSchemaFiles[i].dialect) first = &kSchemaFiles[i];
        }
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(c->Script(first->sql, &error)) << error.message;
        // The recorded version 1 tells the next open where to resume. The inserts name no columns,
        // so their values must fit the tables exactly as version 1 made them, with four for a user
        // and no disabled time.
        ASSERT_TRUE(c->Script("CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (1);"
                              "INSERT INTO users VALUES ('olga', 'admin', 'hash-o', 5);"
                              "INSERT INTO api_tokens VALUES ('t-hash', 'scraper', 'olga', 6)",
                              &error))
            << error.message;
    }
    Reopen();
    SqlError error;
    std::optional<User> olga = store->FindUser("olga", &error);
    ASSERT_TRUE(olga) << error.message;
    EXPECT_EQ(olga->passwordHash, "hash-o");
    EXPECT_EQ(olga->disabledMs, 0) << "users from before the migration are enabled";
    EXPECT_EQ(store->FindToken("t-hash", &error)->user, "olga");
    // A second admin is needed first, or disabling olga would be refused as removing the last one.
    ASSERT_TRUE(store->PutUser({"ann", "admin", "h", kBase}, &error));
    EXPECT_EQ(store->SetUserDisabled("olga", true, kBase, &error), UserStateResult::Done);
    EXPECT_FALSE(store->FindToken("t-hash", &error));
    Reopen();  // applied once: a second start finds version 2 in place
    // The time set before the reopen is still there; a migration applied again would have failed
    // or reset it.
    EXPECT_EQ(store->FindUser("olga", &error)->disabledMs, kBase);
}

// The same strings serve as the store kind, the dialect compared with the schema files, and the
// test name suffix, so they must stay valid in test names: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
