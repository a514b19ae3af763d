// The pieces every statement of the database link is built from: quoted table and column
// names, the ID condition, the WHERE and ORDER BY tail with the self-join that picks the
// latest revision, the checks that a table has the columns its role needs, and the reader of
// one column of a row with the missing-data substitution.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>

#include "core/errors.h"
#include "core/log.h"
#include "database/clauses.h"
#include "database/connection.h"
#include "database/extraction_sql.h"

namespace jov {

namespace {

// The comparison is exact, so a column whose name differs only in case counts as absent.
bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The number after a prefix: leading blanks and a sign, then digits; 0 when none.
long number_after(const std::string& name, std::size_t prefix_length) {
    // After the prefix "DATA", "DATA012" gives 12, while "DATA" and "DATABASE" give 0, which
    // callers take as not numbered.
    return std::strtol(name.c_str() + prefix_length, nullptr, 10);
}

// Pads to three digits: 1 gives "001". Larger numbers keep all their digits, so 1234 stays "1234".
std::string numbered_column(const std::string& prefix, int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return prefix + buf;
}

}  // namespace

// ---- The clause tail, shared by every way a statement is put together ----

namespace {

// Writes "Q." with Q the qualifier, or the table when it is empty.
void qualify(ClauseSink& out, const std::string& qualifier) {
    if (qualifier.empty())
        out.Table();
    else
        out.Text(qualifier);
    out.Text(".");
}

// The bars on both sides keep one ID from matching inside another: 12 gives "%|12|%", which finds
// "|3|12|" but not "|112|" or "|120|".
std::string review_pattern(std::int32_t id) { return "%|" + std::to_string(id) + "|%"; }

}  // namespace

// INT_MIN leaves out the model or the project, and a negative number leaves out the revision. lead
// goes before the first condition written and " AND " before the later ones, so the caller chooses
// how the group joins the text before it. With lead " WHERE ", model 3 and project 7 the text
// reads " WHERE Q.M=3 AND Q.P=7", apart from quoting. When no ID is given nothing is written, not
// even lead, and the result is false.
bool write_id_condition(ClauseSink& out, const ClauseFields& f, const std::string& qualifier, const char* lead,
                        std::int32_t model_id, std::int32_t project_id, std::int32_t revision_id) {
    bool any = false;
    auto condition = [&](const std::string& column, std::int32_t id) {
        out.Text(any ? " AND " : lead);
        any = true;
        qualify(out, qualifier);
        out.Column(column);
        out.Text("=");
        out.IntValue(id);
    };
    if (model_id != INT_MIN) condition(f.model, model_id);
    if (project_id != INT_MIN) condition(f.project, project_id);
    if (revision_id >= 0) condition(f.revision, revision_id);
    return any;
}

void write_node_order(ClauseSink& out, const ClauseFields& f, const std::string& qualifier, bool by_record) {
    out.Text(" ORDER BY ");
    qualify(out, qualifier);
    out.Column(f.node);
    // Within one node the highest record comes first. An empty record name drops this second key,
    // since there is no column to sort by.
    if (by_record && !f.record.empty()) {
        out.Text(", ");
        qualify(out, qualifier);
        out.Column(f.record);
        out.Text(" DESC");
    }
}

// Writes the tail in one of two forms. Kind 0 gives plain ID conditions and an order on the table
// itself; any other kind compares the revision with a MAX subquery over the same table under the
// alias T2. In the second form the joins, the ID condition and the order name the outer row T1, so
// that alias must exist, either written here through with_alias or already present in the text
// before.
void write_where_clause(ClauseSink& out, const ClauseFields& f, const WhereClause& w) {
    if (w.revision_kind == 0) {
        if (w.id_condition) write_id_condition(out, f, std::string(), " WHERE ", w.model_id, w.project_id, -1);
        if (w.order_by_node) write_node_order(out, f, std::string(), w.order_by_record);
        return;
    }
    // The latest revision: the outer row's revision is the highest among the rows that match
    // it on the joined columns (and keep within the date limit and the review index).
    out.Text(w.with_alias ? " T1 WHERE " : " ");
    // The column needs no alias: inside the subquery its name belongs to T2, outside to the outer
    // row. Joined on project P and node N with R as the column, the text reads "R = (SELECT MAX(R)
    // FROM T T2 WHERE T1.P = T2.P AND T1.N = T2.N)", apart from quoting and spacing.
    out.Column(w.max_column);
    out.Text(" = (SELECT MAX(");
    out.Column(w.max_column);
    out.Text(") FROM ");
    out.Table();
    out.Text(" T2 WHERE");
    // The review and date limits stand inside the subquery, so they decide which revisions the
    // maximum is taken from. If revisions 1, 2 and 3 exist and the limits admit 1 and 2, the
    // maximum is 2 and the outer row with revision 2 is picked.
    if (w.use_review_index) {
        out.Text(" T2.");
        out.Column(f.review_period);
        out.Text(" LIKE ");
        out.TextValue(review_pattern(w.review_period_id));
        out.Text(" AND T2.");
        out.Column(f.review_tag);
        out.Text(" LIKE ");
        out.TextValue(review_pattern(w.review_tag_id));
    }
    if (w.use_date) {
        // The date limit is a timestamp parameter, which every driver compares as a date.
        out.Text(w.use_review_index ? " AND T2." : " T2.");
        out.Column(f.revision_date);
        out.Text(w.at_or_after ? " >= " : " <= ");
        out.DateValue();
    }
    if (w.join_model || w.join_project || w.join_node) {
        // The subquery's WHERE has been written without a condition so far; " AND " is right only
        // if a review or date limit has followed it.
        out.Text(w.use_date || w.use_review_index ? " AND " : " ");
        if (w.join_model) {
            out.Text("T1.");
            out.Column(f.model);
            out.Text(" = T2.");
            out.Column(f.model);
            // Whichever join comes last closes the subquery. Each one looks at the joins after it
            // and writes either " AND " or the parenthesis, so a new join has to be added to the
            // tests of those before it.
            out.Text(w.join_project || w.join_node ? " AND " : ")");
        }
        if (w.join_project) {
            out.Text("T1.");
            out.Column(f.project);
            out.Text(" = T2.");
            out.Column(f.project);
            out.Text(w.join_node ? " AND " : ")");
        }
        if (w.join_node) {
            out.Text(" T1.");
            out.Column(f.node);
            out.Text(" = T2.");
            out.Column(f.node);
            out.Text(")");
        }
    } else {
        // Nothing to restrict or join: the database refuses the subquery's empty WHERE.
        out.Text(")");
    }
    // This stands after the subquery's parenthesis and restricts the outer row only; the maximum
    // is confined to the same model or project by the joins. The revision is passed as -1 because
    // the subquery already selects it.
    if (w.id_condition) write_id_condition(out, f, "T1", " AND ", w.model_id, w.project_id, -1);
    if (w.order_by_node) write_node_order(out, f, "T1", w.order_by_record);
}

// ---- The connection's statements ----

namespace {

// A clause written into the connection's statement text, its names quoted with the driver's
// quote character.
class ConnectionClause : public ClauseSink {
public:
    // Keeps references and a pointer, not copies, so the connection, the text and the date must
    // outlive the clause. A null date makes DateValue hand over a default timestamp.
    ConnectionClause(const CJovODBCConnection& c, SqlText& out, const odbc::Timestamp* date = nullptr)
        : c_(c), out_(out), date_(date) {}
    void Text(const std::string& text) override { out_ += text; }
    void Column(const std::string& name) override { out_ += c_.QuoteIdentifier(name); }
    // The empty name makes QuoteTableName fall back on currentTable.
    void Table() override { out_ += c_.QuoteTableName(std::string()); }
    // Values are handed to SqlText::Value, whereas names and fixed words are appended as text.
    void IntValue(std::int64_t value) override { out_.Value(value); }
    void TextValue(const std::string& value) override { out_.Value(value); }
    void DateValue() override { out_.Value(date_ ? *date_ : odbc::Timestamp{}); }

private:
    const CJovODBCConnection& c_;
    SqlText& out_;
    const odbc::Timestamp* date_;
};

// Takes the names as they are at the moment of the call, so a changed field name takes effect with
// the next statement built.
ClauseFields clause_fields(const CJovODBCConnection& c) {
    ClauseFields f;
    f.model = c.modelIdField;
    f.project = c.projectIdField;
    f.revision = c.revisionIdField;
    f.revision_date = c.revisionDateField;
    f.node = c.nodeIdField;
    f.review_period = c.reviewPeriodField;
    f.review_tag = c.reviewTagField;
    f.record = c.recordIdField;
    return f;
}

}  // namespace

std::string CJovODBCConnection::QuoteIdentifier(const std::string& name) const {
    return db::enclose_identifier(name, quote_);
}

std::string CJovODBCConnection::QuoteTableName(const std::string& name) const {
    const std::string& table = name.empty() ? currentTable : name;
    if (schema.empty()) return QuoteIdentifier(table);
    // Schema and table are quoted separately; quoted together, the dot would become part of a
    // single name.
    return QuoteIdentifier(schema) + "." + QuoteIdentifier(table);
}

SqlText CJovODBCConnection::BuildIdCondition(const std::string& qualifier, bool withRevision) const {
    SqlText c;
    ConnectionClause out(*this, c);
    const ClauseFields f = clause_fields(*this);
    // The empty lead lets the caller put its own WHERE or AND in front. The revision is left out
    // here and added by a second call, whose INT_MIN arguments switch off the model and project; a
    // negative revisionId then adds nothing.
    write_id_condition(out, f, qualifier, "", modelId, projectId, -1);
    // The revision's condition always follows " AND ", also when it is the only one.
    if (withRevision) write_id_condition(out, f, qualifier, " AND ", INT_MIN, INT_MIN, revisionId);
    return c;
}

SqlText CJovODBCConnection::BuildWhereClause(const std::string& maxColumn, bool withAlias, int orderKind,
                                             bool orderByNode, bool joinModel, bool joinProject, bool joinNode,
                                             bool /*notAccess*/, int revisionKind, int /*reviewFields*/,
                                             bool useDate, bool useReviewIndex, int reviewPeriodId, int reviewTagId,
                                             const odbc::Timestamp& date, bool atOrAfter) const {
    WhereClause w;
    w.max_column = maxColumn;
    w.with_alias = withAlias;
    // Order kind 0 is the one that asks for the ID condition; other values leave it out.
    w.id_condition = orderKind == 0;
    w.model_id = modelId;
    w.project_id = projectId;
    w.order_by_node = orderByNode;
    // Has an effect only together with orderByNode and a record field that has a name, because
    // write_node_order handles both keys.
    w.order_by_record = true;
    w.join_model = joinModel;
    w.join_project = joinProject;
    w.join_node = joinNode;
    w.revision_kind = revisionKind;
    w.use_date = useDate;
    w.at_or_after = atOrAfter;
    w.use_review_index = useReviewIndex;
    w.review_period_id = reviewPeriodId;
    w.review_tag_id = reviewTagId;
    SqlText text;
    // The date is passed by address and read while the clause is being written, when useDate calls
    // for it in the subquery form.
    ConnectionClause out(*this, text, &date);
    write_where_clause(out, clause_fields(*this), w);
    return text;
}

int CJovODBCConnection::GetTableColumns(const std::string& table, std::vector<std::string>& columns,
                                        bool countValueColumns) {
    // Cleared before the checks, so after a failure the caller holds an empty list and, if
    // counting was asked for, zero counts, never those of an earlier table.
    columns.clear();
    if (countValueColumns) dataFieldCount = stringFieldCount = 0;
    if (databaseInfo == nullptr || databaseInfo->catalogLoaded == 0) {
        lastError = "Database information not loaded.";
        return kDbNotConfigured;
    }
    const auto& tables = databaseInfo->tableNames;
    const auto it = std::find(tables.begin(), tables.end(), table);
    if (it == tables.end()) {
        lastError = "Table not found in database information: " + table + ".";
        return kDbNotConfigured;
    }
    // columnTables runs parallel to columns and holds, for each column, the position of its table
    // in tableNames. With tables A and B, columns x, y, z and owners 0, 0, 1, asking for B yields
    // z. The catalog's column order is kept.
    const auto position = static_cast<std::int32_t>(it - tables.begin());
    const auto& all = databaseInfo->columns;
    const auto& owners = databaseInfo->columnTables;
    for (std::size_t i = 0; i < all.size() && i < owners.size(); ++i) {
        if (owners[i] != position) continue;
        const std::string& name = all[i];
        columns.push_back(name);
        if (!countValueColumns) continue;
        // An empty prefix would match every name, so it turns the count off. With the prefix
        // "DATA", "DATA001" is counted but "DATA000" is not, because its number is 0.
        if (!dataFieldPrefix.empty() && name.compare(0, dataFieldPrefix.size(), dataFieldPrefix) == 0 &&
            number_after(name, dataFieldPrefix.size()) != 0)
            ++dataFieldCount;
        if (!stringFieldPrefix.empty() && name.compare(0, stringFieldPrefix.size(), stringFieldPrefix) == 0 &&
            number_after(name, stringFieldPrefix.size()) != 0)
            ++stringFieldCount;
    }
    return kDbOk;
}

int CJovODBCConnection::OpenRecordset(Recordset& recordset, const SqlText& statement) {
    try {
        recordset.Open(statement);
    } catch (const odbc::OdbcError& e) {
        // The exception ends here as a return code, with the driver's text kept in lastError
        // behind the table name when one is set. Exceptions of other types pass through to the
        // caller.
        lastError = currentTable.empty() ? e.driver_text() : currentTable + "; " + e.driver_text();
        recordset.Close();
        return kDbQueryFailed;
    }
    return kDbOk;
}

int CJovODBCConnection::CountKeyFields(bool revision, bool reviewIndex, bool needModel, bool needProject,
                                       bool idsOnly) const {
    // The base of 6 stands for model, project, node, dims, rows and cols. Revisions add their ID
    // and date, and the review index adds period and tag, but only together with revisions. With
    // revisions and no project needed the result is 8 - 1 = 7.
    int n = idsOnly ? 2 : (revision && reviewIndex) ? 10 : revision ? 8 : 6;
    if (!needModel) --n;
    if (!needProject) --n;
    return n;
}

int CJovODBCConnection::CheckTableFields(const std::vector<std::string>& columns, bool revision, bool reviewIndex,
                                         bool nodeKeyed, bool needModel, bool needProject, bool idsOnly,
                                         bool skipValueColumns) const {
    // A table not keyed by node lacks node, dims, rows and cols, hence the 4 taken off; the 1
    // demands at least one column besides the keys. With revisions, no review index and both IDs
    // this gives 8 + 1 = 9 when keyed by node and 8 - 4 + 1 = 5 otherwise.
    const int needed = CountKeyFields(revision, reviewIndex, needModel, needProject, idsOnly) - (nodeKeyed ? 0 : 4) + 1;
    // The count is tested before any name, so a table that is too small reports this code even if
    // a particular column is missing as well.
    if (static_cast<int>(columns.size()) < needed) return kDbTooFewFields;
    if (needModel && !contains(columns, modelIdField)) return kDbMissingModelId;
    if (needProject && !contains(columns, projectIdField)) return kDbMissingProjectId;
    if (idsOnly) return kDbOk;
    if (revision && !contains(columns, revisionIdField) && !nonProjectRevisionIdField.empty() &&
        !contains(columns, nonProjectRevisionIdField))
        return kDbMissingRevisionId;
    if (revision && !contains(columns, revisionDateField)) return kDbMissingRevisionDate;
    if (reviewIndex && (!contains(columns, reviewPeriodField) || !contains(columns, reviewTagField)))
        return kDbMissingReviewIndex;
    if (!nodeKeyed) return kDbOk;
    if (!contains(columns, nodeIdField)) return kDbMissingNodeId;
    if (!contains(columns, dimsField)) return kDbMissingDims;
    if (!contains(columns, rowsField)) return kDbMissingRows;
    if (!contains(columns, colsField)) return kDbMissingCols;
    if (skipValueColumns) return kDbOk;
    // The first numbered column stands for the whole set. For the prefix "DATA" it must be named
    // exactly "DATA001". When a string prefix is set, the first column of either set is enough;
    // otherwise the data column is required.
    const bool has_data = contains(columns, numbered_column(dataFieldPrefix, 1));
    if (!stringFieldPrefix.empty()) {
        if (!has_data && !contains(columns, numbered_column(stringFieldPrefix, 1))) return kDbMissingStringOrData;
    } else if (!has_data) {
        return kDbMissingData;
    }
    return kDbOk;
}

// Returns an empty string when the column gave a usable value, otherwise a word or message saying
// what was found instead. On such a refusal value usually keeps what the caller had in it, so the
// result must be tested before value is used. The kind of the fetched value picks the branch, and
// stringExpected and dateAllowed decide whether texts and dates are accepted.
std::string CJovODBCConnection::ReadFieldValue(double& value, std::string& text, int& isInteger,
                                               Recordset& recordset, const std::string& fieldName,
                                               std::int32_t* missingMode, bool logSupplied,
                                               const std::string& valueName, bool stringExpected, bool dateAllowed,
                                               odbc::Timestamp* dateOut, FieldVariant* variantOut, int fieldIndex) {
    std::string typeText;
    text.clear();
    isInteger = 0;
    if (variantOut) *variantOut = FieldVariant{};
    // A name takes precedence; fieldIndex counts only when the name is empty.
    const int index = fieldName.empty() ? fieldIndex : recordset.FindField(fieldName);
    const bool readable = !recordset.IsEOF() && index >= 0 && index < recordset.GetODBCFieldCount();
    odbc::Value null_value;
    if (!readable) typeText = fieldName.empty() ? "Column number out of range" : "Column not found: " + fieldName;
    // A column that cannot be read, or a recordset past its last row, is treated as a null and
    // goes through the missing-data handling below. Its message stays in typeText even when zeros
    // are supplied.
    const odbc::Value& v = readable ? recordset.Field(index) : null_value;
    const int sql_type = readable ? recordset.FieldInfo(index).sql_type : 0;
    switch (v.kind) {
    case odbc::Value::Kind::Null: {
        bool asked = false;
        // Mode 1 supplies zeros, mode 0 reports the value as missing, and any other mode asks the
        // user. The answer becomes mode 1 or 0 and the loop runs once more to act on it. Starting
        // from 2, OK leads to 1 and the value 0, Cancel to 0 and "empty". The answer stays in the
        // caller's variable, so later values read with it do not ask again.
        for (;;) {
            const std::int32_t mode = missingMode ? *missingMode : 0;
            if (mode == 1) {
                value = 0;
                text.clear();
                // A substitution the user has just agreed to is logged even when logSupplied is
                // off; those that follow from the stored answer depend on logSupplied.
                if (logSupplied || asked) {
                    std::string whole = std::string(stringExpected ? "Empty string" : "Zeros") +
                                        " supplied for missing data for value \"" + valueName +
                                        "\". Table: " + currentTable + "; Model ID: " + id_or_na_text(modelId) +
                                        "; Project ID: " + std::to_string(projectId) + ".\r\n";
                    session_log_write(whole, nullptr, 0, 0);
                }
                break;
            }
            if (mode == 0) {
                // A column that could not be read keeps its error text.
                if (typeText.empty()) typeText = "empty";
                break;
            }
            const bool ok = ask_ok_cancel("Data not completely specified for value \"" + valueName +
                                          "\". Press OK to continue with " +
                                          (stringExpected ? "empty string" : "zeros") +
                                          " supplied for missing data, or press Cancel to abort.");
            if (missingMode) *missingMode = ok ? 1 : 0;
            asked = true;
            if (!missingMode) break;
        }
        break;
    }
    case odbc::Value::Kind::Bit:
        // Any nonzero bit becomes 1. isInteger stays 0, as it is set only in the integer branch.
        value = v.integer != 0 ? 1 : 0;
        if (variantOut) {
            variantOut->vt = VT_BOOL;
            variantOut->number = value;
        }
        break;
    case odbc::Value::Kind::Integer:
        // This type is refused by name before value or isInteger is touched.
        if (sql_type == SQL_TINYINT) {
            typeText = "unsigned char";
            break;
        }
        value = static_cast<double>(v.integer);
        isInteger = 1;
        if (variantOut) {
            variantOut->vt = sql_type == SQL_SMALLINT ? VT_I2 : VT_I4;
            variantOut->number = value;
        }
        break;
    case odbc::Value::Kind::Double:
        value = v.number;
        if (variantOut) {
            variantOut->vt = sql_type == SQL_REAL ? VT_R4 : VT_R8;
            variantOut->number = value;
        }
        break;
    case odbc::Value::Kind::Timestamp:
        if (!dateAllowed) {
            typeText = "date";
            break;
        }
        // A date reaches the caller only through dateOut or variantOut; value is not changed.
        if (dateOut) *dateOut = v.timestamp;
        if (variantOut) {
            variantOut->vt = VT_DATE;
            variantOut->date = v.timestamp;
        }
        break;
    case odbc::Value::Kind::Text:
    case odbc::Value::Kind::Decimal:
        // Filled before the type is judged, so the caller gets the characters even when a number
        // was wanted and the text is refused.
        text = v.text;
        // Takes precedence over the number branch: a decimal read where a string is expected stays
        // text, and value is left alone.
        if (stringExpected) {
            if (variantOut) {
                variantOut->vt = VT_BSTR;
                variantOut->text = v.text;
            }
        } else if (v.kind == odbc::Value::Kind::Decimal || sql_type == SQL_DECIMAL || sql_type == SQL_NUMERIC) {
            // Decimal columns arrive as digits; NUMERIC is read the same way.
            if (v.text.find_first_not_of("0123456789.+-Ee") != std::string::npos) {
                // strtod alone would accept "nan", "inf" or hexadecimal forms and would stop
                // silently at a comma, so "12,5" is turned away here instead of being read as 12.
                typeText = "unknown";
                if (variantOut) variantOut->vt = VT_UNKNOWN;
            } else {
                // "12.50" gives 12.5 and an empty text gives 0. isInteger stays 0 even for whole
                // numbers such as "5".
                value = v.text.empty() ? 0 : std::strtod(v.text.c_str(), nullptr);
                if (variantOut) {
                    variantOut->vt = VT_R8;
                    variantOut->number = value;
                }
            }
        } else {
            // A character column where a number was expected is not converted, even if it holds
            // digits.
            typeText = "string";
        }
        break;
    case odbc::Value::Kind::Binary:
        typeText = "unknown";
        if (variantOut) variantOut->vt = VT_UNKNOWN;
        break;
    }
    return typeText;
}

}  // namespace jov
