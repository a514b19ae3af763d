// The database link's readers of what a data source sends back, against a real SQLite file
// through unixODBC, as a database from anywhere may hold it: the catalog, the node IDs of a
// data table, the project names, and the rows of a select. The bytes give the rows of a table
// of the link's own columns, each value of any kind SQLite keeps (null, whole number, real,
// text, date and time) whatever its column's declared type, and the IDs the user typed. Every
// reader must take the rows or refuse them with its message, never crash.
#include <dlfcn.h>
#include <glob.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "database/connection.h"
#include "database/extraction_sql.h"
#include "database/odbc/odbc.h"
#include "database/revisions.h"
#include "database/select_delete.h"
#include "workspace/database_settings.h"
#include "workspace/workspace.h"

namespace {

using namespace jov;

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::int64_t i64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
        return static_cast<std::int64_t>(v);
    }
    std::string text() {
        const std::size_t n = std::min<std::size_t>(byte() % 40, static_cast<std::size_t>(end_ - p_));
        std::string t(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        // A bound text ends at its first NUL in the driver.
        for (char& c : t)
            if (c == '\0') c = ' ';
        return t;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

odbc::Param value_of(Bytes& in) {
    switch (in.byte() % 8) {
    case 0: return odbc::Null{};
    case 1: return std::int64_t{static_cast<std::int8_t>(in.byte())};
    case 2: return in.i64();
    case 3: {
        const std::int64_t bits = in.i64();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case 4: return static_cast<double>(static_cast<std::int8_t>(in.byte())) / 4.0;
    case 5: {
        odbc::Timestamp t;
        t.year = 1900 + in.byte() * 2;
        t.month = in.byte() % 14;
        t.day = in.byte() % 33;
        t.hour = in.byte() % 25;
        t.minute = in.byte() % 61;
        t.second = in.byte() % 61;
        return t;
    }
    case 6: return std::to_string(static_cast<std::int8_t>(in.byte()));
    default: return in.text();
    }
}

// The driver and the driver manager stay loaded for the life of the process, so that what
// they keep is not taken for a leak when they are unloaded after each connection.
struct Setup {
    std::string folder, file, connect;
    Setup() {
        for (const char* pattern : {"/usr/lib/*/odbc/libsqlite3odbc.so", "/lib/*/libodbcinst.so.2",
                                    "/usr/lib/*/libodbcinst.so.2"}) {
            glob_t found{};
            if (glob(pattern, 0, nullptr, &found) == 0)
                for (std::size_t i = 0; i < found.gl_pathc; ++i) dlopen(found.gl_pathv[i], RTLD_LAZY | RTLD_NODELETE);
            globfree(&found);
        }
        // In memory where the system has such a folder: the file is made anew for every input.
        char shm[] = "/dev/shm/jov-fuzz-db-XXXXXX";
        char tmp[] = "/tmp/jov-fuzz-db-XXXXXX";
        char* dir = ::mkdtemp(shm);
        if (dir == nullptr) dir = ::mkdtemp(tmp);
        if (dir == nullptr) std::abort();
        folder = dir;
        file = folder + "/fuzz.db";
        const std::string ini = folder + "/odbc.ini";
        std::ofstream(ini) << "[jovfuzz]\nDriver=SQLite3\nDatabase=" << file << "\n";
        ::setenv("ODBCINI", ini.c_str(), 1);
        connect = odbc::connect_attribute("DRIVER", "SQLite3") + odbc::connect_attribute("Database", file);
    }
};

const char* const kColumns[] = {"RecordID INTEGER",     "ModelID INTEGER",      "ProjectID INTEGER",
                                "NodeID VARCHAR(300)",  "Dims INTEGER",         "Rows INTEGER",
                                "Cols INTEGER",         "RevisionID INTEGER",   "RevisionDate TIMESTAMP",
                                "Name VARCHAR(100)",    "Data_001 DOUBLE PRECISION", "Str_001 VARCHAR(100)"};
constexpr int kColumnCount = static_cast<int>(sizeof kColumns / sizeof kColumns[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    error_state.batch_mode = 1;
    error_state.started_for_automation = 1;
    error_state.log_mode = 0;
    Bytes in(data, size);
    const std::uint8_t flags = in.byte();

    ::unlink(setup.file.c_str());
    try {
        odbc::Connection c;
        c.Open(setup.connect);
        odbc::Statement s(c);
        std::string create = "CREATE TABLE \"Data\" (";
        for (int i = 0; i < kColumnCount; ++i) {
            const std::string column = kColumns[i];
            const std::size_t cut = column.find(' ');
            create += (i ? ", \"" : "\"") + column.substr(0, cut) + "\"" + column.substr(cut);
        }
        s.Run(create + ")");
        std::string insert = "INSERT INTO \"Data\" VALUES (";
        for (int i = 0; i < kColumnCount; ++i) insert += i ? ",?" : "?";
        insert += ")";
        for (int row = 0; row < 8 && !in.empty(); ++row) {
            std::vector<odbc::Param> values;
            for (int i = 0; i < kColumnCount; ++i) values.push_back(value_of(in));
            odbc::Statement insert_row(c);
            insert_row.Run(insert, values);
        }
    } catch (const odbc::OdbcError&) {
        return 0;  // a value SQLite would not take
    }

    DatabaseInfo info;
    for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
        info.fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
    info.dataSourceName = "jovfuzz";
    info.revisionTracking = flags & 1;
    const DatabaseCatalogResult catalog = read_database_catalog(info);
    if (!catalog.ok) return 0;
    info.catalogLoaded = 1;

    const int revision_kind = (flags >> 1) % 3;
    const std::string model_text = (flags & 8) != 0 ? std::to_string(static_cast<std::int8_t>(in.byte())) : "";
    const std::string project_text = (flags & 16) != 0 ? std::to_string(static_cast<std::int8_t>(in.byte())) : "";
    {
        CJovODBCConnection c;
        c.SetDatabaseInfo(info);
        std::vector<std::string> entries;
        if (c.GetNodeFieldData("Data", entries, model_text, project_text, {}, 1, 1, 1, revision_kind, 0, 0, 0, 0, 0,
                               {}) == 1)
            for (const std::string& e : entries)
                if (std::count(e.begin(), e.end(), '|') < 4) std::abort();
    }
    {
        CJovODBCConnection c;
        c.SetDatabaseInfo(info);
        std::vector<std::string> entries;
        int max_columns = 0;
        c.GetProjectNames({"Data"}, {"Name"}, {(flags >> 5) & 1}, {1}, {1}, {(flags >> 6) & 1}, {revision_kind}, {0},
                          1, 0, 0, 0, 0, {}, max_columns, entries);
        c.modelId = static_cast<std::int8_t>(in.byte());
        c.projectId = static_cast<std::int8_t>(in.byte());
        std::string name;
        const int length = c.GetProjectName(1, "Data", "Name", name, (flags >> 5) & 1, (flags >> 6) & 1, 1,
                                            revision_kind, 0, 0, 0, 0, 0, {});
        if (length != static_cast<int>(name.size()) && length != 0) std::abort();
    }
    {
        db::OdbcSqlSession session;
        std::string error;
        if (!session.Connect(setup.connect, error)) return 0;
        db::LinkSettings settings;
        settings.field_names = info.fieldNames;
        db::SelectResult rows;
        std::vector<std::string> fields;
        for (int i = 0; i < kColumnCount; ++i)
            if ((in.byte() & 1) != 0) fields.push_back(std::string(kColumns[i]).substr(0, std::string(kColumns[i]).find(' ')));
        if (fields.empty()) fields.push_back("NodeID");
        if (db::select_data(session, settings, "Data", fields, "", "", rows, error) == 1)
            for (const auto& row : rows)
                if (row.size() != fields.size()) std::abort();
    }
    return 0;
}
