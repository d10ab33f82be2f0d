// The store's connection interface: one SQL statement at a time with bound parameters ($1, $2, ...
// in every dialect), rows handed to a callback, transactions. SQLite and PostgreSQL implement it
// thinly; the store's SQL is written once above it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace console {

struct SqlBlob {
    std::string bytes;
};

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, SqlBlob>;

enum class SqlFault {
    None,
    Unavailable,  // the server is away, the file is locked, full or read-only: retry later
    Rejected,     // this statement or its values were refused: retrying will not help
};

struct SqlError {
    SqlFault fault = SqlFault::None;
    std::string message;
};

// One result row; columns by position, valid only inside the row callback.
class SqlRow {
public:
    virtual ~SqlRow() = default;
    virtual bool IsNull(int column) const = 0;
    virtual int64_t Int(int column) const = 0;
    virtual double Real(int column) const = 0;
    virtual std::string Text(int column) const = 0;  // blobs as their bytes
};

using RowHandler = std::function<void(const SqlRow&)>;

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    // "sqlite" or "postgres": picks the schema files.
    virtual const char* Dialect() const = 0;
    // One statement; onRow (may be empty) sees each row. false and *error on failure.
    virtual bool Run(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& onRow,
                     SqlError* error) = 0;
    // Several statements without parameters (a schema file).
    virtual bool Script(const std::string& sql, SqlError* error) = 0;
    virtual bool Begin(SqlError* error) = 0;
    virtual bool Commit(SqlError* error) = 0;
    virtual void Rollback() = 0;
    // Serialises schema migrations between processes sharing the store (inside a transaction).
    virtual bool LockSchema(SqlError* error) = 0;
    // Bytes the store takes (file or database), -1 when unknown.
    virtual int64_t SizeBytes() = 0;
};

// Opens a connection: kind "sqlite" (target a file path, at most maxBytes when not 0) or
// "postgres" (target a URL).
std::unique_ptr<SqlConnection> OpenSqlConnection(const std::string& kind, const std::string& target, int64_t maxBytes,
                                                 SqlError* error);

}  // namespace console
