// Extraction of a node-keyed table's linked values into program text.
#include "database/extraction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "core/identifier.h"
#include "core/log.h"
#include "core/text_utilities.h"
#include "core/pump.h"
#include "database/extraction_statement.h"
#include "database/result_messages.h"

namespace jov::db {

namespace {

// The texts the user reads, each whole so that it can be found as it is shown.
// clang-format off
constexpr char kDataNotFound[] = "Data not found for Table: %s, Model ID: %s, Project ID: %d. Press OK to continue with zeros supplied for missing data, or press Cancel to abort.";
// The model ID is a text here and in the question above, so that an unset one can be shown as N/A;
// callers pass it through id_or_na. The messages below take it as a number.
constexpr char kSomeDataNotFound[] = "Data not found for some node IDs for Table: %s, Model ID: %s, Project ID: %d. Press OK to continue with zeros supplied for missing data, or press Cancel to abort.";
constexpr char kStringFieldExpected[] = "String field expected and none found.\n   Model ID: %d, Project ID: %d\n   Table: %s\n   Node ID: %s\nCheck node definition and data type in the database table.";
constexpr char kNumericFieldExpected[] = "Numeric field expected and none found.\n   Model ID: %d, Project ID: %d\n   Table: %s\n   Node ID: %s\nCheck node definition and data type in the database table.";
// These three differ in what is known about the failure; report_field_table picks one by whether
// the code is non-zero and last_error holds a text.
constexpr char kNoDataWithCodeAndError[] = "Unable to get data for Table: %s, Model ID: %d, Project ID: %d.\n%s\nError message: %s";
constexpr char kNoDataWithError[] = "Unable to get data for Table: %s, Model ID: %d, Project ID: %d.\nError message: %s";
constexpr char kNoDataWithCode[] = "Unable to get data for Table: %s, Model ID: %d, Project ID: %d.\n%s";
// clang-format on

bool is_set(std::int32_t id) { return id != kNoId; }

// The comparison is exact, including case, so a column name in the settings must be spelled as the
// catalog spells it.
bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A decimal field of a '|'-separated text (0 when missing or not a number).
int spec_field(const std::string& spec, int index) {
    // Steps over one bar per field and lets atoi stop at the next one. For 3|1|0 and index 1,
    // start becomes 2 and atoi reads 1 from the rest, 1|0.
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const std::size_t bar = spec.find('|', start);
        if (bar == std::string::npos) return 0;
        start = bar + 1;
    }
    return std::atoi(spec.c_str() + start);
}

// The shape a node's own definition gives it, as opposed to the shape stored in the table. Zero
// means that the dimension is absent, which differs from one: 0 by 0 has no dimensions, 3 by 0 has
// one, and 3 by 1 has two.
struct NodeShape {
    int rows = 0, cols = 0;
    bool text = false;
    int dims() const { return rows == 0 && cols == 0 ? 0 : (rows == 0 || cols == 0 ? 1 : 2); }
};

// Reads the text rows|cols|text flag kept at the same index as the node's name: 2|3|1 is a text
// node of 2 rows and 3 columns. An index past the end of the list gives a numeric scalar, and
// negative sizes become 0.
NodeShape shape_of(const ExtractionState& s, std::size_t index) {
    NodeShape n;
    const std::string spec = index < s.extract_specs.size() ? s.extract_specs[index] : std::string();
    n.rows = std::max(0, spec_field(spec, 0));
    n.cols = std::max(0, spec_field(spec, 1));
    n.text = spec_field(spec, 2) != 0;
    return n;
}

// Reads one column of the current row the way every reader of the link does: a null applies
// the missing-data mode (0 refuses, 1 supplies zeros or an empty text and logs it, 2 asks
// once); the type text names a value that was not accepted.
std::string read_field(const ExtractionState& s, const FieldValue* f, int& mode, bool log_supplied,
                       const std::string& value_name, bool string_expected, bool date_allowed, double& value,
                       std::string& text, Timestamp* date) {
    // An empty return means success, so the outputs are cleared first: a null that is supplied
    // returns without touching them and leaves 0 and an empty text as the supplied values.
    value = 0;
    text.clear();
    // The row has no such column. report_node_type compares this exact text to choose its message,
    // so the two must change together.
    if (!f) return "FIELD MISMATCH";
    switch (f->kind) {
    case FieldValue::Kind::Null: {
        bool asked = false;
        // Runs at most twice. A mode other than 0 or 1 asks the user, turns the answer into 1 or
        // 0, and the second pass then acts on it. mode is a reference, so the answer lasts as long
        // as the variable the caller passed: the whole state, or one row.
        for (;;) {
            if (mode == 1) {
                // An answer just given is logged even when the caller asked for no log line, so
                // that the user's consent to supplied data leaves a trace.
                if (log_supplied || asked) {
                    const std::string line =
                        printf_text("%s supplied for missing data for value \"%s\". Table: %s; Model ID: %s; Project ID: %d.\r\n",
                               string_expected ? "Empty string" : "Zeros", value_name.c_str(), s.current_table.c_str(),
                               is_set(s.model_id) ? std::to_string(s.model_id).c_str() : "N/A", s.project_id);
                    session_log_write(line, nullptr, 0, 0);
                }
                return {};
            }
            if (mode == 0) return "empty";
            mode = ask_ok_cancel(printf_text("Data not completely specified for value \"%s\". Press OK to continue with %s "
                                        "supplied for missing data, or press Cancel to abort.",
                                        value_name.c_str(), string_expected ? "empty string" : "zeros"))
                       ? 1
                       : 0;
            asked = true;
        }
    }
    case FieldValue::Kind::Boolean:
        value = f->number != 0 ? 1 : 0;
        return {};
    case FieldValue::Kind::Integer:
    case FieldValue::Kind::Real:
        value = f->number;
        return {};
    // A date is handed back through the pointer alone; value and text stay cleared. Callers that
    // do not expect one get the type text instead.
    case FieldValue::Kind::Date:
        if (!date_allowed) return "date";
        if (date) *date = f->date;
        return {};
    case FieldValue::Kind::Text:
        if (string_expected) {
            text = f->text;
            return {};
        }
        // Decimal columns arrive as text, so a numeric reader accepts them after checking the
        // characters: 12.50 gives 12.5, and an empty text gives 0. Text from a column of another
        // type is refused even when it looks like a number.
        if (f->decimal_column) {
            if (f->text.find_first_not_of("0123456789.+-Ee ") != std::string::npos) return "unknown";
            value = f->text.empty() ? 0 : std::strtod(f->text.c_str(), nullptr);
            return {};
        }
        return "string";
    case FieldValue::Kind::Other:
        return "unknown";
    }
    return "unknown";
}

std::string id_or_na(std::int32_t id) { return is_set(id) ? std::to_string(id) : std::string("N/A"); }

}  // namespace

std::string result_text(int code) { return database_result_text(code); }

// The generated names and the clash test in check_distinct_names both come through here, so the
// test compares what will be written.
std::string identifier_of(const std::string& text) { return make_identifier_str(text, '_', '_'); }

// Builds the name a value gets in the program text. For a node that becomes flow, model 4 and
// project 12 give db_flow_4_12, model 4 alone db_flow_4_NA, and project 12 alone db_flow_NA_12.
// With prefix_table_name set, the table's identifier stands between db_ and the node, which keeps
// equal node IDs of two tables apart.
std::string generated_name(const ExtractionState& s, const std::string& node_id) {
    const std::string prefix = s.prefix_table_name ? identifier_of(s.current_table) + "_" : std::string();
    const std::string base = "db_" + prefix + identifier_of(node_id);
    const bool model = is_set(s.model_id), project = is_set(s.project_id);
    if (s.plain_identifiers || (!model && !project)) return base;
    if (model && project) return base + printf_text("_%d_%d", s.model_id, s.project_id);
    if (model) return base + printf_text("_%d_NA", s.model_id);
    return base + printf_text("_NA_%d", s.project_id);
}

