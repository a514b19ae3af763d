// The database link on a SQLite file through its ODBC driver: one table of 200 nodes x 50
// revisions x 3 projects with 20 value columns. The extraction of one project's latest revision
// into program text is timed against the same SELECT run through the ODBC layer by a plain loop
// that reads every column of every row (the goal: at most 1.5 times the loop), without and with
// an index on (model, project, node, revision). Then the catalog of a database of 500 tables:
// the session's table and column lists against plain catalog calls.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "database/extraction.h"
#include "database/odbc/odbc.h"

namespace {

using namespace jov;
using Clock = std::chrono::steady_clock;

// The extraction and the plain loop both ask for project 2, so kProjects must be at least 2. The
// product of the first three constants is the row count: 200 * 50 * 3 = 30,000.
constexpr int kNodes = 200, kRevisions = 50, kProjects = 3, kColumns = 20;

// The best of `runs` timings of `work`, in milliseconds.
double best_ms(int runs, const std::function<void()>& work) {
    // The start value is larger than a real timing, so the first run replaces it; with runs at 0
    // it would be returned as it stands.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// Both fill and extraction_state take their names from here, so the nodes asked for are exactly
// the nodes stored.
std::string node_name(int n) { return "Node" + std::to_string(n); }

// Creates the table, then inserts the rows through one prepared statement. The column order in the
// CREATE text, the placeholder count and the order of the bound values must change together.
void fill(odbc::Connection& c) {
    odbc::Statement s(c);
    std::string create = "CREATE TABLE \"Data\" (\"RecordID\" INTEGER, \"ModelID\" INTEGER, \"ProjectID\" INTEGER, "
                         "\"NodeID\" VARCHAR(64), \"Dims\" INTEGER, \"Rows\" INTEGER, \"Cols\" INTEGER, "
                         "\"RevisionID\" INTEGER, \"RevisionDate\" TIMESTAMP";
    for (int k = 1; k <= kColumns; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "Data_%03d", k);
        create += std::string(", \"") + name + "\" REAL";
    }
    s.Run(create + ")");
    // Nine placeholders for the fixed columns, then one per value column: 29 in all with 20 value
    // columns.
    std::string insert = "INSERT INTO \"Data\" VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?";
    for (int k = 0; k < kColumns; ++k) insert += ", ?";
    insert += ")";
    // With autocommit off the 30,000 inserts share one transaction; otherwise SQLite would commit
    // each row on its own, which is far slower.
    c.SetAutoCommit(false);
    odbc::Statement ins(c);
    ins.Prepare(insert);
    std::int64_t record = 0;
    for (int p = 1; p <= kProjects; ++p)
        for (int r = 1; r <= kRevisions; ++r)
            for (int n = 0; n < kNodes; ++n) {
                // Month and day come from the revision but stay valid: the day is at most 28.
                // Revision 50 gives 2024-03-23. Dates do not rise with the revision (11 falls in
                // December, 12 in January), so only RevisionID tells which is latest.
                std::vector<odbc::Param> v = {++record,          std::int64_t{1},   std::int64_t{p},
                                              node_name(n),      std::int64_t{1},   std::int64_t{0},
                                              std::int64_t{kColumns}, std::int64_t{r},
                                              odbc::Timestamp{2024, 1 + r % 12, 1 + r % 28, 12, 0, 0, 0}};
                // Each value encodes its place: project 2, revision 50, k = 1, node 3 gives 2000 +
                // 50 + 0.25 + 0.003 = 2050.253.
                for (int k = 0; k < kColumns; ++k) v.emplace_back(p * 1000.0 + r + k * 0.25 + n * 0.001);
                ins.Execute(v);
            }
    // The commit makes the rows visible to the second connection, which main opens after this.
    c.Commit();
    c.SetAutoCommit(true);
}

// Builds a fresh request for the nodes of one project. compare calls it inside the timed work, so
// the column lookup and the building of the lists count towards the extraction's time.
db::ExtractionState extraction_state(db::SqlSession& session) {
    db::ExtractionState s;
    s.field_names = {"ModelID",      "ProjectID", "NodeID",   "Dims", "Rows",         "Cols",      "Data_",
                     "RevisionID",   "RevisionDate", "RunDate", "RecordID", "Str_", "ReviewPeriod", "ReviewTag",
                     "NonPrjSpecRevID", "Cat_"};
    s.current_table = "Data";
    std::string error;
    session.Columns("", "Data", s.table_columns, error);
    // Model 1 and project 2 must equal the two parameters compare binds for the plain loop, or the
    // two timings would cover different rows.
    s.model_id = 1;
    s.project_id = 2;
    s.data_field_count = kColumns;
    s.string_field_count = 0;
    for (int n = 0; n < kNodes; ++n) {
        // Names and specs are filled in step: entry n of one list belongs to entry n of the other.
        s.extract_names.push_back(node_name(n));
        s.extract_specs.push_back("0|" + std::to_string(kColumns) + "|0");
    }
    return s;
}

// The statement the extraction runs for one project's latest revision, written out by hand.
std::string plain_select() {
    std::string sql = "SELECT \"ModelID\", \"ProjectID\", \"NodeID\", \"Dims\", \"Rows\", \"Cols\", \"RevisionID\", "
                      "\"RevisionDate\"";
    for (int k = 1; k <= kColumns; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "Data_%03d", k);
        sql += std::string(", \"") + name + "\"";
    }
    // The inner SELECT finds the highest revision of each row's own model, project and node, so
    // one row per node is left: 200 rows. The two markers bind the model first, then the project.
    return sql + " FROM \"Data\" T1 WHERE \"RevisionID\" = (SELECT MAX(\"RevisionID\") FROM \"Data\" T2 WHERE "
                 "T1.\"ModelID\" = T2.\"ModelID\" AND T1.\"ProjectID\" = T2.\"ProjectID\" AND T1.\"NodeID\" = "
                 "T2.\"NodeID\") AND T1.\"ModelID\"=? AND T1.\"ProjectID\"=? ORDER BY T1.\"NodeID\", "
                 "T1.\"RecordID\" DESC";
}

