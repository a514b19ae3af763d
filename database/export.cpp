// Export of values into a table.
#include "database/export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/errors.h"
#include "core/log.h"
#include "core/text_utilities.h"
#include "database/extraction_statement.h"
#include "database/result_messages.h"

namespace jov::db {

namespace {

// The export's log lines (the session log keeps "\r\n" line ends, as its file does) and the
// titles of its failures, each whole, without and with the node.
struct ExportTexts {
    // Both texts are printf formats filled by position. log passes the table, project ID and
    // revision ID; fail passes the table, model ID and project ID; the node text takes the node ID
    // as one more argument at the end. A reworded text must keep its specifiers in that order and
    // of those types.
    const char* plain;
    const char* node;
};
// clang-format off
constexpr ExportTexts kRecordExists = {"Record exists; table: %s, project id: %d, revision id: %d.\r\n", "Record exists; table: %s, project id: %d, revision id: %d, node id: %s.\r\n"};
constexpr ExportTexts kForcedUpdate = {"Forced update. Updating existing record; table: %s, project id: %d, revision id: %d.\r\n", "Forced update. Updating existing record; table: %s, project id: %d, revision id: %d, node id: %s.\r\n"};
constexpr ExportTexts kAppendingForRevision = {"Appending new record for project and revision; table: %s, project id: %d, revision id: %d.\r\n", "Appending new record for project and revision; table: %s, project id: %d, revision id: %d, node id: %s.\r\n"};
constexpr ExportTexts kUpdatingExisting = {"Updating existing record; table: %s, project id: %d, revision id: %d.\r\n", "Updating existing record; table: %s, project id: %d, revision id: %d, node id: %s.\r\n"};
constexpr ExportTexts kAppendingForProject = {"Appending new record for existing project; table: %s, project id: %d, revision id: %d.\r\n", "Appending new record for existing project; table: %s, project id: %d, revision id: %d, node id: %s.\r\n"};
// Ends in a bare line feed because it is the start of a message and not a log line: fail appends
// the result text or the error message right behind it.
constexpr ExportTexts kErrorWriting = {"Error writing results for Table: %s, Model ID: %d, Project ID: %d.\n", "Error writing results for Table: %s, Model ID: %d, Project ID: %d, Node ID: %s.\n"};
// clang-format on

Timestamp now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 become 2024 and 3.
    // The result is local time, not UTC.
    return Timestamp{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The identity of the row as column conditions: model, project, then (when asked) the
// revision, then the node.
void identity(StatementBuilder& b, const LinkSettings& s, const ExportRequest& r, bool with_revision, bool& any) {
    // Writes one condition and binds its value in the same step, which keeps markers and
    // parameters in the same order. The flag any is shared with the caller: it decides whether AND
    // is needed, and after the call it tells whether a condition was written at all.
    auto cond = [&](const std::string& column, SqlParam value) {
        b.Text(any ? " AND " : "");
        any = true;
        b.Column(column);
        b.Text("=?");
        b.Param(std::move(value));
    };
    if (r.model_id != kNoId) cond(s.field(kModelIdField), SqlParam::Int(r.model_id));
    if (r.project_id != kNoId) cond(s.field(kProjectIdField), SqlParam::Int(r.project_id));
    if (with_revision) {
        cond(s.field(kRevisionIdField), SqlParam::Int(r.revision_id));
        // An empty field name means the settings have no such column, so its condition is left
        // out.
        if (!s.field(kNonProjectRevisionIdField).empty())
            cond(s.field(kNonProjectRevisionIdField), SqlParam::Int(r.non_project_revision_id));
    }
    if (r.node_form) cond(s.field(kNodeIdField), SqlParam::Text(r.node_id));
}

}  // namespace

SqlParam export_literal(const std::string& literal) {
    std::size_t a = 0, z = literal.size();
    while (a < z && std::isspace(static_cast<unsigned char>(literal[a]))) ++a;
    while (z > a && std::isspace(static_cast<unsigned char>(literal[z - 1]))) --z;
    // The trimmed copy serves to recognise the form of the literal. Text that fits none of the
    // forms is returned from the untrimmed literal, so the outer blanks of a plain text survive.
    const std::string t = literal.substr(a, z - a);
    if (t.size() == 4 && std::toupper(static_cast<unsigned char>(t[0])) == 'N' &&
        std::toupper(static_cast<unsigned char>(t[1])) == 'U' && std::toupper(static_cast<unsigned char>(t[2])) == 'L' &&
        std::toupper(static_cast<unsigned char>(t[3])) == 'L')
        return SqlParam{};
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
        std::string out;
        // Drops the outer quotes and folds a doubled quote into one: 'it''s' yields it's. The test
        // i + 2 < t.size() keeps the closing quote from being taken as the second half of a pair.
        for (std::size_t i = 1; i + 1 < t.size(); ++i) {
            out += t[i];
            if (t[i] == '\'' && i + 2 < t.size() && t[i + 1] == '\'') ++i;
        }
        return SqlParam::Text(out);
    }
    if (!t.empty()) {
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        // strtod also accepts forms such as inf, nan and 0x10; the character set rules them out,
        // so they stay text. The whole trimmed text must be consumed as well, which makes 12abc a
        // text.
        if (end == t.c_str() + t.size() && t.find_first_not_of("0123456789.+-eE") == std::string::npos) {
            // A whole number below 9.0e15 fits a double exactly, so the cast to an integer loses
            // nothing. 42 becomes an integer parameter, while 42.0, 1e3 and larger whole numbers
            // become real ones.
            if (t.find_first_of(".eE") == std::string::npos && std::abs(v) < 9.0e15)
                return SqlParam::Int(static_cast<std::int64_t>(v));
            return SqlParam::Real(v);
        }
    }
    return SqlParam::Text(literal);
}

// Works in three stages: fetch the table's columns, decide between INSERT and UPDATE by counting
// matching rows, then build and run one statement. fail builds its message from last_error, so a
// failing step has to fill that first.
int export_values(SqlSession& session, const LinkSettings& s, const ExportRequest& r, std::string& last_error) {
    auto log = [&](const ExportTexts& texts) {
        session_log_write(r.node_form ? printf_text(texts.node, r.table.c_str(), r.project_id, r.revision_id,
                                               r.node_id.c_str())
                                      : printf_text(texts.plain, r.table.c_str(), r.project_id, r.revision_id),
                          nullptr, 0, 1);
    };
    auto fail = [&](int code) -> int {
        std::string title = r.node_form ? printf_text(kErrorWriting.node, r.table.c_str(), r.model_id, r.project_id,
                                                 r.node_id.c_str())
                                        : printf_text(kErrorWriting.plain, r.table.c_str(), r.model_id, r.project_id);
        // Code 0 stands for a failure that has its own text in last_error, so no result text is
        // put before it. A non-zero code gives the result text, followed by the error message when
        // there is one.
        if (!last_error.empty() && code != 0)
            title += std::string(database_result_text(code)) + "\nError message: " + last_error;
        else if (!last_error.empty())
            title += "Error message: " + last_error;
        else
            title += database_result_text(code);
        if (!error_state.started_for_automation) raise_error_text(title);
        show_warning(title);
        return 0;
    };
    // The INSERT and UPDATE loops below index values by the position in fields, so unequal lengths
    // must be refused before they run.
    if (r.fields.size() != r.values.size()) {
        last_error = "The number of values differs from the number of fields.";
        return fail(0);
    }
    std::vector<std::string> columns;
    if (!session.Columns(s.schema, r.table, columns, last_error)) return fail(kDbQueryFailed);
    if (columns.empty()) {
        last_error = "Table not found in database information: " + r.table + ".";
        return fail(kDbNotConfigured);
    }

    // The row test: how many rows the identity (with the revision, when asked) has.
    auto count_rows = [&](bool with_revision, long& count) -> bool {
        StatementBuilder b(session.QuoteChar(), s.schema, r.table, columns);
        b.Text("SELECT COUNT(*) AS NUM FROM ");
        b.Table();
        b.Text(" WHERE ");
        // count_rows is called solely when a project ID is set, so identity writes at least one
        // condition and the text after WHERE is not empty. A new caller has to keep to that.
        bool any = false;
        identity(b, s, r, with_revision, any);
        if (!b.ok()) {
            last_error = b.error();
            return false;
        }
        std::string error;
        std::unique_ptr<RowSet> rows = session.Query(b.sql(), b.params(), error);
        if (!rows || !rows->Next()) {
            last_error = r.table + "; " + (rows ? rows->error : error);
            return false;
        }
        const FieldValue& v = rows->At(0);
        if (v.kind != FieldValue::Kind::Integer && v.kind != FieldValue::Kind::Real && !v.decimal_column) {
            last_error = r.node_form ? printf_text("Unexpected data type. Integer expected.\n   Model ID: %d, Project ID: %d\n"
                                              "   Table: %s\n   Node ID: %s\n   Data type encountered: %s\nRe-define "
                                              "the data in the database table.",
                                              r.model_id, r.project_id, r.table.c_str(), r.node_id.c_str(), "string")
                                     : printf_text("Unexpected data type. Integer expected.\n   Model ID: %d, Project ID: "
                                              "%d\n   Table: %s\n   Data type encountered: %s\n",
                                              r.model_id, r.project_id, r.table.c_str(), "string");
            return false;
        }
        // The count may arrive as a number or, from a decimal column, as text; the text 3 is then
        // parsed to 3. Other kinds were refused above.
        count = static_cast<long>(v.kind == FieldValue::Kind::Text ? std::atol(v.text.c_str()) : v.number);
        return true;
    };

    // Without the row test the request alone decides: append gives an INSERT, otherwise an UPDATE.
    // The test is also skipped when no project is set, and for an append without a revision, which
    // adds a row whatever is there.
    bool insert = r.append;
    bool forced = false;
    bool latest_only = false;
    if (r.check_existing && r.project_id != kNoId && (r.revision_specific || !r.append)) {
        long count = 0;
        if (!count_rows(r.revision_specific, count)) return fail(0);
        if (count > 0 && r.revision_specific && !r.force_update) {
            log(kRecordExists);
            return 1;
        }
        if (count > 0 && r.revision_specific) {
            log(kForcedUpdate);
            insert = false;
            // Makes the UPDATE name the revision in its WHERE, so that rows of the project's other
            // revisions keep their values.
            forced = true;
        } else if (count > 0) {
            insert = false;
        } else if (!r.revision_specific || r.append) {
            log(kAppendingForRevision);
            insert = true;
        } else {
            // No row has this revision yet. The second count leaves the revision out, to learn
            // whether the project has a row under another revision, which is then updated, or
            // none, which calls for a new row.
            long project_rows = 0;
            if (!count_rows(false, project_rows)) return fail(0);
            if (project_rows != 0) {
                // A new revision takes over the project's latest row; the older revisions stay.
                log(kUpdatingExisting);
                insert = false;
                latest_only = true;
            } else {
                log(kAppendingForProject);
                insert = true;
            }
        }
    }

    const Timestamp run_date = r.run_date.year != 0 ? r.run_date : now();
    const std::string& run_column = s.field(kRunDateField);
    StatementBuilder b(session.QuoteChar(), s.schema, r.table, columns);
    if (insert) {
        // The column list and the VALUES list are both written from this one vector, so that
        // names, markers and parameters stay in step.
        std::vector<std::pair<std::string, SqlParam>> entries;
        bool sequence = s.record_id_source == 1;
        if (r.model_id != kNoId) entries.emplace_back(s.field(kModelIdField), SqlParam::Int(r.model_id));
        if (r.project_id != kNoId) entries.emplace_back(s.field(kProjectIdField), SqlParam::Int(r.project_id));
        if (!run_column.empty()) entries.emplace_back(run_column, SqlParam::Date(run_date));
        if (r.revision_specific) {
            entries.emplace_back(s.field(kRevisionIdField), SqlParam::Int(r.revision_id));
            if (!s.field(kNonProjectRevisionIdField).empty())
                entries.emplace_back(s.field(kNonProjectRevisionIdField), SqlParam::Int(r.non_project_revision_id));
        }
        if (r.node_form) entries.emplace_back(s.field(kNodeIdField), SqlParam::Text(r.node_id));
        for (std::size_t i = 0; i < r.fields.size(); ++i) entries.emplace_back(r.fields[i], r.values[i]);
        b.Text("INSERT INTO ");
        b.Table();
        b.Text(" (");
        bool first = true;
        // The record ID comes from a sequence as SQL text and not as a parameter, so it stands
        // outside entries. It must take the first place in both lists, and first is cleared so
        // that the next column gets its comma.
        if (sequence) {
            b.Column(s.field(kRecordIdField));
            first = false;
        }
        for (const auto& e : entries) {
            if (!first) b.Text(", ");
            first = false;
            b.Column(e.first);
        }
        b.Text(") VALUES (");
        first = true;
        if (sequence) {
            if (!s.schema.empty()) {
                b.Name(s.schema);
                b.Text(".");
            }
            b.Name(s.record_id_sequence);
            b.Text(".NEXTVAL");
            first = false;
        }
        for (auto& e : entries) {
            if (!first) b.Text(", ");
            first = false;
            b.Text("?");
            b.Param(e.second);
        }
        b.Text(")");
    } else {
        b.Text("UPDATE ");
        b.Table();
        b.Text(" SET ");
        bool first = true;
        auto set = [&](const std::string& column, SqlParam v) {
            if (!first) b.Text(", ");
            first = false;
            b.Column(column);
            b.Text(" = ?");
            b.Param(std::move(v));
        };
        for (std::size_t i = 0; i < r.fields.size(); ++i) set(r.fields[i], r.values[i]);
        if (!run_column.empty()) set(run_column, SqlParam::Date(run_date));
        if (r.revision_specific) {
            set(s.field(kRevisionIdField), SqlParam::Int(r.revision_id));
            if (!s.field(kNonProjectRevisionIdField).empty())
                set(s.field(kNonProjectRevisionIdField), SqlParam::Int(r.non_project_revision_id));
        }
        b.Text(" WHERE ");
        bool any = false;
        // Unless the update is forced, the revision stays out of the condition: the row to change
        // may still carry an older revision, and a condition on the new one would not match it.
        identity(b, s, r, forced, any);
        if (!any) {
            // Without a model, a project or a node nothing names the row: the whole table
            // would be rewritten.
            last_error = "No model, project or node ID names the row to update; nothing was written.";
            return fail(0);
        }
        // Narrows the UPDATE to the highest revision among the rows of the same identity. With
        // revisions 1 and 2 stored and 3 exported, the subquery gives 2: that row gets the new
        // values and becomes revision 3, and revision 1 stays. The identity is written again with
        // its own flag, which also binds its values a second time for the new markers.
        if (latest_only) {
            b.Text(" AND ");
            b.Column(s.field(kRevisionIdField));
            b.Text(" = (SELECT MAX(");
            b.Column(s.field(kRevisionIdField));
            b.Text(") FROM ");
            b.Table();
            b.Text(" WHERE ");
            bool inner = false;
            identity(b, s, r, false, inner);
            b.Text(")");
        }
    }
    if (!b.ok()) {
        last_error = b.error();
        return fail(0);
    }
    std::string error;
    // A negative return is the sign of failure; zero and above end in 1.
    if (session.Execute(b.sql(), b.params(), error) < 0) {
        last_error = r.table + "; " + error;
        return fail(0);
    }
    return 1;
}

}  // namespace jov::db
