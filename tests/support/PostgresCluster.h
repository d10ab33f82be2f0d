// Test helper: a throwaway PostgreSQL cluster (Debian's postgresql-15 programs) in a temporary
// folder on a free loopback port, run as "nobody" when the tests run as root (postgres refuses
// root). Stop and Start again keep the data, so a test can take the server away and back (commits
// are written through to the kernel, so a stopped server loses no committed row).
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gateway/BrokerProcess.h"

extern char** environ;

namespace testsupport {

inline const char* kPostgresBin = "/usr/lib/postgresql/15/bin";

// Runs argv to its end (output to logPath) and returns its exit status, -1 when it cannot run
// or outlives timeoutMs (then it is killed).
inline int RunToEnd(const std::vector<std::string>& argv, const std::string& logPath, int timeoutMs) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PostgresCluster {
public:
    static bool Available() { return std::filesystem::exists(std::string(kPostgresBin) + "/initdb"); }

    ~PostgresCluster() {
        Stop();
        if (!folder_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }

    // initdb and start; false and *error when it cannot.
    bool Create(std::string* error) {
        folder_ = (std::filesystem::temp_directory_path() / ("zovra-pg-" + std::to_string(std::random_device{}()))).string();
        std::filesystem::create_directories(folder_);
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr || chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                *error = "cannot hand " + folder_ + " to nobody";
                return false;
            }
            as_ = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
        }
        chmod(folder_.c_str(), 0777);
        log_ = folder_ + "/setup.log";
        if (RunToEnd(Cmd({std::string(kPostgresBin) + "/initdb", "-D", folder_ + "/data", "-U", "zovra", "--auth=trust", "-E",
                          "UTF8", "--no-sync", "--locale=C"}),
                     log_, 120000) != 0) {
            *error = "initdb failed (see " + log_ + ")";
            return false;
        }
        port_ = gateway::FreeLoopbackPort();
        return Start(error);
    }

    bool Start(std::string* error) {
        const std::string options = "-p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1 -k " + folder_ +
                                    " -c fsync=off -c full_page_writes=off -c max_connections=300";
        if (RunToEnd(Cmd({std::string(kPostgresBin) + "/pg_ctl", "-D", folder_ + "/data", "-l", folder_ + "/server.log", "-o",
                          options, "-w", "-t", "60", "start"}),
                     log_, 90000) != 0) {
            *error = "pg_ctl start failed (see " + folder_ + "/server.log)";
            return false;
        }
        running_ = true;
        return true;
    }

    void Stop() {
        if (!running_) return;
        RunToEnd(Cmd({std::string(kPostgresBin) + "/pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "-t", "30", "stop"}),
                 log_, 40000);
        running_ = false;
    }

    // A fresh database; its connection URL, or empty on failure.
    std::string CreateDatabase(const std::string& name) {
        PGconn* c = PQconnectdb(Url("postgres").c_str());
        bool ok = PQstatus(c) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        PQfinish(c);
        return ok ? Url(name) : std::string();
    }

    std::string Url(const std::string& db) const {
        return "postgresql://zovra@127.0.0.1:" + std::to_string(port_) + "/" + db;
    }
    int Port() const { return port_; }

private:
    std::vector<std::string> Cmd(std::vector<std::string> argv) const {
        std::vector<std::string> full = as_;
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

    std::string folder_, log_;
    std::vector<std::string> as_;
    int port_ = 0;
    bool running_ = false;
};

// One cluster for a test binary, started on first use; nullptr (and *error) when unavailable.
inline PostgresCluster* SharedPostgres(std::string* error) {
    static std::string failure;
    static PostgresCluster* cluster = [] {
        auto* c = new PostgresCluster();
        if (!PostgresCluster::Available()) {
            failure = "PostgreSQL 15 is not installed (Debian package postgresql-15)";
            delete c;
            return static_cast<PostgresCluster*>(nullptr);
        }
        if (!c->Create(&failure)) {
            delete c;
            return static_cast<PostgresCluster*>(nullptr);
        }
        std::atexit([] { delete cluster; });
        return c;
    }();
    *error = failure;
    return cluster;
}

}  // namespace testsupport
