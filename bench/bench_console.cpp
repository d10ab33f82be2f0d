// zovra-console's recording, queries and live stream, against real mosquitto, SQLite and PostgreSQL.
//
//   bench_console ingest [--events N] [--postgres] [--batch B]   N track ends queued at a broker for the
//       recorder's session, recorded into SQLite (and PostgreSQL): from the recorder's start
//       (connect, receive, spool, parse, write) to the last event stored, next to a plain loop
//       inserting the same rows (cameras, screenings, live rows) with prepared statements in
//       transactions of the same size (B, the console's batch_max, 500 by default) into the same
//       kind of store, and a bare subscriber's receive rate.
//   bench_console queries [--rows N]   a SQLite store of N screenings (10 million by default):
//       p50/p99 of filtered pages through the API over loopback, CSV export rows per second next
//       to a plain SELECT loop over the same rows.
//   bench_console live [--clients C] [--cameras K] [--seconds S] [--rate R]   C SSE clients,
//       K cameras' track events at R a second: p50/p99 from the MQTT publish to the SSE line,
//       next to a plain MQTT subscriber's for the same messages.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchFigures.h"
#include "common/ProcessTools.h"
#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/Credentials.h"
#include "console/EventParser.h"
#include "console/HttpClient.h"
#include "console/Recorder.h"
#include "console/TestPublisher.h"
#include "gateway/BrokerProcess.h"
#include "gateway/MqttMonitor.h"
#include "platform/ChildProcess.h"
#include "support/PostgresCluster.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace console;

// Returns the number after the first match of name. The loop stops one short of the end, so a name
// given last without a value yields the fallback; text that is not a number gives 0.
int Arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    }
    return fallback;
}
bool Flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == name) return true;
    }
    return false;
}
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
// Wall time, unlike the steady Clock used for durations. Live writes it into each message and
// subtracts it on arrival in the same process, so both ends read the same clock.
int64_t WallUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// Takes a copy so the caller's order is kept, then picks the element at p times the size, rounded
// down. Of 4 values, p 0.5 gives index 2 and p 0.99 gives 3.96, so index 3. The clamp keeps p = 1
// inside the vector.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}
// Builds a path and does not create the folder. The random suffix keeps runs at the same time from
// sharing one.
std::string TempFolder(const char* name) {
    return (fs::temp_directory_path() / (std::string(name) + std::to_string(std::random_device{}()))).string();
}

// A mosquitto that queues any number of messages for an offline persistent session.
class QueueingBroker {
public:
    bool Start() {
        folder_ = TempFolder("zovra-bench-broker-");
        fs::create_directories(folder_);
        port_ = gateway::FreeLoopbackPort();
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before mosquitto is started on it. A limit of 0 means no limit to mosquitto;
        // with its default limits it would drop part of a long queue.
        std::ofstream(folder_ + "/m.conf") << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                           << "max_queued_messages 0\nmax_queued_bytes 0\nset_tcp_nodelay true\n";
        if (!process_.Start({"mosquitto", "-c", folder_ + "/m.conf"}, folder_ + "/log")) return false;
        testsupport::TestPublisher probe;
        // A started process is not yet listening, so a probe tries to connect until it succeeds.
        // The sleeps add up to 3 s before Start gives up.
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (probe.Connect(port_)) return true;
        }
        return false;
    }
    // The broker is stopped first because its configuration and log lie in the folder. The
    // error_code form keeps a failed removal from throwing out of the destructor.
    ~QueueingBroker() {
        process_.Stop(1000);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    int Port() const { return port_; }

private:
    zovra::platform::ChildProcess process_;
    std::string folder_;
    int port_ = 0;
};

// The values of one finished track. Ingest turns the same rows into messages for the console and
// into inserts for the baseline, so both sides store equal data.
struct Row {
    std::string eventId, camera, trackId;
    int64_t started, ended;
    double highest;
};

