// The statement pieces of the database link: their text (compared with texts written out by
// hand), and the statements they make run against real data with results worked out by hand.
#include <gtest/gtest.h>

#include <climits>

#include "core/errors.h"
#include "core/log.h"
#include "database/connection.h"
#include "tests/support/database_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using odbc::Param;
using testdb::Backend;
using testdb::TestDatabase;

// Checks the SQL text, parameters and error codes that CJovODBCConnection produces, then runs the
// built statements on real databases. The ClauseText tests never open a link: they give a
// connection a settings record, set its fields directly and compare what comes back.
// ClauseDataTest makes a database for the backend under test, and its tests open the link, build a
// statement, open a Recordset with it and read values field by field. The fixture catches message
// boxes and log text in its own members, so a test can also check what the user would be told.
DatabaseInfo default_record() {
    DatabaseInfo info;
    // The role number is the index into fieldNames, so each slot gets the default of the same
    // number. The tests rely on this when they write names such as ModelID and Data_001 out by
    // hand.
    for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
        info.fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
    return info;
}

// Turns bound parameters into one comparable line, in binding order: the integers 3 and 5 give
// "3,5", and a string gains single quotes. A timestamp shows its date only, so a difference in the
// time of day does not appear. Kinds without a branch here, a double for instance, come out as
// "?".
std::string params_text(const std::vector<Param>& params) {
    std::string out;
    for (const Param& p : params) {
        if (!out.empty()) out += ",";
        if (const auto* n = std::get_if<std::int64_t>(&p)) out += std::to_string(*n);
        else if (const auto* s = std::get_if<std::string>(&p)) out += "'" + *s + "'";
        else if (const auto* t = std::get_if<odbc::Timestamp>(&p))
            out += "ts" + std::to_string(t->year) + "-" + std::to_string(t->month) + "-" + std::to_string(t->day);
        else out += "?";
    }
    return out;
}

TEST(ClauseText, QuoteTableName) {
    DatabaseInfo info = default_record();
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    c.currentTable = "Data";
    // An empty argument stands for currentTable. A name passed in replaces it for that call only,
    // as the later calls with "" show.
    EXPECT_EQ(c.QuoteTableName(""), "\"Data\"");
    EXPECT_EQ(c.QuoteTableName("Other"), "\"Other\"");
    // The schema becomes a separate quoted name with the dot outside the quotes, for the current
    // table and a named one alike.
    c.schema = "sales";
    EXPECT_EQ(c.QuoteTableName(""), "\"sales\".\"Data\"");
    EXPECT_EQ(c.QuoteTableName("Other"), "\"sales\".\"Other\"");
    // A quote inside a name is doubled: the name cannot end early.
    c.schema.clear();
    EXPECT_EQ(c.QuoteTableName("a\"; DROP TABLE x; --"), "\"a\"\"; DROP TABLE x; --\"");
}

TEST(ClauseText, BuildIdCondition) {
    DatabaseInfo info = default_record();
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    c.currentTable = "D";
    // INT_MIN marks a model or project ID as unset and -1 an unset revision, so revision 0 is a
    // real value, as the last row shows. An empty qualifier means the quoted current table; any
    // other is put in as it stands. The revision term needs both a set ID and with_revision, and
    // it brings its own leading AND even when no other term precedes it.
    struct Case {
        std::int32_t model, project, revision;
        const char* qualifier;
        bool with_revision;
        const char* sql;
        const char* params;
    } cases[] = {
        {3, 5, -1, "", false, "\"D\".\"ModelID\"=? AND \"D\".\"ProjectID\"=?", "3,5"},
        {3, INT_MIN, -1, "T1", false, "T1.\"ModelID\"=?", "3"},
        {INT_MIN, 5, -1, "T1", false, "T1.\"ProjectID\"=?", "5"},
        {INT_MIN, INT_MIN, -1, "T1", true, "", ""},
        {INT_MIN, INT_MIN, 4, "T1", true, " AND T1.\"RevisionID\"=?", "4"},
        {INT_MIN, INT_MIN, 4, "T1", false, "", ""},
        {3, 5, 0, "", true, "\"D\".\"ModelID\"=? AND \"D\".\"ProjectID\"=? AND \"D\".\"RevisionID\"=?", "3,5,0"},
    };
    for (const Case& k : cases) {
        // One connection serves all rows, so all three IDs are set afresh each time; a value left
        // from the row before would change the text.
        c.modelId = k.model;
        c.projectId = k.project;
        c.revisionId = k.revision;
        const SqlText t = c.BuildIdCondition(k.qualifier, k.with_revision);
        EXPECT_EQ(t.sql, k.sql) << k.sql;
        EXPECT_EQ(params_text(t.params), k.params) << k.sql;
    }
}

