// The ODBC layer against real drivers: a SQLite file and a PostgreSQL server.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include "database/odbc/odbc.h"
#include "tests/support/database_fixture.h"

namespace jov {
namespace {

using odbc::Param;
using odbc::Value;
using testdb::Backend;
using testdb::TestDatabase;

TEST(ConnectAttribute, EveryCharacterOfTheValueStaysInsideIt) {
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"plain", "PWD=plain;"},
        {"a;DSN=other", "PWD={a;DSN=other};"},
        {"b}c", "PWD={b}}c};"},
        {"{x}", "PWD={{x}}};"},
        {"", "PWD=;"},
        {" lead and trail ", "PWD={ lead and trail };"},
    };
    for (const Case& c : cases) EXPECT_EQ(odbc::connect_attribute("PWD", c.value), c.expected) << c.value;
}

class OdbcTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override { db = TestDatabase::Make(GetParam()); }
    TestDatabase db;
};

// Texts a careless statement builder would let change the statement.
std::vector<std::string> hostile_texts() {
    return {
        "O'Brien",
        "x'); DROP TABLE t; --",
        "semi;colon",
        "100% _match_",
        "\"double\" quotes",
        "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac",
        std::string(10000, 'w') + "end",
        "",
    };
}

TEST_P(OdbcTest, BoundValuesAreStoredAndReadBackUnchanged) {
    db.Exec("CREATE TABLE t (id INTEGER, txt TEXT, num DOUBLE PRECISION, dec DECIMAL(12,3), ts TIMESTAMP)");
    const std::vector<std::string> texts = hostile_texts();
    const odbc::Timestamp when{2024, 3, 7, 14, 5, 9, 0};
    {
        odbc::Connection c;
        c.Open(db.connect_string);
        odbc::Statement s(c);
        s.Prepare("INSERT INTO t (id, txt, num, dec, ts) VALUES (?, ?, ?, ?, ?)");
        for (std::size_t i = 0; i < texts.size(); ++i)
            s.Execute({Param(std::int64_t(i)), Param(texts[i]), Param(0.1 * double(i) - 3e10),
                       Param(std::string("12.5")), Param(when)});
        s.Execute({Param(std::int64_t(99)), Param(odbc::Null{}), Param(odbc::Null{}), Param(odbc::Null{}),
                   Param(odbc::Null{})});
    }
    odbc::Connection c;
    c.Open(db.connect_string);
    odbc::Statement s(c);
    s.Run("SELECT id, txt, num, dec, ts FROM t ORDER BY id");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(s.Fetch()) << i;
        const Value id = s.Get(1);
        EXPECT_EQ(id.kind, Value::Kind::Integer);
        EXPECT_EQ(id.integer, std::int64_t(i));
        const Value txt = s.Get(2);
        // An empty text is stored as an empty text, not as a null.
        EXPECT_EQ(txt.kind, Value::Kind::Text) << i;
        EXPECT_EQ(txt.text, texts[i]) << i;
        const Value num = s.Get(3);
        EXPECT_EQ(num.kind, Value::Kind::Double);
        EXPECT_EQ(num.number, 0.1 * double(i) - 3e10);
        const Value dec = s.Get(4);
        EXPECT_DOUBLE_EQ(std::stod(dec.text), 12.5);
        const Value ts = s.Get(5);
        EXPECT_EQ(ts.kind, Value::Kind::Timestamp);
        EXPECT_EQ(ts.timestamp, when);
    }
    ASSERT_TRUE(s.Fetch());
    for (int col = 2; col <= 5; ++col) EXPECT_TRUE(s.Get(col).is_null()) << col;
    EXPECT_FALSE(s.Fetch());
    // Nothing of the texts reached the statement: the table and its rows are all there.
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM t"), std::to_string(texts.size() + 1));
}

