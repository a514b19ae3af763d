// Project-ID specifications: typed lists and ranges, files of IDs, "SQL|" queries run against a
// real SQLite file and a real PostgreSQL server through their ODBC drivers, the messages a user
// sees, the bound on ranges, the question before a query that came with a workspace file, and
// the count of a portfolio's projects.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/consent.h"
#include "core/errors.h"
#include "portfolio/portfolio.h"
#include "tests/support/database_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using testdb::Backend;
using testdb::TestDatabase;
using Ids = std::vector<std::int32_t>;

class ProjectIds : public ::testing::Test {
protected:
    void SetUp() override {
        host.box = [this](const std::string& text, unsigned) {
            messages.push_back(text);
            return answer;
        };
    }
    // Parses in a mode; returns the result, with the IDs, count and kind in the members.
    int Parse(const std::string& spec, int mode) {
        messages.clear();
        ids.clear();
        return p.ParseProjectIds(spec, ids, count, kind, mode, false);
    }
    Portfolio p;
    Ids ids;
    int count = 0, kind = 0;
    std::vector<std::string> messages;
    int answer = IDYES;
    fixture::TestHost host;
};

const char kInvalid[] =
    "Invalid project IDs (%). Please enter individual IDs or ranges separated by commas (e.g., 1-5,7,9,11-15). "
    "Project IDs must be greater than or equal to one.";

std::string with(const char* pattern, const std::string& spec) {
    std::string s = pattern;
    s.replace(s.find('%'), 1, spec);
    return s;
}