// The seed is fixed, so equal arguments give equal rows on each run. End times rise evenly from
// base and stay below base + spanMs: 4 rows over 3,600,000 ms end at 0, 900,000, 1,800,000 and
// 2,700,000 after base.
std::vector<Row> MakeRows(int n, int cameras, int64_t base, int64_t spanMs) {
    std::mt19937 rng(7);
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Row r;
        // The row number makes the id unique within one call. A second call starts again at 0, so
        // a caller that joins several calls must make the ids distinct itself.
        r.eventId = "gw-" + std::to_string(i % 3) + "-1798070400000-" + std::to_string(i);
        r.camera = "cam-" + std::to_string(i % cameras);
        r.trackId = r.camera + "-" + std::to_string(i);
        r.ended = base + static_cast<int64_t>(static_cast<double>(spanMs) * i / n);
        // A track lasts from 3,000 to 7,999 ms, and its highest temperature lies between 35.50 and
        // 38.99. The filters in Queries are chosen within that range.
        r.started = r.ended - 3000 - static_cast<int64_t>(rng() % 5000);
        r.highest = 35.5 + static_cast<double>(rng() % 350) / 100.0;
        rows.push_back(std::move(r));
    }
    return rows;
}

// The baseline: the rows the console writes for these events (each camera once, a screening and
// a live row per track end), with statements prepared once, perTransaction events to a
// transaction (the console's batch_max), into a store of the same schema. It computes nothing: the
// fever flag and face match are given. Without messages, the screenings alone (to fill a store).
double PlainInserts(SqlConnection& c, const std::vector<Row>& rows, const std::vector<testsupport::Message>* messages,
                    size_t perTransaction = 500) {
    SqlError e;
    const auto t0 = Clock::now();
    const std::string camera = "INSERT INTO cameras (id, prefix) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING";
    const std::string screening = "INSERT INTO screenings (event_id, digest, camera, track_id, started_ms, ended_ms, highest, "
                                  "fever, mask) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)";
    const std::string live = "INSERT INTO live (event_id, kind, at_ms, payload) VALUES ($1, $2, $3, $4)";
    std::set<std::string> cameras;
    // An SQL error ends the baseline with a rate of 0, for which PrintResult prints a ratio of 0
    // instead of dividing.
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "baseline %s: %s\n", what, e.message.c_str());
        return 0.0;
    };
    // One pass is one transaction. With 1,200 rows and 500 to a transaction, the passes hold 500,
    // 500 and 200 rows.
    for (size_t i = 0; i < rows.size(); i += perTransaction) {
        c.Begin(&e);
        for (size_t j = i; j < std::min(rows.size(), i + perTransaction); ++j) {
            const Row& r = rows[j];
            // The set's insert reports true only the first time a camera is seen, so later rows of
            // that camera cost no statement. Without messages the test stops before touching the
            // set.
            if (messages != nullptr && cameras.insert(r.camera).second && !c.Run(camera, {r.camera, std::string("zovra")}, nullptr, &e)) {
                return fail("camera");
            }
            if (!c.Run(screening, {r.eventId, std::string("0123456789abcdef"), r.camera, r.trackId, r.started, r.ended, r.highest,
                                   static_cast<int64_t>(0), std::string("mask:1")},
                       nullptr, &e)) {
                return fail("screening");
            }
            // Messages are looked up by the row's own index, so the two vectors must have the same
            // order and length, as Ingest builds them.
            if (messages != nullptr && !c.Run(live, {r.eventId, std::string("track"), r.ended, (*messages)[j].payload}, nullptr, &e)) {
                return fail("live row");
            }
        }
        c.Commit(&e);
    }
    return static_cast<double>(rows.size()) / Seconds(t0, Clock::now());
}