// The ninth argument chooses the form: 1, 2 and -2 give the subquery for the highest revision, 0
// the plain condition. The connection's fields count as much as the arguments: modelId, projectId
// and recordIdField change between calls, and later expectations depend on what earlier lines left
// in them.
TEST(ClauseText, BuildWhereClauseRevisionAndPlainForms) {
    DatabaseInfo info = default_record();
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    c.currentTable = "D";
    c.modelId = 3;
    c.projectId = 5;
    const odbc::Timestamp date{2024, 3, 7, 14, 5, 9, 0};

    // Revision form: the date limit, all three joins, the IDs, ordered by node and record.
    SqlText w = c.BuildWhereClause("RevisionID", true, 0, true, true, true, true, true, 1, 0, true, false, 0, 0,
                                   date, true);
    // T1 is the outer table and T2 the same table inside the subquery. The joins tie the maximum
    // to the outer row's own model, project and node, while the ID values are bound on the outer
    // rows only.
    EXPECT_EQ(w.sql,
              " T1 WHERE \"RevisionID\" = (SELECT MAX(\"RevisionID\") FROM \"D\" T2 WHERE T2.\"RevisionDate\" >= ?"
              " AND T1.\"ModelID\" = T2.\"ModelID\" AND T1.\"ProjectID\" = T2.\"ProjectID\" AND  T1.\"NodeID\" = "
              "T2.\"NodeID\") AND T1.\"ModelID\"=? AND T1.\"ProjectID\"=? ORDER BY T1.\"NodeID\", T1.\"RecordID\" DESC");
    // Parameters must follow the question marks from left to right. The date sits inside the
    // subquery, so it comes before model 3 and project 5.
    EXPECT_EQ(params_text(w.params), "ts2024-3-7,3,5");

    // Review index and date, no alias, order kind 1 without node order: no ID condition.
    w = c.BuildWhereClause("NonPrjSpecRevID", false, 1, false, false, false, true, true, 2, 0, true, true, 3, 7,
                           date, false);
    // With the second argument false the text starts at the column, without T1 and WHERE. The text
    // before it has to supply both, because the node join still names T1.
    EXPECT_EQ(w.sql,
              " \"NonPrjSpecRevID\" = (SELECT MAX(\"NonPrjSpecRevID\") FROM \"D\" T2 WHERE T2.\"ReviewPeriod\" LIKE ?"
              " AND T2.\"ReviewTag\" LIKE ? AND T2.\"RevisionDate\" <= ? AND  T1.\"NodeID\" = T2.\"NodeID\")");
    // The bars keep whole numbers apart: the pattern %|3|% matches |3| but not |13|. Period, tag
    // and date are bound in the order of their marks.
    EXPECT_EQ(params_text(w.params), "'%|3|%','%|7|%',ts2024-3-7");

    // Nothing to restrict or join: the subquery's WHERE is followed by ")" (the database refuses it).
    c.modelId = c.projectId = INT_MIN;
    w = c.BuildWhereClause("RevisionID", true, 0, false, false, false, false, true, -2, 0, false, false, 0, 0, date,
                           false);
    EXPECT_EQ(w.sql, " T1 WHERE \"RevisionID\" = (SELECT MAX(\"RevisionID\") FROM \"D\" T2 WHERE)");

    // Plain form.
    c.modelId = 3;
    // The plain form makes no use of the column name, the date or the review numbers passed in,
    // and it qualifies columns by the quoted table instead of T1. Only the model appears, since
    // projectId is still INT_MIN from the case before.
    w = c.BuildWhereClause("x", true, 0, true, true, true, true, true, 0, 0, true, true, 1, 1, date, true);
    EXPECT_EQ(w.sql, " WHERE \"D\".\"ModelID\"=? ORDER BY \"D\".\"NodeID\", \"D\".\"RecordID\" DESC");
    EXPECT_EQ(params_text(w.params), "3");
    // The third argument, 1, drops the ID condition although modelId is 3, which leaves the ORDER
    // BY alone.
    w = c.BuildWhereClause("x", true, 1, true, false, false, false, true, 0, 0, false, false, 0, 0, date, true);
    EXPECT_EQ(w.sql, " ORDER BY \"D\".\"NodeID\", \"D\".\"RecordID\" DESC");
    c.recordIdField.clear();
    w = c.BuildWhereClause("x", true, 0, false, false, false, false, true, 0, 0, false, false, 0, 0, date, true);
    EXPECT_EQ(w.sql, " WHERE \"D\".\"ModelID\"=?");
    // With no ID set and no order asked for, the text is empty rather than a bare WHERE, so it can
    // follow a SELECT as it is.
    c.modelId = INT_MIN;
    w = c.BuildWhereClause("x", true, 0, false, false, false, false, true, 0, 0, false, false, 0, 0, date, true);
    EXPECT_EQ(w.sql, "");
}