TEST_F(ProjectIds, TypedListsGiveTheirIdsInOrder) {
    struct Case {
        const char* spec;
        Ids want;
    };
    const Case cases[] = {
        {"1-5,7,9,11-15", {1, 2, 3, 4, 5, 7, 9, 11, 12, 13, 14, 15}},
        {"5-3", {3, 4, 5}},
        {" 7 ,, 9 // old", {7, 9}},
        {"7,7", {7, 7}},
        {"3--5", {3, 4, 5}},
        {"\t12,\t1", {12, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(Parse(c.spec, 0), 1);
        EXPECT_EQ(ids, c.want);
        EXPECT_EQ(count, static_cast<int>(c.want.size()));
        EXPECT_EQ(kind, 0);
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(ProjectIds, InvalidListsAreRefusedWithTheirMessageExceptWhenQuiet) {
    for (const char* spec : {"-5", "5-", "0", "a1", "3-0", "1-2-3", "99999999999", "1-2000000"}) {
        SCOPED_TRACE(spec);
        EXPECT_EQ(Parse(spec, 0), 0);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(messages, std::vector<std::string>{with(kInvalid, spec)});
        EXPECT_EQ(Parse(spec, 1), 0);
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(ProjectIds, EmptySpecificationsByMode) {
    EXPECT_EQ(Parse("", 2), 2);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Parse("   ", 2), 2);
    EXPECT_EQ(Parse("   ", 1), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Parse("   ", 0), 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(messages, std::vector<std::string>{
                            "No valid project IDs found (   ). Please enter individual IDs or ranges separated by "
                            "commas (e.g., 1-5,7,9,11-15). Project IDs must be greater than or equal to one."});
}

TEST_F(ProjectIds, AFileOfIdsIsReadLineByLineWithItsPathAsGiven) {
    const std::filesystem::path dir = testdb::detail::make_temp_dir("jovids.XXXXXX");
    // Upper-case letters in the path: the file is found only when the path keeps its case.
    const std::string path = (dir / "Wells.TXT").string();
    {
        std::ofstream out(path);
        out << "4-6 // first\r\n8\n\n10,11\n";
    }
    EXPECT_EQ(Parse(path, 0), 1);
    EXPECT_EQ(ids, (Ids{4, 5, 6, 8, 10, 11}));
    EXPECT_EQ(kind, 1);
    // A file that cannot be opened: nothing in mode 2, the file message in mode 0.
    const std::string missing = (dir / "none.csv").string();
    EXPECT_EQ(Parse(missing, 2), -2);
    EXPECT_EQ(Parse(missing, 0), 0);
    EXPECT_EQ(messages,
              std::vector<std::string>{"No valid project IDs found in file: " + missing +
                                       ". Please enter individual IDs or ranges separated by commas (e.g., "
                                       "1-5,7,9,11-15). IDs may be entered on multiple lines. Project IDs must be "
                                       "greater than or equal to one."});
    std::filesystem::remove_all(dir);
}

TEST_F(ProjectIds, UniqueElementNamesAndTheCountSuffix) {
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    PortfolioGroup* g = p.AddGroup(nullptr, "G", 0, 0, 0, codes, 0, "", "", "", "", false, nullptr);
    p.AddElement(g, "", "", codes, 0, 0, "", "Project 1", 0, false, false, false, nullptr);
    p.AddElement(g, "", "", codes, 0, 0, "", "Project 3", 0, false, false, false, nullptr);
    EXPECT_EQ(p.MakeUniqueElementName(nullptr, ""), "Project 2");
    p.AddElement(g, "", "", codes, 0, 0, "", "Well", 0, false, false, false, nullptr);
    EXPECT_EQ(p.MakeUniqueElementName(nullptr, "Well"), "Well1");
    // Elements added with naming take the next free name.
    PortfolioElement* e = p.AddElement(g, "", "", codes, 0, 0, "", "", 0, false, false, true, nullptr);
    EXPECT_EQ(e->Name, "Project 2");
    EXPECT_EQ(Portfolio::ParseCountSuffix("Wells (#12)"), 12);
    EXPECT_EQ(Portfolio::ParseCountSuffix("Wells (#)"), 0);
    EXPECT_EQ(Portfolio::ParseCountSuffix("Wells (12)"), 0);
}

class ProjectIdQueries : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        db = TestDatabase::Make(GetParam());
        db.Exec("CREATE TABLE projects (id INTEGER, size DOUBLE PRECISION, status VARCHAR(20))");
        db.Exec("CREATE TABLE log (n INTEGER)");
        db.Exec("INSERT INTO projects VALUES (7, 2.9, 'Launched'), (7, 1.0, 'Launched'), (8, 5.5, 'Launched'), "
                "(9, 1.5, 'launched')");
        p.Database.dataSourceName = db.dsn;
        p.Database.userName = db.user;
        p.Database.password = db.password;
        p.Database.schema = db.schema;
        host.box = [this](const std::string& text, unsigned) {
            messages.push_back(text);
            return answer;
        };
    }
    int Parse(const std::string& spec, int mode) {
        messages.clear();
        ids.clear();
        return p.ParseProjectIds(spec, ids, count, kind, mode, false);
    }
    TestDatabase db;
    Portfolio p;
    Ids ids;
    int count = 0, kind = 0;
    std::vector<std::string> messages;
    int answer = IDYES;
    fixture::TestHost host;
};

TEST_P(ProjectIdQueries, AQueryKeepsItsCaseAndDropsRepeatedIds) {
    // 'Launched' matches only rows written with a capital L: the statement is not lower-cased.
    // With "Query database" the IDs extracted before are not used: the query runs again.
    p.ExtractProjectDataOnRun = 1;
    EXPECT_EQ(Parse("SQL|SELECT id FROM projects WHERE status = 'Launched';|IDS|4,5", 0), 1) << ::testing::PrintToString(messages);
    EXPECT_EQ(ids, (Ids{7, 8}));
    EXPECT_EQ(kind, 2);
    // With "Use existing" they stand for the query.
    p.ExtractProjectDataOnRun = 0;
    EXPECT_EQ(Parse("SQL|SELECT id FROM projects WHERE status = 'Launched';|IDS|4,5", 0), 1);
    EXPECT_EQ(ids, (Ids{4, 5}));
    EXPECT_EQ(kind, 2);
    p.ExtractProjectDataOnRun = 1;
    // A double column is truncated toward zero.
    EXPECT_EQ(Parse("SQL|select size from projects where id = 7 and size > 2", 0), 1);
    EXPECT_EQ(ids, Ids{2});
    // A text column is refused.
    EXPECT_EQ(Parse("SQL|select status from projects", 0), 0);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Invalid data type for project ID field.");
    EXPECT_EQ(messages[1],
              "The query was invalid or it returned no valid project IDs. Please enter an SQL statement directly or "
              "file name that contains an SQL statement that selects a set of project IDs.");
}

TEST_P(ProjectIdQueries, AQueryFileIsReadLineByLine) {
    const std::filesystem::path dir = testdb::detail::make_temp_dir("jovsql.XXXXXX");
    const std::string path = (dir / "Select IDs.SQL").string();
    {
        std::ofstream out(path);
        out << "SELECT id // the project IDs\r\nFROM projects\nWHERE status = 'Launched' AND id > 7;\n";
    }
    EXPECT_EQ(Parse("SQL|" + path, 0), 1) << ::testing::PrintToString(messages);
    EXPECT_EQ(ids, Ids{8});
    EXPECT_EQ(kind, 2);
    // Without "SQL|" a .sql file is a file of IDs, which this one is not.
    EXPECT_EQ(Parse(path, 1), 0);
    std::filesystem::remove_all(dir);
}

TEST_P(ProjectIdQueries, OnlyASingleSelectRunsAndItChangesNothing) {
    for (const char* spec : {"SQL|DELETE FROM projects", "SQL|select id from projects; delete from projects",
                             "SQL|INSERT INTO log VALUES (1)"}) {
        SCOPED_TRACE(spec);
        // Quiet: the refused query gives no IDs.
        EXPECT_EQ(Parse(spec, 1), 1);
        EXPECT_TRUE(ids.empty());
    }
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM projects"), "4");
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM log"), "0");
    if (GetParam() == Backend::PostgreSQL) {
        // A function with a side effect called from a SELECT: the connection is read-only and
        // its transaction is rolled back, so the row it writes does not stay.
        db.Exec("CREATE FUNCTION note() RETURNS integer AS 'INSERT INTO log VALUES (1); SELECT 1' LANGUAGE sql");
        Parse("SQL|SELECT id FROM projects WHERE note() = 1", 1);
        EXPECT_EQ(db.Query("SELECT COUNT(*) FROM log"), "0");
        // The server itself runs the statement read-only: a sequence is not advanced.
        db.Exec("CREATE SEQUENCE s");
        EXPECT_EQ(Parse("SQL|SELECT nextval('s')", 0), 0);
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages[0].find("read-only transaction"), std::string::npos) << messages[0];
        EXPECT_EQ(db.Query("SELECT nextval('s')"), "1");
    }
}

TEST_P(ProjectIdQueries, EachQueryFromAWorkspaceFileIsAskedAboutWithItsText) {
    p.QueriesNeedConsent = true;
    std::vector<std::string> questions;
    host.consent = [&](const std::string& text) {
        questions.push_back(text);
        return answer;
    };
    answer = IDNO;
    EXPECT_EQ(Parse("SQL|select id from projects", 2), -2);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("select id from projects"), std::string::npos);
    answer = IDYES;
    EXPECT_EQ(Parse("SQL|select id from projects", 2), 1);
    EXPECT_EQ(ids, (Ids{7, 8, 9}));
    EXPECT_EQ(questions.size(), 2u);
    // The same statement again runs without a question ...
    EXPECT_EQ(Parse("SQL|select id from projects;", 2), 1);
    EXPECT_EQ(questions.size(), 2u);
    // ... but a different one is asked about, its own text shown, and a no stops it.
    answer = IDNO;
    EXPECT_EQ(Parse("SQL|select id from projects where id > 7", 2), -2);
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_NE(questions[2].find("select id from projects where id > 7"), std::string::npos);
    EXPECT_TRUE(ids.empty());
    // A definition made in this session asks nothing.
    p.QueriesNeedConsent = false;
    EXPECT_EQ(Parse("SQL|select id from projects where id > 8", 2), 1);
    EXPECT_EQ(ids, Ids{9});
    EXPECT_EQ(questions.size(), 3u);
}

TEST_P(ProjectIdQueries, UnderAutomationAWorkspaceQueryNeedsTheClientsSwitch) {
    const std::string marker = testdb::detail::make_temp_dir("jovmarker.XXXXXX") + "/marker";
    setenv("JOV_MARKER_FILE", marker.c_str(), 1);
    error_state.started_for_automation = 1;
    p.QueriesNeedConsent = true;
    // No person to ask: refused, with the reason and the switch that allows it.
    const std::string spec = std::string("SQL|SELECT load_extension('") + JOV_MARKER_EXTENSION + "')";
    EXPECT_EQ(Parse(spec, 0), 0);
    EXPECT_NE(consent_state.last_refusal.find("AllowWorkspaceQueries"), std::string::npos)
        << consent_state.last_refusal;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], consent_state.last_refusal);
    EXPECT_EQ(Parse("SQL|select id from projects", 2), -2);
    // With the switch on the statements run; the library still is not loaded.
    consent_state.workspace_queries_allowed = true;
    EXPECT_EQ(Parse("SQL|select id from projects", 2), 1);
    EXPECT_EQ(ids, (Ids{7, 8, 9}));
    if (GetParam() == Backend::SQLite) {
        EXPECT_EQ(Parse(spec, 0), 0);
        EXPECT_NE(::testing::PrintToString(messages).find("not authorized"), std::string::npos)
            << ::testing::PrintToString(messages);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    consent_state.workspace_queries_allowed = false;
    error_state.started_for_automation = 0;
    unsetenv("JOV_MARKER_FILE");
    std::filesystem::remove_all(std::filesystem::path(marker).parent_path());
}

TEST_P(ProjectIdQueries, FilesNamedByAWorkspaceAreAskedAboutAndBounded) {
    const std::filesystem::path dir = testdb::detail::make_temp_dir("jovidfile.XXXXXX");
    const std::string ids_file = (dir / "ids.txt").string();
    {
        std::ofstream out(ids_file);
        out << "3,4\n";
    }
    p.QueriesNeedConsent = true;
    std::vector<std::string> questions;
    host.consent = [&](const std::string& text) {
        questions.push_back(text);
        return answer;
    };
    // Asked before the read, the path shown; a no reads nothing.
    answer = IDNO;
    EXPECT_EQ(Parse(ids_file, 2), -2);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(ids_file), std::string::npos);
    answer = IDYES;
    EXPECT_EQ(Parse(ids_file, 2), 1);
    EXPECT_EQ(ids, (Ids{3, 4}));
    EXPECT_EQ(Parse(ids_file, 2), 1);
    EXPECT_EQ(questions.size(), 2u);
    // A pipe is never opened for a wait and a device or a huge file is not read: each is
    // refused with its reason.
    const std::string fifo = (dir / "pipe.txt").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = (dir / "huge.csv").string();
    {
        std::ofstream out(huge);
    }
    std::filesystem::resize_file(huge, (16u << 20) + 1);
    const std::string device = (dir / "zero.sql").string();
    std::filesystem::create_symlink("/dev/zero", device);
    struct Case {
        std::string path;
        const char* reason;
    };
    for (const Case& c : {Case{fifo, "not a regular file"}, Case{huge, "too large to read"},
                          Case{device, "not a regular file"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Parse(c.path, 0), 0);
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];
    }
    // A statement that merely holds a file name is run as the statement, not read as a file.
    questions.clear();
    EXPECT_EQ(Parse("SQL|SELECT id FROM projects WHERE status <> 'notes.txt'", 2), 1);
    EXPECT_EQ(ids, (Ids{7, 8, 9}));
    EXPECT_EQ(kind, 2);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("'notes.txt'"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_P(ProjectIdQueries, TheCountOfAllElementsAndTheGroupOfAProject) {
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    PortfolioGroup* g = p.AddGroup(nullptr, "Db", kSourceProjectIds, 0, 1, codes, 0, "", "", "", "", false, nullptr);
    p.AddElement(g, "", "", codes, 3, 0, "SQL|select id from projects|IDS|4,5", "", 0, false, false, true, nullptr);
    p.AddElement(g, "", "", codes, 3, 0, "1-3", "", 0, false, false, true, nullptr);
    PortfolioGroup* plain = p.AddGroup(nullptr, "Files", 2, 0, 0, codes, 0, "", "", "", "", false, nullptr);
    p.AddElement(plain, "a.jov", "", codes, 2, 0, "", "", 0, false, false, true, nullptr);
    EXPECT_EQ(p.CountProjects(true, false), 3);
    // The project filter includes nothing, so only the all-elements count is non-zero.
    EXPECT_EQ(p.CountProjects(false, false), 0);
    // "Use existing" (the default): the IDs extracted before; else the query's.
    EXPECT_EQ(p.FindGroupOfProject(4), g);
    EXPECT_EQ(p.FindGroupOfProject(8), nullptr);
    p.ExtractProjectDataOnRun = 1;
    EXPECT_EQ(p.FindGroupOfProject(8), g);
    EXPECT_EQ(p.FindGroupOfProject(2), g);
    EXPECT_EQ(p.FindGroupOfProject(99), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Backends, ProjectIdQueries, ::testing::ValuesIn(testdb::all_backends()),
                         testdb::backend_param_name);

}  // namespace
}  // namespace jov