// Writes six decimals and trims them: 2.500000 becomes 2.5 and 3.000000 becomes 3. Trimming stops
// at the point, so the zeros of 100 survive. The buffer holds the largest double, which has 309
// digits before the point.
std::string program_number(double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", 6, value);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    // A tiny negative value such as -0.0000001 prints as -0.000000 and is trimmed to -0, which is
    // written as plain 0.
    if (text == "-0") text = "0";
    return text;
}

void escape_program_text(std::string& text) {
    // The cut comes before the escaping, so it cannot split an escape pair and leave a lone
    // backslash before the closing quote. The limit therefore applies to the unescaped text; the
    // result can be up to twice as long.
    if (text.size() > 4095) text.resize(4095);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    text = std::move(out);
}

std::string revision_date_text(const Timestamp& d) {
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    // A month outside 1 to 12, as in a date that was not filled in, gives an empty name instead of
    // an index outside the array.
    const char* month = d.month >= 1 && d.month <= 12 ? months[d.month - 1] : "";
    // Hours 0 and 12 both show as 12: 0:05 is 12:05 AM, 12:05 is 12:05 PM, and 14:05 is 2:05 PM.
    const int hour12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
    return printf_text("%s %d, %04d; %d:%02d %s", month, d.day, d.year, hour12, d.minute, d.hour < 12 ? "AM" : "PM");
}

namespace {

// The text of one definition: scalar, one- or two-dimensional, with its comment.
struct Definition {
    std::string name;
    int dims = 0, rows = 0, cols = 0;
    bool text = false;
    bool own_rows_one_column = false;  // the node's definition has more than one row and one column
};

// Used between the elements of one-dimensional definitions. The flag comes from the node's own
// definition even when the table's shape is written, so a node defined as 3 rows by 1 column keeps
// its rows when the table stores it with one dimension.
std::string element_separator(const Definition& d) { return d.own_rows_one_column ? ";\n\t" : ", "; }

// Writes the zero definition of a node the table lacked.
void write_missing(std::string& out, const Definition& d) {
    const std::string zero = d.text ? "\"\"" : "0";
    if (d.dims == 0) {
        out += d.text ? printf_text("string %s=\"\";\n", d.name.c_str()) : printf_text("value %s=0;\n", d.name.c_str());
        return;
    }
    if (d.dims == 1) {
        out += printf_text("array %s=%s{", d.name.c_str(), d.cols != 0 ? "" : "\n\t");
        // With one dimension, one of the two sizes may be 0, and counting it as 1 leaves the other
        // as the number of elements: 3 by 0 gives 3 zeros and not none.
        const int n = std::max(d.rows, 1) * std::max(d.cols, 1);
        for (int k = 0; k < n; ++k) {
            out += zero;
            if (k + 1 < n) out += element_separator(d);
        }
        out += "};\n";
        return;
    }
    // Columns are separated by commas and rows by semicolons, with no separator after the last of
    // either: 2 by 2 gives 0, 0; and then 0, 0 on the next line.
    out += printf_text("array %s=\n\t{", d.name.c_str());
    for (int j = 0; j < d.rows; ++j) {
        for (int k = 0; k < d.cols; ++k) {
            out += zero;
            if (k + 1 < d.cols) out += ", ";
        }
        if (j + 1 < d.rows) out += ";\n\t";
    }
    out += "};\n";
}

std::string node_not_found_line(const ExtractionState& s, const ExtractionCall& c, const std::string& name) {
    const char* n = name.c_str();
    const char* t = s.current_table.c_str();
    // The combination is tested first, because either of the single tests below would also be true
    // for it and would drop half of the description.
    if (c.use_date && c.use_review_index)
        return printf_text("Node ID \"%s\" not found for Model: %d, Project: %d, Table: %s, Review Index (Period: %d, Tag "
                      "%d), Revision date/time: %s.\n",
                      n, s.model_id, s.project_id, t, c.review_period_id, c.review_tag_id,
                      revision_date_text(c.date).c_str());
    if (c.use_review_index)
        return printf_text("Node ID \"%s\" not found for Model: %d, Project: %d, Table: %s, Review Index (Period: %d, Tag "
                      "%d).\n",
                      n, s.model_id, s.project_id, t, c.review_period_id, c.review_tag_id);
    if (c.use_date)
        return printf_text("Node ID \"%s\" not found for Model: %d, Project: %d, Table: %s, Revision date/time: %s.\n", n,
                      s.model_id, s.project_id, t, revision_date_text(c.date).c_str());
    return printf_text("Node ID \"%s\" not found for Model: %d, Project: %d, Table: %s.\n", n, s.model_id, s.project_id, t);
}

int count_key_fields(bool revision, bool review_index, bool need_model, bool need_project) {
    // Six stands for the model, project and node IDs and the three shape columns. A revision adds
    // its ID and date, and a review index two more. A table with revisions, a model and no project
    // thus has 8 - 1 = 7 key columns.
    int n = revision && review_index ? 10 : revision ? 8 : 6;
    if (!need_model) --n;
    if (!need_project) --n;
    return n;
}

// Whether the name's first characters are the prefix and the rest a non-zero number.
bool numbered_column(const std::string& column, const std::string& prefix) {
    // Without this test an empty prefix would match each column name, and a table without string
    // columns would seem to have some.
    if (prefix.empty() || column.compare(0, prefix.size(), prefix) != 0) return false;
    // With the prefix DATA, DATA001 counts, while DATA000 and DATAX both give 0 and do not.
    return std::atoi(column.c_str() + prefix.size()) != 0;
}

// The columns the node-keyed table must have (checked in the order the configuration errors
// are numbered); 0 when they are there.
int check_table_fields(const ExtractionState& s, const std::vector<std::string>& columns, bool revision,
                       bool review_index, bool need_model, bool need_project) {
    auto missing = [&](FieldRole r) { return !contains(columns, s.field(r)); };
    // One more than the key columns, because a table without a single value column has nothing to
    // extract. Comparing counts first gives a table that is far too small this general code and
    // not the name of the first missing column.
    if (static_cast<int>(columns.size()) < count_key_fields(revision, review_index, need_model, need_project) + 1)
        return 29;
    if (need_model && missing(kModelIdField)) return 30;
    if (need_project && missing(kProjectIdField)) return 31;
    if (revision && missing(kRevisionIdField) && !s.field(kNonProjectRevisionIdField).empty() &&
        missing(kNonProjectRevisionIdField))
        return 32;
    if (revision && missing(kRevisionDateField)) return 33;
    if (review_index && (missing(kReviewPeriodField) || missing(kReviewTagField))) return 40;
    if (missing(kNodeIdField)) return 34;
    if (missing(kDimsField)) return 35;
    if (missing(kRowsField)) return 36;
    if (missing(kColsField)) return 37;
    // The first numbered column stands for the whole group: with the prefix DATA the name looked
    // for is DATA001. When a string prefix is configured, a first column of either kind is enough.
    const std::string first_data = s.field(kDataFieldPrefix) + "001";
    if (!s.field(kStringFieldPrefix).empty()) {
        if (!contains(columns, first_data) && !contains(columns, s.field(kStringFieldPrefix) + "001")) return 39;
    } else if (!contains(columns, first_data)) {
        return 38;
    }
    return 0;
}

}  // namespace

namespace {

// Every element of a definition is the one value `v` (already program text).
std::string constant_definition(const Definition& d, const std::string& v, const std::string& comment) {
    // A one-dimensional node with a single element is written as a scalar too. The value is
    // inserted as it stands, so the caller must have quoted and escaped a text before.
    if (d.dims == 0 || (d.dims == 1 && d.rows <= 1 && d.cols <= 1))
        return printf_text(d.text ? "string %s=%s;%s\n" : "value %s=%s;%s\n", d.name.c_str(), v.c_str(), comment.c_str());
    std::string out;
    if (d.dims == 1) {
        out = printf_text("array %s={%s", d.name.c_str(), d.cols != 0 ? "" : "\n\t");
        const int n = std::max(d.rows, 1) * std::max(d.cols, 1);
        for (int k = 0; k < n; ++k) {
            out += v;
            if (k + 1 < n) out += element_separator(d);
        }
        return out + "};" + comment + "\n";
    }
    // The comment stands before the line break, where it ends with its line. Placed after the
    // brace on the same line it would swallow the values.
    out = printf_text("array %s=%s\n\t{", d.name.c_str(), comment.c_str());
    for (int j = 0; j < d.rows; ++j) {
        for (int k = 0; k < d.cols; ++k) {
            out += v;
            if (k + 1 < d.cols) out += ", ";
        }
        if (j + 1 < d.rows) out += ";\n\t";
    }
    return out + "};\n";
}

}  // namespace