// The lookup works on the settings record alone, with no link open. It returns 20 with the reason
// in lastError when it cannot find the table; on success it returns 0 with the columns in their
// recorded order and both counts set.
TEST(ClauseText, GetTableColumnsCountsNumberedColumns) {
    DatabaseInfo info = default_record();
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    std::vector<std::string> columns;
    EXPECT_EQ(c.GetTableColumns("D", columns, true), 20);
    EXPECT_EQ(c.lastError, "Database information not loaded.");
    // These changes come after SetDatabaseInfo and still reach the connection: the next call fails
    // for a different reason than the first. The connection refers to the caller's record, so the
    // record has to outlive its use.
    info.catalogLoaded = 1;
    info.tableNames = {"D", "E"};
    info.columns = {"NodeID", "Data_001", "Data_1", "Data_000", "Data_Total", "data_002", "Str_003", "Data_009", "Data_002"};
    // Runs parallel to columns: each entry is the index in tableNames of the table that owns the
    // column. Data_009 has 1, so it belongs to E and is missing from the list for D.
    info.columnTables = {0, 0, 0, 0, 0, 0, 0, 1, 0};
    // Table names are matched with their case, so "d" does not find "D".
    EXPECT_EQ(c.GetTableColumns("d", columns, true), 20);
    EXPECT_EQ(c.lastError, "Table not found in database information: d.");
    EXPECT_EQ(c.GetTableColumns("D", columns, true), 0);
    EXPECT_EQ(columns, (std::vector<std::string>{"NodeID", "Data_001", "Data_1", "Data_000", "Data_Total", "data_002",
                                                 "Str_003", "Data_002"}));
    // A column counts when the exact prefix is followed by a number above zero. Data_000 and
    // Data_Total fail on what follows the prefix, data_002 on the case of the prefix itself.
    EXPECT_EQ(c.dataFieldCount, 3);  // Data_001, Data_1, Data_002
    EXPECT_EQ(c.stringFieldCount, 1);
}

