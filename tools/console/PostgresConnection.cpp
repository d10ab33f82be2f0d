// PostgreSQL driver.
#include "console/PostgresConnection.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstring>

namespace console {

namespace {

// Runs the store's SQL over one libpq connection. Run prepares each distinct SQL text once, binds
// the values and passes result rows to the handler, while Script sends plain text such as BEGIN.
// Ready comes before the work and resets a lost connection, which also empties the statement
// cache. Failures go through Classify, which tells the caller whether waiting and trying again
// makes sense.
constexpr Oid kByteaOid = 17;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Row : public SqlRow {
public:
    Row(PGresult* r, int row) : r_(r), row_(row) {}
    bool IsNull(int c) const override { return PQgetisnull(r_, row_, c) != 0; }
    // NULL reads as 0 here and in Real; a caller that must tell them apart asks IsNull first.
    int64_t Int(int c) const override { return IsNull(c) ? 0 : std::strtoll(PQgetvalue(r_, row_, c), nullptr, 10); }
    double Real(int c) const override { return IsNull(c) ? 0 : std::strtod(PQgetvalue(r_, row_, c), nullptr); }
    std::string Text(int c) const override {
        const char* value = PQgetvalue(r_, row_, c);
        const size_t n = static_cast<size_t>(PQgetlength(r_, row_, c));
        if (PQftype(r_, c) != kByteaOid) return std::string(value, n);
        // bytea in text form: "\x" and two hex digits per byte.
        std::string out;
        if (n < 2 || value[0] != '\\' || value[1] != 'x') return out;
        out.reserve((n - 2) / 2);
        // "\x4a6f" gives the two bytes 4a and 6f; a character that is not hex ends the value at
        // the bytes decoded so far.
        for (size_t i = 2; i + 1 < n; i += 2) {
            const int hi = HexValue(value[i]), lo = HexValue(value[i + 1]);
            if (hi < 0 || lo < 0) break;
            out.push_back(static_cast<char>(hi * 16 + lo));
        }
        return out;
    }

private:
    // Borrowed: Run clears the result after the last row, so a handler must not keep the row
    // beyond its call.
    PGresult* r_;
    int row_;
};

// Sorts a failure into Unavailable or Rejected. An error without an SQLSTATE counts as
// Unavailable, since it did not come from the server judging the statement. A unique violation,
// 23505, matches none of the prefixes and is Rejected.
void Classify(PGconn* conn, PGresult* result, SqlError* error) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state != nullptr ? state : "";
    const bool lost = PQstatus(conn) != CONNECTION_OK;
    // 08: connection, 53: resources (disk full), 57P: shutdown, 25006: read-only, 40: retry.
    const bool retry = lost || code.empty() || code.rfind("08", 0) == 0 || code.rfind("53", 0) == 0 ||
                       code.rfind("57P", 0) == 0 || code == "25006" || code.rfind("40", 0) == 0;
    error->fault = retry ? SqlFault::Unavailable : SqlFault::Rejected;
    std::string message = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    error->message = (code.empty() ? std::string("PostgreSQL") : "PostgreSQL " + code) + ": " + message;
}

}  // namespace

std::unique_ptr<SqlConnection> PostgresConnection::Open(const std::string& url, SqlError* error) {
    // connect_timeout bounds the wait for an unreachable server unless the URL sets its own.
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    // The last argument of 1 below makes libpq expand the URL given as dbname. Settings found in
    // it override entries earlier in the array, so connect_timeout has to stand before it.
    const char* values[] = {"5", url.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        error->fault = SqlFault::Unavailable;
        error->message = std::string("PostgreSQL: ") + (conn != nullptr ? PQerrorMessage(conn) : "out of memory");
        while (!error->message.empty() && error->message.back() == '\n') error->message.pop_back();
        // libpq wants PQfinish even for a connection that failed, and the message is copied out
        // before that frees it.
        if (conn != nullptr) PQfinish(conn);
        return nullptr;
    }
    PQclear(PQexec(conn, "SET client_min_messages = warning"));
    return std::unique_ptr<SqlConnection>(new PostgresConnection(conn));
}

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

