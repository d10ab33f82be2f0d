// PostgreSQL driver of the store (libpq): statements prepared once per connection, values bound
// as parameters, a lost server reported as unavailable and the connection reset on the next call.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "console/SqlConnection.h"

struct pg_conn;

namespace console {

class PostgresConnection : public SqlConnection {
public:
    static std::unique_ptr<SqlConnection> Open(const std::string& url, SqlError* error);
    ~PostgresConnection() override;

    const char* Dialect() const override { return "postgres"; }
    bool Run(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& onRow,
             SqlError* error) override;
    bool Script(const std::string& sql, SqlError* error) override;
    bool Begin(SqlError* error) override { return Script("BEGIN", error); }
    bool Commit(SqlError* error) override;
    void Rollback() override;
    bool LockSchema(SqlError* error) override;
    int64_t SizeBytes() override;

private:
    explicit PostgresConnection(pg_conn* conn) : conn_(conn) {}
    bool Ready(SqlError* error);

    pg_conn* conn_;
    std::map<std::string, std::string> statements_;  // SQL -> prepared name
    int next_ = 0;
    bool inTransaction_ = false;
};

}  // namespace console
