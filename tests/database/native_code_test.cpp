// The database link loads no native code for a workspace, its data source or a query: a
// library that writes a marker file when it is loaded is offered to the real SQLite ODBC driver
// through the SQL function load_extension, the login a workspace file gives and a data source's
// LoadExt, and the marker never appears; each refusal names its reason. A data source and login
// that came with a workspace file are shown to the user before the first connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/consent.h"
#include "core/errors.h"
#include "database/connection.h"
#include "database/odbc/odbc.h"
#include "tests/support/database_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using testdb::Backend;
using testdb::TestDatabase;

class NativeCode : public ::testing::Test {
protected:
    void SetUp() override {
        db = TestDatabase::Make(Backend::SQLite);
        marker = db.folder + "/marker";
        setenv("JOV_MARKER_FILE", marker.c_str(), 1);
        info.dataSourceName = db.dsn;
    }
    void TearDown() override {
        unsetenv("JOV_MARKER_FILE");
        error_state.started_for_automation = 0;
        consent_state.workspace_queries_allowed = false;
    }
    bool Loaded() const { return std::filesystem::exists(marker); }
    // The driver's text of load_extension() called with the marker library on `c`.
    static std::string LoadExtension(odbc::Connection& c) {
        odbc::Statement s(c);
        try {
            s.Run(std::string("SELECT load_extension('") + JOV_MARKER_EXTENSION + "')");
        } catch (const odbc::OdbcError& e) {
            return e.driver_text();
        }
        return "loaded";
    }
    TestDatabase db;
    std::string marker;
    DatabaseInfo info;
    fixture::TestHost host;
};

TEST_F(NativeCode, LoadExtensionIsNotAuthorizedOnEveryConnection) {
    // The link's own connection to a data source.
    CJovODBCConnection link;
    link.SetDatabaseInfo(info);
    ASSERT_EQ(link.Open(), kDbOk) << link.lastError;
    EXPECT_NE(LoadExtension(link.database).find("not authorized"), std::string::npos);
    link.Close();
    // A connection by connect string, as the extraction's program opens its own.
    odbc::Connection direct;
    direct.Open(db.connect_string);
    EXPECT_NE(LoadExtension(direct).find("not authorized"), std::string::npos);
    // Opened again on the same handle: still off.
    direct.Open(db.connect_string);
    EXPECT_NE(LoadExtension(direct).find("not authorized"), std::string::npos);
    EXPECT_FALSE(Loaded());
}

TEST_F(NativeCode, ALoginCannotAddConnectAttributes) {
    // The SQLite driver does not honour braces in a connect string: these would add a LoadExt
    // and another database file if the login were written into one.
    const std::string other = db.folder + "/other.db";
    info.userName = std::string("x};LoadExt=") + JOV_MARKER_EXTENSION + ";y={";
    info.password = "p;Database=" + other + "}";
    CJovODBCConnection link;
    link.SetDatabaseInfo(info);
    ASSERT_EQ(link.Open(), kDbOk) << link.lastError;
    link.Close();
    EXPECT_FALSE(Loaded());
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(other + "}"));
    // A data source name with the syntax of a connect string is refused, saying why.
    info.userName.clear();
    info.password.clear();
    info.dataSourceName = db.dsn + ";LoadExt=" + JOV_MARKER_EXTENSION;
    CJovODBCConnection refused;
    refused.SetDatabaseInfo(info);
    EXPECT_EQ(refused.Open(), kDbConnectFailed);
    EXPECT_NE(refused.lastError.find("holds a character (; { } = [ ])"), std::string::npos) << refused.lastError;
    EXPECT_FALSE(Loaded());
}

TEST_F(NativeCode, ADataSourceThatLoadsExtensionsIsRefused) {
    const std::string name = db.dsn + "_loadext";
    testdb::detail::DataSourceFile::instance().Add(
        name, {{"Driver", testdb::detail::driver("SQLite3", "libsqlite3odbc.so")},
               {"Database", db.folder + "/test.db"},
               {"LoadExt", JOV_MARKER_EXTENSION}});
    info.dataSourceName = name;
    CJovODBCConnection link;
    link.SetDatabaseInfo(info);
    EXPECT_EQ(link.Open(), kDbConnectFailed);
    EXPECT_NE(link.lastError.find("LoadExt"), std::string::npos) << link.lastError;
    EXPECT_FALSE(Loaded());
}

TEST_F(NativeCode, AWorkspacesDataSourceAndLoginAreShownBeforeTheFirstConnection) {
    info.loginFromFile = true;
    info.userName = "analyst";
    std::vector<std::string> questions;
    int answer = IDNO;
    host.consent = [&](const std::string& text) {
        questions.push_back(text);
        return answer;
    };
    CJovODBCConnection link;
    link.SetDatabaseInfo(info);
    EXPECT_EQ(link.Open(), kDbConnectFailed);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("\"" + db.dsn + "\" as user \"analyst\""), std::string::npos) << questions[0];
    EXPECT_NE(link.lastError.find("not allowed"), std::string::npos) << link.lastError;
    // The answer holds for the session: no second question, still refused.
    EXPECT_EQ(link.Open(), kDbConnectFailed);
    EXPECT_EQ(questions.size(), 1u);
    // Another login of the file is asked about; a yes connects, and is not asked again.
    info.userName = "planner";
    answer = IDYES;
    CJovODBCConnection allowed;
    allowed.SetDatabaseInfo(info);
    EXPECT_EQ(allowed.Open(), kDbOk) << allowed.lastError;
    allowed.Close();
    EXPECT_EQ(allowed.Open(), kDbOk);
    allowed.Close();
    EXPECT_EQ(questions.size(), 2u);
    // Settings the user made (not from a file) connect without a question.
    info.loginFromFile = false;
    info.userName = "someone else";
    CJovODBCConnection own;
    own.SetDatabaseInfo(info);
    EXPECT_EQ(own.Open(), kDbOk);
    own.Close();
    EXPECT_EQ(questions.size(), 2u);
}

TEST_F(NativeCode, UnderAutomationAWorkspacesLoginNeedsTheClientsSwitch) {
    info.loginFromFile = true;
    info.userName = "robot";
    error_state.started_for_automation = 1;
    CJovODBCConnection link;
    link.SetDatabaseInfo(info);
    EXPECT_EQ(link.Open(), kDbConnectFailed);
    EXPECT_NE(link.lastError.find("AllowWorkspaceQueries"), std::string::npos) << link.lastError;
    EXPECT_NE(link.lastError.find(db.dsn), std::string::npos) << link.lastError;
    consent_state.workspace_queries_allowed = true;
    EXPECT_EQ(link.Open(), kDbOk) << link.lastError;
    link.Close();
    // The switch is not remembered as an answer: turned off, the login is refused again.
    consent_state.workspace_queries_allowed = false;
    EXPECT_EQ(link.Open(), kDbConnectFailed);
}

}  // namespace
}  // namespace jov
