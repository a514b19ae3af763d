/*
 * Opens database connections from a DatabaseInfo, steps through query results row by row and lists
 * the tables and columns a data source offers. A catalog read runs from read_database_catalog
 * through SetDatabaseInfo, LoadCatalog and ReadCatalog, which opens the connection, collects names
 * with ReadCatalogTables, asks for each table's columns and closes again. SetDatabaseInfo has to
 * come first, because Open and the column tests work on the fields it copies. Remembered passwords
 * and consent answers sit in one process-wide object, so they carry over from one connection to
 * the next. ODBC exceptions met while connecting, listing or closing become result codes, with the
 * message in lastError.
 */
#include "database/connection.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/consent.h"
#include "core/errors.h"
#include "core/text_utilities.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// What people said this session about each data source and login: the password they gave, and
// their answer to the question before connecting with a workspace file's data source and login.
// It outlives every connection and workspace (a password is asked for once per session), so it
// is the one object of the process that every connection, wherever made, reads.
struct SessionLogins {
    // Both maps are keyed by data source name and then user name, so the same source under another
    // user has its own password and its own answer.
    std::map<std::pair<std::string, std::string>, std::string> passwords;
    std::map<std::pair<std::string, std::string>, bool> answers;
};

SessionLogins& session_logins() {
    // Built on the first call and returned by reference, so what one connection stores is there
    // for the next one.
    static SessionLogins logins;
    return logins;
}

// The steps of the catalog listing whose failure is reported with the call's return code.
bool is_listing_step(const std::string& step) {
    // The match is on the exact step text carried by OdbcError. A step worded differently falls
    // into ReadCatalog's other branch, which reports kDbNotConfigured with the driver's message
    // alone.
    return step == "Error from SQLAllocHandle" || step == "Error from SQLTables" || step == "Error from SQLFetch" ||
           step == "Error from SQLColumns";
}

constexpr const char* kSchemaRequired =
    "Database uses schema; schema must be specified. Go to Data | Database | Setup.";

// A catalog failure of one of the listing steps: the step, its return code and, kept so that
// the user sees why, the driver's message.
struct ListingFailure {
    // Holds either the step text of an OdbcError or kSchemaRequired, which ReadCatalogTables hands
    // back without any ODBC call having failed; rc is then 0 and driver_text empty.
    std::string step;
    int rc = 0;
    std::string driver_text;
};

}  // namespace

// INT_MIN marks an ID that is not set, the same marker WhereClause uses. Other values, 0 and
// negatives included, print as numbers: 7 gives "7".
std::string id_or_na_text(std::int32_t id) { return id == INT_MIN ? "N/A" : std::to_string(id); }

// A later call for the same pair replaces the earlier password. Open looks here only when the
// connection's own password is empty, so storing an empty one has the same effect as storing none.
void remember_session_password(const std::string& data_source, const std::string& user,
                               const std::string& password) {
    session_logins().passwords[{data_source, user}] = password;
}

// ---- Recordset ----

void Recordset::Open(const SqlText& statement) {
    // Closing first releases the cursor of an earlier result before the statement is run again. It
    // also leaves the recordset closed and at its end should Run throw, since open_ is set only
    // after Run returns.
    Close();
    statement_.Run(statement.sql, statement.params);
    open_ = true;
    info_.clear();
    const int n = statement_.ColumnCount();
    for (int i = 1; i <= n; ++i) info_.push_back(statement_.Describe(i));
    eof_ = false;
    // Moves onto the first row, so a caller can read at once; for an empty result this sets eof_
    // straight away.
    MoveNext();
}

void Recordset::MoveNext() {
    if (!open_ || eof_) return;
    if (!statement_.Fetch()) {
        eof_ = true;
        // Cleared so that the last row's values cannot be taken for a current row once the end is
        // reached.
        row_.clear();
        return;
    }
    ReadRow();
}

void Recordset::ReadRow() {
    row_.clear();
    // ODBC columns count from 1 while row_ and info_ count from 0, so column 1 lands at index 0,
    // the index FindField returns. Reading goes upward because a driver may refuse to go back to
    // an earlier unbound column.
    for (int i = 1; i <= static_cast<int>(info_.size()); ++i) row_.push_back(statement_.Get(i));
}