TEST(ClauseText, CountKeyFieldsAndCheckTableFields) {
    DatabaseInfo info = default_record();
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    // The first flag is worth 4 columns (10 falls to 6 without it) and the second 2 (10 falls to
    // 8). With the first four flags off the count is 10 - 4 - 2 = 4. The last flag brings it down
    // to 1 even with the first three on.
    EXPECT_EQ(c.CountKeyFields(true, true, true, true, false), 10);
    EXPECT_EQ(c.CountKeyFields(true, false, true, true, false), 8);
    EXPECT_EQ(c.CountKeyFields(false, true, true, true, false), 6);
    EXPECT_EQ(c.CountKeyFields(false, false, false, false, false), 4);
    EXPECT_EQ(c.CountKeyFields(true, true, true, false, true), 1);

    const std::vector<std::string> full = {"ModelID", "ProjectID", "NodeID", "Dims", "Rows", "Cols",
                                           "RevisionID", "RevisionDate", "Data_001"};
    auto without = [&](const std::string& name) {
        std::vector<std::string> v;
        for (const std::string& n : full)
            if (n != name) v.push_back(n);
        // Two unrelated columns make up for the one taken out: 8 + 2 gives 10, more than the 9 of
        // the full list that passes. The missing name, not a shorter table, then decides the code.
        v.push_back("Extra1");
        v.push_back("Extra2");
        return v;
    };
    struct Case {
        std::vector<std::string> columns;
        // A flag that is off lifts its demand: a table without ProjectID gives 31 with project on
        // and 0 with it off, and one without Data_001 gives 39 unless skip_values is on.
        bool revision, review, node_keyed, model, project, ids_only, skip_values;
        // 0 means the table fits. The table of three columns gets 29 when node keys are wanted,
        // and 40 comes when review columns are asked for and absent; "none" removes nothing, so
        // that row has the full list plus two.
        int code;
    } cases[] = {
        {full, true, false, true, true, true, false, false, 0},
        {{"ModelID", "ProjectID", "NodeID"}, false, false, true, true, true, false, false, 29},
        // Without node keys four columns fewer are needed.
        {{"ModelID", "ProjectID", "Price"}, false, false, false, true, true, false, false, 0},
        {without("ModelID"), true, false, true, true, true, false, false, 30},
        {without("ProjectID"), true, false, true, true, true, false, false, 31},
        {without("ProjectID"), true, false, true, true, false, false, false, 0},
        {without("RevisionDate"), false, false, true, true, true, true, false, 0},
        {without("RevisionDate"), true, false, true, true, true, false, false, 33},
        {without("NodeID"), false, false, true, true, true, false, false, 34},
        {without("Dims"), false, false, true, true, true, false, false, 35},
        {without("Rows"), false, false, true, true, true, false, false, 36},
        {without("Cols"), false, false, true, true, true, false, false, 37},
        {without("Cols"), false, false, false, true, true, false, false, 0},
        {without("Data_001"), false, false, true, true, true, false, true, 0},
        {without("Data_001"), false, false, true, true, true, false, false, 39},
        {without("none"), true, true, true, true, true, false, false, 40},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        EXPECT_EQ(c.CheckTableFields(k.columns, k.revision, k.review, k.node_keyed, k.model, k.project, k.ids_only,
                                     k.skip_values),
                  k.code)
            << i;
    }
    // A revision ID column is required only when a non-project revision name is set too.
    EXPECT_EQ(c.CheckTableFields(without("RevisionID"), true, false, true, true, true, false, false), 32);
    c.nonProjectRevisionIdField.clear();
    EXPECT_EQ(c.CheckTableFields(without("RevisionID"), true, false, true, true, true, false, false), 0);
    // With string columns only: passes with a string prefix, fails without one.
    std::vector<std::string> strings_only = without("Data_001");
    strings_only.push_back("Str_001");
    EXPECT_EQ(c.CheckTableFields(strings_only, false, false, true, true, true, false, false), 0);
    // The same gap can give two codes: 39 when both prefixes are set and neither finds a column,
    // 38 when there is no string prefix to fall back on.
    c.stringFieldPrefix.clear();
    EXPECT_EQ(c.CheckTableFields(strings_only, false, false, true, true, true, false, false), 38);
}

// ---- Against real data ----

