// Revision lookups for a review index.
#include "database/revisions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "database/extraction_statement.h"

namespace jov::db {

namespace {

// Only the month is padded among the date's first two parts: 7 March 2024 at 9:05:02 becomes
// "03/7/2024 9:05:02".
std::string date_text(const Timestamp& d) {
    char b[64];
    std::snprintf(b, sizeof b, "%02d/%d/%04d %d:%02d:%02d", d.month, d.day, d.year, d.hour, d.minute, d.second);
    return b;
}

}  // namespace

// Builds a single SELECT MAX(...) over the rows of the review index, then checks the kind of value
// that came back before storing it. The result fields may be relied on only when 1 is returned, as
// some are written before the last check.
int lookup_revision(SqlSession& session, const LinkSettings& settings, RevisionLookup& l, std::string& last_error) {
    // Reset first so that a lookup structure can be used again after a date lookup.
    l.is_date = false;
    std::vector<std::string> columns;
    if (!session.Columns(settings.schema, l.table, columns, last_error)) return 0;
    std::string column;
    if (l.project_id == kNoId) {
        // Kinds 2 and -2 number their revisions even without a project; the other kinds are told
        // apart by date.
        if (std::abs(l.revision_kind) == 2) {
            column = settings.field(kNonProjectRevisionIdField);
        } else {
            // The comparison is exact, so the configured name must match the table's column in
            // case as well.
            if (std::find(columns.begin(), columns.end(), settings.field(kRevisionDateField)) == columns.end()) {
                last_error = "Table " + l.table + " has no revision date column.";
                return 0;
            }
            column = settings.field(kRevisionDateField);
            l.is_date = true;
        }
    } else {
        column = settings.field(kRevisionIdField);
    }

    // Parameters are bound by position, so each Param call must come in the same order as its
    // question mark in the text.
    StatementBuilder b(session.QuoteChar(), settings.schema, l.table, columns);
    b.Text("SELECT MAX(");
    b.Column(column);
    b.Text(") AS MAXFIELD FROM ");
    b.Table();
    b.Text(" T1 WHERE");
    if (l.model_id != kNoId) {
        b.Text(" T1.");
        b.Column(settings.field(kModelIdField));
        b.Text("=?");
        b.Param(SqlParam::Int(l.model_id));
        // Each AND is written only when a condition stands on both sides. With model 5 and no
        // project, this adds nothing and the later check adds the AND before the review period.
        b.Text(l.project_id != kNoId ? " AND" : "");
    }
    if (l.project_id != kNoId) {
        b.Text(" T1.");
        b.Column(settings.field(kProjectIdField));
        b.Text("=?");
        b.Param(SqlParam::Int(l.project_id));
    }
    if (l.model_id != kNoId || l.project_id != kNoId) b.Text(" AND");
    b.Text(" T1.");
    b.Column(settings.field(kReviewPeriodField));
    b.Text(" = ? AND T1.");
    b.Param(SqlParam::Int(l.review_period_id));
    b.Column(settings.field(kReviewTagField));
    b.Text(" = ?");
    b.Param(SqlParam::Int(l.review_tag_id));
    // The date only limits which rows are considered. MAX still picks the highest of them, so with
    // at_or_after the result is the latest revision, not the one nearest to the date.
    if (l.use_date) {
        b.Text(" AND T1.");
        b.Column(settings.field(kRevisionDateField));
        b.Text(l.at_or_after ? " >= ?" : " <= ?");
        b.Param(SqlParam::Date(l.date));
    }
    // Errors from the builder are checked once here, before the statement reaches the session.
    if (!b.ok()) {
        last_error = b.error();
        return 0;
    }
    std::string error;
    std::unique_ptr<RowSet> rows = session.Query(b.sql(), b.params(), error);
    // MAX without GROUP BY gives one row even when nothing matches, so a missing row here means a
    // failure. A review index without data shows up below as a null value.
    if (!rows || !rows->Next()) {
        last_error = l.table + "; " + (rows ? rows->error : error);
        return 0;
    }
    const FieldValue* found = rows->Find("MAXFIELD");
    // Declared outside the block because `found` may point to it until the end of the function.
    FieldValue parsed;
    // A driver that keeps dates as text (SQLite's) gives the maximum of a date column as text.
    if (found && l.is_date && found->kind == FieldValue::Kind::Text) {
        Timestamp t;
        // Three parts are enough, so "2024-03-07" without a time is accepted. Text that does not
        // parse stays text and is reported below as "string".
        if (std::sscanf(found->text.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                        &t.second) >= 3) {
            parsed.kind = FieldValue::Kind::Date;
            parsed.date = t;
            found = &parsed;
        }
    }
    const FieldValue* v = found;
    // An empty type means that the value is acceptable; otherwise it names what was found. For a
    // revision ID, a number passes, and so does text from a decimal column.
    std::string type;
    if (!v || v->kind == FieldValue::Kind::Null) type = "empty";
    else if (v->kind == FieldValue::Kind::Date) type = l.is_date ? "" : "date";
    else if (v->kind == FieldValue::Kind::Text && !v->decimal_column) type = "string";
    else if (v->kind == FieldValue::Kind::Other) type = "unknown";
    else if (l.is_date) type = v->kind == FieldValue::Kind::Text ? "string" : "double";
    // The message names the model and project only as far as the lookup was limited by them.
    if (type == "empty") {
        const std::string with_date = l.use_date ? " with revision date " + date_text(l.date) : std::string();
        char m[400];
        if (l.project_id == kNoId)
            std::snprintf(m, sizeof m,
                          "Specified Review Index (Review Period ID: %d, Review Tag ID: %d)%s not found for non-project specific data.\r\n",
                          l.review_period_id, l.review_tag_id, with_date.c_str());
        else if (l.model_id == kNoId)
            std::snprintf(m, sizeof m,
                          "Specified Review Index (Review Period ID: %d, Review Tag ID: %d)%s not found for Project ID: %d.\r\n",
                          l.review_period_id, l.review_tag_id, with_date.c_str(), l.project_id);
        else
            std::snprintf(m, sizeof m,
                          "Specified Review Index (Review Period ID: %d, Review Tag ID: %d)%s not found for Model ID: %d, Project ID: %d.\r\n",
                          l.review_period_id, l.review_tag_id, with_date.c_str(), l.model_id, l.project_id);
        show_warning(m);
        return 0;
    }
    if (!type.empty()) {
        constexpr char kUnexpected[] =
            "Unexpected data type. %s expected for Revision %s.\nData type encountered: %s.\nRe-define the Revision %s field in the database.";
        char m[300];
        if (l.is_date)
            std::snprintf(m, sizeof m, kUnexpected, "Date type", "Date", type.c_str(), "Date");
        else
            std::snprintf(m, sizeof m, kUnexpected, "Integer", "ID", type.c_str(), "ID");
        show_warning(m);
        return 0;
    }
    // Only one of the two results is written, and is_date tells the caller which. Decimal text
    // such as "12" is converted through a double to 12, and a fraction would be cut off.
    if (l.is_date)
        l.revision_date = v->date;
    else
        l.revision_id = static_cast<std::int32_t>(v->kind == FieldValue::Kind::Text ? std::strtod(v->text.c_str(), nullptr)
                                                                                     : v->number);
    if (rows->Next()) {
        show_warning("Multiple records for specified Review Index.");
        return 0;
    }
    return 1;
}

}  // namespace jov::db
