// The link's operations on a connection's fields.
#include "database/extraction_connection.h"

#include <cctype>

#include <cstdio>

#include <sql.h>
#include <sqlext.h>

#include "core/errors.h"
#include "database/extraction.h"
#include "database/extraction_sql.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The result codes of a failed open and close of the output file.
constexpr int kFileOpenFailed = 24, kFileCloseFailed = 26;

// The order is the contract: ExtractionState::field indexes this list by the numeric value of a
// FieldRole without a bounds check, so all 16 entries must stay, in the order of the roles. An
// entry moved or left out would make a statement use the wrong column name.
std::vector<std::string> role_names(const CJovODBCConnection& c) {
    return {c.modelIdField,      c.projectIdField,   c.nodeIdField,       c.dimsField,
            c.rowsField,         c.colsField,        c.dataFieldPrefix,   c.revisionIdField,
            c.revisionDateField, c.runDateField,     c.recordIdField,     c.stringFieldPrefix,
            c.reviewPeriodField, c.reviewTagField,   c.nonProjectRevisionIdField, c.categoryFieldPrefix};
}

// The braces fill db::Timestamp by position, so this depends on its members being declared from
// year down to second.
db::Timestamp to_db(const odbc::Timestamp& t) { return {t.year, t.month, t.day, t.hour, t.minute, t.second}; }
odbc::Timestamp to_odbc(const db::Timestamp& t) {
    odbc::Timestamp o;
    o.year = t.year;
    o.month = t.month;
    o.day = t.day;
    o.hour = t.hour;
    o.minute = t.minute;
    o.second = t.second;
    return o;
}

// Returns a fresh record, so a caller can change one setting for a single call, as
// export_node_values does, without touching the connection. Without a catalog the driver type and
// record ID source keep the defaults of LinkSettings.
db::LinkSettings settings_of(const CJovODBCConnection& c) {
    db::LinkSettings s;
    s.field_names = role_names(c);
    s.schema = c.schema;
    s.record_id_sequence = c.recordIdSequence;
    if (c.databaseInfo) {
        s.driver_type = c.databaseInfo->driverType;
        s.record_id_source = c.databaseInfo->recordIdSource;
    }
    return s;
}

// The report of a failure before the extraction ran (the connection or the output file).
int report(CJovODBCConnection& c, int code) {
    // With code 24 and a last error "x" the message is the text of code 24, a line break and
    // "Error message: x". Code 0 leaves out the code's text when there is an error text to show
    // instead.
    std::string message;
    if (!c.lastError.empty() && code != 0)
        message = std::string(database_result_text(code)) + "\nError message: " + c.lastError;
    else if (!c.lastError.empty())
        message = "Error message: " + c.lastError;
    else
        message = database_result_text(code);
    // Outside automation the failure is raised here and need not come back to the caller, so
    // callers close the output file and the connection before they call report.
    if (!error_state.started_for_automation) raise_error_text(message);
    show_warning(message);
    return 0;
}

}  // namespace