class ClauseDataTest : public ::testing::TestWithParam<Backend> {
protected:
    // Adds to the default column names what opening the link needs: data source, user, password
    // and schema. The link is not opened here; each test opens it after creating any table it
    // needs.
    void SetUp() override {
        db = TestDatabase::Make(GetParam());
        info = default_record();
        info.dataSourceName = db.dsn;
        info.userName = db.user;
        info.password = db.password;
        info.schema = db.schema;
        // The lambda reads answer when a box comes up, not now, so a test can change the reply
        // between two calls.
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return answer;
        };
        host.log_pane = [this](std::string_view text, const LogCharFormat*, int) { log += text; };
    }
    TestDatabase db;
    DatabaseInfo info;
    fixture::TestHost host;
    std::vector<std::string> boxes;
    int answer = IDOK;
    std::string log;
};

TEST_P(ClauseDataTest, TheLatestRevisionOfEachNodeIsSelectedWithinTheDateLimit) {
    db.CreateTable("Data", {"ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(200)", "RevisionID INTEGER",
                            "RevisionDate TIMESTAMP", "RecordID INTEGER", "Data_001 DOUBLE PRECISION"});
    struct Row {
        int model, project;
        std::string node;
        int revision;
        odbc::Timestamp date;
        int record;
        double value;
    };
    const std::string hostile = "n'; DROP TABLE \"Data\"; --";
    // The last two rows test the joins. Revision 9 of project 8 and revision 5 of model 2 share
    // node "a" and have early dates; without the project join the maximum for "a" would be 9, and
    // no row of project 7 would match it.
    const std::vector<Row> rows = {
        {1, 7, "a", 1, {2024, 1, 1, 0, 0, 0, 0}, 1, 10},
        {1, 7, "a", 2, {2024, 2, 1, 0, 0, 0, 0}, 2, 20},
        {1, 7, "a", 3, {2024, 4, 1, 0, 0, 0, 0}, 3, 30},
        {1, 7, hostile, 1, {2024, 1, 5, 0, 0, 0, 0}, 4, 40},
        {1, 7, hostile, 2, {2024, 3, 7, 14, 5, 9, 0}, 5, 50},
        {1, 8, "a", 9, {2024, 1, 1, 0, 0, 0, 0}, 6, 60},
        {2, 7, "a", 5, {2024, 1, 1, 0, 0, 0, 0}, 7, 70},
    };
    // The INSERT names no columns, so the parameters must stand in the order of the CREATE TABLE
    // above.
    for (const Row& r : rows)
        db.Exec("INSERT INTO \"Data\" VALUES (?, ?, ?, ?, ?, ?, ?)",
                {Param(std::int64_t{r.model}), Param(std::int64_t{r.project}), Param(r.node),
                 Param(std::int64_t{r.revision}), Param(r.date), Param(std::int64_t{r.record}), Param(r.value)});
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    ASSERT_EQ(c.Open(), 0) << c.lastError;
    c.currentTable = "Data";
    c.modelId = 1;
    c.projectId = 7;
    // Runs the revision form for one date limit and folds the rows into "node=value;" pieces, so
    // content and order are compared at once. With atOrAfter the limit is a lower bound (>=),
    // otherwise an upper one (<=).
    auto run = [&](const odbc::Timestamp& date, bool atOrAfter) {
        SqlText s;
        s += "SELECT " + c.QuoteIdentifier("NodeID") + ", " + c.QuoteIdentifier("Data_001") + " FROM " +
             c.QuoteTableName("");
        // Adding a SqlText carries its parameters along with its text, so the date, model 1 and
        // project 7 reach the statement in the order of their marks.
        s += c.BuildWhereClause("RevisionID", true, 0, true, true, true, true, true, 1, 0, true, false, 0, 0, date,
                                atOrAfter);
        // Local to the lambda, so the recordset is gone before the next run and before the link is
        // closed at the end.
        Recordset rs(c.database);
        // An ASSERT cannot be used here, because it returns without a value and this lambda
        // returns a string.
        EXPECT_EQ(c.OpenRecordset(rs, s), 0) << c.lastError << "\n" << s.sql;
        std::string out;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            double v = 0;
            std::string node;
            int is_int = 0;
            std::int32_t mode = 0;
            // An empty return string means success. The ninth argument asks for text: it is set
            // for NodeID and off for Data_001 below, whose number arrives in v.
            EXPECT_EQ(c.ReadFieldValue(v, node, is_int, rs, "NodeID", &mode, false, "", true, false, nullptr,
                                       nullptr, 0), "");
            std::string t;
            EXPECT_EQ(c.ReadFieldValue(v, t, is_int, rs, "Data_001", &mode, false, "", false, false, nullptr,
                                       nullptr, 0), "");
            // The cast gives "20" where to_string on the double would give "20.000000".
            out += node + "=" + std::to_string(static_cast<int>(v)) + ";";
        }
        return out;
    };
    // At or before 7 March 2024 14:05:09: node a's revision 2 (1 February), the other's revision 2
    // (dated exactly at the limit). Rows of model 2 and project 8 are not taken.
    EXPECT_EQ(run({2024, 3, 7, 14, 5, 9, 0}, false), "a=20;" + hostile + "=50;");
    // A second earlier the other node's revision 1 is its latest.
    EXPECT_EQ(run({2024, 3, 7, 14, 5, 8, 0}, false), "a=20;" + hostile + "=40;");
    // At or after 1 March: node a's latest, 3; the other node's revision 2 is the highest after.
    EXPECT_EQ(run({2024, 3, 1, 0, 0, 0, 0}, true), "a=30;" + hostile + "=50;");
    // All seven rows are still there: the DROP TABLE inside the node name was stored as data and
    // never ran.
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM \"Data\""), "7");
    EXPECT_EQ(c.Close(), 0);
}