void compare(const char* title, odbc::Connection& c, db::OdbcSqlSession& session, int runs) {
    std::size_t text_size = 0;
    const double extraction = best_ms(runs, [&] {
        db::ExtractionState s = extraction_state(session);
        db::ExtractionCall call;
        call.revision_kind = 1;
        if (db::extract_linked_values(session, s, call) != 0) {
            std::fprintf(stderr, "extraction failed: %s\n", s.last_error.c_str());
            std::exit(1);
        }
        text_size = s.output_text.size();
    });
    std::size_t values = 0;
    const double loop = best_ms(runs, [&] {
        odbc::Statement s(c);
        s.Run(plain_select(), {std::int64_t{1}, std::int64_t{2}});
        const int n = s.ColumnCount();
        // Reset in each run, so the printed count is that of one run: 200 rows of 8 + 20 columns,
        // 5,600 values.
        values = 0;
        while (s.Fetch())
            for (int i = 1; i <= n; ++i) {
                s.Get(i);
                ++values;
            }
    });
    std::printf("%-34s extraction %9.2f ms (%zu bytes of text)  plain loop %9.2f ms (%zu values)  ratio %.2f\n",
                title, extraction, text_size, loop, values, extraction / loop);
}

}  // namespace

int main() {
    error_state.batch_mode = 1;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "jov_bench_database";
    // Leftovers of an earlier run go first, since CREATE TABLE would fail on a database that
    // already holds the table.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string connect = odbc::connect_attribute("DRIVER", "SQLite3") +
                                odbc::connect_attribute("Database", (folder / "bench.db").string());
    odbc::Connection c;
    c.Open(connect);
    fill(c);
    db::OdbcSqlSession session;
    std::string error;
    if (!session.Connect(connect, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%d nodes x %d revisions x %d projects x %d value columns (%d rows), SQLite\n", kNodes, kRevisions,
                kProjects, kColumns, kNodes * kRevisions * kProjects);
    compare("without an index:", c, session, 1);
    {
        odbc::Statement s(c);
        // The three columns compared for equality come first and RevisionID last, so SQLite can
        // find a node's highest revision at the end of its index range.
        s.Run("CREATE INDEX \"DataKey\" ON \"Data\" (\"ModelID\", \"ProjectID\", \"NodeID\", \"RevisionID\")");
    }
    compare("with an index on the key columns:", c, session, 5);

    // A catalog of 500 tables of 12 columns each.
    {
        odbc::Statement s(c);
        c.SetAutoCommit(false);
        for (int t = 0; t < 500; ++t) {
            std::string sql = "CREATE TABLE \"T" + std::to_string(t) + "\" (\"ModelID\" INTEGER, \"ProjectID\" "
                              "INTEGER, \"NodeID\" VARCHAR(64), \"Dims\" INTEGER, \"Rows\" INTEGER, \"Cols\" INTEGER";
            // The literal zeros suit one-digit numbers only. Six fixed and six value columns make
            // the 12 per table.
            for (int k = 1; k <= 6; ++k) sql += ", \"Data_00" + std::to_string(k) + "\" REAL";
            s.Run(sql + ")");
        }
        c.Commit();
        c.SetAutoCommit(true);
    }
    std::size_t columns = 0;
    const double catalog = best_ms(3, [&] {
        std::vector<std::string> tables, cols;
        session.Tables("", tables, error);
        columns = 0;
        for (const std::string& t : tables) {
            session.Columns("", t, cols, error);
            columns += cols.size();
        }
    });
    std::size_t plain_columns = 0;
    const double plain_catalog = best_ms(3, [&] {
        std::vector<std::string> tables;
        {
            // The inner block ends this statement before the column queries begin.
            odbc::Statement s(c);
            s.Tables(std::nullopt, std::nullopt, std::string("%"), std::string("TABLE"));
            while (s.Fetch()) {
                // Columns 1 and 2 are read only to go through the row from left to right, as some
                // ODBC drivers require; column 3 holds the table name.
                s.Get(1);
                s.Get(2);
                tables.push_back(s.Get(3).text);
            }
        }
        plain_columns = 0;
        for (const std::string& t : tables) {
            odbc::Statement s(c);
            // ODBC takes the table name as a pattern here; these names hold no % or _, so each
            // matches just its own table.
            s.Columns(std::nullopt, std::nullopt, t, std::string("%"));
            while (s.Fetch()) ++plain_columns;
        }
    });
    std::printf("%-34s session %9.2f ms (%zu columns)  plain calls %9.2f ms (%zu columns)  ratio %.2f\n",
                "catalog of 501 tables:", catalog, columns, plain_catalog, plain_columns, catalog / plain_catalog);
    // Both connections close before the folder is removed, because some platforms refuse to delete
    // an open file.
    c.Close();
    session.Disconnect();
    std::filesystem::remove_all(folder);
    return 0;
}
