// The console's store, written once over SqlConnection: the schema and its migrations, the
// recorder's batched idempotent writes, and the queries behind the API. One writer connection
// (the recorder's thread) and a pool of reader connections (the API's threads).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/ConsoleConfig.h"
#include "console/Event.h"
#include "console/SqlConnection.h"

namespace console {

class SqliteConnection;

enum class WriteResult { Stored, Duplicate, Conflict };

struct WriteOutcome {
    WriteResult result = WriteResult::Stored;
    int64_t liveId = 0;  // the live stream's row, 0 when none
};

struct Screening {
    int64_t id = 0;
    std::string eventId, camera, trackId;
    int64_t startedMs = 0, endedMs = 0;
    std::optional<double> highest;
    bool fever = false;
    std::optional<std::string> mask;
    std::optional<int64_t> faceMatch;
};

struct ScreeningFilter {
    std::string camera;                  // empty: every camera
    std::optional<int64_t> fromMs, toMs;  // [from, to)
    bool feverOnly = false;
    std::optional<double> minTemperature;
    std::optional<bool> acknowledged;    // fevers only
};

struct PageCursor {  // the last row of the previous page (newest first)
    int64_t timeMs = 0;
    int64_t id = 0;
};

struct PictureRef {
    int64_t id = 0;
    std::string kind, contentType;
};

struct Fever {
    int64_t id = 0;
    std::string eventId, camera, trackId;
    int64_t atMs = 0;
    std::optional<double> temperature, threshold;
    std::string box;
    std::optional<std::string> ackedBy, ackNote;
    std::optional<int64_t> ackedMs;
    std::vector<PictureRef> pictures;
};

struct Picture {
    std::string contentType, data, kind, eventId, camera;
    int64_t atMs = 0;
};

struct StatisticsRow {
    int64_t bucketMs = 0;
    int64_t screened = 0, fevers = 0;
    std::optional<double> highest;
};

struct CameraRow {
    std::string id, prefix;
    bool online = false;
    int64_t changedMs = 0;
    std::optional<std::string> state;
};

struct User {
    std::string name, role, passwordHash;
    int64_t createdMs = 0;
    int64_t disabledMs = 0;  // when the user was disabled; 0 while enabled
};

struct Principal {  // who a session or token belongs to
    std::string user, role, csrf;
};

struct AuditRow {
    int64_t id = 0, atMs = 0;
    std::string actor, action, detail;
};

struct AvailabilityChange {
    std::string subject;
    bool online = false;
    int64_t atMs = 0;
};

struct LiveRow {
    int64_t id = 0;
    std::string kind, payload;
};

enum class AckResult { Done, NotFound, Already, Failed };
enum class UserStateResult { Done, Created, Unchanged, NotFound, LastAdmin, Failed };

class Store {
public:
    // Opens the store the configuration names (SQLite paths relative to stateDir) and applies the
    // schema migrations it lacks. nullptr and *error when it cannot.
    static std::unique_ptr<Store> Open(const StoreConfig& config, const std::string& stateDir, std::string* error);
    ~Store();

    const std::string& Dialect() const { return dialect_; }

    // The recorder's thread: every event of the batch in one transaction, each stored once by its
    // event_id. On failure nothing of the batch is kept and *error says whether to retry.
    bool Write(const std::vector<Event>& batch, std::vector<WriteOutcome>* outcomes, SqlError* error);

    // Readers: any thread. false and *error on a store failure.
    bool Screenings(const ScreeningFilter& filter, const std::optional<PageCursor>& after, int limit,
                    const std::function<void(const Screening&)>& onRow, SqlError* error);
    bool Fevers(const ScreeningFilter& filter, const std::optional<PageCursor>& after, int limit, std::vector<Fever>* out,
                SqlError* error);
    std::optional<Fever> FindFever(int64_t id, SqlError* error);
    AckResult Acknowledge(int64_t feverId, const std::string& user, const std::string& note, int64_t nowMs, SqlError* error);
    std::optional<Picture> FindPicture(int64_t id, SqlError* error);
    bool Statistics(int64_t bucketMs, const ScreeningFilter& filter, std::vector<StatisticsRow>* out, SqlError* error);
    bool Cameras(std::vector<CameraRow>* out, SqlError* error);
    bool LiveAfter(int64_t id, int limit, std::vector<LiveRow>* out, SqlError* error);
    // Availability changes at or after fromMs, oldest first, at most limit.
    bool AvailabilityChanges(int64_t fromMs, int limit, std::vector<AvailabilityChange>* out, SqlError* error);
    int64_t LastLiveId(SqlError* error);