bool PostgresConnection::Ready(SqlError* error) {
    if (PQstatus(conn_) == CONNECTION_OK) return true;
    // Prepared statements and an open transaction belong to the server session, which the reset
    // replaces; a kept name would refer to nothing.
    statements_.clear();
    inTransaction_ = false;
    PQreset(conn_);
    if (PQstatus(conn_) == CONNECTION_OK) {
        PQclear(PQexec(conn_, "SET client_min_messages = warning"));
        return true;
    }
    Classify(conn_, nullptr, error);
    error->fault = SqlFault::Unavailable;
    return false;
}

bool PostgresConnection::Run(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& onRow,
                             SqlError* error) {
    if (!Ready(error)) return false;
    // The key is the exact SQL text, so values belong in params: text with values pasted in would
    // prepare and keep a new statement every time.
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        std::string name = "s" + std::to_string(next_++);
        PGresult* prepared = PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr);
        const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        if (!ok) Classify(conn_, prepared, error);
        PQclear(prepared);
        if (!ok) return false;
        it = statements_.emplace(sql, std::move(name)).first;
    }
    // Owns the text of the numbers. It gets its full size up front because values points into
    // these strings, and a reallocation could leave the pointers dangling.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
        const SqlValue& v = params[i];
        // The pointer stays null, which libpq sends as SQL NULL.
        if (std::holds_alternative<std::nullptr_t>(v)) continue;
        if (const int64_t* n = std::get_if<int64_t>(&v)) {
            texts[i] = std::to_string(*n);
        } else if (const double* d = std::get_if<double>(&v)) {
            char text[64];
            // 17 significant digits bring a double back to exactly the same value.
            std::snprintf(text, sizeof text, "%.17g", *d);
            texts[i] = text;
        } else if (const std::string* t = std::get_if<std::string>(&v)) {
            values[i] = t->c_str();
            lengths[i] = static_cast<int>(t->size());
            // Skips the assignments after the chain, which would point the value at the empty
            // texts entry. libpq reads text parameters up to their terminating zero and uses
            // lengths for binary ones only.
            continue;
        } else {
            const std::string& b = std::get<SqlBlob>(v).bytes;
            values[i] = b.data();
            lengths[i] = static_cast<int>(b.size());
            formats[i] = 1;  // binary: bytea as its bytes
            continue;
        }
        values[i] = texts[i].c_str();
        lengths[i] = static_cast<int>(texts[i].size());
    }
    PGresult* result = PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(params.size()), values.data(),
                                      lengths.data(), formats.data(), 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Classify(conn_, result, error);
        PQclear(result);
        return false;
    }
    if (onRow) {
        const int rows = PQntuples(result);
        for (int r = 0; r < rows; ++r) onRow(Row(result, r));
    }
    PQclear(result);
    return true;
}

bool PostgresConnection::Script(const std::string& sql, SqlError* error) {
    // No reset inside a transaction: a new session would not have the BEGIN, and the script would
    // run outside it.
    if (!inTransaction_ && !Ready(error)) return false;
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) Classify(conn_, result, error);
    PQclear(result);
    // Matches the exact text that Begin sends.
    if (ok && sql == "BEGIN") inTransaction_ = true;
    return ok;
}

bool PostgresConnection::Commit(SqlError* error) {
    inTransaction_ = false;
    if (Script("COMMIT", error)) return true;
    Rollback();
    return false;
}

void PostgresConnection::Rollback() {
    inTransaction_ = false;
    // Without a live connection there is nothing to send: the server drops an open transaction
    // when its session ends.
    if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
}

bool PostgresConnection::LockSchema(SqlError* error) {
    // The lock lasts until the surrounding transaction ends, so this belongs after Begin. A second
    // console that asks for the same number waits here.
    return Run("SELECT pg_advisory_xact_lock(72270001)", {}, nullptr, error);
}

int64_t PostgresConnection::SizeBytes() {
    // Stays -1 when the query fails, as the error is not passed on.
    int64_t size = -1;
    SqlError ignored;
    Run("SELECT pg_database_size(current_database())", {}, [&](const SqlRow& r) { size = r.Int(0); }, &ignored);
    return size;
}

}  // namespace console
