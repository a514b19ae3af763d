// Real databases for the database link's tests: a SQLite file reached through the SQLite ODBC
// driver, and a private PostgreSQL server started in a temporary folder (initdb, then pg_ctl
// on a Unix socket in that folder, as the unprivileged user "nobody" when the tests run as
// root), reached through its ODBC driver. Both are also named as data sources in a private
// odbc.ini (ODBCINI), so that the program's own "DSN=" connections reach them. The server is
// started once per test program and stopped when it ends.
//
//   TestDatabase db = TestDatabase::Make(Backend::PostgreSQL);
//   db.Exec("CREATE TABLE t (a INTEGER)");
//   settings.dataSourceName = db.dsn; settings.schema = db.schema;
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/odbc/odbc.h"

extern char** environ;

namespace jov::testdb {

enum class Backend { SQLite, PostgreSQL };

inline const char* backend_name(Backend b) { return b == Backend::SQLite ? "SQLite" : "PostgreSQL"; }

// The test's user and password on the PostgreSQL server: a password with the characters that
// would end or add attributes of a connect string written without care.
inline constexpr const char* kLoginUser = "jov login";
inline constexpr const char* kLoginPassword = "p;w}d={x} ;DSN=none";

namespace detail {

// Runs a program (argv[0] a path) and waits; returns its exit status, -1 when it did not start.
// Its output goes to `log` (appended).
inline int run(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string make_temp_dir(const char* pattern) {
    std::string dir = (std::filesystem::temp_directory_path() / pattern).string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return dir;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The driver manager's name of a driver whose name is `preferred`, else the shared object.
inline std::string driver(const char* preferred, const char* library) {
    for (const odbc::DataSource& d : odbc::drivers())
        if (d.name == preferred) return d.name;
    return library;
}

// The private odbc.ini of the test program, where each test database is a data source.
class DataSourceFile {
public:
    static DataSourceFile& instance() {
        static DataSourceFile file;
        return file;
    }
    // Adds (or replaces) a data source section.
    void Add(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys) {
        std::string section = "[" + name + "]\n";
        for (const auto& [k, v] : keys) section += k + "=" + v + "\n";
        sections_.push_back(section);
        std::ofstream out(path_, std::ios::trunc);
        for (const std::string& s : sections_) out << s << "\n";
    }

private:
    DataSourceFile() {
        dir_ = make_temp_dir("jovodbc.XXXXXX");
        path_ = dir_ + "/odbc.ini";
        std::ofstream(path_).close();
        setenv("ODBCINI", path_.c_str(), 1);
    }
    ~DataSourceFile() { std::filesystem::remove_all(dir_); }
    std::string dir_, path_;
    std::vector<std::string> sections_;
};

// The PostgreSQL server of the test program.
class PostgresServer {
public:
    static PostgresServer& instance() {
        static PostgresServer server;
        return server;
    }
    bool running() const { return running_; }
    const std::string& failure() const { return failure_; }
    const std::string& socket_dir() const { return dir_; }
    int port() const { return port_; }

    ~PostgresServer() {
        stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

private:
    PostgresServer() {
        glob_t g{};
        if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
            bin_ = std::filesystem::path(g.gl_pathv[g.gl_pathc - 1]).parent_path().string();
        globfree(&g);
        if (bin_.empty()) {
            failure_ = "PostgreSQL server programs not found under /usr/lib/postgresql";
            return;
        }
        dir_ = make_temp_dir("jovpg.XXXXXX");
        log_ = dir_ + "/setup.log";
        if (geteuid() == 0 && chown(dir_.c_str(), 65534, 65534) != 0) {
            failure_ = "cannot hand the server folder to nobody";
            return;
        }
        port_ = 50000 + static_cast<int>(getpid() % 10000);
        if (as_server_user({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "jov", "--auth=trust", "-E", "UTF8",
                            "--locale=C", "-N"}) != 0) {
            failure_ = "initdb failed: " + read_file(log_);
            return;
        }
        // The superuser over the socket without a password; every other user with one.
        {
            std::ofstream hba(dir_ + "/data/pg_hba.conf", std::ios::trunc);
            hba << "local all jov trust\nlocal all all scram-sha-256\n";
        }
        if (as_server_user({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-o",
                            "-k " + dir_ + " -c listen_addresses= -p " + std::to_string(port_) +
                                " -F -c fsync=off -c full_page_writes=off",
                            "start"}) != 0) {
            failure_ = "pg_ctl start failed: " + read_file(log_) + read_file(dir_ + "/server.log");
            return;
        }
        running_ = true;
        // The database the tests use, and the login with a password.
        try {
            odbc::Connection c;
            c.Open(connect_string("postgres", "jov", ""));
            odbc::Statement s(c);
            s.Run("CREATE DATABASE jovtest");
            s.Run(std::string("CREATE ROLE \"") + kLoginUser + "\" LOGIN SUPERUSER PASSWORD '" +
                  kLoginPassword + "'");
        } catch (const odbc::OdbcError& e) {
            failure_ = std::string("setting up the server failed: ") + e.driver_text();
            stop();
        }
    }

public:
    // A connect string to one of the server's databases.
    std::string connect_string(const std::string& database, const std::string& user,
                               const std::string& password) const {
        return odbc::connect_attribute("DRIVER", driver("PostgreSQL ANSI", "psqlodbca.so")) +
               odbc::connect_attribute("Servername", dir_) +
               odbc::connect_attribute("Port", std::to_string(port_)) +
               odbc::connect_attribute("Database", database) + odbc::connect_attribute("Username", user) +
               odbc::connect_attribute("Password", password);
    }

private:
    void stop() {
        if (running_) as_server_user({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
        running_ = false;
    }
    int as_server_user(std::vector<std::string> args) const {
        if (geteuid() == 0)
            args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        return run(args, log_);
    }

    std::string bin_, dir_, log_, failure_;
    int port_ = 0;
    bool running_ = false;
};

}  // namespace detail

// One empty database of a backend, for one test.
struct TestDatabase {
    Backend backend = Backend::SQLite;
    std::string connect_string;  // reaches the database without a data source
    std::string dsn;             // the data source that names it in the private odbc.ini
    std::string user, password;  // the login that goes with the data source
    std::string schema;          // the schema its tables belong to (empty for SQLite)
    std::string folder;          // SQLite: the folder of the file

    // A fresh, empty database. PostgreSQL: the test schema "public" is emptied.
    static TestDatabase Make(Backend backend) {
        static int counter = 0;
        TestDatabase db;
        db.backend = backend;
        db.dsn = std::string("jov_") + backend_name(backend) + "_" + std::to_string(++counter);
        if (backend == Backend::SQLite) {
            db.folder = detail::make_temp_dir("jovsqlite.XXXXXX");
            const std::string file = db.folder + "/test.db";
            const std::string driver = detail::driver("SQLite3", "libsqlite3odbc.so");
            db.connect_string = odbc::connect_attribute("DRIVER", driver) + odbc::connect_attribute("Database", file);
            detail::DataSourceFile::instance().Add(db.dsn, {{"Driver", driver}, {"Database", file}});
        } else {
            auto& server = detail::PostgresServer::instance();
            if (!server.running()) throw std::runtime_error(server.failure());
            db.user = kLoginUser;
            db.password = kLoginPassword;
            db.schema = "public";
            db.connect_string = server.connect_string("jovtest", "jov", "");
            detail::DataSourceFile::instance().Add(
                db.dsn, {{"Driver", detail::driver("PostgreSQL ANSI", "psqlodbca.so")},
                         {"Servername", server.socket_dir()},
                         {"Port", std::to_string(server.port())},
                         {"Database", "jovtest"}});
            db.Exec("DROP SCHEMA IF EXISTS public CASCADE");
            db.Exec("CREATE SCHEMA public");
        }
        return db;
    }

    TestDatabase() = default;
    TestDatabase(TestDatabase&& other) noexcept { *this = std::move(other); }
    TestDatabase& operator=(TestDatabase&& other) noexcept {
        backend = other.backend;
        connect_string = std::move(other.connect_string);
        dsn = std::move(other.dsn);
        user = std::move(other.user);
        password = std::move(other.password);
        schema = std::move(other.schema);
        folder = std::move(other.folder);
        other.folder.clear();
        return *this;
    }
    ~TestDatabase() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    // Runs statements on the database through its own connection (values as parameters).
    void Exec(const std::string& sql, const std::vector<odbc::Param>& params = {}) const {
        odbc::Connection c;
        c.Open(connect_string);
        odbc::Statement s(c);
        s.Run(sql, params);
    }
    // Creates a table whose name and column names keep their case and characters: each column
    // is "name TYPE" (the name up to the first blank), the name quoted here (a '"' in it doubled).
    void CreateTable(const std::string& name, const std::vector<std::string>& columns) const {
        auto quote = [](const std::string& n) {
            std::string out = "\"";
            for (char c : n) out += c == '"' ? std::string("\"\"") : std::string(1, c);
            return out + "\"";
        };
        std::string sql = "CREATE TABLE " + quote(name) + " (";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::size_t cut = columns[i].find(' ');
            if (i) sql += ", ";
            sql += quote(columns[i].substr(0, cut)) + columns[i].substr(cut);
        }
        Exec(sql + ")");
    }
    // The text of every column of every row of a query, rows joined by '\n' and columns by
    // '|'; a null reads as "NULL".
    std::string Query(const std::string& sql, const std::vector<odbc::Param>& params = {}) const {
        odbc::Connection c;
        c.Open(connect_string);
        odbc::Statement s(c);
        s.Run(sql, params);
        std::string out;
        const int n = s.ColumnCount();
        while (s.Fetch()) {
            if (!out.empty()) out += '\n';
            for (int i = 1; i <= n; ++i) {
                if (i > 1) out += '|';
                const odbc::Value v = s.Get(i);
                switch (v.kind) {
                case odbc::Value::Kind::Null: out += "NULL"; break;
                case odbc::Value::Kind::Integer: case odbc::Value::Kind::Bit: out += std::to_string(v.integer); break;
                case odbc::Value::Kind::Double: {
                    char buf[40];
                    std::snprintf(buf, sizeof buf, "%.17g", v.number);
                    out += buf;
                    break;
                }
                case odbc::Value::Kind::Timestamp: {
                    char buf[40];
                    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v.timestamp.year,
                                  v.timestamp.month, v.timestamp.day, v.timestamp.hour, v.timestamp.minute,
                                  v.timestamp.second);
                    out += buf;
                    break;
                }
                default: out += v.text;
                }
            }
        }
        return out;
    }
};

// The backends that every table of cases runs against.
inline std::vector<Backend> all_backends() { return {Backend::SQLite, Backend::PostgreSQL}; }

inline std::string backend_param_name(const ::testing::TestParamInfo<Backend>& info) {
    return backend_name(info.param);
}

}  // namespace jov::testdb