// The column that puts a table's rows most recent first: the record ID, else the revision ID,
// else the revision date, the first of them the table has; empty when it has none.
static std::string recency_column(const ExtractionState& s) {
    // The order of the roles is the order of preference. A role counts when it is both named in
    // the settings and present in this table, so a record ID configured for other tables does not
    // get into an ORDER BY that would fail here.
    for (FieldRole role : {kRecordIdField, kRevisionIdField, kRevisionDateField}) {
        const std::string& name = s.field(role);
        if (!name.empty() && contains(s.table_columns, name)) return name;
    }
    return {};
}

namespace {

// The row of a table without node IDs as read: per linked value its shape, its text (the
// default of its shape where the row lacks it) and whether it was missing, and the row's
// revision comment.
struct FieldTableRow {
    // The three vectors run parallel to extract_names: index i is the same linked value in each.
    // Numbers are kept as text too and are parsed again when the definitions are written.
    std::vector<NodeShape> shapes;
    std::vector<std::string> values;
    std::vector<bool> missing;
    std::string revision_comment;
};

// Shows why the row of a table without node IDs could not be read; returns the code.
int report_field_table(const ExtractionState& s, int code) {
    const char* table = s.current_table.c_str();
    // The code is returned unchanged, so that callers can report and leave in one statement.
    const std::string m =
        !s.last_error.empty() && code != 0
            ? printf_text(kNoDataWithCodeAndError, table, s.model_id, s.project_id, result_text(code).c_str(),
                          s.last_error.c_str())
        : !s.last_error.empty()
            ? printf_text(kNoDataWithError, table, s.model_id, s.project_id, s.last_error.c_str())
            : printf_text(kNoDataWithCode, table, s.model_id, s.project_id, result_text(code).c_str());
    show_warning(m);
    return code;
}

// The SELECT of the `select` columns of a table without node IDs, most recent row first: the
// latest revision (limited as the call says) unless the state names one. `rc` is the revision
// column.
void build_field_table_select(StatementBuilder& b, const ExtractionState& s, const ExtractionCall& call,
                              const std::vector<std::string>& select, const std::string& rc) {
    b.Text("SELECT ");
    for (std::size_t i = 0; i < select.size(); ++i) {
        if (i) b.Text(", ");
        b.Column(select[i]);
    }
    b.Text(" FROM ");
    b.Table();
    // Tells whether the ORDER BY must qualify its column with T1 or with the table's name. It has
    // to follow the same two conditions that select the latest-revision clause and its revision,
    // or the statement would name a source it does not have.
    const bool aliased = s.revision_id < 0 && call.revision_kind != 0;
    if (s.revision_id < 0) {
        LatestRevisionClause w;
        w.max_column = rc;
        w.order_by_node = false;
        w.join_model = is_set(s.model_id);
        w.join_project = is_set(s.project_id);
        w.revision_kind = call.revision_kind;
        w.use_date = call.use_date;
        w.use_review_index = call.use_review_index;
        w.review_period_id = call.review_period_id;
        w.review_tag_id = call.review_tag_id;
        w.date = call.date;
        w.model_id = s.model_id;
        w.project_id = s.project_id;
        b.LatestRevision(w, s.field_names);
    } else {
        // A fixed revision: the model, project and revision the call names.
        b.IdCondition(s.field_names, rc, s.model_id, s.project_id, call.revision_kind != 0 ? s.revision_id : -1);
    }
    // The reader takes the first row alone, so this descending order is what makes it the most
    // recent one. When the table has none of the recency columns, no order is written and the
    // database decides which row comes first.
    const std::string record = recency_column(s);
    if (!record.empty()) {
        if (aliased) {
            b.Text(" ORDER BY T1.");
        } else {
            b.Text(" ORDER BY ");
            b.Table();
            b.Text(".");
        }
        b.Column(record);
        b.Text(" DESC");
    }
}

// Reads the most recent row of a table without node IDs into `row` (whose values start as the
// defaults of their shapes); a database result code, the failures other than a table without
// rows shown.
int read_field_table_row(SqlSession& session, ExtractionState& s, const ExtractionCall& call, FieldTableRow& row) {
    // Chooses which of the two revision columns identifies the row: the project's, when the call
    // uses project revisions and a project is set, otherwise the non-project one. The same test in
    // extract_field_table has to give the same answer.
    const bool project_revision = (call.revision_kind == 1 || call.revision_kind == -2) && is_set(s.project_id);
    const std::string& rc = project_revision ? s.field(kRevisionIdField) : s.field(kNonProjectRevisionIdField);
    const char* table = s.current_table.c_str();
    std::vector<std::string> select;
    if (is_set(s.model_id)) select.push_back(s.field(kModelIdField));
    if (is_set(s.project_id)) select.push_back(s.field(kProjectIdField));
    if (call.revision_kind != 0) {
        select.push_back(rc);
        select.push_back(s.field(kRevisionDateField));
    }
    // A linked value whose column the table lacks is left out of the SELECT and so stays marked as
    // missing with its default. The second test keeps a key column that is also a linked value
    // from being selected twice.
    for (const std::string& name : s.extract_names)
        if (contains(s.table_columns, name) && !contains(select, name)) select.push_back(name);
    StatementBuilder b(session.QuoteChar(), s.schema, s.current_table, s.table_columns);
    build_field_table_select(b, s, call, select, rc);
    if (!b.ok()) {
        s.last_error = b.error();
        return report_field_table(s, kResultNotConfigured);
    }
    std::string error;
    std::unique_ptr<RowSet> rows = session.Query(b.sql(), b.params(), error);
    if (!rows) {
        s.last_error = s.current_table + "; " + error;
        return report_field_table(s, kResultQueryFailed);
    }
    // The defaults are set before the first fetch, so a table without rows still leaves a complete
    // row from which the definitions can be written.
    for (std::size_t i = 0; i < row.shapes.size(); ++i) {
        row.missing[i] = true;
        row.values[i] = row.shapes[i].text ? std::string() : std::string("0");
    }
    if (!rows->Next()) {
        // A false Next can mean the end of the rows or a failed fetch; the error text tells them
        // apart, and a failure must not pass as a table without data.
        if (!rows->error.empty()) {
            s.last_error = s.current_table + "; " + rows->error;
            return report_field_table(s, kResultQueryFailed);
        }
        // With missing data refused, the message is shown here. In the other modes the code goes
        // back quietly, because extract_field_table may still ask the user or supply zeros.
        if (s.missing_data_mode == 0) return report_field_table(s, kResultNoData);
        return kResultNoData;
    }
    // The first row is the most recent record.
    int local_mode = s.missing_data_mode;
    int revision = 0;
    for (const std::string& column : select) {
        const auto at = std::find(s.extract_names.begin(), s.extract_names.end(), column);
        const bool requested = at != s.extract_names.end();
        const std::size_t p = requested ? static_cast<std::size_t>(at - s.extract_names.begin()) : 0;
        double v = 0;
        std::string text;
        std::string t;
        // The key columns use the state's mode when it already supplies zeros, and otherwise this
        // row's copy. An answer given while the row is read therefore holds for the rest of the
        // row and does not change the mode kept in the state.
        int& key_mode = s.missing_data_mode == 1 ? s.missing_data_mode : local_mode;
        const bool revision_column = call.revision_kind != 0 && (column == s.field(kRevisionIdField) ||
                                                                 column == s.field(kNonProjectRevisionIdField));
        const bool date_column = call.revision_kind != 0 && column == s.field(kRevisionDateField);
        if (date_column) {
            Timestamp date;
            t = read_field(s, rows->Find(column), key_mode, true, "", false, true, v, text, &date);
            if (t.empty()) {
                // Takes the revision number straight from its column, so that the comment is
                // complete whether or not the loop has handled that column already.
                const FieldValue* rv = rows->Find(rc);
                if (rv && (rv->kind == FieldValue::Kind::Integer || rv->kind == FieldValue::Kind::Real))
                    revision = static_cast<int>(rv->number);
                row.revision_comment = printf_text(" // Revision date/time: %s, %s Revision ID: %d",
                                                   revision_date_text(date).c_str(),
                                                   project_revision ? "Project" : "Non-project Specific", revision);
                if (requested && row.shapes[p].text) {
                    row.missing[p] = false;
                    row.values[p] = row.revision_comment;
                }
            }
        } else if (revision_column) {
            t = read_field(s, rows->Find(column), key_mode, true, "", false, false, v, text, nullptr);
            if (t.empty()) {
                revision = static_cast<int>(v);
                if (requested) {
                    row.missing[p] = false;
                    row.values[p] = std::to_string(revision);
                }
                // With no revision named, the state takes the one just read. Later tables
                // extracted with the same state then use that fixed revision and do not look for
                // the latest one, which keeps the tables of one extraction together.
                if (s.revision_id < 0) s.revision_id = revision;
            }
        } else if (requested) {
            // The column exists, so the value does not count as missing even when it is null.
            // read_field logs a supplied null itself, and the flag would cause a second log line
            // and a missing comment.
            row.missing[p] = false;
            const FieldValue* f = rows->Find(column);
            t = read_field(s, f, local_mode, true, column, row.shapes[p].text, false, v, text, nullptr);
            if (t.empty()) {
                if (row.shapes[p].text)
                    row.values[p] = text;
                else if (f && f->kind == FieldValue::Kind::Integer)
                    row.values[p] = printf_text("%d", static_cast<int>(v));
                else
                    row.values[p] = printf_text("%f", v);
            }
        }
        if (!t.empty()) {
            show_warning(printf_text("Unexpected data type. Number expected.\n   Model ID: %d, Project ID: %d\n   Table: "
                                     "%s\n   Field: %s\n   Data type encountered: %s\nRe-define the data in the "
                                     "database table.",
                                     s.model_id, s.project_id, table, column.c_str(), t.c_str()));
            // The text empty comes from a refused null and gets its own code, because
            // extract_field_table ends on a translation failure in each mode but may still
            // continue after missing data.
            return report_field_table(s, t == "empty" ? kResultMissingData : kResultTranslation);
        }
    }
    return kResultOk;
}

// Where revisions are kept at project level, the revision of an extraction is named once on a
// line of its own, the project's and the non-project one each once. True when `comment` was
// written so (the definitions then go without it).
bool write_revision_line(ExtractionState& s, const ExtractionCall& call, bool project_revision,
                         const std::string& comment) {
    const bool non_project_revision = call.revision_kind == 2 || call.revision_kind == -2 || !is_set(s.project_id);
    // The state records which lines exist: 0 none, 2 the project's, -2 the non-project one, 1
    // both. A project line is thus written in states 0 and -2, leading to 2 and 1, and the other
    // kind mirrors this with -2 and 1.
    if (project_revision && (s.revision_comment_state == 0 || s.revision_comment_state == -2)) {
        s.revision_comment_state = s.revision_comment_state == 0 ? 2 : 1;
        // Drops the blank that separates the comment from a definition, since here it starts its
        // own line. The comment must not be empty: substr(1) throws on an empty text.
        s.output_text += comment.substr(1) + "\n";
        session_log_write(printf_text("Extracting project id: %d, revision id: %d.\r\n", s.project_id, s.revision_id),
                          nullptr, 0, 1);
        return true;
    }
    if (non_project_revision && (s.revision_comment_state == 0 || s.revision_comment_state == 2)) {
        s.revision_comment_state = s.revision_comment_state == 0 ? -2 : 1;
        s.output_text += comment.substr(1) + "\n";
        return true;
    }
    return false;
}

// One definition per linked value of a table without node IDs, each a scalar of the row's
// value (a value the row lacked logged as supplied); a database result code.
int write_field_definitions(ExtractionState& s, const FieldTableRow& row) {
    const char* table = s.current_table.c_str();
    for (std::size_t i = 0; i < s.extract_names.size(); ++i) {
        const std::string& name = s.extract_names[i];
        const NodeShape& shape = row.shapes[i];
        // Such a table holds one value per column, so a node with rows or columns does not fit.
        // Strict consistency stops here. Otherwise the mismatch is logged and the single value is
        // repeated in each element: a 2 by 2 node with the value 5 becomes four fives.
        if (shape.rows != 0 || shape.cols != 0) {
            const std::string m = printf_text("Node definition indicates node is not a scalar and data stored in tables "
                                              "without node IDs must be scalars.\n   Model ID: %d, Project ID: %d\n   "
                                              "Table: %s\n   Field: %s\nEither move data to a different database table "
                                              "or change node data definition.",
                                              s.model_id, s.project_id, table, name.c_str());
            if (s.strict_consistency) {
                show_warning(m);
                return kResultTranslation;
            }
            session_log_line(nullptr, (m + "\n").c_str(), nullptr);
        }
        Definition d;
        d.name = generated_name(s, name);
        d.text = shape.text;
        d.dims = shape.dims();
        d.rows = shape.rows;
        d.cols = shape.cols;
        d.own_rows_one_column = shape.rows > 1 && shape.cols == 1;
        std::string v = row.values[i];
        // Escaping must come before the outer quotes are added, or those would be escaped as well
        // and the text would have no delimiters.
        if (shape.text) {
            escape_program_text(v);
            v = "\"" + v + "\"";
        } else {
            // The stored text is parsed again to give numbers one common form: 2.500000, as the
            // row reader writes it, becomes 2.5.
            v = program_number(std::strtod(v.c_str(), nullptr));
        }
        s.output_text += constant_definition(d, v, row.missing[i] ? std::string(" // missing") : row.revision_comment);
        // Covers values whose column or row does not exist. Nulls in an existing column were
        // already logged by read_field.
        if (row.missing[i])
            session_log_write(printf_text("%s supplied for missing data for value \"%s\". Table: %s; Model ID: %s; "
                                          "Project ID: %d.\r\n",
                                          shape.text ? "Empty string" : "Zeros", d.name.c_str(), table,
                                          id_or_na(s.model_id).c_str(), s.project_id),
                              nullptr, 0, 0);
        // Checked after each definition so that a long extraction can be stopped. last_error is
        // cleared because a cancellation is no database failure and must not be reported with an
        // older error text. Definitions written so far stay in output_text.
        if (pump_messages_check_cancel(0)) {
            s.last_error.clear();
            return kResultCancelled;
        }
    }
    return kResultOk;
}

}  // namespace