// Copies the connection's fields into an ExtractionState, runs db::extract_table on it and copies
// the changed fields back. With openClose false the caller owns the connection: it must already be
// open, and it stays open on return.
int extract_table(CJovODBCConnection& c, bool openClose, bool notAccess, int revisionKind, bool projectLevel,
                  bool reviewFields, bool useDate, bool useReviewIndex, std::int32_t reviewPeriodId,
                  std::int32_t reviewTagId, const odbc::Timestamp& date) {
    if (openClose) {
        const int code = c.Open();
        if (code != 0) return report(c, code);
    }
    std::FILE* file = nullptr;
    if (!c.outputPath.empty()) {
        // Append mode creates a missing file and keeps existing text, so the output of several
        // tables can collect in one file.
        file = std::fopen(c.outputPath.c_str(), "a+");
        if (!file) {
            if (openClose) c.Close();
            return report(c, kFileOpenFailed);
        }
    }
    db::ExtractionState s;
    s.field_names = role_names(c);
    s.schema = c.schema;
    s.data_source = c.dataSourceName;
    s.current_table = c.currentTable;
    c.GetTableColumns(c.currentTable, s.table_columns, false);
    s.model_id = c.modelId;
    s.project_id = c.projectId;
    s.revision_id = c.revisionId;
    s.node_keyed = c.nodeKeyed != 0;
    s.data_field_count = c.dataFieldCount;
    s.string_field_count = c.stringFieldCount;
    s.extract_names = c.extractNames;
    s.extract_specs = c.extractSpecs;
    s.plain_identifiers = c.plainIdentifiers != 0;
    s.prefix_table_name = c.prefixTableName != 0;
    s.missing_data_mode = c.missingDataMode;
    s.strict_consistency = c.strictConsistency != 0;
    s.revision_comment_state = c.revisionCommentState;
    // Text bound for a file starts empty, because copy_back appends the whole string to that file.
    // Without a file it starts from the text collected so far, because copy_back replaces
    // outputText and would otherwise lose it.
    s.output_text = file ? std::string() : c.outputText;
    s.last_error = c.lastError;
    db::ExtractionCall call;
    call.not_access = notAccess;
    call.revision_kind = revisionKind;
    call.project_level = projectLevel;
    call.review_fields = reviewFields;
    call.use_date = useDate;
    call.use_review_index = useReviewIndex;
    call.review_period_id = reviewPeriodId;
    call.review_tag_id = reviewTagId;
    call.date = to_db(date);

    // The connection's fields follow the extraction on every way out, a raised report included.
    auto copy_back = [&] {
        // Values settled during one table carry over to the next call on this connection: a
        // revision ID of -1 (latest) that the first row filled in stays fixed, and so does a
        // changed missing-data mode.
        c.revisionId = s.revision_id;
        c.missingDataMode = s.missing_data_mode;
        c.revisionCommentState = s.revision_comment_state;
        c.dataFieldCount = s.data_field_count;
        c.stringFieldCount = s.string_field_count;
        c.lastError = s.last_error;
        if (file) {
            std::fwrite(s.output_text.data(), 1, s.output_text.size(), file);
        } else {
            c.outputText = s.output_text;
        }
    };
    int result = 0;
    try {
        // The session lives inside the try block, so it is destroyed before the connection is
        // closed, both on the normal way out and when an exception unwinds.
        db::OdbcSqlSession session(c.database);
        result = db::extract_table(session, s, call);
    } catch (...) {
        // The text and error gathered before the exception are saved first, then the file and
        // connection are released, and the same exception goes on to the caller.
        copy_back();
        if (file) std::fclose(file);
        if (openClose) c.Close();
        throw;
    }
    copy_back();
    // The order of the tests matters: fclose runs for an open file even when result is 0, but its
    // failure is reported only after a successful extraction. A failed one has been reported
    // already and would otherwise give a second message.
    if (file && std::fclose(file) != 0 && result) {
        if (openClose) c.Close();
        return report(c, kFileCloseFailed);
    }
    if (openClose) {
        const int code = c.Close();
        if (code != 0 && result) return report(c, code);
    }
    return result;
}

// Returns 0 without a report of its own when the open or the lookup fails. On success just one of
// the two outputs is written, the date or the ID, and isDateOut tells which; on failure both keep
// the caller's values.
int lookup_revision(CJovODBCConnection& c, bool openClose, std::int32_t& revisionIdOut, int& isDateOut,
                    odbc::Timestamp& revisionDateOut, bool /*notAccess*/, int tableIndex, std::int32_t reviewPeriodId,
                    std::int32_t reviewTagId, bool useDate, const odbc::Timestamp& date, bool atOrAfter) {
    isDateOut = 0;
    if (openClose && c.Open() != 0) return 0;
    db::RevisionLookup l;
    l.table = c.currentTable;
    // An index that is negative or past the end of the catalog's list leaves the revision kind at
    // the default of RevisionLookup.
    if (c.databaseInfo && tableIndex >= 0 &&
        static_cast<std::size_t>(tableIndex) < c.databaseInfo->revisionKinds.size())
        l.revision_kind = c.databaseInfo->revisionKinds[static_cast<std::size_t>(tableIndex)];
    l.model_id = c.modelId;
    l.project_id = c.projectId;
    l.review_period_id = reviewPeriodId;
    l.review_tag_id = reviewTagId;
    l.use_date = useDate;
    l.date = to_db(date);
    l.at_or_after = atOrAfter;
    int result = 0;
    {
        db::OdbcSqlSession session(c.database);
        result = db::lookup_revision(session, settings_of(c), l, c.lastError);
    }
    if (openClose) c.Close();
    if (result) {
        isDateOut = l.is_date ? 1 : 0;
        if (l.is_date)
            revisionDateOut = to_odbc(l.revision_date);
        else
            revisionIdOut = l.revision_id;
    }
    return result;
}