TEST_P(OdbcTest, BoundTextsCompareAsValuesNotAsPatternsOrCode) {
    db.Exec("CREATE TABLE t (k TEXT, v INTEGER)");
    db.Exec("INSERT INTO t VALUES ('abc', 1), ('a_c', 2), ('a''c', 3)");
    EXPECT_EQ(db.Query("SELECT v FROM t WHERE k = ?", {Param(std::string("a_c"))}), "2");
    EXPECT_EQ(db.Query("SELECT v FROM t WHERE k = ?", {Param(std::string("a'c"))}), "3");
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM t WHERE k = ?", {Param(std::string("x' OR '1'='1"))}), "0");
}

TEST_P(OdbcTest, DescribesResultColumns) {
    db.Exec("CREATE TABLE t (n INTEGER, d DOUBLE PRECISION, s VARCHAR(40), m DECIMAL(10,2), w TIMESTAMP)");
    odbc::Connection c;
    c.Open(db.connect_string);
    odbc::Statement s(c);
    s.Run("SELECT n, d, s, m, w FROM t");
    ASSERT_EQ(s.ColumnCount(), 5);
    EXPECT_EQ(s.Describe(1).name, "n");
    EXPECT_EQ(s.Describe(1).sql_type, SQL_INTEGER);
    EXPECT_TRUE(s.Describe(2).sql_type == SQL_DOUBLE || s.Describe(2).sql_type == SQL_FLOAT);
    EXPECT_TRUE(s.Describe(3).sql_type == SQL_VARCHAR || s.Describe(3).sql_type == SQL_WVARCHAR);
    // SQLite has no decimal type of its own; the server's is NUMERIC.
    if (GetParam() == Backend::PostgreSQL) {
        EXPECT_EQ(s.Describe(4).sql_type, SQL_NUMERIC);
    }
    EXPECT_EQ(s.Describe(5).sql_type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(s.FindColumn("m"), 4);
    EXPECT_EQ(s.FindColumn("M"), 0);
    EXPECT_FALSE(s.Fetch());
}

TEST_P(OdbcTest, CatalogListsTablesAndEscapedPatternsMatchOnlyTheirOwnTable) {
    db.Exec("CREATE TABLE a_c (x INTEGER, y INTEGER)");
    db.Exec("CREATE TABLE abc (z INTEGER)");
    db.Exec("CREATE VIEW v1 AS SELECT x FROM a_c");
    odbc::Connection c;
    c.Open(db.connect_string);
    odbc::Statement s(c);
    s.Tables(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    std::vector<std::string> tables;
    while (s.Fetch()) {
        const std::string type = s.Get(4).text;
        if (type == "TABLE" || type == "VIEW") tables.push_back(s.Get(3).text + ":" + type);
    }
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::string>{"a_c:TABLE", "abc:TABLE", "v1:VIEW"}));

    auto columns_of = [&](const std::string& pattern) {
        s.Columns(std::nullopt, std::nullopt, pattern, std::nullopt);
        std::vector<std::string> names;
        while (s.Fetch()) {
            (void)s.Get(1), (void)s.Get(2);
            const std::string table = s.Get(3).text;
            names.push_back(table + "." + s.Get(4).text);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // Unescaped, "a_c" is a pattern that also matches abc.
    EXPECT_EQ(columns_of("a_c"), (std::vector<std::string>{"a_c.x", "a_c.y", "abc.z"}));
    EXPECT_EQ(columns_of(s.EscapePattern("a_c")), (std::vector<std::string>{"a_c.x", "a_c.y"}));
}

TEST_P(OdbcTest, DriverMessagesAreKept) {
    odbc::Connection c;
    c.Open(db.connect_string);
    odbc::Statement s(c);
    try {
        s.Run("SELECT * FROM no_such_table_here");
        FAIL() << "the statement ran";
    } catch (const odbc::OdbcError& e) {
        EXPECT_EQ(e.return_code(), -1);
        ASSERT_FALSE(e.diagnostics().empty());
        EXPECT_EQ(e.diagnostics()[0].state.size(), 5u);
        EXPECT_NE(e.driver_text().find("no_such_table_here"), std::string::npos) << e.driver_text();
    }
}

TEST_P(OdbcTest, TheDriverQuotesIdentifiersWithDoubleQuotes) {
    odbc::Connection c;
    c.Open(db.connect_string);
    EXPECT_EQ(c.IdentifierQuote(), "\"");
    EXPECT_FALSE(c.InfoText(SQL_DBMS_NAME).empty());
}

TEST_P(OdbcTest, TheDataSourceIsListedAndReachedByName) {
    bool listed = false;
    for (const odbc::DataSource& d : odbc::data_sources()) listed = listed || d.name == db.dsn;
    EXPECT_TRUE(listed) << db.dsn;
    odbc::Connection c;
    c.Open(odbc::connect_attribute("DSN", db.dsn) + odbc::connect_attribute("UID", db.user) +
           odbc::connect_attribute("PWD", db.password));
    odbc::Statement s(c);
    s.Run("SELECT 1 + 1");
    ASSERT_TRUE(s.Fetch());
    EXPECT_EQ(s.Get(1).integer, 2);
}

TEST_P(OdbcTest, AFailedCloseKeepsTheDriversMessage) {
    db.Exec("CREATE TABLE t (a INTEGER)");
    odbc::Connection c;
    c.Open(db.connect_string);
    c.SetAutoCommit(false);
    odbc::Statement s(c);
    s.Run("INSERT INTO t VALUES (1)");
    // A transaction still open: the SQLite driver refuses to disconnect and says why; the
    // server's driver rolls back and disconnects.
    bool failed = false;
    try {
        c.Close();
    } catch (const odbc::OdbcError& e) {
        failed = true;
        ASSERT_FALSE(e.diagnostics().empty());
        EXPECT_EQ(e.diagnostics()[0].state, "25000") << e.driver_text();
        EXPECT_FALSE(e.diagnostics()[0].message.empty());
    }
    EXPECT_EQ(failed, GetParam() == Backend::SQLite);
    // The rolled-back transaction left nothing, and the connection was closed all the same.
    EXPECT_FALSE(c.IsOpen());
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM t"), "0");
}

TEST_P(OdbcTest, ClosingFreesTheStatementsMadeOnTheConnection) {
    db.Exec("CREATE TABLE t (a INTEGER)");
    odbc::Connection c;
    c.Open(db.connect_string);
    odbc::Statement s(c);
    s.Run("SELECT a FROM t");
    EXPECT_FALSE(s.Fetch());
    // The SQLite driver refuses to disconnect while a statement that ran is allocated.
    c.Close();
    EXPECT_FALSE(c.IsOpen());
    EXPECT_THROW(s.Run("SELECT 1"), odbc::OdbcError);
    // A statement made after reopening works.
    c.Open(db.connect_string);
    odbc::Statement again(c);
    again.Run("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(again.Fetch());
    EXPECT_EQ(again.Get(1).integer, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, OdbcTest, ::testing::ValuesIn(testdb::all_backends()),
                         testdb::backend_param_name);

TEST(OdbcPostgres, APasswordWithSeparatorsLogsInAndAWrongOneFailsWithTheServersText) {
    TestDatabase db = TestDatabase::Make(Backend::PostgreSQL);
    odbc::Connection c;
    c.Open(odbc::connect_attribute("DSN", db.dsn) + odbc::connect_attribute("UID", testdb::kLoginUser) +
           odbc::connect_attribute("PWD", testdb::kLoginPassword));
    c.Close();
    try {
        c.Open(odbc::connect_attribute("DSN", db.dsn) + odbc::connect_attribute("UID", testdb::kLoginUser) +
               odbc::connect_attribute("PWD", "p"));
        FAIL() << "logged in with a wrong password";
    } catch (const odbc::OdbcError& e) {
        EXPECT_NE(e.driver_text().find("password authentication failed"), std::string::npos) << e.driver_text();
    }
}

}  // namespace
}  // namespace jov