// A table without node IDs: one row per model, project and revision, one column per linked
// value. Of several matching rows the most recent is taken (recency_column).
static int extract_field_table(SqlSession& session, ExtractionState& s, const ExtractionCall& call) {
    const std::size_t n = s.extract_names.size();
    FieldTableRow row;
    for (std::size_t i = 0; i < n; ++i) row.shapes.push_back(shape_of(s, i));
    row.values.assign(n, std::string());
    row.missing.assign(n, true);
    const int r = read_field_table_row(session, s, call, row);
    // Two cases end the extraction: a value of a type that cannot be used, whatever the mode, and
    // a failure while missing data is refused. Both have been shown already by the reader.
    if (r == kResultTranslation || (r != 0 && s.missing_data_mode == 0)) return r;
    if (r != 0 && s.missing_data_mode != 1) {
        // The answer is stored in the state and not in a local variable, so that later tables of
        // the same extraction follow it without asking again.
        s.missing_data_mode =
            ask_ok_cancel(printf_text(kDataNotFound, s.current_table.c_str(), id_or_na(s.model_id).c_str(), s.project_id))
                ? 1
                : 0;
        if (s.missing_data_mode == 0) return r;
    }
    // The missing-data block marks the case in which no row was found. Single values lacking from
    // an existing row carry their own comment instead.
    if (r == kResultNoData) s.output_text += "// Begin missing data\n";
    const bool project_revision = (call.revision_kind == 1 || call.revision_kind == -2) && is_set(s.project_id);
    if (!row.revision_comment.empty() && call.project_level &&
        write_revision_line(s, call, project_revision, row.revision_comment))
        row.revision_comment.clear();
    if (const int code = write_field_definitions(s, row); code != kResultOk) return code;
    if (r == kResultNoData) s.output_text += "// End missing data\n";
    s.output_text += "\n\n";
    return kResultOk;
}

