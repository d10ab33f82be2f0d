// SQLite driver of the store: WAL, a busy wait, prepared statements kept per SQL text.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "console/SqlConnection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace console {

class SqliteConnection : public SqlConnection {
public:
    static std::unique_ptr<SqlConnection> Open(const std::string& path, int64_t maxBytes, SqlError* error);
    ~SqliteConnection() override;

    const char* Dialect() const override { return "sqlite"; }
    bool Run(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& onRow,
             SqlError* error) override;
    bool Script(const std::string& sql, SqlError* error) override;
    bool Begin(SqlError* error) override;
    bool Commit(SqlError* error) override;
    void Rollback() override;
    bool LockSchema(SqlError*) override { return true; }  // BEGIN IMMEDIATE already holds the write lock
    int64_t SizeBytes() override;
    // Of the last statement Run: rows it changed, and the id of the row it inserted last. Cheaper
    // than a RETURNING clause, which SQLite buffers in a table of its own.
    int64_t Changes() const;
    int64_t LastRowId() const;

private:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    sqlite3_stmt* Prepare(const std::string& sql, SqlError* error);
    void Fail(int rc, SqlError* error);

    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace console