// Can be called repeatedly, since the cursor is closed only if one is open. The column
// descriptions in info_ stay until the next Open.
void Recordset::Close() {
    if (open_) statement_.CloseCursor();
    open_ = false;
    eof_ = true;
    row_.clear();
}

// The comparison is exact, including case, and the first of several equal names wins. The result
// is a 0-based index, or -1 when there is no such column.
int Recordset::FindField(const std::string& name) const {
    for (std::size_t i = 0; i < info_.size(); ++i)
        if (info_[i].name == name) return static_cast<int>(i);
    return -1;
}

// ---- Connection ----

void CJovODBCConnection::SetFieldNames(const std::vector<std::string>& names) {
    // A list shorter than the roles is accepted: each role beyond its end gets an empty name.
    auto at = [&](DatabaseFieldRole r) {
        return static_cast<std::size_t>(r) < names.size() ? names[static_cast<std::size_t>(r)] : std::string();
    };
    modelIdField = at(kModelIdField);
    projectIdField = at(kProjectIdField);
    nodeIdField = at(kNodeIdField);
    dimsField = at(kDimsField);
    rowsField = at(kRowsField);
    colsField = at(kColsField);
    dataFieldPrefix = at(kDataFieldPrefix);
    revisionIdField = at(kRevisionIdField);
    revisionDateField = at(kRevisionDateField);
    runDateField = at(kRunDateField);
    recordIdField = at(kRecordIdField);
    stringFieldPrefix = at(kStringFieldPrefix);
    reviewPeriodField = at(kReviewPeriodField);
    reviewTagField = at(kReviewTagField);
    nonProjectRevisionIdField = at(kNonProjectRevisionIdField);
    categoryFieldPrefix = at(kCategoryFieldPrefix);
}

void CJovODBCConnection::SetDatabaseInfo(DatabaseInfo& info) {
    SetFieldNames(info.fieldNames);
    recordIdSequence = info.recordIdSequence;
    // Revision conditions are written only for IDs of 0 or more, so -1 means that no revision is
    // selected.
    revisionId = -1;
    dataSourceName = info.dataSourceName;
    userName = info.userName;
    password = info.password;
    outputPath.clear();
    schema = info.schema;
    if (info.revisionIdsAtProjectLevel != 0) reviewIndexTable = info.reviewIndexTable;
    // Only the pointer is kept, so info must outlive the use of this connection. Open reads
    // loginFromFile through it and writes loginRefused and connectionState back.
    databaseInfo = &info;
}

int CJovODBCConnection::Open() {
    lastError.clear();
    // A data source is a name the driver manager knows; one with a character of a connect
    // string's syntax could only be an attempt to add attributes.
    if (dataSourceName.find_first_of(";{}=[]") != std::string::npos) {
        lastError = "The data source name \"" + dataSourceName +
                    "\" holds a character (; { } = [ ]) that no data source name has; the connection is refused.";
        return kDbConnectFailed;
    }
    // Consent is settled before any connection attempt, and only for a login that came from a
    // workspace file. A remembered answer, yes or no, spares the question for the same source and
    // user.
    if (databaseInfo != nullptr && databaseInfo->loginFromFile) {
        const std::pair<std::string, std::string> login{dataSourceName, userName};
        auto& answers = session_logins().answers;
        auto it = answers.find(login);
        if (it == answers.end()) {
            const std::string subject = "the data source \"" + dataSourceName + "\"" +
                                        (userName.empty() ? std::string(" with its own login")
                                                          : " as user \"" + userName + "\"");
            const bool allowed = workspace_consent(WorkspaceConsentKind::Connection, subject);
            // A person's answer holds for the session; the mode's rule is applied each time.
            if (consent_state.last_answer_from_person) answers.emplace(login, allowed);
            if (!allowed) {
                lastError = consent_state.last_refusal;
                databaseInfo->loginRefused = true;
                return kDbConnectFailed;
            }
        } else if (!it->second) {
            lastError = "The data source and login of the workspace file were not allowed: " + dataSourceName;
            // workspace_consent is not called on this path, so the refusal text is set here for
            // whoever reads consent_state afterwards.
            consent_state.last_refusal = lastError;
            databaseInfo->loginRefused = true;
            return kDbConnectFailed;
        }
        // Takes back a refusal recorded by an earlier attempt, now that the login is allowed.
        databaseInfo->loginRefused = false;
    }
    // A login or password left empty is taken from the data source's own configuration; both
    // travel apart from any connect string, so that none of their characters is syntax.
    std::string pwd = password;
    // The connection's own password takes precedence; the session's is a fallback. If neither
    // exists, pwd stays empty.
    if (pwd.empty()) {
        const auto& passwords = session_logins().passwords;
        const auto it = passwords.find({dataSourceName, userName});
        if (it != passwords.end()) pwd = it->second;
    }
    try {
        database.Connect(dataSourceName, userName, pwd);
        const std::string q = database.IdentifierQuote();
        // ODBC drivers return a single blank when they do not support quoted identifiers; the
        // double quote then stands in, as it does for an empty answer.
        quote_ = (q.empty() || q == " ") ? "\"" : q;
    } catch (const odbc::OdbcError& e) {
        lastError = e.driver_text();
        if (databaseInfo) databaseInfo->connectionState = kCatalogLoadFailed;
        return kDbConnectFailed;
    }
    return kDbOk;
}