int export_node_values(CJovODBCConnection& c, bool openClose, const std::string& table,
                       const std::vector<std::string>& fields, const std::vector<std::string>& values,
                       bool revisionSpecific, bool /*notAccess*/, bool append, int recordIdSource, bool checkExisting,
                       bool forceUpdate) {
    if (openClose) {
        const int code = c.Open();
        if (code != 0) return report(c, code);
    }
    db::ExportRequest r;
    r.table = table;
    r.fields = fields;
    // Values are converted one by one in their given order, so the position of each still matches
    // its field.
    for (const std::string& v : values) r.values.push_back(db::export_literal(v));
    r.node_form = true;
    r.node_id = c.nodeId;
    r.model_id = c.modelId;
    r.project_id = c.projectId;
    r.revision_id = c.revisionId;
    r.non_project_revision_id = c.nonProjectRevisionId;
    r.revision_specific = revisionSpecific;
    r.append = append;
    r.check_existing = checkExisting;
    r.force_update = forceUpdate;
    db::LinkSettings s = settings_of(c);
    // The caller's record ID source replaces the one settings_of took from the catalog, for this
    // export only.
    s.record_id_source = recordIdSource;
    int result = 0;
    try {
        db::OdbcSqlSession session(c.database);
        result = db::export_values(session, s, r, c.lastError);
    } catch (...) {
        // Nothing needs copying back here, unlike in extract_table, because the export writes its
        // error text straight into c.lastError.
        if (openClose) c.Close();
        throw;
    }
    if (openClose) {
        const int code = c.Close();
        if (code != 0 && result) return report(c, code);
    }
    return result;
}

int select_data(CJovODBCConnection& c, const std::string& table, const std::vector<std::string>& fields,
                const std::string& where, const std::string& sqlText, db::SelectResult& result) {
    // A failed open leaves its text in lastError for database_select_data to show. After a
    // statement that text is cleared below, so a failure already shown is not shown twice.
    if (c.Open() != 0) return 0;
    int r = 0;
    {
        db::OdbcSqlSession session(c.database);
        r = db::select_data(session, settings_of(c), table, fields, where, sqlText, result, c.lastError);
    }
    // A failed statement has been shown; the close leaves no text behind.
    c.lastError.clear();
    c.Close();
    return r;
}

int delete_data(CJovODBCConnection& c, const std::string& table, const std::string& where) {
    const int code = c.Open();
    if (code != 0) {
        // A failed open gives a warning and 0 here instead of going through report, so it is not
        // raised outside automation either. The code's text stands in when the connection left no
        // error text.
        show_warning(c.lastError.empty() ? "Error deleting records for Table: " + table + ".\n" +
                                               database_result_text(code)
                                         : "Error deleting records for Table: " + table + "\nError message: " +
                                               c.lastError);
        return 0;
    }
    int r = 0;
    {
        db::OdbcSqlSession session(c.database);
        r = db::delete_data(session, settings_of(c), table, where, c.lastError);
    }
    c.Close();
    return r;
}

namespace {

void common_start(CJovODBCConnection& c, CJovDoc* workspace, DatabaseInfo& info) {
    // A catalog that failed only because the workspace's login was not allowed then is tried
    // again: it may be allowed now.
    if (!info.catalogLoaded && (info.connectionState != kCatalogLoadFailed || info.loginRefused))
        load_catalog_quietly(info, workspace);
    c.SetDatabaseInfo(info);
}

}  // namespace

// With a workspace the loading is left to it. Without one the catalog is read directly, and
// connectionState and catalogLoaded are set together because common_start decides by both.
void load_catalog_quietly(DatabaseInfo& info, CJovDoc* workspace) {
    if (workspace) {
        workspace->LoadDatabaseInfo(&info, false);
        return;
    }
    // Without a data source name there is nothing to read, and info is left as it was, before the
    // reset.
    if (info.dataSourceName.empty()) return;
    info.Reset();
    const DatabaseCatalogResult result = read_database_catalog(info);
    info.connectionState = result.ok ? kCatalogLoaded : kCatalogLoadFailed;
    info.catalogLoaded = result.ok ? 1 : 0;
}

int database_export_data(CJovDoc* workspace, DatabaseInfo& info, const std::string& table, std::vector<std::string> fields,
                         std::vector<std::string> values, bool append, bool forceUpdate,
                         const std::string& sequenceName) {
    try {
        CJovODBCConnection c;
        common_start(c, workspace, info);
        // The connect-failed code is reported whatever code Open gave. If report raises a
        // JovError, the handler below turns it into a return of 0.
        if (c.Open() != 0) return report(c, kDbConnectFailed);
        db::LinkSettings s = settings_of(c);
        int r = 0;
        {
            db::OdbcSqlSession session(c.database);
            r = db::portfolio_export_data(session, s, table, std::move(fields), std::move(values), append,
                                          forceUpdate, sequenceName, c.lastError);
        }
        c.Close();
        return r;
    } catch (const JovError&) {
        return 0;
    }
}