namespace {

// Two node IDs that become one program name cannot both be defined: kResultTranslation with the
// reason in last_error when two do.
int check_distinct_names(ExtractionState& s) {
    // Runs through each pair once. The same ID listed twice is no clash, since it names one node;
    // the failure is two different IDs with one identifier, which would define one name twice in
    // the program text.
    for (std::size_t i = 0; i < s.extract_names.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (s.extract_names[i] != s.extract_names[j] &&
                identifier_of(s.extract_names[i]) == identifier_of(s.extract_names[j])) {
                s.last_error = printf_text("Node IDs \"%s\" and \"%s\" of Table: %s both become the name \"%s\".",
                                           s.extract_names[j].c_str(), s.extract_names[i].c_str(),
                                           s.current_table.c_str(), generated_name(s, s.extract_names[i]).c_str());
                return kResultTranslation;
            }
    return kResultOk;
}

// The columns a node-keyed table is read by: all of the table's when the numbered columns have
// not been counted yet (they are counted then, and the table checked), else the role columns and
// the counted data and string columns. A configuration error code, 0 when the table fits.
int node_table_columns(ExtractionState& s, const ExtractionCall& call, const std::string& rc,
                       std::vector<std::string>& columns) {
    const bool model_set = is_set(s.model_id), project_set = is_set(s.project_id);
    // A negative count means not counted yet. The string count matters when a string prefix is
    // configured; without one it may stay negative and must not force a recount for each call.
    if (s.data_field_count < 0 || (!s.field(kStringFieldPrefix).empty() && s.string_field_count < 0)) {
        s.data_field_count = 0;
        s.string_field_count = 0;
        for (const std::string& c : s.table_columns) {
            columns.push_back(c);
            if (numbered_column(c, s.field(kDataFieldPrefix))) ++s.data_field_count;
            if (numbered_column(c, s.field(kStringFieldPrefix))) ++s.string_field_count;
        }
        // The layout is checked on the counting pass alone. Later calls with the counts kept in
        // the state rely on it, so the counts have to be reset to -1 when the state moves to
        // another table.
        return check_table_fields(s, columns, call.revision_kind != 0, call.review_fields, model_set, project_set);
    }
    if (model_set) columns.push_back(s.field(kModelIdField));
    if (project_set) columns.push_back(s.field(kProjectIdField));
    columns.push_back(s.field(kNodeIdField));
    columns.push_back(s.field(kDimsField));
    columns.push_back(s.field(kRowsField));
    columns.push_back(s.field(kColsField));
    if (call.revision_kind != 0) {
        columns.push_back(rc);
        columns.push_back(s.field(kRevisionDateField));
        if (call.review_fields) {
            columns.push_back(s.field(kReviewPeriodField));
            columns.push_back(s.field(kReviewTagField));
        }
    }
    // Rebuilds the names from the count, which assumes that the columns are numbered from 001
    // without gaps: a count of 12 with the prefix DATA gives DATA001 to DATA012.
    for (int k = 1; k <= s.data_field_count; ++k)
        columns.push_back(printf_text("%s%03d", s.field(kDataFieldPrefix).c_str(), k));
    if (!s.field(kStringFieldPrefix).empty())
        for (int k = 1; k <= s.string_field_count; ++k)
            columns.push_back(printf_text("%s%03d", s.field(kStringFieldPrefix).c_str(), k));
    return 0;
}

// The SELECT of a node-keyed table: names checked against the catalog and quoted, values bound;
// a node's rows most recent first, the first one kept (recency_column).
void build_node_table_select(StatementBuilder& b, const ExtractionState& s, const ExtractionCall& call,
                             const std::vector<std::string>& columns, const std::string& rc) {
    b.Text("SELECT ");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) b.Text(", ");
        b.Column(columns[i]);
    }
    b.Text(" FROM ");
    b.Table();
    std::vector<std::string> order_names = s.field_names;
    // The clause builder orders by the record ID role. Putting the recency column into that role
    // in a copy of the names lets a table without a record ID be ordered by its revision ID or
    // date, while s.field_names stays as configured.
    order_names[static_cast<std::size_t>(kRecordIdField)] = recency_column(s);
    const bool order_by_record = !order_names[static_cast<std::size_t>(kRecordIdField)].empty();
    if (s.revision_id < 0) {
        LatestRevisionClause w;
        w.max_column = rc;
        w.order_by_node = true;
        w.join_model = is_set(s.model_id);
        w.join_project = is_set(s.project_id);
        w.join_node = true;
        w.revision_kind = call.revision_kind;
        w.use_date = call.use_date;
        w.use_review_index = call.use_review_index;
        w.review_period_id = call.review_period_id;
        w.review_tag_id = call.review_tag_id;
        w.date = call.date;
        w.model_id = s.model_id;
        w.project_id = s.project_id;
        w.order_by_record = order_by_record;
        b.LatestRevision(w, order_names);
    } else {
        // A revision is named, so no latest one is looked up. With revision kind 0 the table has
        // no revision to compare, and -1 is passed in its place.
        b.IdCondition(s.field_names, rc, s.model_id, s.project_id, call.revision_kind != 0 ? s.revision_id : -1);
        b.NodeOrder(order_names, order_by_record);
    }
}

// Shows why a value of a node-keyed table was not accepted; returns the code.
int report_node_type(const ExtractionState& s, const std::string& id_text, const std::string& type_text,
                     bool text_node) {
    const char* const table = s.current_table.c_str();
    std::string message;
    // FIELD MISMATCH means that the column is absent, so there is no type to name, and the message
    // says which kind of field was expected. Other texts name the type found.
    if (type_text == "FIELD MISMATCH")
        message = printf_text(text_node ? kStringFieldExpected : kNumericFieldExpected, s.model_id, s.project_id,
                              table, id_text.c_str());
    else
        message = printf_text("Unexpected data type. Number expected.\n   Model ID: %d, Project ID: %d\n   Table: %s\n "
                              "  Node ID: %s\n   Data type encountered: %s\nRe-define the data in the database table.",
                              s.model_id, s.project_id, table, id_text.c_str(), type_text.c_str());
    show_warning(message);
    return type_text == "empty" ? kResultMissingData : kResultTranslation;
}

// The dimensions, rows and columns a row of a node-keyed table gives its node.
struct TableShape {
    int dims = 0, rows = 0, cols = 0;
};