// On success lastError is left untouched; on failure it is overwritten with the driver's message.
// ReadCatalog's order of steps depends on this.
int CJovODBCConnection::Close() {
    try {
        database.Close();
    } catch (const odbc::OdbcError& e) {
        lastError = e.driver_text();
        return kDbConnectFailed;
    }
    return kDbOk;
}

// ---- Catalog ----

int CJovODBCConnection::ReadCatalogTables(std::vector<std::string>& names, std::string& step, int& step_rc) {
    odbc::Statement s(database);
    // No filter is passed, so the driver lists everything and the tests on type and schema are
    // made below.
    s.Tables(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    step_rc = 0;
    while (s.Fetch()) {
        step_rc = 0;  // the fetch succeeded
        (void)s.Get(1);
        // Columns are read in the order 1 to 4, including the first, whose value is dropped,
        // because a driver may insist on ascending order.
        const odbc::Value table_schema = s.Get(2);
        const odbc::Value name = s.Get(3);
        const odbc::Value type = s.Get(4);
        // This test comes before the schema checks, so a system table that has a schema does not
        // by itself raise the demand for a configured one.
        if (type.is_null() || (type.text != "TABLE" && type.text != "VIEW")) continue;
        // Tables without a schema are taken even when one is configured.
        if (table_schema.is_null() || table_schema.text.empty()) {
            names.push_back(name.text);
            continue;
        }
        // A single table or view with a schema ends the whole listing if none is configured. Names
        // gathered up to then are not used, because ReadCatalog treats the return of 1 as a
        // failure.
        if (schema.empty()) {
            step = kSchemaRequired;
            return 1;
        }
        if (table_schema.text == schema) names.push_back(name.text);
    }
    return 0;
}

// Returns 1 only when opening, listing and closing all succeed, otherwise 0. With listColumns,
// both skip flags and describeTables all 0, tables gets the bare names and the column lists are
// not touched. Otherwise each table's columns are read, and columnTables gives, for each entry of
// columns, the index of its table in tables.
int CJovODBCConnection::ReadCatalog(std::vector<std::string>& tables, std::vector<std::string>& columns,
                                    std::vector<std::int32_t>& columnTables, int listColumns,
                                    int skipTablesWithModelId, int skipTablesWithProjectId, int describeTables,
                                    int quiet) {
    int code = Open();
    std::optional<ListingFailure> failure;
    bool thrown = false;
    if (code == kDbOk) {
        try {
            tables.clear();
            std::vector<std::string> names;
            std::string step;
            int step_rc = 0;
            if (ReadCatalogTables(names, step, step_rc) != 0) {
                failure = ListingFailure{step, step_rc, {}};
            } else if (!(listColumns || skipTablesWithModelId || skipTablesWithProjectId || describeTables)) {
                tables = names;
            } else {
                columns.clear();
                columnTables.clear();
                // Counts the tables kept so far, which is also the index the next one will get.
                // Two kept tables with 2 and 1 columns give columnTables 0, 0, 1; a skipped table
                // uses up no index.
                std::int32_t accepted = 0;
                odbc::Statement s(database);
                for (const std::string& table : names) {
                    // The name as a pattern that matches only itself, in the configured schema.
                    s.Columns(std::nullopt, schema.empty() ? std::nullopt : std::optional(s.EscapePattern(schema)),
                              s.EscapePattern(table), std::nullopt);
                    bool has_model = false, has_project = false, has_node = false, has_review = false;
                    std::int32_t revision = kNoRevisionColumn;
                    std::vector<std::string> local;
                    std::vector<std::int32_t> local_tables;
                    const bool compare = skipTablesWithModelId || skipTablesWithProjectId || describeTables;
                    while (s.Fetch()) {
                        const odbc::Value column_schema = s.Get(2);
                        const odbc::Value column_table = s.Get(3);
                        const std::string name = s.Get(4).text;
                        // A driver that ignores the escape still only gives this table's columns.
                        if (column_table.text != table) continue;
                        if (!schema.empty() && !column_schema.is_null() && column_schema.text != schema) continue;
                        if (compare) {
                            if (name == modelIdField) has_model = true;
                            if (name == projectIdField) has_project = true;
                            if ((has_model && skipTablesWithModelId) || (has_project && skipTablesWithProjectId)) {
                                // The remaining rows of this table are not fetched, so the cursor
                                // has to be closed before the same statement can list the next
                                // table's columns. The test is repeated after the loop to drop the
                                // table itself.
                                s.CloseCursor();
                                break;
                            }
                            if (name == nodeIdField) has_node = true;
                            if (name == reviewPeriodField) has_review = true;
                            const bool project_revision = name == revisionIdField;
                            const bool other_revision = name == nonProjectRevisionIdField;
                            // The first revision column found sets the kind, and finding the other
                            // one later turns it into kBothRevisionColumns, whichever order the
                            // driver lists them in.
                            if (revision == kNoRevisionColumn) {
                                if (project_revision) revision = kProjectRevisionColumn;
                                else if (other_revision) revision = kNonProjectRevisionColumn;
                            } else if ((revision == kProjectRevisionColumn && other_revision) ||
                                       (revision == kNonProjectRevisionColumn && project_revision)) {
                                revision = kBothRevisionColumns;
                            }
                        }
                        // A name listed more than once for a table is kept once, at its first
                        // position, and local_tables grows in step with local.
                        if (std::find(local.begin(), local.end(), name) == local.end()) {
                            local.push_back(name);
                            local_tables.push_back(accepted);
                        }
                    }
                    // A table without columns, or whose only column is "F1" (a source without a
                    // header row), is empty.
                    if (local.empty() || (local.size() == 1 && local[0] == "F1")) continue;
                    if ((has_model && skipTablesWithModelId) || (has_project && skipTablesWithProjectId)) continue;
                    if (describeTables)
                        tables.push_back(table + "|" + (has_model ? "1" : "0") + "|" + (has_project ? "1" : "0") +
                                         "|" + (has_node ? "1" : "0") + "|" + std::to_string(revision) + "|" +
                                         (has_review ? "1" : "0"));
                    else
                        tables.push_back(table);
                    // Columns are added only after the table has passed every test, so a skipped
                    // table leaves nothing behind in either list.
                    columns.insert(columns.end(), local.begin(), local.end());
                    columnTables.insert(columnTables.end(), local_tables.begin(), local_tables.end());
                    ++accepted;
                }
            }
        } catch (const odbc::OdbcError& e) {
            if (is_listing_step(e.step())) {
                failure = ListingFailure{e.step(), e.return_code(), e.driver_text()};
            } else {
                lastError = e.driver_text();
                code = kDbNotConfigured;
                thrown = true;
            }
        }
        if (!thrown && !failure) {
            code = Close();
            if (code == kDbOk) return 1;
        } else if (failure) {
            // Closing comes before the message is composed because a failing Close writes its own
            // text to lastError, and that text is then the one reported.
            code = Close();
            if (code == kDbOk) {
                lastError = failure->step + " (sqlrc = " + std::to_string(failure->rc) + ")";
                // The driver's text goes on a second line, unless it is empty or merely repeats
                // the step. A return code of -1 from SQLTables gives "Error from SQLTables (sqlrc
                // = -1)" as the first line.
                if (!failure->driver_text.empty() && failure->driver_text != failure->step)
                    lastError += "\n" + failure->driver_text;
            }
        }
    }
    if (!quiet) show_warning(database_result_report(code, lastError));
    return 0;
}

int CJovODBCConnection::LoadCatalog(std::vector<std::string>& tableNames, std::vector<std::int32_t>& hasModelId,
                                    std::vector<std::int32_t>& hasProjectId, std::vector<std::int32_t>& hasNodeId,
                                    int wantRevision, std::vector<std::int32_t>& revisionKinds, int wantReviewIndex,
                                    std::vector<std::int32_t>& hasReviewPeriod, std::vector<std::string>& columns,
                                    std::vector<std::int32_t>& columnTables, int& anyRevision, int& anyReviewIndex) {
    anyRevision = 0;
    anyReviewIndex = 0;
    std::vector<std::string> described;
    // Asks for columns and descriptions, skips no table for its ID columns and lets failures show
    // a warning. If nothing usable comes back, the table lists keep their earlier contents, though
    // columns and columnTables may already have been cleared.
    if (ReadCatalog(described, columns, columnTables, 1, 0, 0, 1, 0) == 0 || described.empty()) return 0;
    tableNames.clear();
    hasModelId.clear();
    hasProjectId.clear();
    hasNodeId.clear();
    revisionKinds.clear();
    hasReviewPeriod.clear();
    auto number = [](const std::string& text) { return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10)); };
    for (const std::string& d : described) {
        // The name is everything before the last five fields, so a '|' in a name stays in it.
        std::size_t cut = d.size();
        // Each pass moves cut to the next '|' to the left. For "A|B|1|0|1|0|0" it goes 11, 9, 7,
        // 5, 3, leaving "A|B" as the name and "|1|0|1|0|0" as the fields. ReadCatalog appends five
        // fields to every entry, so five bars are always found.
        for (int i = 0; i < 5; ++i) cut = d.rfind('|', cut - 1);
        const std::string fields = d.substr(cut);
        tableNames.push_back(d.substr(0, cut));
        hasModelId.push_back(number(get_delimited_field(fields, '|', 1)) != 0 ? 1 : 0);
        hasProjectId.push_back(number(get_delimited_field(fields, '|', 2)) != 0 ? 1 : 0);
        hasNodeId.push_back(number(get_delimited_field(fields, '|', 3)) != 0 ? 1 : 0);
        if (wantRevision) {
            const std::int32_t kind = number(get_delimited_field(fields, '|', 4));
            revisionKinds.push_back(kind);
            if (kind != 0) anyRevision = 1;
        } else {
            // A 0 is stored even when revisions are not wanted, so that every per-table list has
            // one entry per table and a single index serves them all.
            revisionKinds.push_back(0);
        }
        if (wantReviewIndex) {
            const bool review = number(get_delimited_field(fields, '|', 5)) != 0;
            hasReviewPeriod.push_back(review ? 1 : 0);
            if (review) anyReviewIndex = 1;
        } else {
            hasReviewPeriod.push_back(0);
        }
    }
    return 1;
}

// info is both source and destination: its settings configure the connection, and its own lists
// are filled with the catalog. On failure both flags in the result are false along with ok.
DatabaseCatalogResult read_database_catalog(DatabaseInfo& info) {
    CJovODBCConnection connection;
    connection.SetDatabaseInfo(info);
    int any_revision = 0, any_review = 0;
    DatabaseCatalogResult result;
    result.ok = connection.LoadCatalog(info.tableNames, info.hasModelId, info.hasProjectId, info.hasNodeId,
                                       info.revisionTracking, info.revisionKinds, info.reviewIndexConfigured,
                                       info.hasReviewPeriod, info.columns, info.columnTables, any_revision,
                                       any_review) != 0;
    result.has_revision_fields = any_revision != 0;
    result.has_review_index_fields = any_review != 0;
    return result;
}

// Callers reach the catalog reader through this pointer, so it has to be installed before the
// first catalog request goes through workspace_services.
void install_database_services() { workspace_services.database.read_catalog = &read_database_catalog; }

}  // namespace jov