int database_select_data(CJovDoc* workspace, DatabaseInfo& info, const std::string& table, const std::vector<std::string>& fields,
                         const std::string& where, const std::string& sqlText, db::SelectResult& result) {
    try {
        CJovODBCConnection c;
        common_start(c, workspace, info);
        const int r = select_data(c, table, fields, where, sqlText, result);
        if (r == 0 && !c.lastError.empty()) show_warning(c.lastError);
        return r;
    } catch (const JovError&) {
        return 0;
    }
}

namespace {

// One statement that starts with SELECT: no ";" outside quotes followed by more text.
bool single_select(const std::string& sql) {
    std::size_t start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || sql.size() - start < 6) return false;
    std::string head = sql.substr(start, 6);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (head != "select") return false;
    // The keyword must end here: "select * from t" and "select*from t" pass, while "selection" is
    // refused.
    if (sql.size() > start + 6 && !std::isspace(static_cast<unsigned char>(sql[start + 6])) && sql[start + 6] != '*')
        return false;
    char quote = 0;
    for (std::size_t i = start; i < sql.size(); ++i) {
        const char ch = sql[i];
        if (quote) {
            // A doubled quote inside a literal closes it and opens it again at once, so in 'it''s;
            // x' the semicolon still counts as quoted.
            if (ch == quote) quote = 0;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
        } else if (ch == ';') {
            // Trailing semicolons and blanks are allowed: "SELECT 1; ;" passes, while "SELECT 1;
            // DELETE FROM t" is refused at the first semicolon.
            if (sql.find_first_not_of(" \t\r\n;", i) != std::string::npos) return false;
        }
    }
    return true;
}

}  // namespace

// Runs the caller's SQL text behind several barriers: the text check before any connection is
// made, the driver's read-only hint, on PostgreSQL a read-only transaction confirmed by the
// server, and a rollback at the end.
int database_select_read_only(CJovDoc* workspace, DatabaseInfo& info, const std::string& sql,
                              db::SelectResult& result) {
    if (!single_select(sql)) {
        show_warning("Only a single SELECT statement may select project IDs:\n" + sql);
        return 0;
    }
    try {
        CJovODBCConnection c;
        common_start(c, workspace, info);
        if (c.Open() != 0) {
            if (!c.lastError.empty()) show_warning(c.lastError);
            return 0;
        }
        int r = 0;
        try {
            (void)c.database.SetReadOnly();
            // PostgreSQL's driver takes the read-only hint without telling the server: the
            // session's transactions are made read-only by the server itself, so that a
            // function with a side effect (nextval, a write) is refused, and the transaction
            // the statement runs in is checked to be so.
            const bool postgres = c.database.InfoText(SQL_DBMS_NAME) == "PostgreSQL";
            if (postgres) {
                odbc::Statement read_only(c.database);
                read_only.Run("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
            }
            // This must follow the SET above, which counts only for transactions begun after it.
            // With autocommit off, the check and the query then run in one transaction, so the
            // answer of the check holds for the query.
            c.database.SetAutoCommit(false);
            if (postgres) {
                odbc::Statement check(c.database);
                check.Run("SELECT current_setting('transaction_read_only')");
                // A check that returns no row counts as a refusal, just like a value other than
                // "on".
                if (!check.Fetch() || check.Get(1).text != "on") {
                    show_warning("The data source did not make the query's transaction read-only; the query was not run:\n" +
                                 sql);
                    // ODBC refuses to disconnect while a manual-commit transaction is open, so the
                    // rollback comes before the close.
                    c.database.Rollback();
                    c.Close();
                    return 0;
                }
                check.CloseCursor();
            }
            {
                db::OdbcSqlSession session(c.database);
                r = db::select_data(session, settings_of(c), "", {}, "", sql, result, c.lastError);
            }
            // The rows are already in result, and nothing the statement did is to be kept. Ending
            // the transaction also lets the connection close.
            c.database.Rollback();
        } catch (const odbc::OdbcError& e) {
            // A driver error is handled inside the outer try, which catches only JovError, so that
            // control still reaches the Close below.
            show_warning(e.driver_text());
            r = 0;
        }
        c.lastError.clear();
        c.Close();
        return r;
    } catch (const JovError&) {
        return 0;
    }
}

int database_delete_data(CJovDoc* workspace, DatabaseInfo& info, const std::string& table, const std::string& where) {
    try {
        CJovODBCConnection c;
        common_start(c, workspace, info);
        // delete_data opens and closes the connection itself and shows its own warning for a
        // failed open, so its result is passed on as it is.
        return delete_data(c, table, where);
    } catch (const JovError&) {
        return 0;
    }
}

}  // namespace jov