TEST_P(ClauseDataTest, ReadFieldValueTypesAndMissingData) {
    db.CreateTable("V", {"I INTEGER", "D DOUBLE PRECISION", "N NUMERIC(12,3)", "S VARCHAR(50)", "T TIMESTAMP",
                         "Z INTEGER"});
    // The numeric column is given "1.5E3" as text and has to come back as the number 1500. Z gets
    // a literal NULL for the missing-data cases further down.
    db.Exec("INSERT INTO \"V\" VALUES (?, ?, ?, ?, ?, NULL)",
            {Param(std::int64_t{42}), Param(2.5), Param(std::string("1.5E3")), Param(std::string("12,5")),
             Param(odbc::Timestamp{2025, 1, 1, 9, 0, 0, 0})});
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    ASSERT_EQ(c.Open(), 0) << c.lastError;
    c.currentTable = "V";
    Recordset rs(c.database);
    SqlText s;
    s += "SELECT * FROM " + c.QuoteTableName("");
    ASSERT_EQ(c.OpenRecordset(rs, s), 0) << c.lastError;
    double v = -1;
    std::string text;
    int is_int = 0;
    std::int32_t mode = 0;
    FieldVariant var;
    odbc::Timestamp when;

    // The return value is empty on success and otherwise a word for what was found: "string",
    // "date" or "empty". The variant is filled beside the number and its vt records the column's
    // kind; callers that do not need it pass null, as some calls below do.
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "I", &mode, true, "x", false, false, nullptr, &var, 0), "");
    EXPECT_EQ(v, 42);
    EXPECT_EQ(is_int, 1);
    EXPECT_EQ(var.vt, VT_I4);
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "D", &mode, true, "x", false, false, nullptr, &var, 0), "");
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(var.vt, VT_R8);
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "N", &mode, true, "x", false, false, nullptr, nullptr, 0), "");
    EXPECT_EQ(v, 1500);
    // A string column is not converted to a number. The same read succeeds once the text flag is
    // set, as the next call shows.
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "S", &mode, true, "x", false, false, nullptr, nullptr, 0),
              "string");
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "S", &mode, true, "x", true, false, nullptr, &var, 0), "");
    EXPECT_EQ(text, "12,5");
    EXPECT_EQ(var.vt, VT_BSTR);
    // A number read as text gives the number and no text.
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "D", &mode, true, "x", true, false, nullptr, nullptr, 0), "");
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(text, "");
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "T", &mode, true, "x", false, false, nullptr, nullptr, 0), "date");
    // The tenth argument asks for a date, which arrives in when. Without it the same column was
    // refused one line earlier.
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "T", &mode, true, "x", false, true, &when, &var, 0), "");
    EXPECT_EQ(when, (odbc::Timestamp{2025, 1, 1, 9, 0, 0, 0}));
    EXPECT_EQ(var.vt, VT_DATE);
    EXPECT_TRUE(boxes.empty());

    // A null: mode 0 reports "empty"; mode 1 supplies 0 and logs when asked to.
    mode = 0;
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "Z", &mode, true, "val", false, false, nullptr, nullptr, 0), "empty");
    mode = 1;
    // Starts from 9 so that the 0 expected below must have been written by the call.
    v = 9;
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "Z", &mode, true, "val", false, false, nullptr, nullptr, 0), "");
    EXPECT_EQ(v, 0);
    EXPECT_EQ(log, "Zeros supplied for missing data for value \"val\". Table: V; Model ID: N/A; Project ID: "
                   "-2147483648.\r\n");
    log.clear();
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "Z", &mode, false, "val", false, false, nullptr, nullptr, 0), "");
    EXPECT_EQ(log, "");
    // Mode 2 asks once: OK turns the mode to 1 and logs even without logSupplied.
    mode = 2;
    c.modelId = 4;
    c.projectId = 9;
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "Z", &mode, false, "val", true, false, nullptr, nullptr, 0), "");
    // The mode is passed by pointer, so the answer lasts: later reads with the same variable
    // supply the value without asking again.
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Data not completely specified for value \"val\". Press OK to continue with empty string "
                        "supplied for missing data, or press Cancel to abort.");
    EXPECT_EQ(log, "Empty string supplied for missing data for value \"val\". Table: V; Model ID: 4; Project ID: 9.\r\n");
    // Cancel: "empty", and the mode becomes 0.
    answer = IDCANCEL;
    // The last answer left the mode at 1, which would supply the value without a box, so it is set
    // back to 2 to make the question come up again.
    mode = 2;
    EXPECT_EQ(c.ReadFieldValue(v, text, is_int, rs, "Z", &mode, false, "val", false, false, nullptr, nullptr, 0), "empty");
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(boxes.size(), 2u);
    // The recordset reads through the link's database, so it is closed first.
    rs.Close();
    EXPECT_EQ(c.Close(), 0) << c.lastError;
}