// Where a node's definition and the table's shape of its data disagree, one message each.
std::vector<std::string> node_shape_problems(const ExtractionState& s, const std::string& ident, const NodeShape& def,
                                             const TableShape& t) {
    const char* const table = s.current_table.c_str();
    std::vector<std::string> problems;
    // Two dimensions compare both sizes, and one dimension compares the columns; rows named in the
    // definition must agree in each case. A 3 by 0 node fits a one-dimensional table shape of 3
    // rows and 0 columns, but a 0 by 3 node does not, although both hold three values.
    if ((t.dims == 2 && (def.rows != t.rows || def.cols != t.cols)) || (t.dims == 1 && def.cols != t.cols) ||
        (def.rows != 0 && def.rows != t.rows)) {
        const char* head =
            "Dimensions of data indicated in node data definition do not match dimensions specified in database "
            "table.\n   Model ID: %d, Project ID: %d\n   Table: %s\n   Node ID: %s\n";
        const char* tail = "Either re-define the data in the database table or change node data definition.";
        std::string m = printf_text(head, s.model_id, s.project_id, table, ident.c_str());
        if (t.dims == 2)
            m += printf_text("   Rows: node data - %d, database - %d\n   Columns: node data - %d, database - %d\n",
                             def.rows, t.rows, def.cols, t.cols);
        else if (def.cols != t.cols)
            m += printf_text("   Columns: node data - %d, database - %d\n", def.cols, t.cols);
        else
            m += printf_text("   Rows: node data - %d, database - %d\n", def.rows, t.rows);
        problems.push_back(m + tail);
    }
    // A size of 0 counts as 1, so 0 by 4 and 1 by 4 both stand for four values, and a scalar for
    // one.
    const int def_product = std::max(def.rows, 1) * std::max(def.cols, 1);
    const int table_product = std::max(t.rows, 1) * std::max(t.cols, 1);
    // Can come in addition to the message above: a 0 by 5 node against a table shape of 0 by 4
    // differs in columns and also has 4 values where 5 are needed. With strict consistency the
    // caller shows the first message alone, so the order of these tests decides what the user
    // sees.
    if (t.dims == 1 && table_product < def_product)
        problems.push_back(printf_text("Number of values indicated by database is fewer than required for node data "
                                       "definition.\n   Model ID: %d, Project ID: %d\n   Table: %s\n   Node ID: %s\n   "
                                       "Number of values: node data - %d, database - %d\nEither re-define the data in "
                                       "the database table or change node data definition.",
                                       s.model_id, s.project_id, table, ident.c_str(), def_product, table_product));
    if (t.dims == 1 && t.rows == 0 && t.cols == 0)
        problems.push_back(printf_text("Number of dimensions is 1 and both number of rows and number of columns are "
                                       "zero in database table. Either number of rows or columns must be non-zero.\n  "
                                       "Model ID: %d, Project ID: %d\n   Table: %s\n   Node ID: %s\n",
                                       s.model_id, s.project_id, table, ident.c_str()));
    if (t.dims == 2 && (t.rows == 0 || t.cols == 0))
        problems.push_back(printf_text("Number of dimensions is 2 and either number of rows or number of columns is "
                                       "zero in database table. Both number of rows and number columns must be "
                                       "non-zero.\n   Model ID: %d, Project ID: %d\n   Table: %s\n   Node ID: %s\n   "
                                       "Rows: %d, Columns: %d\n",
                                       s.model_id, s.project_id, table, ident.c_str(), t.rows, t.cols));
    return problems;
}

// The definition of one node from the value columns of its row, with the comment; a database
// result code (a value not accepted is shown).
int write_node_definition(ExtractionState& s, RowSet& rows, const Definition& d, const NodeShape& def,
                          const std::string& ident, const std::string& comment) {
    const std::string& prefix = def.text ? s.field(kStringFieldPrefix) : s.field(kDataFieldPrefix);
    // Passed to read_field as the permission to log, and cleared after the first element, so that
    // a node full of nulls gives one log line and not one per value.
    bool first = true;
    std::string read_error;
    auto element = [&](int number_in_table) -> std::string {
        double v = 0;
        std::string text;
        const std::string column = printf_text("%s%03d", prefix.c_str(), number_in_table);
        // The state's own mode is passed here, unlike for the key columns, so an answer given for
        // one value holds for the remaining nodes and tables of the extraction.
        const std::string tt = read_field(s, rows.Find(column), s.missing_data_mode, first, ident, def.text, false, v,
                                          text, nullptr);
        first = false;
        if (!tt.empty()) {
            // A lambda cannot leave the enclosing function, so the failure is parked here; each
            // call of element has to be followed by a test of read_error before its result is
            // kept.
            read_error = tt;
            return {};
        }
        if (!def.text) return program_number(v);
        escape_program_text(text);
        return "\"" + text + "\"";
    };
    std::string out;
    if (d.dims == 0 || (d.dims == 1 && d.rows <= 1 && d.cols <= 1)) {
        const std::string v = element(1);
        if (!read_error.empty()) return report_node_type(s, ident, read_error, def.text);
        out = def.text ? printf_text("string %s=%s;%s\n", d.name.c_str(), v.c_str(), comment.c_str())
                       : printf_text("value %s=%s;%s\n", d.name.c_str(), v.c_str(), comment.c_str());
    } else if (d.dims == 1) {
        out = printf_text("array %s={%s", d.name.c_str(), d.cols != 0 ? "" : "\n\t");
        const int n = std::max(d.rows, 1) * std::max(d.cols, 1);
        for (int k = 0; k < n; ++k) {
            out += element(k + 1);
            // The text is gathered in out and joined to output_text at the end, so leaving here
            // does not leave half a definition in the program text.
            if (!read_error.empty()) return report_node_type(s, ident, read_error, def.text);
            if (k + 1 < n) out += element_separator(d);
        }
        // The comment follows the closing brace, so that it hides nothing from the compiler.
        out += "};" + comment + "\n";
    } else if (d.dims == 2) {
        out = printf_text("array %s=%s\n\t{", d.name.c_str(), comment.c_str());
        for (int j = 0; j < d.rows; ++j) {
            for (int k = 0; k < d.cols; ++k) {
                // The table stores the values row by row, numbered from 1. In a node with 3
                // columns, the second row's third element (j = 1, k = 2) is 1 * 3 + 2 + 1 = 6, the
                // column ending in 006.
                out += element(j * d.cols + k + 1);
                if (!read_error.empty()) return report_node_type(s, ident, read_error, def.text);
                if (k + 1 < d.cols) out += ", ";
            }
            if (j + 1 < d.rows) out += ";\n\t";
        }
        out += "};\n";
    } else {
        // Reached when the table's own shape is written and its dimension count is not 0, 1 or 2.
        s.last_error.clear();
        return kResultTranslation;
    }
    s.output_text += out;
    return kResultOk;
}

// What the rows of a node-keyed table read so far have given: the node IDs defined, and the
// revision comment of the last row.
struct NodeTableRead {
    // The columns that were selected; extract_node_row compares their number with the key columns
    // and the values a node needs.
    std::vector<std::string> columns;
    bool project_revision = true;
    std::string rc;
    std::vector<std::string> found;
    std::string revision_comment;
};