// Measures each kind of store in turn: the recorder from broker to store, a bare subscriber, the
// console's parse and store writes on their own, and last the plain inserts. All of them work on
// the same messages or rows, which are built before any clock starts.
int Ingest(int events, bool postgres, int batchMax) {
    std::vector<std::string> kinds{"sqlite"};
    testsupport::PostgresCluster pg;
    std::string error;
    if (postgres) {
        if (!testsupport::PostgresCluster::Available() || !pg.Create(&error)) {
            std::fprintf(stderr, "no PostgreSQL: %s\n", error.c_str());
            return 1;
        }
        kinds.push_back("postgres");
    }
    const std::vector<Row> rows = MakeRows(events, 200, 1798070400000, 3600000);
    std::vector<testsupport::Message> messages;
    for (const Row& r : rows) {
        messages.push_back(testsupport::TrackMessage(r.eventId, r.camera, r.trackId, "end", r.started, r.ended, r.highest));
    }
    std::printf("ingest of %d track ends, %d to a transaction (load %.2f)\n", events, batchMax, tools::LoadAverage());
    for (const std::string& kind : kinds) {
        // Each kind of store gets a new broker, so sessions and queued messages of the previous
        // kind cannot reach this one.
        QueueingBroker broker;
        if (!broker.Start()) {
            std::fprintf(stderr, "mosquitto did not start\n");
            return 1;
        }
        const std::string folder = TempFolder("zovra-bench-ingest-");
        ConsoleConfig config;
        config.stateDir = folder;
        config.queueLimit = 10000000;
        config.broker.port = broker.Port();
        // The broker keeps its queue under the client id. Both recorders below are built from this
        // config, so the second one resumes the session that the first one opened.
        config.broker.clientId = "bench-recorder";
        config.store.batchMax = batchMax;
        config.store.kind = kind;
        if (kind == "postgres") config.store.url = pg.CreateDatabase("ingest");
        auto store = Store::Open(config.store, folder, &error);
        if (!store) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        {
            // The recorder's session, subscribed, then away while the broker queues the events.
            Recorder first(config, *store, nullptr);
            first.Start(&error);
            // The subscription has to exist before this recorder leaves, since a broker queues
            // only for topics a session has subscribed to. The wait ends after about 4 s at most.
            for (int i = 0; i < 200 && !first.Subscribed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            first.Stop();
        }
        testsupport::TestPublisher publisher;
        publisher.Connect(broker.Port());
        for (const auto& m : messages) publisher.Publish(m.topic, m.payload);
        // Flushed before the clock starts, so that publishing is not counted in the recorder's
        // time.
        publisher.Flush(120000);
        LiveFanout fanout;
        Recorder recorder(config, *store, &fanout);
        // Taken before Start, so connecting and resuming the session count towards the console's
        // figure.
        const auto t0 = Clock::now();
        recorder.Start(&error);
        double receivedAt = 0;
        // Polls every 2 ms, which is also about the precision of the times printed. After 300 s
        // the loop gives up, so a run that stalls still ends.
        while (recorder.Counters().stored.load() < static_cast<uint64_t>(events) && Seconds(t0, Clock::now()) < 300) {
            // The time is kept from the first poll that sees the full count; 0 means not seen yet.
            if (receivedAt == 0 && recorder.Counters().received.load() >= static_cast<uint64_t>(events)) {
                receivedAt = Seconds(t0, Clock::now());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::printf("  %-8s all %d received from the broker after %.2f s, stored after %.2f s\n", kind.c_str(), events,
                    receivedAt, Seconds(t0, Clock::now()));
        // Divides what was really stored, not the number asked for, so a run cut off by the time
        // limit does not report events it never wrote.
        const double console = static_cast<double>(recorder.Counters().stored.load()) / Seconds(t0, Clock::now());
        recorder.Stop();

        // The transport alone: a bare subscriber on a session holding the same queued messages.
        double transport = 0;
        {
            gateway::MqttMonitor bare;
            std::atomic<int> got{0};
            bare.SetHandler([&](const gateway::ReceivedMessage&) { got++; });
            bare.StartPersistent("127.0.0.1", broker.Port(), "zovra/+/track", "bench-bare");
            // The same steps as for the recorder: open a session, leave it, and publish while it
            // is away. The second StartPersistent uses the same client id and so receives the
            // queue.
            bare.Stop();
            for (const auto& m : messages) publisher.Publish(m.topic, m.payload);
            publisher.Flush(120000);
            // Cleared just before the clock starts, so anything that arrived during the first
            // connection is not counted.
            got = 0;
            const auto b0 = Clock::now();
            bare.StartPersistent("127.0.0.1", broker.Port(), "zovra/+/track", "bench-bare");
            while (got.load() < events && Seconds(b0, Clock::now()) < 120) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            transport = got.load() / Seconds(b0, Clock::now());
            bare.Stop();
        }

        // The console's own parse, then its store writes, alone: batches of batch_max, no broker.
        double storeOnly = 0, parseOnly = 0;
        {
            // A store of its own, because the recorder has already written these event ids into
            // the first one.
            StoreConfig alone = config.store;
            if (kind == "postgres") alone.url = pg.CreateDatabase("alone");
            auto aloneStore = Store::Open(alone, folder + "/alone", &error);
            std::vector<WriteOutcome> outcomes;
            SqlError writeError;
            // All messages are parsed before the first write, with the batches kept in memory.
            // That lets s0 to s1 time the parse alone and s1 to the end the writes alone.
            const auto s0 = Clock::now();
            std::vector<std::vector<Event>> batches;
            for (size_t i = 0; i < messages.size(); i += static_cast<size_t>(config.store.batchMax)) {
                std::vector<Event> batch;
                for (size_t j = i; j < std::min(messages.size(), i + static_cast<size_t>(config.store.batchMax)); ++j) {
                    batch.push_back(ParseMessage(config.broker.prefixes, messages[j].topic, messages[j].payload, "").event);
                }
                batches.push_back(std::move(batch));
            }
            const auto s1 = Clock::now();
            for (const auto& batch : batches) {
                if (!aloneStore->Write(batch, &outcomes, &writeError)) std::fprintf(stderr, "store: %s\n", writeError.message.c_str());
            }
            parseOnly = static_cast<double>(messages.size()) / Seconds(s0, s1);
            storeOnly = static_cast<double>(messages.size()) / Seconds(s1, Clock::now());
        }

        // The baseline into a fresh store of the same kind and schema.
        StoreConfig plain = config.store;
        if (kind == "postgres") plain.url = pg.CreateDatabase("plain");
        auto plainStore = Store::Open(plain, folder + "/plain", &error);
        // The store is opened only to have its schema created, then closed, so the plain
        // connection below is the one working on this database.
        plainStore.reset();
        SqlError sqlError;
        auto c = OpenSqlConnection(kind, kind == "postgres" ? plain.url : folder + "/plain/console.db", 0, &sqlError);
        const double baseline = PlainInserts(*c, rows, &messages, static_cast<size_t>(config.store.batchMax));
        std::printf("  %-8s console %9.0f events/s, plain prepared inserts of the same rows %9.0f events/s, ratio %.2f; "
                    "a bare MQTT subscriber receives %.0f messages/s (console/bare %.2f); the console's parse alone %.0f "
                    "events/s, its store writes alone %.0f events/s\n",
                    kind.c_str(), console, baseline, console / baseline, transport, console / transport, parseOnly, storeOnly);
        // The bare subscriber's rate goes out as a limit, not as a baseline: the console cannot
        // store events faster than they reach it.
        benchsupport::PrintResult("console ingest, " + kind + " (events/s)", console, baseline, ">= 0.8");
        benchsupport::PrintLimit("console ingest, " + kind + ": a bare MQTT subscriber (messages/s)", transport);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    return 0;
}

// Fills a SQLite store directly, starts a console on it and times requests over HTTP. The CSV
// export is then set against a plain SELECT on the same file.
int Queries(int rowsWanted) {
    const std::string folder = TempFolder("zovra-bench-queries-");
    ConsoleConfig config;
    config.role = Role::Serve;
    config.stateDir = folder;
    // Port 0 lets the system choose; the client below asks HttpPort for the result.
    config.http.listen = "127.0.0.1:0";
    std::string error;
    // 90 days in milliseconds, 7,776,000,000, do not fit in 32 bits, hence the LL.
    const int64_t base = 1798070400000, span = 90LL * 86400000;
    {
        // The inner block closes this store and connection before the console opens the same
        // folder.
        auto store = Store::Open(config.store, folder, &error);
        SqlError e;
        auto c = OpenSqlConnection("sqlite", folder + "/console.db", 0, &e);
        const auto t0 = Clock::now();
        const int chunk = 1000000;
        // Rows are made a million at a time to bound memory, and each chunk gets its share of the
        // 90 days. With 2,500,000 rows the last chunk starts at 2,000,000: it holds 500,000 rows,
        // begins at 80% of the span and covers the remaining 20%, so the density stays even.
        for (int done = 0; done < rowsWanted; done += chunk) {
            std::vector<Row> rows = MakeRows(std::min(chunk, rowsWanted - done), 200, base + span * done / rowsWanted,
                                             span * std::min(chunk, rowsWanted - done) / rowsWanted);
            // MakeRows numbers its rows from 0 each time; adding the chunk's offset keeps ids
            // distinct across chunks.
            for (Row& r : rows) r.eventId += "-" + std::to_string(done);
            PlainInserts(*c, rows, nullptr);
        }
        std::printf("store of %d screenings built in %.0f s, %.0f MB (load %.2f)\n", rowsWanted, Seconds(t0, Clock::now()),
                    static_cast<double>(c->SizeBytes()) / 1e6, tools::LoadAverage());
        CredentialsReady();
        // The user must be in the store before the client logs in below with the same name and
        // password.
        store->PutUser({"bench", "viewer", HashPassword("bench-password"), 0}, &e);
    }
    Console console(config);
    if (!console.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    testsupport::HttpClient http(console.HttpPort());
    http.Login("bench", "bench-password");
    // A fixed seed makes the sequence of queries the same on each run.
    std::mt19937 rng(11);
    std::vector<double> ms;
    for (int i = 0; i < 400; ++i) {
        // Picks one of the first 89 days, so a window of one day always lies inside the 90 that
        // were filled.
        const int64_t day = base + static_cast<int64_t>(rng() % 89) * 86400000;
        std::string q;
        // Each of the four shapes is asked 100 times. With 10 million rows, one camera has about
        // 555 rows a day, more than a page. Temperatures run in 350 steps from 35.50, so 38.5
        // keeps about one row in seven and 37.0 about four in seven.
        switch (i % 4) {
        case 0: q = "camera=cam-" + std::to_string(rng() % 200) + "&from=" + std::to_string(day) + "&to=" + std::to_string(day + 86400000); break;
        case 1: q = "fever=true&from=" + std::to_string(day) + "&to=" + std::to_string(day + 7 * 86400000LL); break;
        case 2: q = "camera=cam-" + std::to_string(rng() % 200) + "&min_temperature=38.5"; break;
        default: q = "min_temperature=37.0&from=" + std::to_string(day); break;
        }
        const auto t0 = Clock::now();
        testsupport::HttpResult r = http.Get("/api/screenings?limit=100&" + q);
        // A second page through the cursor, as a client paging on.
        nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
        ms.push_back(Seconds(t0, Clock::now()) * 1000);
        if (r.status != 200) std::fprintf(stderr, "query %s: %ld %s\n", q.c_str(), r.status, r.body.c_str());
        // A reply that is not JSON parses to a discarded value and fails the object test, and a
        // missing "next" reads as null. Only a string cursor leads to a second request, so ms ends
        // up with 400 to 800 samples.
        if (body.is_object() && body["next"].is_string()) {
            const auto t1 = Clock::now();
            http.Get("/api/screenings?limit=100&" + q + "&cursor=" + body["next"].get<std::string>());
            ms.push_back(Seconds(t1, Clock::now()) * 1000);
        }
    }
    std::printf("filtered pages of 100 (%zu requests over HTTP): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", ms.size(),
                Percentile(ms, 0.5), Percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
    const std::string store = std::to_string(rowsWanted) + " screenings";
    benchsupport::PrintFigure("console queries, " + store + ": filtered page p50 (ms)", Percentile(ms, 0.5), "-");
    benchsupport::PrintFigure("console queries, " + store + ": filtered page p99 (ms)", Percentile(ms, 0.99), "< 50");

    // CSV export of about a tenth of the store, and a plain SELECT loop over the same rows.
    const std::string window = "from=" + std::to_string(base) + "&to=" + std::to_string(base + span / 10);
    auto t0 = Clock::now();
    testsupport::HttpResult csv = http.Request("GET", "/api/screenings.csv?" + window, "", {}, 600000);
    const double csvSeconds = Seconds(t0, Clock::now());
    // One line is taken off for the CSV header.
    const size_t lines = static_cast<size_t>(std::count(csv.body.begin(), csv.body.end(), '\n')) - 1;
    SqlError e;
    auto c = OpenSqlConnection("sqlite", folder + "/console.db", 0, &e);
    size_t plain = 0;
    t0 = Clock::now();
    c->Run("SELECT id, event_id, camera, track_id, started_ms, ended_ms, highest, fever, mask, face_match FROM screenings "
           "WHERE ended_ms >= $1 AND ended_ms < $2 ORDER BY ended_ms DESC, id DESC",
           {base, base + span / 10},
           [&](const SqlRow& r) {
               // Adds up something from each row so that its values are really read. The sum is
               // not a row count; it only decides the exit code at the end.
               plain += r.Text(1).size() + static_cast<size_t>(r.Int(0) & 1);
           },
           &e);
    const double plainSeconds = Seconds(t0, Clock::now());
    // Both rates have the same row count on top, so their ratio comes down to the plain time over
    // the CSV time.
    std::printf("CSV export: %zu rows, %.0f rows/s; plain SELECT of the same rows %.0f rows/s; ratio %.2f (load %.2f)\n", lines,
                static_cast<double>(lines) / csvSeconds, static_cast<double>(lines) / plainSeconds, plainSeconds / csvSeconds,
                tools::LoadAverage());
    benchsupport::PrintResult("console CSV export, " + store + " (rows/s)", static_cast<double>(lines) / csvSeconds,
                              static_cast<double>(lines) / plainSeconds, "-");
    console.Stop();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return plain > 0 ? 0 : 1;
}

// Publishes stamped events at a steady rate and collects their age at two kinds of receiver: SSE
// clients of the console, one thread each, and one plain MQTT subscriber on the same broker.
int Live(int clients, int cameras, int seconds, int rate) {
    gateway::BrokerProcess broker;
    std::string error;
    if (!broker.Start({}, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string folder = TempFolder("zovra-bench-live-");
    ConsoleConfig config;
    config.stateDir = folder;
    config.broker.port = broker.Port();
    config.broker.clientId = "bench-live";
    config.http.listen = "127.0.0.1:0";
    Console console(config);
    if (!console.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    SqlError e;
    CredentialsReady();
    // Added through the running console's own store, and before the reader threads start, since
    // each of them logs in as this user.
    console.GetStore().PutUser({"bench", "viewer", HashPassword("bench-password"), 0}, &e);
    while (!console.GetRecorder()->Subscribed()) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Guards both vectors, which are filled from the subscriber's handler and from the reader
    // threads.
    std::mutex lock;
    std::vector<double> sseMs, mqttMs;
    // Finds the stamp by text search, without parsing JSON. The key with its quotes and colon is
    // 10 characters, and dump() puts no space after it, so the number starts at at + 10. A stamp
    // of 1,000,000 read at 1,002,500 gives 2.5 ms. Text without a stamp gives -1, which callers
    // drop.
    auto latency = [](const std::string& data) -> double {
        const size_t at = data.find("\"sent_us\":");
        if (at == std::string::npos) return -1;
        return static_cast<double>(WallUs() - std::strtoll(data.c_str() + at + 10, nullptr, 10)) / 1000.0;
    };
    gateway::MqttMonitor plain;
    plain.SetHandler([&](const gateway::ReceivedMessage& m) {
        // Measured before taking the lock, so waiting for it does not add to the latency.
        const double l = latency(m.payload);
        std::lock_guard<std::mutex> guard(lock);
        if (l >= 0) mqttMs.push_back(l);
    });
    plain.Start("127.0.0.1", broker.Port(), "zovra/+/track");

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < clients; ++i) {
        readers.emplace_back([&, i] {
            testsupport::HttpClient http(console.HttpPort());
            http.Login("bench", "bench-password");
            // libcurl hands the stream over as it arrives; each complete "data:" line is timed.
            CURL* curl = curl_easy_init();
            // State carried between calls of the write callback. The callback cannot capture
            // anything, so it reaches the latency function and the stop flag through this struct.
            struct Ctx {
                std::string pending;
                std::vector<double> seen;
                std::function<double(const std::string&)> latency;
                std::atomic<bool>* stop;
            } ctx{"", {}, latency, &stop};
            (void)i;
            curl_easy_setopt(curl, CURLOPT_URL, ("http://127.0.0.1:" + std::to_string(console.HttpPort()) + "/api/live").c_str());
            testsupport::HttpResult session = http.Get("/api/session");
            (void)session;
            curl_slist* headers = nullptr;
            // The cookie of this client's login.
            headers = curl_slist_append(headers, ("Cookie: " + http.CookieHeader()).c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            // Ends the transfer even if no more data arrives after stop is set. The extra 5 s
            // leave room for the 2 s wait after the last publish.
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>((seconds + 5) * 1000));
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
            // The plus sign turns the lambda into a plain function pointer; curl_easy_setopt is
            // variadic and could not take the lambda object itself.
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
                auto* c = static_cast<Ctx*>(user);
                c->pending.append(data, size * n);
                size_t nl;
                // libcurl may deliver half a line or several at once. Complete lines are taken off
                // the front, and a rest without a newline stays in pending until the next call.
                while ((nl = c->pending.find('\n')) != std::string::npos) {
                    if (c->pending.compare(0, 6, "data: ") == 0) {
                        const double l = c->latency(c->pending.substr(0, nl));
                        if (l >= 0) c->seen.push_back(l);
                    }
                    c->pending.erase(0, nl + 1);
                }
                // Returning fewer bytes than were given makes libcurl abort the transfer. This is
                // how a reader leaves the endless stream once stop is set, at the next data it
                // receives.
                return c->stop->load() ? 0 : size * n;
            });
            curl_easy_perform(curl);
            curl_slist_free_all(headers);
            curl_easy_cleanup(curl);
            // Samples are merged once the stream has ended, so the clients do not contend for the
            // lock while latency is being measured.
            std::lock_guard<std::mutex> guard(lock);
            sseMs.insert(sseMs.end(), ctx.seen.begin(), ctx.seen.end());
        });
    }
    while (console.Fanout().Clients() < static_cast<size_t>(clients)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testsupport::TestPublisher publisher;
    publisher.Connect(broker.Port());
    const auto t0 = Clock::now();
    int sent = 0;
    while (Seconds(t0, Clock::now()) < seconds) {
        const int camera = sent % cameras;
        nlohmann::json doc = nlohmann::json::parse(
            testsupport::TrackMessage("live-" + std::to_string(sent), "cam-" + std::to_string(camera),
                                      "cam-" + std::to_string(camera) + "-" + std::to_string(sent / 2), sent % 2 ? "end" : "new",
                                      1798070400000, 1798070401000, 36.6)
                .payload);
        // Stamped last, after the message is built, so that building it is not part of the
        // latency.
        doc["sent_us"] = WallUs();
        publisher.Publish("zovra/cam-" + std::to_string(camera) + "/track", doc.dump());
        ++sent;
        // Each send is due at a time counted from t0, so delays do not add up: at 400 a second,
        // event 400 is due after exactly 1 s. When the loop is late, the call returns at once and
        // it catches up.
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(static_cast<int64_t>(1e6 * sent / rate)));
    }
    publisher.Flush();
    // Gives the last events time to reach the clients before stop makes them hang up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto& t : readers) t.join();
    // The readers are joined and the subscriber is stopped before the vectors are read below,
    // where the lock is not taken.
    plain.Stop();
    std::printf("live stream: %d SSE clients, %d cameras, %d events at %d/s (load %.2f)\n", clients, cameras, sent, rate,
                tools::LoadAverage());
    std::printf("  MQTT publish -> SSE line: %zu lines, p50 %.2f ms, p99 %.2f ms; plain MQTT subscriber p50 %.2f ms, p99 %.2f ms\n",
                sseMs.size(), Percentile(sseMs, 0.5), Percentile(sseMs, 0.99), Percentile(mqttMs, 0.5), Percentile(mqttMs, 0.99));
    const std::string point = "console live, " + std::to_string(clients) + " SSE clients: MQTT -> SSE line";
    // These are latencies, so a ratio above 1 means the SSE path is slower than plain MQTT, the
    // reverse of the rates printed elsewhere.
    benchsupport::PrintResult(point + " p50 (ms)", Percentile(sseMs, 0.5), Percentile(mqttMs, 0.5), "-");
    benchsupport::PrintResult(point + " p99 (ms)", Percentile(sseMs, 0.99), Percentile(mqttMs, 0.99), "library < 50");
    console.Stop();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each line appear when it is finished, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "ingest";
    // Done once before any thread exists, because libcurl's global set-up is not thread-safe in
    // general and Live uses curl from many threads.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (mode == "ingest") {
        return Ingest(Arg(argc, argv, "--events", 50000), Flag(argc, argv, "--postgres"),
                      Arg(argc, argv, "--batch", StoreConfig{}.batchMax));
    }
    if (mode == "queries") return Queries(Arg(argc, argv, "--rows", 10000000));
    if (mode == "live") {
        return Live(Arg(argc, argv, "--clients", 100), Arg(argc, argv, "--cameras", 200), Arg(argc, argv, "--seconds", 10),
                    Arg(argc, argv, "--rate", 400));
    }
    // An unknown mode returns 2, apart from the 1 that a failed benchmark returns.
    std::fprintf(stderr, "usage: bench_console ingest|queries|live [options]\n");
    return 2;
}