    bool PutUser(const User& user, SqlError* error);
    std::optional<User> FindUser(const std::string& name, SqlError* error);
    bool Users(std::vector<User>* out, SqlError* error);
    // What an admin changes through the API: creates or updates a user (with a password hash) or
    // only changes the role (an empty hash; NotFound for an unknown user). Neither a demotion nor
    // a removal may take away the last enabled admin (LastAdmin); PutUser, for the command line,
    // can (it is the way back in).
    UserStateResult UpdateUser(const User& user, SqlError* error);
    UserStateResult DeleteUser(const std::string& name, SqlError* error);
    // Disables a user (their sessions end, their tokens are refused until enabled again) or
    // enables them. The last enabled admin cannot be disabled (LastAdmin).
    UserStateResult SetUserDisabled(const std::string& name, bool disabled, int64_t nowMs, SqlError* error);
    bool CreateSession(const std::string& tokenHash, const std::string& user, const std::string& csrf, int64_t expiresMs,
                       SqlError* error);
    std::optional<Principal> FindSession(const std::string& tokenHash, int64_t nowMs, SqlError* error);
    bool DeleteSession(const std::string& tokenHash, SqlError* error);
    bool CreateToken(const std::string& tokenHash, const std::string& label, const std::string& user, int64_t nowMs,
                     SqlError* error);
    std::optional<Principal> FindToken(const std::string& tokenHash, SqlError* error);
    bool Audit(const std::string& actor, const std::string& action, const std::string& detail, int64_t nowMs, SqlError* error);
    bool AuditLog(int limit, std::vector<AuditRow>* out, SqlError* error);

    // Retention: rows older than the cut-offs go in small transactions so the recorder's batches
    // interleave. Returns the rows deleted, -1 on failure.
    int64_t Prune(int64_t screeningsBeforeMs, int64_t picturesBeforeMs, int64_t liveBeforeMs, int64_t nowMs,
                  const std::function<bool()>& stop, SqlError* error);
    int64_t SizeBytes();
    // Rows of one of the store's tables (tests, statistics); -1 on failure or an unknown table.
    int64_t Count(const std::string& table, SqlError* error);

private:
    Store() = default;
    bool Migrate(SqlConnection& c, std::string* error);
    bool WriteOne(SqlConnection& c, const Event& e, WriteOutcome* outcome, SqlError* error);
    // Consecutive track ends in one statement for the screenings and one for their live rows.
    bool WriteTrackEnds(SqlConnection& c, const Event* events, size_t n, WriteOutcome* outcomes, SqlError* error);
    bool WriteTrackEndInProcess(SqliteConnection& c, const Event& e, WriteOutcome* outcome, SqlError* error);
    const std::string& TrackEndsStatement(size_t n);
    const std::string& LiveRowsStatement(size_t n);
    bool Live(SqlConnection& c, const Event& e, WriteOutcome* outcome, SqlError* error);
    bool Settle(SqlConnection& c, const char* table, const Event& e, WriteOutcome* outcome, SqlError* error);

    class Lease;
    std::unique_ptr<SqlConnection> Connect(SqlError* error);
    // One transaction on a user's row: the admins' rows locked first, the user read (nullopt when
    // there is none), then change; committed when it answers Done or Created.
    using UserChange = std::function<UserStateResult(SqlConnection&, const std::optional<User>&)>;
    UserStateResult ChangeUser(const std::string& name, const UserChange& change, SqlError* error);

    StoreConfig config_;
    std::string target_;
    std::string dialect_;
    std::unique_ptr<SqlConnection> writer_;
    std::set<std::string> knownCameras_;  // the writer's
    std::vector<std::string> trackEndSql_, liveSql_;  // the writer's, by rows per statement

    std::mutex poolLock_;
    std::condition_variable poolFree_;
    std::vector<std::unique_ptr<SqlConnection>> idle_;
    int open_ = 0;
};

}  // namespace console