TEST_P(ClauseDataTest, AFailedStatementKeepsTheTableAndTheDriversText) {
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    ASSERT_EQ(c.Open(), 0) << c.lastError;
    c.currentTable = "Missing";
    Recordset rs(c.database);
    SqlText s;
    s += "SELECT * FROM " + c.QuoteTableName("");
    EXPECT_EQ(c.OpenRecordset(rs, s), 21);
    // Finding the text at position 0 makes this a prefix test: the table's name, a separator, then
    // the driver's message, which opens with a bracket.
    EXPECT_EQ(c.lastError.rfind("Missing; [", 0), 0u) << c.lastError;
    // The search starts at 8, past the seven letters of "Missing" and the semicolon, so the name
    // has to occur again in the driver's own text.
    EXPECT_NE(c.lastError.find("Missing", 8), std::string::npos) << c.lastError;
    // The close that follows keeps the text for the report.
    EXPECT_EQ(c.Close(), 0);
    EXPECT_EQ(c.lastError.rfind("Missing; [", 0), 0u);
}

// Runs each TEST_P of the suite once for every backend that all_backends() returns; the plain TEST
// cases above need no database and run once.
INSTANTIATE_TEST_SUITE_P(Backends, ClauseDataTest, ::testing::ValuesIn(testdb::all_backends()),
                         testdb::backend_param_name);

}  // namespace
}  // namespace jov