// One row of a node-keyed table: the definition of its node when the node is asked for and not
// defined yet; a database result code (kResultOk also for a row passed over).
int extract_node_row(ExtractionState& s, const ExtractionCall& call, RowSet& rows, NodeTableRead& read) {
    const char* const table = s.current_table.c_str();
    // Starting from 0 means that a null in a key or shape column is refused without a question,
    // even when the state would ask. Zeros are accepted for these columns once the state's mode is
    // 1.
    int local_mode = 0;
    int& key_mode = s.missing_data_mode == 1 ? s.missing_data_mode : local_mode;
    double number = 0;
    std::string node_id;
    std::string t =
        read_field(s, rows.Find(s.field(kNodeIdField)), key_mode, true, "", true, false, number, node_id, nullptr);
    if (!t.empty()) return report_node_type(s, "N/A", t, false);
    const auto at = std::find(s.extract_names.begin(), s.extract_names.end(), node_id);
    // Rows of a node come most recent first, so a second row of a node already found is an older
    // record and is passed over. Rows of nodes that were not asked for are skipped before their
    // other columns are read, so faulty data there does not stop the extraction.
    if (at == s.extract_names.end() || contains(read.found, node_id)) return kResultOk;
    read.found.push_back(node_id);
    const std::string ident = identifier_of(node_id);

    int table_shape[3] = {0, 0, 0};
    const FieldRole shape_roles[3] = {kDimsField, kRowsField, kColsField};
    for (int i = 0; i < 3; ++i) {
        std::string unused;
        t = read_field(s, rows.Find(s.field(shape_roles[i])), key_mode, true, "", false, false, number, unused,
                       nullptr);
        if (!t.empty()) return report_node_type(s, ident, t, false);
        table_shape[i] = static_cast<int>(number);
    }
    const TableShape shape{table_shape[0], table_shape[1], table_shape[2]};

    if (call.revision_kind != 0) {
        std::string unused;
        t = read_field(s, rows.Find(read.rc), key_mode, true, "", false, false, number, unused, nullptr);
        if (!t.empty()) return report_node_type(s, ident, t, false);
        const int revision = static_cast<int>(number);
        Timestamp date;
        t = read_field(s, rows.Find(s.field(kRevisionDateField)), key_mode, true, "", false, true, number, unused,
                       &date);
        if (!t.empty()) return report_node_type(s, ident, t, false);
        read.revision_comment =
            printf_text(" // Revision date/time: %s, %s Revision ID: %d", revision_date_text(date).c_str(),
                        read.project_revision ? "Project" : "Non-Project Specific", revision);
        // Fixes the revision for later tables of the same state, as the reader of tables without
        // node IDs does.
        if (s.revision_id < 0) s.revision_id = revision;
        if (call.project_level) {
            // The result is not needed: at project level the comment is cleared in either case, so
            // the definitions carry none, whether this row wrote the line or an earlier one did.
            write_revision_line(s, call, read.project_revision, read.revision_comment);
            read.revision_comment.clear();
        }
    }

    const NodeShape def = shape_of(s, static_cast<std::size_t>(at - s.extract_names.begin()));

    // Consistency of the node's definition with the table.
    const std::vector<std::string> problems = node_shape_problems(s, ident, def, shape);
    if (!problems.empty()) {
        // Strict consistency ends on the first problem. Otherwise the problems are logged and the
        // node is still written.
        if (s.strict_consistency) {
            show_warning(problems.front());
            return kResultTranslation;
        }
        for (const std::string& p : problems) session_log_line(nullptr, (p + "\n").c_str(), nullptr);
    }

    // Enough value columns for the values to be read.
    const int keys = count_key_fields(call.revision_kind != 0, call.review_fields, is_set(s.model_id),
                                      is_set(s.project_id));
    const int def_product = std::max(def.rows, 1) * std::max(def.cols, 1);
    const int table_product = std::max(shape.rows, 1) * std::max(shape.cols, 1);
    // Strict consistency measures the table against the shape it declares itself, otherwise
    // against what the node's definition will read.
    const int wanted = s.strict_consistency ? table_product : def_product;
    const int columns = static_cast<int>(read.columns.size());
    // What remains after the key columns is available for values: 20 columns with 8 keys leave 12,
    // enough for a 3 by 4 node but not for 13 values. Without this test the failure would show
    // later, as a column that is not found.
    if (columns < keys + wanted) {
        show_warning(printf_text(s.strict_consistency
                                     ? "Actual number of values in database table is fewer than specified in table.\n "
                                       "  Model ID: %d, Project ID: %d\n   Table: %s\n   Node ID: %s\n   Number "
                                       "specified: %d\n   Actual number: %d\nRe-define the data in the database table "
                                       "and update node data definition."
                                     : "Actual number of values in database table is fewer than specified in node "
                                       "data.\n   Model ID: %d, Project ID: %d\n   Table: %s\n   Node ID: %s\n   "
                                       "Number specified: %d\n   Actual number: %d\nRe-define the data in the "
                                       "database table and update node data definition.",
                                 s.model_id, s.project_id, table, ident.c_str(), wanted, columns - keys));
        return kResultTranslation;
    }

    // Logged because the name in the program text then differs from the ID stored in the table,
    // and a user searching for the ID would not find it.
    if (ident != node_id)
        session_log_line(nullptr,
                         printf_text("Warning: \"%s\" is an invalid Jov identifier; using \"%s\" instead.\n   Model "
                                     "ID: %d, Project ID: %d\n   Table: %s\n",
                                     node_id.c_str(), ident.c_str(), s.model_id, s.project_id, table)
                             .c_str(),
                         nullptr);

    Definition d;
    d.name = generated_name(s, node_id);
    d.text = def.text;
    // Taken from the definition and not from the shape chosen below. A 3 by 1 node stored with one
    // dimension is then written with semicolons, as three rows, where commas would make it one row
    // of three.
    d.own_rows_one_column = def.rows > 1 && def.cols == 1;
    // With missing data allowed the node's own shape is written, else the table's.
    const bool own_shape = s.missing_data_mode != 0;
    d.dims = own_shape ? def.dims() : shape.dims;
    d.rows = own_shape ? def.rows : shape.rows;
    d.cols = own_shape ? def.cols : shape.cols;
    if (const int code = write_node_definition(s, rows, d, def, ident, read.revision_comment); code != kResultOk)
        return code;
    if (pump_messages_check_cancel(0)) {
        s.last_error.clear();
        return kResultCancelled;
    }
    return kResultOk;
}

// After the rows of a node-keyed table: the nodes the table lacked are supplied in a missing-data
// block when the missing-data mode allows (asking once where it says so); a database result code.
int supply_missing_nodes(ExtractionState& s, const ExtractionCall& call, bool any_row, std::vector<std::string>& found) {
    const char* const table = s.current_table.c_str();
    if (!any_row) {
        if (s.missing_data_mode == 0) return kResultNoData;
        if (s.missing_data_mode != 1) {
            s.missing_data_mode =
                ask_ok_cancel(printf_text(kDataNotFound, table, id_or_na(s.model_id).c_str(), s.project_id)) ? 1 : 0;
            if (s.missing_data_mode == 0) return kResultNoData;
        }
    } else {
        // The absent nodes are logged one by one before the question is asked, so the log names
        // them even when the user cancels.
        bool all = true;
        for (const std::string& name : s.extract_names)
            if (!contains(found, name)) {
                all = false;
                session_log_line(nullptr, node_not_found_line(s, call, name).c_str(), nullptr);
            }
        if (all) {
            s.output_text += "\n\n";
            return kResultOk;
        }
        // Some rows were found here, so a refusal returns a different code than the empty table
        // above does.
        if (s.missing_data_mode == 0) return kResultTranslation;
        if (s.missing_data_mode != 1) {
            s.missing_data_mode =
                ask_ok_cancel(printf_text(kSomeDataNotFound, table, id_or_na(s.model_id).c_str(), s.project_id)) ? 1
                                                                                                                  : 0;
            if (s.missing_data_mode == 0) return kResultTranslation;
        }
    }

    // The missing-data block.
    s.output_text += "// Begin missing data\n";
    // Must be computed before the loop, which adds the supplied names to found and would make it
    // look as if the table had given data.
    const int result = found.empty() ? kResultNoData : kResultOk;
    for (std::size_t i = 0; i < s.extract_names.size(); ++i) {
        const std::string& name = s.extract_names[i];
        if (contains(found, name)) continue;
        // Recording the name keeps an ID that is listed twice from being defined twice.
        found.push_back(name);
        const NodeShape def = shape_of(s, i);
        Definition d;
        d.name = generated_name(s, name);
        d.text = def.text;
        d.dims = def.dims();
        d.rows = def.rows;
        d.cols = def.cols;
        d.own_rows_one_column = def.rows > 1 && def.cols == 1;
        write_missing(s.output_text, d);
    }
    s.output_text += "// End missing data\n\n";
    return result;
}

}  // namespace

