// Select, delete and the portfolio's export.
#include "database/select_delete.h"

#include <cctype>
#include <cstdlib>

#include "core/errors.h"
#include "database/extraction_statement.h"
#include "database/result_messages.h"

namespace jov::db {

namespace {

// The casts to unsigned char are needed because tolower is undefined for negative values other
// than EOF, which plain char can hold for non-ASCII letters.
bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// An empty text counts as blank too, since the loop then finds nothing to reject.
bool blank(const std::string& t) {
    for (char c : t)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// Runs either the caller's complete statement or one built from the table, fields and condition.
// When sql_text is given, the other three do not shape the query. Failures show a warning and
// return 0 with an empty result.
int select_data(SqlSession& session, const LinkSettings& settings, const std::string& table,
                const std::vector<std::string>& fields, const std::string& where, const std::string& sql_text,
                SelectResult& result, std::string& last_error) {
    result.clear();
    std::string sql;
    if (!sql_text.empty()) {
        sql = sql_text;
    } else {
        std::vector<std::string> columns;
        if (!session.Columns(settings.schema, table, columns, last_error)) {
            show_warning(last_error);
            return 0;
        }
        StatementBuilder b(session.QuoteChar(), settings.schema, table, columns);
        b.Text("SELECT ");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) b.Text(",");
            b.Column(fields[i]);
        }
        // Set before the check below so that a builder error, if there is one as well, replaces
        // it.
        if (fields.empty()) last_error = "No column to select.";
        b.Text(" FROM ");
        b.Table();
        if (!b.ok() || fields.empty()) {
            if (!b.ok()) last_error = b.error();
            show_warning(last_error);
            return 0;
        }
        sql = b.sql();
        // The condition is the caller's own SQL text.
        if (!where.empty()) sql += " WHERE " + where;
    }
    std::string error;
    // No parameters are bound, so any values must already be written into the SQL text.
    std::unique_ptr<RowSet> rows = session.Query(sql, {}, error);
    if (!rows) {
        // The table's name is put before the error only when the statement was built from it.
        last_error = table.empty() || !sql_text.empty() ? error : table + "; " + error;
        show_warning(last_error);
        return 0;
    }
    while (rows->Next()) {
        std::vector<FieldValue> row;
        row.reserve(static_cast<std::size_t>(rows->ColumnCount()));
        for (int i = 0; i < rows->ColumnCount(); ++i) row.push_back(rows->At(i));
        result.push_back(std::move(row));
    }
    // Next returns false both at the end and on a failure, so the error text tells them apart.
    // Rows already read are dropped so that a partial result is not taken for a whole one.
    if (!rows->error.empty()) {
        last_error = rows->error;
        show_warning(last_error);
        result.clear();
        return 0;
    }
    last_error.clear();
    return 1;
}

int delete_data(SqlSession& session, const LinkSettings& settings, const std::string& table,
                const std::string& where, std::string& last_error) {
    // Shows the warning and returns 0, so callers can return its result directly. The code's text
    // is used only when last_error is empty.
    auto fail = [&](int code) {
        if (!last_error.empty())
            show_warning("Error deleting records for Table: " + table + "\nError message: " + last_error);
        else
            show_warning("Error deleting records for Table: " + table + ".\n" + database_result_text(code));
        return 0;
    };
    // A condition that is empty or only spaces is refused before the session is used.
    if (blank(where)) {
        last_error = table + "; a condition is required: no rows were deleted.";
        return fail(0);
    }
    std::vector<std::string> columns;
    if (!session.Columns(settings.schema, table, columns, last_error)) return fail(kDbQueryFailed);
    StatementBuilder b(session.QuoteChar(), settings.schema, table, columns);
    b.Text("DELETE FROM ");
    b.Table();
    // An empty column list is treated as an unknown table, and this reason takes precedence over
    // the builder's error.
    if (!b.ok() || columns.empty()) {
        last_error = columns.empty() ? "Table not found in database information: " + table + "." : b.error();
        return fail(0);
    }
    std::string error;
    // Only a negative result is a failure; zero counts as success.
    if (session.Execute(b.sql() + " WHERE " + where, {}, error) < 0) {
        last_error = table + "; " + error;
        return fail(0);
    }
    last_error.clear();
    return 1;
}

// Splits the model, project and node IDs out of the field list and passes the rest on as an
// export. Settings, fields and values are taken by value because they are changed here, which
// leaves the caller's copies alone.
int portfolio_export_data(SqlSession& session, LinkSettings settings, const std::string& table,
                          std::vector<std::string> fields, std::vector<std::string> values, bool append,
                          bool force_update, const std::string& sequence_name, std::string& last_error) {
    ExportRequest r;
    r.table = table;
    r.node_form = true;
    // The index moves on only past a field that is kept. When field 1 of three is taken, the old
    // field 2 slides into its place and is examined next.
    for (std::size_t i = 0; i < fields.size();) {
        // Copied before the erase below. A field without a value reads as empty, which gives ID 0
        // for a model or project.
        const std::string value = i < values.size() ? values[i] : std::string();
        auto take = [&] {
            fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
            // Erased together with the field so that the two lists stay matched by position.
            if (i < values.size()) values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
        };
        if (same_ignoring_case(fields[i], settings.field(kModelIdField))) {
            r.model_id = static_cast<std::int32_t>(std::atol(value.c_str()));
            take();
        } else if (same_ignoring_case(fields[i], settings.field(kProjectIdField))) {
            r.project_id = static_cast<std::int32_t>(std::atol(value.c_str()));
            take();
        } else if (same_ignoring_case(fields[i], settings.field(kNodeIdField))) {
            r.node_id = value;
            // A leading quote means the value is quoted, and its first and last characters are
            // removed: "N1" in quotes becomes N1. A lone quote becomes empty.
            if (!r.node_id.empty() && r.node_id.front() == '"')
                r.node_id = r.node_id.size() >= 2 ? r.node_id.substr(1, r.node_id.size() - 2) : std::string();
            take();
        } else {
            ++i;
        }
    }
    // Replaces the configured sequence for this call only.
    if (!sequence_name.empty()) settings.record_id_sequence = sequence_name;
    r.fields = fields;
    for (const std::string& v : values) r.values.push_back(export_literal(v));
    r.append = append;
    r.force_update = force_update;
    r.check_existing = true;
    r.revision_specific = false;
    try {
        return export_values(session, settings, r, last_error);
    } catch (const JovError&) {
        return 0;
    }
}

}  // namespace jov::db
