// SQLite driver.
#include "console/SqliteConnection.h"

#include <sqlite3.h>

#include <algorithm>

namespace console {

namespace {

// The store writes "$1"; SQLite's numbered parameter is "?1" ("$1" would be a named one, numbered
// by first appearance).
std::string Numbered(const std::string& sql) {
    std::string out = sql;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        // A '$' counts only when a digit follows, and the swap keeps the length, so "$12" becomes
        // "?12" in place. The loop bound i + 1 < size also holds for an empty text, where size - 1
        // would wrap.
        if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
    }
    return out;
}

// A view of the statement's current row that copies nothing: one Row serves a whole Run, and its
// columns change with each sqlite3_step.
class Row : public SqlRow {
public:
    explicit Row(sqlite3_stmt* s) : s_(s) {}
    bool IsNull(int c) const override { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    int64_t Int(int c) const override { return sqlite3_column_int64(s_, c); }
    double Real(int c) const override { return sqlite3_column_double(s_, c); }
    std::string Text(int c) const override {
        // The blob pointer is fetched before the byte count, the order SQLite asks for. Taking the
        // length from SQLite keeps embedded zero bytes; NULL and zero-length values both give an
        // empty string.
        const void* data = sqlite3_column_blob(s_, c);
        const int n = sqlite3_column_bytes(s_, c);
        return data == nullptr || n <= 0 ? std::string() : std::string(static_cast<const char*>(data), static_cast<size_t>(n));
    }

private:
    sqlite3_stmt* s_;
};

}  // namespace

std::unique_ptr<SqlConnection> SqliteConnection::Open(const std::string& path, int64_t maxBytes, SqlError* error) {
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the handle, so two threads must not use one
    // connection at the same time.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        error->fault = SqlFault::Unavailable;
        // A failed open can still leave a handle; its message must be read before the close, which
        // accepts null too.
        error->message = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    // Writers of other connections hold the lock only for one batch; wait for it that long.
    sqlite3_busy_timeout(db, 5000);
    // From here the handle has an owner, so the failure returns below close it through the
    // destructor.
    std::unique_ptr<SqliteConnection> c(new SqliteConnection(db));
    if (!c->Script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", error)) return nullptr;
    // The limit is counted in pages of 4096 bytes: 1048576 bytes give 256 pages, and tiny limits
    // are raised to 8. Reaching it makes writes fail with SQLITE_FULL, which Fail reports as
    // Unavailable.
    if (maxBytes > 0 && !c->Script("PRAGMA max_page_count = " + std::to_string(std::max<int64_t>(maxBytes / 4096, 8)), error)) {
        return nullptr;
    }
    return c;
}

SqliteConnection::~SqliteConnection() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

void SqliteConnection::Fail(int rc, SqlError* error) {
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
        error->fault = SqlFault::Unavailable;
        break;
    default:
        error->fault = SqlFault::Rejected;
    }
    error->message = std::string(sqlite3_errstr(rc)) + ": " + sqlite3_errmsg(db_);
}

sqlite3_stmt* SqliteConnection::Prepare(const std::string& sql, SqlError* error) {
    // The key is the caller's text with "$1", not the numbered one. The map owns the statement, so
    // a row callback must not Run the same text on this connection: it would reset the statement
    // being stepped.
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    const std::string numbered = Numbered(sql);
    const int rc = sqlite3_prepare_v3(db_, numbered.c_str(), static_cast<int>(numbered.size()), SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc, error);
        return nullptr;
    }
    statements_.emplace(sql, statement);
    return statement;
}

bool SqliteConnection::Run(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& onRow,
                           SqlError* error) {
    sqlite3_stmt* s = Prepare(sql, error);
    if (s == nullptr) return false;
    sqlite3_reset(s);
    // Bindings outlast a reset. Clearing them drops pointers into the previous call's params and
    // leaves a parameter not given now as NULL.
    sqlite3_clear_bindings(s);
    for (size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        const SqlValue& v = params[i];
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(v)) {
            rc = sqlite3_bind_null(s, index);
        } else if (const int64_t* n = std::get_if<int64_t>(&v)) {
            rc = sqlite3_bind_int64(s, index, *n);
        } else if (const double* d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(s, index, *d);
        } else if (const std::string* t = std::get_if<std::string>(&v)) {
            // SQLITE_STATIC binds without a copy, which works because params outlives the stepping
            // below.
            rc = sqlite3_bind_text64(s, index, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
        } else {
            const std::string& b = std::get<SqlBlob>(v).bytes;
            rc = sqlite3_bind_blob64(s, index, b.data(), b.size(), SQLITE_STATIC);
        }
        if (rc != SQLITE_OK) {
            Fail(rc, error);
            return false;
        }
    }
    Row row(s);
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            if (onRow) onRow(row);
            continue;
        }
        if (rc == SQLITE_DONE) break;
        // The error text is read before sqlite3_reset, the next call on the handle.
        Fail(rc, error);
        sqlite3_reset(s);
        return false;
    }
    // A statement left unreset would hold its read transaction open.
    sqlite3_reset(s);
    return true;
}

int64_t SqliteConnection::Changes() const { return sqlite3_changes64(db_); }
// An insert that stored nothing leaves the id of an earlier row here, so ask Changes() first.
int64_t SqliteConnection::LastRowId() const { return sqlite3_last_insert_rowid(db_); }

bool SqliteConnection::Script(const std::string& sql, SqlError* error) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Fail(rc, error);
        // sqlite3_exec returns its own copy of the message, which replaces the text from Fail and
        // must be freed with sqlite3_free.
        if (message != nullptr) error->message = std::string(sqlite3_errstr(rc)) + ": " + message;
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Taking the write lock at the start makes the wait happen here, under the busy timeout, and not
// halfway through when a read would have to turn into a write.
bool SqliteConnection::Begin(SqlError* error) { return Script("BEGIN IMMEDIATE", error); }
bool SqliteConnection::Commit(SqlError* error) {
    if (Script("COMMIT", error)) return true;
    // A COMMIT refused as busy leaves the transaction open, and the next Begin on this connection
    // would then fail.
    Rollback();
    return false;
}
void SqliteConnection::Rollback() {
    // Autocommit is 0 only inside a transaction. The test makes a second Rollback, or one after
    // SQLite has rolled back by itself, do nothing.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int64_t SqliteConnection::SizeBytes() {
    int64_t pages = -1, size = -1;
    SqlError ignored;
    Run("PRAGMA page_count", {}, [&](const SqlRow& r) { pages = r.Int(0); }, &ignored);
    Run("PRAGMA page_size", {}, [&](const SqlRow& r) { size = r.Int(0); }, &ignored);
    // 256 pages of 4096 bytes give 1048576; if either query failed, its -1 makes the size unknown.
    return pages < 0 || size < 0 ? -1 : pages * size;
}

}  // namespace console