// For a node-keyed table the steps depend on each other: names are checked for clashes, the
// columns are chosen and counted, the SELECT is built from them, each row defines at most one
// node, and the nodes left over are supplied at the end. Output goes to s.output_text, and the
// state keeps the counts, the revision and the missing-data answer for the next call.
int extract_linked_values(SqlSession& session, ExtractionState& s, const ExtractionCall& call) {
    if (!s.node_keyed) return extract_field_table(session, s, call);
    NodeTableRead read;
    // Below project level the project's revision column is used whatever the revision kind; the
    // kind and the project matter at project level alone.
    read.project_revision =
        call.project_level ? ((call.revision_kind == 1 || call.revision_kind == -2) && is_set(s.project_id)) : true;
    read.rc = read.project_revision ? s.field(kRevisionIdField) : s.field(kNonProjectRevisionIdField);
    // Runs before the query, so a clash costs no database work and leaves output_text untouched.
    if (const int code = check_distinct_names(s); code != kResultOk) return code;
    if (const int code = node_table_columns(s, call, read.rc, read.columns); code != 0) return code;

    StatementBuilder b(session.QuoteChar(), s.schema, s.current_table, s.table_columns);
    build_node_table_select(b, s, call, read.columns, read.rc);
    if (!b.ok()) {
        s.last_error = b.error();
        return kResultNotConfigured;
    }
    std::string error;
    std::unique_ptr<RowSet> rows = session.Query(b.sql(), b.params(), error);
    if (!rows) {
        s.last_error = s.current_table.empty() ? error : s.current_table + "; " + error;
        return kResultQueryFailed;
    }
    bool any_row = false;
    while (rows->Next()) {
        any_row = true;
        if (const int code = extract_node_row(s, call, *rows, read); code != kResultOk) return code;
    }
    // Next also returns false after a failed fetch. Without this test the nodes not yet reached
    // would be taken for missing ones and supplied as zeros.
    if (!rows->error.empty()) {
        s.last_error = s.current_table + "; " + rows->error;
        return kResultQueryFailed;
    }
    return supply_missing_nodes(s, call, any_row, read.found);
}

bool CatalogView::TableColumns(const std::string& table, std::vector<std::string>& out) const {
    out.clear();
    // column_tables holds, for each entry of columns, the position of its table in table_names;
    // that position is what the loop below compares. A known table without columns gives true and
    // an empty list, an unknown one false.
    const auto at = std::find(table_names.begin(), table_names.end(), table);
    if (at == table_names.end()) return false;
    const auto position = static_cast<std::int32_t>(at - table_names.begin());
    for (std::size_t i = 0; i < columns.size() && i < column_tables.size(); ++i)
        if (column_tables[i] == position) out.push_back(columns[i]);
    return true;
}

int check_table_layouts(const CatalogView& catalog, const std::vector<std::string>& field_names,
                        const std::vector<std::string>& tables, const std::vector<std::string>& table_ids,
                        std::vector<int>& data_counts, std::vector<int>& string_counts,
                        const std::vector<int>& ids_only, std::string& last_error) {
    data_counts.assign(tables.size(), 0);
    string_counts.assign(tables.size(), 0);
    // A scratch state that lends its field names to check_table_fields and numbered_column;
    // nothing is extracted with it. Roles beyond the end of a shorter list become empty names.
    ExtractionState s;
    s.field_names = field_names;
    s.field_names.resize(16);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        if (!catalog.loaded) {
            last_error = "Database information not loaded.";
            return 0;
        }
        std::vector<std::string> columns;
        if (!catalog.TableColumns(tables[t], columns)) {
            last_error = tables[t] + " table not found in database information.";
            return 0;
        }
        // The lookup succeeded just above, so k is a valid position, and the flag lists of the
        // catalog can be read with it.
        const auto k = static_cast<std::size_t>(
            std::find(catalog.table_names.begin(), catalog.table_names.end(), tables[t]) - catalog.table_names.begin());
        const bool only_ids = t < ids_only.size() && ids_only[t] != 0;
        // A table checked for its IDs alone keeps counts of 0, because its value columns do not
        // matter to the caller.
        if (!only_ids)
            for (const std::string& c : columns) {
                if (numbered_column(c, s.field(kDataFieldPrefix))) ++data_counts[t];
                if (numbered_column(c, s.field(kStringFieldPrefix))) ++string_counts[t];
            }
        const std::string ids = t < table_ids.size() ? table_ids[t] : std::string();
        // The second and third fields of the ID text are the model and the project. A field that
        // is missing reads as 0, which is not kNoId, so the ID counts as needed; an empty text
        // needs neither.
        const bool need_model = spec_field(ids, 1) != kNoId && !ids.empty();
        const bool need_project = spec_field(ids, 2) != kNoId && !ids.empty();
        // A flag list shorter than the table list counts as not set for the remaining tables.
        auto flag = [&](const std::vector<std::int32_t>& list) { return k < list.size() && list[k] != 0; };
        const bool revision = flag(catalog.revision_kinds), review = flag(catalog.has_review_period),
                   node_keyed = flag(catalog.has_node_id);
        int code = 0;
        if (only_ids) {
            const int n = 2 - (need_model ? 0 : 1) - (need_project ? 0 : 1);
            if (static_cast<int>(columns.size()) < n - (node_keyed ? 0 : 4) + 1) code = 29;
            else if (need_model && !contains(columns, s.field(kModelIdField))) code = 30;
            else if (need_project && !contains(columns, s.field(kProjectIdField))) code = 31;
        } else if (node_keyed) {
            code = check_table_fields(s, columns, revision, review, need_model, need_project);
        } else {
            // Takes off the node ID and the three shape columns, which a table without node IDs
            // lacks. With a revision, a model and a project that is 8 - 4 = 4 key columns, so at
            // least 5 columns are needed.
            const int n = count_key_fields(revision, review, need_model, need_project) - 4;
            if (static_cast<int>(columns.size()) < n + 1) code = 29;
            else if (need_model && !contains(columns, s.field(kModelIdField))) code = 30;
            else if (need_project && !contains(columns, s.field(kProjectIdField))) code = 31;
            else if (revision && !contains(columns, s.field(kRevisionIdField)) &&
                     !s.field(kNonProjectRevisionIdField).empty() &&
                     !contains(columns, s.field(kNonProjectRevisionIdField)))
                code = 32;
            else if (revision && !contains(columns, s.field(kRevisionDateField))) code = 33;
            else if (review && (!contains(columns, s.field(kReviewPeriodField)) ||
                                !contains(columns, s.field(kReviewTagField))))
                code = 40;
        }
        if (code != 0) {
            last_error = result_text(code);
            return 0;
        }
    }
    return 1;
}

int extract_table(SqlSession& session, ExtractionState& s, const ExtractionCall& call) {
    const int code = extract_linked_values(session, s, call);
    // A table without data is a failure when missing data is refused; otherwise zeros were
    // supplied and the result is accepted. Any other code besides success fails in each mode.
    if ((code == kResultNoData && s.missing_data_mode == 0) || (code != kResultOk && code != kResultNoData)) {
        std::string message;
        if (!s.last_error.empty() && code != 0)
            message = printf_text("%s\nError message: %s", result_text(code).c_str(), s.last_error.c_str());
        else if (!s.last_error.empty())
            message = printf_text("Error message: %s", s.last_error.c_str());
        else
            message = result_text(code);
        if (!error_state.started_for_automation) raise_error_text(message);
        show_warning(message);
        return 0;
    }
    // The program text now holds supplied values alone, so the log records that the dataset has no
    // data behind it, with the review index and date that limited the search.
    if (code == kResultNoData) {
        const char* t = s.current_table.c_str();
        std::string line;
        if (call.use_date && call.use_review_index)
            line = printf_text("Null dataset created for Model: %d, Project: %d, Table: %s, Review Index (Period: %d, Tag "
                          "%d), Revision date/time: %s\n",
                          s.model_id, s.project_id, t, call.review_period_id, call.review_tag_id,
                          revision_date_text(call.date).c_str());
        else if (call.use_review_index)
            line = printf_text("Null dataset created for Model: %d, Project: %d, Table: %s, Review Index (Period: %d, Tag "
                          "%d)\n",
                          s.model_id, s.project_id, t, call.review_period_id, call.review_tag_id);
        else if (call.use_date)
            line = printf_text("Null dataset created for Model: %d, Project: %d, Table: %s, Revision date/time: %s\n",
                          s.model_id, s.project_id, t, revision_date_text(call.date).c_str());
        else
            line = printf_text("Null dataset created for Model: %d, Project: %d, Table: %s\n", s.model_id, s.project_id, t);
        session_log_line(nullptr, line.c_str(), nullptr);
    }
    return 1;
}

}  // namespace jov::db
