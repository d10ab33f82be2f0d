// The store's SQL, shared by both dialects ($N parameters, ON CONFLICT, RETURNING).
#include "console/Store.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "console/PostgresConnection.h"
#include "console/Schema.h"
#include "console/SqliteConnection.h"

namespace console {

// Writes batches of camera events into one SQL store and answers the console's queries over it,
// with the same methods for SQLite and PostgreSQL. Open connects writer_ and migrates the schema
// on it before handing the store out. Write then works on writer_, one transaction per batch, and
// tells new events from redelivered ones by event_id and digest. Queries, user changes and pruning
// borrow a pooled connection through Lease instead. Lease shares idle_ and open_ between threads
// under poolLock_. UpdateUser, SetUserDisabled and DeleteUser go through ChangeUser, which locks
// the admins' rows before it reads the user.
std::unique_ptr<SqlConnection> OpenSqlConnection(const std::string& kind, const std::string& target, int64_t maxBytes,
                                                 SqlError* error) {
    if (kind == "postgres") return PostgresConnection::Open(target, error);
    return SqliteConnection::Open(target, maxBytes, error);
}

namespace {

// Track ends per multi-row insert: at most this many statement sizes are prepared.
constexpr size_t kTrackEndsPerStatement = 32;

// A track end's screening: the fever flag from a fever recorded before the end (a later fever
// sets it), the face match from the camera's last face event while the track was in view.
constexpr const char* kScreeningInsert =
    "INSERT INTO screenings (event_id, digest, camera, track_id, started_ms, ended_ms, highest, fever, mask, "
    "face_match) VALUES ($1, $2, $3, $4, $5, $6, $7, "
    "CASE WHEN EXISTS (SELECT 1 FROM fevers WHERE track_id = $4) THEN 1 ELSE 0 END, $8, "
    "(SELECT snap_id FROM face_events WHERE camera = $3 AND at_ms >= $5 AND at_ms <= $6 "
    "ORDER BY at_ms DESC LIMIT 1)) ON CONFLICT (event_id) DO NOTHING";

SqlValue Opt(const std::optional<double>& v) { return v ? SqlValue(*v) : SqlValue(nullptr); }
SqlValue Opt(const std::optional<std::string>& v) { return v ? SqlValue(*v) : SqlValue(nullptr); }
// Stores an empty text as NULL. For an event_id this matters: NULLs do not collide in an ordinary
// unique index, while two empty strings would.
SqlValue TextOrNull(const std::string& v) { return v.empty() ? SqlValue(nullptr) : SqlValue(v); }
// The null test comes first because SQLite reads a NULL column as 0, which would pass for a
// measured value.
std::optional<double> RealOpt(const SqlRow& r, int c) { return r.IsNull(c) ? std::nullopt : std::optional<double>(r.Real(c)); }
std::optional<std::string> TextOpt(const SqlRow& r, int c) {
    return r.IsNull(c) ? std::nullopt : std::optional<std::string>(r.Text(c));
}
std::optional<int64_t> IntOpt(const SqlRow& r, int c) { return r.IsNull(c) ? std::nullopt : std::optional<int64_t>(r.Int(c)); }

// WHERE clauses from fixed fragments; every value is a bound parameter.
struct Where {
    // Either empty or starting with " WHERE ", so it can be appended directly after a table name.
    std::string sql;
    // The value for $N sits at index N - 1. Callers may push further values after the last Add and
    // number them by the new size.
    std::vector<SqlValue> params;
    // Appends one condition and numbers its placeholders. With the camera already bound as $1,
    // Add("ended_ms >= ?", {5}) pushes 5 as the second value and appends " AND ended_ms >= $2".
    // The fragment must hold one '?' for each value.
    void Add(const std::string& fragment, std::vector<SqlValue> values) {
        std::string f = fragment;
        for (SqlValue& v : values) {
            params.push_back(std::move(v));
            // The leftmost '?' is the next one to fill, because those before it have already
            // become "$N".
            const size_t at = f.find('?');
            f.replace(at, 1, "$" + std::to_string(params.size()));
        }
        sql += (sql.empty() ? " WHERE " : " AND ") + f;
    }
};

// Builds the conditions for both screenings and fevers. The fevers flag picks the temperature
// column and decides whether feverOnly or acknowledged applies; the other one is ignored.
Where Filter(const ScreeningFilter& f, const char* timeColumn, bool fevers, const std::optional<PageCursor>& after) {
    Where w;
    const std::string t = timeColumn;
    if (!f.camera.empty()) w.Add("camera = ?", {f.camera});
    if (f.fromMs) w.Add(t + " >= ?", {*f.fromMs});
    // The range includes "from" and excludes "to". With a cursor, "to" is folded into the single
    // upper bound below.
    if (f.toMs && !after) w.Add(t + " < ?", {*f.toMs});
    if (!fevers && f.feverOnly) w.Add("fever = 1", {});
    if (f.minTemperature) w.Add(std::string(fevers ? "temperature" : "highest") + " >= ?", {*f.minTemperature});
    if (fevers && f.acknowledged) w.Add(*f.acknowledged ? "acked_ms IS NOT NULL" : "acked_ms IS NULL", {});
    // One upper bound for the index range (a planner takes only one of two, and an OR alone none):
    // the page goes on below the cursor and stays below "to".
    if (after) {
        // "to" is exclusive but the bound uses <=, hence the minus one. With "to" 1000, a cursor
        // at 1500 gives 999 and a cursor at 800 gives 800.
        const int64_t upper = f.toMs ? std::min(after->timeMs, *f.toMs - 1) : after->timeMs;
        // Continues a list sorted by time and then id, both descending. After a cursor at time 800
        // and id 42, the row (800, 41) passes because its id is lower and (799, 90) because its
        // time is, while (800, 42) itself is left out.
        w.Add(t + " <= ? AND (" + t + " < ? OR id < ?)", {upper, after->timeMs, after->id});
    }
    return w;
}

}  // namespace

// A reader connection borrowed from the pool for one call.
class Store::Lease {
public:
    // Takes an idle connection, else opens one while the pool has room, else waits for a return.
    // On failure the lease is empty and error is set, so callers test it before use. A thread
    // already holding a lease should pass its connection on rather than take a second: with a pool
    // of one it would wait for itself until the timeout.
    Lease(Store& store, SqlError* error) : store_(store) {
        std::unique_lock<std::mutex> guard(store_.poolLock_);
        for (;;) {
            if (!store_.idle_.empty()) {
                // The connection returned last goes out first; on SQLite it brings along the
                // statements it has already prepared.
                c_ = std::move(store_.idle_.back());
                store_.idle_.pop_back();
                return;
            }
            // open_ counts connections that are lent, idle or just being opened, so the sum stays
            // within poolSize.
            if (store_.open_ < store_.config_.poolSize) break;
            // After a successful wait the lock is held again and idle_ is not empty, so the next
            // round of the loop takes from it.
            if (!store_.poolFree_.wait_for(guard, std::chrono::seconds(10), [&] { return !store_.idle_.empty(); })) {
                error->fault = SqlFault::Unavailable;
                error->message = "every store connection is busy";
                return;
            }
        }
        // The slot is counted before the lock is released. Connecting can then take its time
        // without blocking other threads, and they cannot open past poolSize meanwhile.
        ++store_.open_;
        guard.unlock();
        c_ = store_.Connect(error);
        if (!c_) {
            std::lock_guard<std::mutex> again(store_.poolLock_);
            // Gives the reserved slot back; otherwise failed connects would use up the pool for
            // good.
            --store_.open_;
        }
    }
    // Hands the connection back as it is, so a transaction begun on it must be committed or rolled
    // back before the lease ends. The store must outlive the lease.
    ~Lease() {
        if (!c_) return;
        std::lock_guard<std::mutex> guard(store_.poolLock_);
        store_.idle_.push_back(std::move(c_));
        store_.poolFree_.notify_one();
    }
    SqlConnection* operator->() { return c_.get(); }
    SqlConnection& operator*() { return *c_; }
    explicit operator bool() const { return c_ != nullptr; }

private:
    Store& store_;
    std::unique_ptr<SqlConnection> c_;
};

std::unique_ptr<SqlConnection> Store::Connect(SqlError* error) {
    // The limit is configured in megabytes: 512 becomes 536870912 bytes. Zero sets no limit on
    // SQLite, and the PostgreSQL branch does not use the value.
    return OpenSqlConnection(config_.kind, target_, config_.maxSizeMb * 1024 * 1024, error);
}

std::unique_ptr<Store> Store::Open(const StoreConfig& config, const std::string& stateDir, std::string* error) {
    std::unique_ptr<Store> store(new Store());
    store->config_ = config;
    store->dialect_ = config.kind;
    if (config.kind == "sqlite") {
        std::filesystem::path path(config.path);
        // A relative path is taken from stateDir, not from the directory the process happens to
        // run in.
        if (path.is_relative()) path = std::filesystem::path(stateDir) / path;
        std::error_code ec;
        // A failure here is not reported by itself: if the directory is missing afterwards, the
        // connect below fails and names the path.
        std::filesystem::create_directories(path.parent_path(), ec);
        store->target_ = path.string();
    } else {
        store->target_ = config.url;
    }
    SqlError sqlError;
    store->writer_ = store->Connect(&sqlError);
    if (!store->writer_) {
        *error = "cannot open the store: " + sqlError.message;
        return nullptr;
    }
    // Runs before the store is handed out, so pooled connections, which are opened later, find the
    // schema in place.
    if (!store->Migrate(*store->writer_, error)) return nullptr;
    return store;
}

Store::~Store() = default;

// Brings the schema up to the newest version in kSchemaFiles for this dialect, in one transaction:
// either the missing steps and their version rows are all kept, or none of them.
bool Store::Migrate(SqlConnection& c, std::string* error) {
    SqlError e;
    int current = 0, newest = 0;
    // The order matters: the version is read after LockSchema, so a process that had to wait sees
    // what the other one has just migrated. The && chain stops at the first failure and leaves its
    // message in e.
    bool ok = c.Begin(&e) && c.LockSchema(&e) &&
              c.Script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", &e) &&
              c.Run("SELECT COALESCE(MAX(version), 0) FROM schema_version", {},
                    [&](const SqlRow& r) { current = static_cast<int>(r.Int(0)); }, &e);
    // Files run in the order of the array, so those of one dialect must stand there with rising
    // versions.
    for (size_t i = 0; ok && i < kSchemaFileCount; ++i) {
        const SchemaFile& f = kSchemaFiles[i];
        if (dialect_ != f.dialect) continue;
        newest = std::max(newest, f.version);
        // A store at version 3 with files 1 to 5 skips the first three, then runs 4 and 5 and adds
        // a row for each, so that MAX(version) reads 5 next time.
        if (f.version <= current) continue;
        ok = c.Script(f.sql, &e) &&
             c.Run("INSERT INTO schema_version (version) VALUES ($1)", {static_cast<int64_t>(f.version)}, nullptr, &e);
        if (!ok) e.message = "schema version " + std::to_string(f.version) + ": " + e.message;
    }
    // A store already migrated by a newer console is refused rather than used with a schema this
    // one does not know.
    if (ok && current > newest) {
        c.Rollback();
        *error = "the store has schema version " + std::to_string(current) + ", newer than this console's " +
                 std::to_string(newest);
        return false;
    }
    // A failed step and a failed commit both end in the rollback below.
    if (ok && c.Commit(&e)) return true;
    c.Rollback();
    *error = "cannot prepare the store: " + e.message;
    return false;
}

// Stores a batch in one transaction: on false, outcomes say nothing about what was kept. On
// success outcomes[i] belongs to batch[i]. It uses writer_, knownCameras_ and the statement caches
// without a lock, so two Write calls must not overlap.
bool Store::Write(const std::vector<Event>& batch, std::vector<WriteOutcome>* outcomes, SqlError* error) {
    outcomes->assign(batch.size(), WriteOutcome{});
    if (!writer_) {
        writer_ = Connect(error);
        if (!writer_) return false;
    }
    SqlConnection& c = *writer_;
    if (!c.Begin(error)) return false;
    // Cameras inserted by this transaction. They join knownCameras_ only after the commit, because
    // a rollback removes their rows and a camera remembered too early would not be inserted again.
    std::set<std::string> added;
    for (size_t i = 0; i < batch.size();) {
        // On PostgreSQL a run of track ends (they do not depend on each other) is written together,
        // round trips being the cost there; anything else one by one, in order, so fevers and face
        // events before a track end count for it.
        size_t n = 1;
        // 70 track ends in a row are written as 32, 32 and 6. On SQLite n stays 1.
        if (batch[i].kind == EventKind::TrackEnd && dialect_ != "sqlite") {
            while (i + n < batch.size() && n < kTrackEndsPerStatement && batch[i + n].kind == EventKind::TrackEnd) ++n;
        }
        for (size_t k = i; k < i + n; ++k) {
            const Event& e = batch[k];
            // The camera's row goes in before its events, since the availability and state events
            // are written as updates of that row. A camera already in the table keeps its stored
            // prefix.
            if (e.camera.empty() || knownCameras_.count(e.camera) != 0 || added.count(e.camera) != 0) continue;
            if (!c.Run("INSERT INTO cameras (id, prefix) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING", {e.camera, e.prefix},
                       nullptr, error)) {
                c.Rollback();
                return false;
            }
            added.insert(e.camera);
        }
        const Event& e = batch[i];
        // The outcome pointer is the slot of the run's first event; WriteTrackEnds fills n slots
        // from there.
        const bool ok = n > 1 ? WriteTrackEnds(c, &batch[i], n, &(*outcomes)[i], error) : WriteOne(c, e, &(*outcomes)[i], error);
        if (!ok) {
            c.Rollback();
            // Only a single event can be named as the cause; for a joint insert it is not known
            // which row was refused.
            if (n == 1 && error->message.find(e.eventId) == std::string::npos && !e.eventId.empty()) {
                error->message += " (event " + e.eventId + ")";
            }
            return false;
        }
        i += n;
    }
    if (!c.Commit(error)) return false;
    knownCameras_.insert(added.begin(), added.end());
    return true;
}

namespace {

// "(" + first + ", " ... for rows of width parameters numbered from 1, each wrapped by shape.
std::string ValuesList(size_t rows, size_t width, const std::function<std::string(size_t row, size_t first)>& shape) {
    std::string list;
    // Two rows of width 3 call shape(0, 1) and shape(1, 4), so the second row's parameters start
    // at $4.
    for (size_t k = 0; k < rows; ++k) list += (k == 0 ? "" : ", ") + shape(k, k * width + 1);
    return list;
}

}  // namespace

// Returns a reference into the cache. Use it for the next Run and do not keep it: a later call
// with a larger n can resize the cache and move the strings.
const std::string& Store::TrackEndsStatement(size_t n) {
    // The statement text depends only on n, so each size is built and prepared once.
    if (trackEndSql_.size() <= n) trackEndSql_.resize(n + 1);
    std::string& sql = trackEndSql_[n];
    if (!sql.empty()) return sql;
    // Eight parameters a row: the first row has $1 to $8, the second $9 to $16, and 32 rows reach
    // $256.
    const std::string rows = ValuesList(n, 8, [](size_t, size_t p) {
        auto at = [&](size_t i) { return "$" + std::to_string(p + i); };
        // In a VALUES list that stands alone PostgreSQL has no target column to take a type from
        // and would read the parameters as text, so the numeric ones are cast.
        return "(" + at(0) + ", " + at(1) + ", " + at(2) + ", " + at(3) + ", CAST(" + at(4) + " AS BIGINT), CAST(" + at(5) +
               " AS BIGINT), CAST(" + at(6) + " AS DOUBLE PRECISION), " + at(7) + ")";
    });
    // The same lookups as a single track end's insert, per row of the VALUES list. "WHERE true":
    // SQLite reads ON CONFLICT after a bare FROM as a join constraint.
    sql = "WITH v (event_id, digest, camera, track_id, started_ms, ended_ms, highest, mask) AS (VALUES " + rows +
          ") INSERT INTO screenings (event_id, digest, camera, track_id, started_ms, ended_ms, highest, fever, mask, "
          "face_match) SELECT event_id, digest, camera, track_id, started_ms, ended_ms, highest, "
          "CASE WHEN EXISTS (SELECT 1 FROM fevers f WHERE f.track_id = v.track_id) THEN 1 ELSE 0 END, mask, "
          "(SELECT snap_id FROM face_events x WHERE x.camera = v.camera AND x.at_ms >= v.started_ms AND "
          "x.at_ms <= v.ended_ms ORDER BY x.at_ms DESC LIMIT 1) FROM v WHERE true "
          "ON CONFLICT (event_id) DO NOTHING RETURNING event_id, id";
    return sql;
}

// The live counterpart of TrackEndsStatement, with three parameters a row and the kind fixed to
// 'track'. Here n counts the rows that have a live payload, which can be fewer than the run.
const std::string& Store::LiveRowsStatement(size_t n) {
    if (liveSql_.size() <= n) liveSql_.resize(n + 1);
    std::string& sql = liveSql_[n];
    if (!sql.empty()) return sql;
    sql = "INSERT INTO live (event_id, kind, at_ms, payload) VALUES " + ValuesList(n, 3, [](size_t, size_t p) {
              return "($" + std::to_string(p) + ", 'track', CAST($" + std::to_string(p + 1) + " AS BIGINT), $" +
                     std::to_string(p + 2) + ")";
          }) +
          " ON CONFLICT (event_id) DO NOTHING RETURNING event_id, id";
    return sql;
}

// Inserts the run in one statement, learns from RETURNING which rows are new, settles the others
// one by one and then inserts the live rows of the new ones in a second statement.
bool Store::WriteTrackEnds(SqlConnection& c, const Event* events, size_t n, WriteOutcome* outcomes, SqlError* error) {
    std::vector<SqlValue> values;
    values.reserve(n * 8);
    for (size_t k = 0; k < n; ++k) {
        const Event& e = events[k];
        // The order has to match the column list of v in TrackEndsStatement: the event's own time
        // is ended_ms, and its temperature is highest.
        for (SqlValue v : {SqlValue(e.eventId), SqlValue(e.digest), SqlValue(e.camera), SqlValue(e.trackId), SqlValue(e.startMs),
                           SqlValue(e.atMs), Opt(e.temperature), Opt(e.mask)}) {
            values.push_back(std::move(v));
        }
    }
    // Which rows were stored now (RETURNING comes in no set order); an event_id twice in the run
    // was stored once, its first time.
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(n);
    // emplace keeps the earlier index when an id repeats. The keys are views of the strings in
    // events, which outlive the map.
    for (size_t k = 0; k < n; ++k) first.emplace(events[k].eventId, k);
    std::vector<char> stored(n, 0);
    if (!c.Run(TrackEndsStatement(n), values,
               [&](const SqlRow& r) {
                   auto it = first.find(r.Text(0));
                   if (it != first.end()) stored[it->second] = 1;
               },
               error)) {
        return false;
    }
    values.clear();
    size_t live = 0;
    for (size_t k = 0; k < n; ++k) {
        const Event& e = events[k];
        // For the ids A, B, A with none stored before, stored is 1, 1, 0. The third event goes to
        // Settle, which already sees the first A inside this transaction and compares digests with
        // it.
        if (!stored[k] || first[e.eventId] != k) {
            if (!Settle(c, "screenings", e, &outcomes[k], error)) return false;
            continue;
        }
        outcomes[k].result = WriteResult::Stored;
        if (e.live.empty()) continue;
        values.insert(values.end(), {SqlValue(e.eventId), SqlValue(e.atMs), SqlValue(e.live)});
        ++live;
    }
    // An INSERT needs at least one row of values.
    if (live == 0) return true;
    return c.Run(LiveRowsStatement(live), values,
                 [&](const SqlRow& r) {
                     auto it = first.find(r.Text(0));
                     // An event_id already present in live returns no row, and that outcome's
                     // liveId stays as it was.
                     if (it != first.end()) outcomes[it->second].liveId = r.Int(1);
                 },
                 error);
}

// In process there are no round trips to save: one prepared insert per row, and what was
// inserted read back from the connection rather than through RETURNING.
bool Store::WriteTrackEndInProcess(SqliteConnection& c, const Event& e, WriteOutcome* outcome, SqlError* error) {
    // Static, so the text is built once; Run wants a std::string and uses it as the key of the
    // prepared statement.
    static const std::string screening = kScreeningInsert;
    static const std::string live =
        "INSERT INTO live (event_id, kind, at_ms, payload) VALUES ($1, 'track', $2, $3) ON CONFLICT (event_id) DO NOTHING";
    if (!c.Run(screening, {e.eventId, e.digest, e.camera, e.trackId, e.startMs, e.atMs, Opt(e.temperature), Opt(e.mask)}, nullptr,
               error)) {
        return false;
    }
    // Asked directly after the insert, because the next changing statement replaces the count.
    // Zero means the event_id was taken.
    if (c.Changes() == 0) return Settle(c, "screenings", e, outcome, error);
    outcome->result = WriteResult::Stored;
    if (e.live.empty()) return true;
    if (!c.Run(live, {e.eventId, e.atMs, e.live}, nullptr, error)) return false;
    // When the live insert does nothing, LastRowId still holds the id of the screening inserted
    // above, which must not be passed on as a live id.
    if (c.Changes() != 0) outcome->liveId = c.LastRowId();
    return true;
}

bool Store::Live(SqlConnection& c, const Event& e, WriteOutcome* outcome, SqlError* error) {
    // Without a payload no live row is written, and liveId stays as it was.
    if (e.live.empty()) return true;
    // Track begins and track ends share the kind "track".
    const char* kind = e.kind == EventKind::Fever ? "fever" : e.kind == EventKind::Availability ? "availability" : "track";
    return c.Run("INSERT INTO live (event_id, kind, at_ms, payload) VALUES ($1, $2, $3, $4) ON CONFLICT (event_id) DO NOTHING "
                 "RETURNING id",
                 {TextOrNull(e.eventId), std::string(kind), e.atMs, e.live},
                 [&](const SqlRow& r) { outcome->liveId = r.Int(0); }, error);
}

// After an insert that found its event_id taken: the same content is a redelivery, other
// content a reused id (the first one stays).
bool Store::Settle(SqlConnection& c, const char* table, const Event& e, WriteOutcome* outcome, SqlError* error) {
    std::string digest;
    // A table name cannot be a bound parameter. It is joined into the text, so callers must pass a
    // fixed name of a table that has event_id and digest columns.
    if (!c.Run(std::string("SELECT digest FROM ") + table + " WHERE event_id = $1", {e.eventId},
               [&](const SqlRow& r) { digest = r.Text(0); }, error)) {
        return false;
    }
    // With a stored digest "a1", an event carrying "a1" is a Duplicate and one carrying "b2" a
    // Conflict. Neither is an error, so the batch goes on.
    outcome->result = digest == e.digest ? WriteResult::Duplicate : WriteResult::Conflict;
    return true;
}

bool Store::WriteOne(SqlConnection& c, const Event& e, WriteOutcome* outcome, SqlError* error) {
    // Stays 0 when an insert returns no row, which is how the cases below notice a taken event_id.
    int64_t id = 0;
    auto got = [&](const SqlRow& r) { id = r.Int(0); };
    switch (e.kind) {
    case EventKind::TrackBegin:
        // A track begin has no table of its own: whether its live row went in decides the result.
        if (!Live(c, e, outcome, error)) return false;
        outcome->result = outcome->liveId != 0 ? WriteResult::Stored : WriteResult::Duplicate;
        return true;
    case EventKind::TrackEnd: {
        // The cast relies on OpenSqlConnection, which builds a SqliteConnection for this kind.
        if (dialect_ == "sqlite") return WriteTrackEndInProcess(static_cast<SqliteConnection&>(c), e, outcome, error);
        // The screening and its live row in one round trip to the server (the ingest's cost is
        // round trips there).
        static const std::string sql = "WITH s AS (" + std::string(kScreeningInsert) +
                                       " RETURNING id), l AS (INSERT INTO live (event_id, kind, at_ms, payload) "
                                       "SELECT $1, 'track', $6, $9 FROM s ON CONFLICT (event_id) DO NOTHING RETURNING id) "
                                       "SELECT (SELECT id FROM s), (SELECT id FROM l)";
        // The live insert selects from s, so it follows the screening. With a taken event_id s is
        // empty, both subselects give NULL, id becomes 0 and Settle decides.
        if (!c.Run(sql, {e.eventId, e.digest, e.camera, e.trackId, e.startMs, e.atMs, Opt(e.temperature), Opt(e.mask), e.live},
                   [&](const SqlRow& r) {
                       id = r.IsNull(0) ? 0 : r.Int(0);
                       outcome->liveId = r.IsNull(1) ? 0 : r.Int(1);
                   },
                   error)) {
            return false;
        }
        return id == 0 ? Settle(c, "screenings", e, outcome, error) : true;
    }
    case EventKind::Fever:
        if (!c.Run("INSERT INTO fevers (event_id, digest, camera, track_id, at_ms, temperature, threshold, box) "
                   "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (event_id) DO NOTHING RETURNING id",
                   {e.eventId, e.digest, e.camera, e.trackId, e.atMs, Opt(e.temperature), Opt(e.threshold), TextOrNull(e.box)},
                   got, error)) {
            return false;
        }
        if (id == 0) return Settle(c, "fevers", e, outcome, error);
        // Covers a fever that arrives after its track's end. One that came before is found by the
        // EXISTS in the screening's insert, so the flag comes out the same in either order. A
        // redelivered fever has already returned above.
        return c.Run("UPDATE screenings SET fever = 1 WHERE track_id = $1 AND fever = 0", {e.trackId}, nullptr, error) &&
               Live(c, e, outcome, error);
    case EventKind::FaceEvent:
        // Takes the first three entries of numbers, and an alarm takes four, so the event must
        // come with them filled.
        if (!c.Run("INSERT INTO face_events (event_id, digest, camera, at_ms, snap_id, value, picture_bytes) "
                   "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (event_id) DO NOTHING RETURNING id",
                   {e.eventId, e.digest, e.camera, e.atMs, e.numbers[0], e.numbers[1], e.numbers[2]}, got, error)) {
            return false;
        }
        if (id == 0) return Settle(c, "face_events", e, outcome, error);
        // A screening already written for a track in view at that moment takes the match too.
        return c.Run("UPDATE screenings SET face_match = $1 WHERE camera = $2 AND started_ms <= $3 AND ended_ms >= $3 "
                     "AND face_match IS NULL",
                     {e.numbers[0], e.camera, e.atMs}, nullptr, error);
    case EventKind::Alarm:
        // Alarms are stored alone: they touch no other table and produce no live row.
        if (!c.Run("INSERT INTO alarms (event_id, digest, camera, at_ms, kind, number, state, extra, source) "
                   "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (event_id) DO NOTHING RETURNING id",
                   {e.eventId, e.digest, e.camera, e.atMs, e.numbers[0], e.numbers[1], e.numbers[2], e.numbers[3],
                    TextOrNull(e.source)},
                   got, error)) {
            return false;
        }
        if (id == 0) return Settle(c, "alarms", e, outcome, error);
        return true;
    case EventKind::Availability: {
        // Only changes are kept; a retained "online" seen again on every reconnect is no change.
        std::optional<int64_t> last;
        // The last change is the row written last, by id, not the one with the latest time.
        if (!c.Run("SELECT online FROM availability WHERE subject = $1 ORDER BY id DESC LIMIT 1", {e.subject},
                   [&](const SqlRow& r) { last = r.Int(0); }, error)) {
            return false;
        }
        const int64_t online = e.online ? 1 : 0;
        // Comes before the test for a change, so changed_ms takes the time of this event even when
        // the state is the same.
        if (!e.camera.empty() &&
            !c.Run("UPDATE cameras SET online = $1, changed_ms = $2 WHERE id = $3", {online, e.atMs, e.camera}, nullptr, error)) {
            return false;
        }
        // A subject seen for the first time has no last value and is stored. The states 1, 1, 0
        // leave two rows, 1 and 0.
        if (last && *last == online) {
            outcome->result = WriteResult::Duplicate;
            return true;
        }
        return c.Run("INSERT INTO availability (subject, online, at_ms) VALUES ($1, $2, $3)", {e.subject, online, e.atMs},
                     nullptr, error) &&
               Live(c, e, outcome, error);
    }
    case EventKind::CameraState:
        // Overwrites the camera's previous state; no history is kept.
        return c.Run("UPDATE cameras SET state = $1, state_ms = $2 WHERE id = $3", {e.payload, e.atMs, e.camera}, nullptr,
                     error);
    case EventKind::Picture:
        // Unique by event_id and kind together, so one event can have several pictures of
        // different kinds. No digest is stored with them, so a repeat counts as a Duplicate
        // without a comparison.
        if (!c.Run("INSERT INTO pictures (event_id, kind, camera, at_ms, content_type, data) VALUES ($1, $2, $3, $4, $5, $6) "
                   "ON CONFLICT (event_id, kind) DO NOTHING RETURNING id",
                   {e.eventId, e.pictureKind, e.camera, e.atMs, e.contentType, SqlBlob{e.payload}}, got, error)) {
            return false;
        }
        outcome->result = id != 0 ? WriteResult::Stored : WriteResult::Duplicate;
        return true;
    }
    // Reached by a kind without a case above: nothing is written and the batch goes on.
    return true;
}

// Passes one page of screenings to onRow, newest first; the endedMs and id of the last row make
// the cursor for the next page. onRow runs while the connection is lent, so it should not call
// back into the store.
bool Store::Screenings(const ScreeningFilter& filter, const std::optional<PageCursor>& after, int limit,
                       const std::function<void(const Screening&)>& onRow, SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    Where w = Filter(filter, "ended_ms", false, after);
    // The limit is pushed after the filter's values, so its number is the new size of params.
    w.params.push_back(static_cast<int64_t>(limit));
    const std::string sql =
        "SELECT id, event_id, camera, track_id, started_ms, ended_ms, highest, fever, mask, face_match FROM screenings" + w.sql +
        " ORDER BY ended_ms DESC, id DESC LIMIT $" + std::to_string(w.params.size());
    // One object is refilled for each row, with every selected column assigned again. A handler
    // that wants to keep a row must copy it.
    Screening s;
    return c->Run(sql, w.params,
                  [&](const SqlRow& r) {
                      s.id = r.Int(0);
                      s.eventId = r.Text(1);
                      s.camera = r.Text(2);
                      s.trackId = r.Text(3);
                      s.startedMs = r.Int(4);
                      s.endedMs = r.Int(5);
                      s.highest = RealOpt(r, 6);
                      s.fever = r.Int(7) != 0;
                      s.mask = TextOpt(r, 8);
                      s.faceMatch = IntOpt(r, 9);
                      onRow(s);
                  },
                  error);
}

namespace {

// ReadFever reads these columns by position, so a change here needs the same change there.
const char* kFeverColumns =
    "SELECT id, event_id, camera, track_id, at_ms, temperature, threshold, box, acked_by, acked_ms, ack_note FROM fevers";

Fever ReadFever(const SqlRow& r) {
    Fever f;
    f.id = r.Int(0);
    f.eventId = r.Text(1);
    f.camera = r.Text(2);
    f.trackId = r.Text(3);
    f.atMs = r.Int(4);
    f.temperature = RealOpt(r, 5);
    f.threshold = RealOpt(r, 6);
    f.box = r.IsNull(7) ? "" : r.Text(7);
    f.ackedBy = TextOpt(r, 8);
    f.ackedMs = IntOpt(r, 9);
    f.ackNote = TextOpt(r, 10);
    return f;
}

// Works on the caller's connection, so a lease is not taken while another is held.
bool AttachPictures(SqlConnection& c, Fever* f, SqlError* error) {
    return c.Run("SELECT id, kind, content_type FROM pictures WHERE event_id = $1 ORDER BY kind", {f->eventId},
                 [&](const SqlRow& r) { f->pictures.push_back({r.Int(0), r.Text(1), r.Text(2)}); }, error);
}

}  // namespace

// Reads one page of fevers and then their pictures. out should come in empty: the second loop runs
// over its whole content and would attach pictures again to fevers already in it.
bool Store::Fevers(const ScreeningFilter& filter, const std::optional<PageCursor>& after, int limit, std::vector<Fever>* out,
                   SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    Where w = Filter(filter, "at_ms", true, after);
    w.params.push_back(static_cast<int64_t>(limit));
    const std::string sql = kFeverColumns + w.sql + " ORDER BY at_ms DESC, id DESC LIMIT $" + std::to_string(w.params.size());
    if (!c->Run(sql, w.params, [&](const SqlRow& r) { out->push_back(ReadFever(r)); }, error)) return false;
    // The pictures are read after the first query has finished, so its statement is not open while
    // others run. A page of 50 fevers takes 51 queries.
    for (Fever& f : *out) {
        if (!AttachPictures(*c, &f, error)) return false;
    }
    return true;
}

std::optional<Fever> Store::FindFever(int64_t id, SqlError* error) {
    Lease c(*this, error);
    if (!c) return std::nullopt;
    std::optional<Fever> f;
    if (!c->Run(std::string(kFeverColumns) + " WHERE id = $1", {id}, [&](const SqlRow& r) { f = ReadFever(r); }, error)) {
        return std::nullopt;
    }
    if (f && !AttachPictures(*c, &*f, error)) return std::nullopt;
    // An empty result with fault None means there is no such fever; with another fault the store
    // failed. Clearing it covers a fault left in error by an earlier call.
    if (!f) error->fault = SqlFault::None;
    return f;
}

// Marks a fever as seen by a user. The condition acked_ms IS NULL inside the UPDATE lets one of
// two simultaneous callers win; the other changes no row and gets Already.
AckResult Store::Acknowledge(int64_t feverId, const std::string& user, const std::string& note, int64_t nowMs,
                             SqlError* error) {
    Lease c(*this, error);
    if (!c) return AckResult::Failed;
    int64_t id = 0;
    bool exists = false;
    // The acknowledgement and its audit line are one transaction.
    if (!c->Begin(error)) return AckResult::Failed;
    bool ok = c->Run("UPDATE fevers SET acked_by = $1, acked_ms = $2, ack_note = $3 WHERE id = $4 AND acked_ms IS NULL "
                     "RETURNING id",
                     {user, nowMs, note, feverId}, [&](const SqlRow& r) { id = r.Int(0); }, error);
    // No row changed has two causes, and this query tells an acknowledged fever from an id that
    // does not exist.
    if (ok && id == 0) ok = c->Run("SELECT 1 FROM fevers WHERE id = $1", {feverId}, [&](const SqlRow&) { exists = true; }, error);
    if (ok && id != 0) {
        ok = c->Run("INSERT INTO audit (at_ms, actor, action, detail) VALUES ($1, $2, $3, $4)",
                    {nowMs, user, std::string("fever.acknowledge"), "fever " + std::to_string(feverId) + ": " + note}, nullptr,
                    error);
    }
    if (!ok || !c->Commit(error)) {
        // The lease returns the connection to the pool, so the transaction has to be closed here.
        c->Rollback();
        return AckResult::Failed;
    }
    if (id != 0) return AckResult::Done;
    return exists ? AckResult::Already : AckResult::NotFound;
}

std::optional<Picture> Store::FindPicture(int64_t id, SqlError* error) {
    Lease c(*this, error);
    if (!c) return std::nullopt;
    std::optional<Picture> p;
    // The result of Run is not looked at: an empty return means either no such picture or a
    // failure. The caller tells them apart by error, which is written only on failure and so must
    // come in clear.
    c->Run("SELECT content_type, data, kind, event_id, camera, at_ms FROM pictures WHERE id = $1", {id},
           [&](const SqlRow& r) { p = Picture{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Int(5)}; }, error);
    return p;
}

bool Store::Statistics(int64_t bucketMs, const ScreeningFilter& filter, std::vector<StatisticsRow>* out, SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    ScreeningFilter f = filter;
    // Without this the count would cover fevers alone; cleared, SUM(fever) is a share of COUNT(*).
    f.feverOnly = false;
    Where w = Filter(f, "ended_ms", false, std::nullopt);
    // Bound once but used twice in the text under the same number. It must be above zero, because
    // ended_ms is divided by it.
    w.params.push_back(bucketMs);
    const std::string b = "$" + std::to_string(w.params.size());
    // Integer division rounds down to the start of the bucket: with 3600000, a screening ended at
    // 7300000 gives 2 * 3600000 = 7200000. Buckets count from time zero, not from the filter's
    // start, and a bucket without screenings has no row.
    const std::string sql = "SELECT (ended_ms / " + b + ") * " + b + " AS bucket, COUNT(*), SUM(fever), MAX(highest) FROM screenings" +
                            w.sql + " GROUP BY bucket ORDER BY bucket";
    return c->Run(sql, w.params,
                  [&](const SqlRow& r) { out->push_back({r.Int(0), r.Int(1), r.Int(2), RealOpt(r, 3)}); }, error);
}

bool Store::Cameras(std::vector<CameraRow>* out, SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    return c->Run("SELECT id, prefix, online, changed_ms, state FROM cameras ORDER BY id", {},
                  [&](const SqlRow& r) { out->push_back({r.Text(0), r.Text(1), r.Int(2) != 0, r.Int(3), TextOpt(r, 4)}); },
                  error);
}

// The caller passes the highest id it has seen and gets the rows above it in order. Fewer rows
// than limit means it has caught up.
bool Store::LiveAfter(int64_t id, int limit, std::vector<LiveRow>* out, SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    return c->Run("SELECT id, kind, payload FROM live WHERE id > $1 ORDER BY id LIMIT $2", {id, static_cast<int64_t>(limit)},
                  [&](const SqlRow& r) { out->push_back({r.Int(0), r.Text(1), r.Text(2)}); }, error);
}

bool Store::AvailabilityChanges(int64_t fromMs, int limit, std::vector<AvailabilityChange>* out, SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    // Oldest first, with id deciding between equal times; when the limit cuts the list, the newest
    // changes are the ones left out.
    return c->Run("SELECT subject, online, at_ms FROM availability WHERE at_ms >= $1 ORDER BY at_ms, id LIMIT $2",
                  {fromMs, static_cast<int64_t>(limit)},
                  [&](const SqlRow& r) { out->push_back({r.Text(0), r.Int(1) != 0, r.Int(2)}); }, error);
}

int64_t Store::LastLiveId(SqlError* error) {
    Lease c(*this, error);
    if (!c) return -1;
    int64_t id = 0;
    // An empty table gives 0, from which LiveAfter starts at the first row; -1 is kept for
    // failure.
    if (!c->Run("SELECT COALESCE(MAX(id), 0) FROM live", {}, [&](const SqlRow& r) { id = r.Int(0); }, error)) return -1;
    return id;
}

bool Store::PutUser(const User& user, SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    // For a name that exists, the role and password hash are replaced, while created_ms and
    // disabled_ms stay.
    return c->Run("INSERT INTO users (name, role, password_hash, created_ms) VALUES ($1, $2, $3, $4) ON CONFLICT (name) DO "
                  "UPDATE SET role = excluded.role, password_hash = excluded.password_hash",
                  {user.name, user.role, user.passwordHash, user.createdMs}, nullptr, error);
}

std::optional<User> Store::FindUser(const std::string& name, SqlError* error) {
    Lease c(*this, error);
    if (!c) return std::nullopt;
    std::optional<User> u;
    // A disabled user is returned too, with disabledMs other than 0, so the caller has to test it.
    // As with pictures, an empty return can also mean a failure.
    c->Run("SELECT name, role, password_hash, created_ms, COALESCE(disabled_ms, 0) FROM users WHERE name = $1", {name},
           [&](const SqlRow& r) { u = User{r.Text(0), r.Text(1), r.Text(2), r.Int(3), r.Int(4)}; }, error);
    return u;
}

bool Store::Users(std::vector<User>* out, SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    // The password hash is not selected, so it does not leave the store with a user list.
    return c->Run("SELECT name, role, created_ms, COALESCE(disabled_ms, 0) FROM users ORDER BY name", {},
                  [&](const SqlRow& r) { out->push_back(User{r.Text(0), r.Text(1), "", r.Int(2), r.Int(3)}); }, error);
}

namespace {

// The first statement of a transaction that may take away an admin: touching the admins' rows
// serialises such changes (row locks on PostgreSQL, the write lock on SQLite, taken before
// anything is read), so two admins removing each other cannot both pass AnotherAdminStays.
bool LockAdmins(SqlConnection& c, SqlError* error) {
    return c.Run("UPDATE users SET role = role WHERE role = 'admin'", {}, nullptr, error);
}

// Inside such a transaction: LastAdmin when taking user away as an enabled admin would leave
// none, else Done (Failed when the store cannot tell).
UserStateResult AnotherAdminStays(SqlConnection& c, const User& user, SqlError* error) {
    // Taking away someone who is no admin, or is already disabled, does not lower the number of
    // enabled admins, so nothing has to be counted.
    if (user.role != "admin" || user.disabledMs != 0) return UserStateResult::Done;
    int64_t others = 0;
    // The count holds until the commit only because LockAdmins ran first in the same transaction.
    // Disabled admins are not counted: they could not log in to put things right.
    if (!c.Run("SELECT COUNT(*) FROM users WHERE role = 'admin' AND disabled_ms IS NULL AND name <> $1", {user.name},
               [&](const SqlRow& r) { others = r.Int(0); }, error)) {
        return UserStateResult::Failed;
    }
    return others > 0 ? UserStateResult::Done : UserStateResult::LastAdmin;
}

// The results for which ChangeUser commits; the others roll back.
bool Changed(UserStateResult r) { return r == UserStateResult::Done || r == UserStateResult::Created; }

}  // namespace

// Runs change inside a transaction that has locked the admins' rows and read the user. change must
// work on the connection it is given: another store method would use a second one, outside this
// transaction.
UserStateResult Store::ChangeUser(const std::string& name, const UserChange& change, SqlError* error) {
    Lease c(*this, error);
    if (!c) return UserStateResult::Failed;
    if (!c->Begin(error)) return UserStateResult::Failed;
    std::optional<User> user;
    UserStateResult result = UserStateResult::Failed;
    if (LockAdmins(*c, error) &&
        c->Run("SELECT role, COALESCE(disabled_ms, 0) FROM users WHERE name = $1", {name},
               [&](const SqlRow& r) { user = User{name, r.Text(0), "", 0, r.Int(1)}; }, error)) {
        result = change(*c, user);
    }
    if (Changed(result) && c->Commit(error)) return result;
    c->Rollback();
    // A result that counts as a change gets here only if the commit failed, so it turns into
    // Failed. NotFound, LastAdmin and Unchanged pass through.
    return Changed(result) ? UserStateResult::Failed : result;
}

UserStateResult Store::UpdateUser(const User& user, SqlError* error) {
    return ChangeUser(user.name, [&](SqlConnection& c, const std::optional<User>& before) {
        // A new user needs a password hash. Without one the call can only change the role of an
        // existing user.
        if (!before && user.passwordHash.empty()) return UserStateResult::NotFound;
        // The check is needed only when the new role is not admin; AnotherAdminStays then looks at
        // the role held before.
        if (before && user.role != "admin") {
            const UserStateResult keep = AnotherAdminStays(c, *before, error);
            if (keep != UserStateResult::Done) return keep;
        }
        const bool written =
            user.passwordHash.empty()
                ? c.Run("UPDATE users SET role = $2 WHERE name = $1", {user.name, user.role}, nullptr, error)
                : c.Run("INSERT INTO users (name, role, password_hash, created_ms) VALUES ($1, $2, $3, $4) ON CONFLICT (name) "
                        "DO UPDATE SET role = excluded.role, password_hash = excluded.password_hash",
                        {user.name, user.role, user.passwordHash, user.createdMs}, nullptr, error);
        // Leaving here with Failed makes ChangeUser roll back.
        if (!written) return UserStateResult::Failed;
        return before ? UserStateResult::Done : UserStateResult::Created;
    }, error);
}

UserStateResult Store::SetUserDisabled(const std::string& name, bool disabled, int64_t nowMs, SqlError* error) {
    return ChangeUser(name, [&](SqlConnection& c, const std::optional<User>& user) {
        if (!user) return UserStateResult::NotFound;
        // A second disable ends here, so the time of the first one stays.
        if ((user->disabledMs != 0) == disabled) return UserStateResult::Unchanged;
        if (disabled) {
            const UserStateResult keep = AnotherAdminStays(c, *user, error);
            if (keep != UserStateResult::Done) return keep;
        }
        const bool written =
            disabled ? c.Run("UPDATE users SET disabled_ms = $2 WHERE name = $1", {name, std::max<int64_t>(nowMs, 1)},
                             nullptr, error) &&
                           c.Run("DELETE FROM sessions WHERE user_name = $1", {name}, nullptr, error)
                     : c.Run("UPDATE users SET disabled_ms = NULL WHERE name = $1", {name}, nullptr, error);
        return written ? UserStateResult::Done : UserStateResult::Failed;
    }, error);
}

UserStateResult Store::DeleteUser(const std::string& name, SqlError* error) {
    return ChangeUser(name, [&](SqlConnection& c, const std::optional<User>& user) {
        if (!user) return UserStateResult::NotFound;
        const UserStateResult keep = AnotherAdminStays(c, *user, error);
        if (keep != UserStateResult::Done) return keep;
        // Sessions and tokens go with the user (both dialects, whether or not foreign keys are on).
        const bool written = c.Run("DELETE FROM sessions WHERE user_name = $1", {name}, nullptr, error) &&
                             c.Run("DELETE FROM api_tokens WHERE user_name = $1", {name}, nullptr, error) &&
                             c.Run("DELETE FROM users WHERE name = $1", {name}, nullptr, error);
        return written ? UserStateResult::Done : UserStateResult::Failed;
    }, error);
}

bool Store::CreateSession(const std::string& tokenHash, const std::string& user, const std::string& csrf, int64_t expiresMs,
                          SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    return c->Run("INSERT INTO sessions (token_hash, user_name, csrf, expires_ms) VALUES ($1, $2, $3, $4)",
                  {tokenHash, user, csrf, expiresMs}, nullptr, error);
}

std::optional<Principal> Store::FindSession(const std::string& tokenHash, int64_t nowMs, SqlError* error) {
    Lease c(*this, error);
    if (!c) return std::nullopt;
    std::optional<Principal> p;
    // A session ends at expires_ms itself: one with 5000 is found at 4999 and not at 5000. The
    // role comes from users at each lookup, so a role change takes effect without a new login. An
    // empty return can also mean a failure, shown in error.
    c->Run("SELECT s.user_name, u.role, s.csrf FROM sessions s JOIN users u ON u.name = s.user_name "
           "WHERE s.token_hash = $1 AND s.expires_ms > $2 AND u.disabled_ms IS NULL",
           {tokenHash, nowMs}, [&](const SqlRow& r) { p = Principal{r.Text(0), r.Text(1), r.Text(2)}; }, error);
    return p;
}

bool Store::DeleteSession(const std::string& tokenHash, SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    // Deleting a session that is already gone also returns true.
    return c->Run("DELETE FROM sessions WHERE token_hash = $1", {tokenHash}, nullptr, error);
}

bool Store::CreateToken(const std::string& tokenHash, const std::string& label, const std::string& user, int64_t nowMs,
                        SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    // No expiry is stored: a token lasts until its user is deleted and is refused while that user
    // is disabled.
    return c->Run("INSERT INTO api_tokens (token_hash, label, user_name, created_ms) VALUES ($1, $2, $3, $4)",
                  {tokenHash, label, user, nowMs}, nullptr, error);
}

std::optional<Principal> Store::FindToken(const std::string& tokenHash, SqlError* error) {
    Lease c(*this, error);
    if (!c) return std::nullopt;
    std::optional<Principal> p;
    // The join gives the user's present role and drops tokens of disabled users.
    c->Run("SELECT t.user_name, u.role FROM api_tokens t JOIN users u ON u.name = t.user_name "
           "WHERE t.token_hash = $1 AND u.disabled_ms IS NULL",
           {tokenHash}, [&](const SqlRow& r) { p = Principal{r.Text(0), r.Text(1), ""}; }, error);
    return p;
}

bool Store::Audit(const std::string& actor, const std::string& action, const std::string& detail, int64_t nowMs,
                  SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    // Written on a connection of its own, so it is not part of another transaction. Acknowledge
    // inserts its audit line itself for that reason.
    return c->Run("INSERT INTO audit (at_ms, actor, action, detail) VALUES ($1, $2, $3, $4)", {nowMs, actor, action, detail},
                  nullptr, error);
}

bool Store::AuditLog(int limit, std::vector<AuditRow>* out, SqlError* error) {
    Lease c(*this, error);
    if (!c) return false;
    return c->Run("SELECT id, at_ms, actor, action, detail FROM audit ORDER BY id DESC LIMIT $1", {static_cast<int64_t>(limit)},
                  [&](const SqlRow& r) { out->push_back({r.Int(0), r.Int(1), r.Text(2), r.Text(3), r.Text(4)}); }, error);
}

// Deletes rows older than the given times and returns how many. Each statement commits by itself,
// so rows deleted before a stop or a failure stay deleted. Rows exactly at the limit are kept.
int64_t Store::Prune(int64_t screeningsBeforeMs, int64_t picturesBeforeMs, int64_t liveBeforeMs, int64_t nowMs,
                     const std::function<bool()>& stop, SqlError* error) {
    Lease c(*this, error);
    if (!c) return -1;
    struct Target {
        const char* table;
        const char* column;
        int64_t before;
    };
    // Pictures, live rows and sessions have limits of their own, while the other tables share the
    // one for screenings. Sessions are compared with the present time.
    const Target targets[] = {{"pictures", "at_ms", picturesBeforeMs},     {"screenings", "ended_ms", screeningsBeforeMs},
                              {"fevers", "at_ms", screeningsBeforeMs},     {"alarms", "at_ms", screeningsBeforeMs},
                              {"face_events", "at_ms", screeningsBeforeMs}, {"availability", "at_ms", screeningsBeforeMs},
                              {"live", "at_ms", liveBeforeMs},             {"sessions", "expires_ms", nowMs}};
    int64_t total = 0;
    for (const Target& t : targets) {
        // 2000 rows a transaction: the write lock is held briefly and recording goes on between.
        for (;;) {
            // Asked before each statement, so a stop waits for one batch at most; the total so far
            // is returned, not an error.
            if (stop && stop()) return total;
            int64_t n = 0;
            // The ids come from a subselect because PostgreSQL has no LIMIT on DELETE. RETURNING 1
            // gives a row for each deletion, which the callback counts.
            const std::string sql = std::string("DELETE FROM ") + t.table + " WHERE id IN (SELECT id FROM " + t.table +
                                    " WHERE " + t.column + " < $1 LIMIT 2000) RETURNING 1";
            // Sessions go in a single statement without the batch limit, so the loop ends after
            // one pass.
            if (std::string(t.table) == "sessions") {
                if (!c->Run("DELETE FROM sessions WHERE expires_ms < $1 RETURNING 1", {t.before}, [&](const SqlRow&) { ++n; },
                            error)) {
                    return -1;
                }
                total += n;
                break;
            }
            if (!c->Run(sql, {t.before}, [&](const SqlRow&) { ++n; }, error)) return -1;
            total += n;
            // 4500 old rows go as 2000, 2000 and 500, and the short batch ends the table. Exactly
            // 2000 rows need a second statement that finds none.
            if (n < 2000) break;
        }
    }
    return total;
}

int64_t Store::SizeBytes() {
    // The reason for a failure is dropped; the caller sees -1.
    SqlError error;
    Lease c(*this, &error);
    return c ? c->SizeBytes() : -1;
}

int64_t Store::Count(const std::string& table, SqlError* error) {
    static const std::set<std::string> tables{"screenings", "fevers", "pictures", "alarms", "face_events", "availability",
                                              "live", "audit", "users", "sessions", "api_tokens", "cameras"};
    // The name becomes part of the SQL text, where it cannot be bound, so only the names listed
    // above get through. Another name gives -1 without setting error.
    if (tables.count(table) == 0) return -1;
    Lease c(*this, error);
    if (!c) return -1;
    int64_t n = -1;
    if (!c->Run("SELECT COUNT(*) FROM " + table, {}, [&](const SqlRow& r) { n = r.Int(0); }, error)) return -1;
    return n;
}

}  // namespace console
