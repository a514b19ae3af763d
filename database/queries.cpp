// Read-only queries on the connection: the node IDs a data table holds for a model, project
// and revision with the shape of each node's data; the projects found in a set of tables; the
// name of one project; and the revision that holds a project's data for a review index.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/log.h"
#include "core/text_utilities.h"
#include "database/connection.h"
#include "database/extraction_connection.h"

namespace jov {

namespace {

// The reports the user reads, each whole so that it can be found as it is shown: with the
// code's text and the driver's message, with the message only, and with the code's text only.
// clang-format off
constexpr char kNodeFieldsCodeAndError[] = "Unable to get node field data for Table: %s, Model ID: %d, Project ID: %d.\n%s\nError message: %s";
// Used when the code is zero but the driver left a message. The order of the placeholders has to
// match the arguments at the end of GetNodeFieldData, as printf formatting does not check them.
constexpr char kNodeFieldsError[] = "Unable to get node field data for Table: %s, Model ID: %d, Project ID: %d.\nError message: %s";
constexpr char kNodeFieldsCode[] = "Unable to get node field data for Table: %s, Model ID: %d, Project ID: %d.\n%s";
// This set names just the table, because one query of GetProjectNames covers many projects.
constexpr char kProjectNamesCodeAndError[] = "Project Name not found for table: %s.\n%s\nError message: %s";
constexpr char kProjectNamesError[] = "Project Name not found for table: %s.\nError message: %s";
constexpr char kProjectNamesCode[] = "Project Name not found for table: %s.\n%s";
// This set ends in a line break because GetProjectName writes it to the session log, while the
// other two sets go to a warning.
constexpr char kProjectNameCodeAndError[] = "Project Name not found for Model ID: %d, Project ID: %d.\n%s\nError message: %s\n";
constexpr char kProjectNameError[] = "Project Name not found for Model ID: %d, Project ID: %d.\nError message: %s\n";
constexpr char kProjectNameCode[] = "Project Name not found for Model ID: %d, Project ID: %d.\n%s\n";
// clang-format on

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// A number read from a column, truncated toward zero; INT_MIN when it does not fit.
std::int32_t to_int32(double v) {
    // The bounds are open and one unit beyond the int range, because the fraction is cut off
    // afterwards: 2147483647.9 still gives 2147483647. The negated form also catches NaN, for
    // which both comparisons are false. The callers use INT_MIN as the mark for "no ID" as well.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT_MIN;
    return static_cast<std::int32_t>(std::trunc(v));
}

// Removes the space character alone; tabs and line breaks stay. "12 345" becomes "12345", so
// typed_id reads the whole number.
std::string remove_spaces(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// An ID typed by the user: its decimal value, 0 when it holds no number.
std::int32_t typed_id(const std::string& text) {
    // Reading stops at the first character that is not a digit, so "12a" gives 12.
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The comparison is exact, including case. The position also indexes the lists in databaseInfo
// that run parallel to the table names.
int position_in(const std::vector<std::string>& list, const std::string& name) {
    const auto it = std::find(list.begin(), list.end(), name);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

}  // namespace

std::string format_revision_date(const odbc::Timestamp& t) {
    // A month outside 1 to 12 falls back to January, which keeps the index inside kMonths.
    const int month = (t.month >= 1 && t.month <= 12) ? t.month - 1 : 0;
    // Hours 0 and 12 both show as 12, and the AM or PM comes from the 24-hour value: 0:05 gives
    // "12:05 AM" and 13:05 gives "1:05 PM".
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    return printf_text("%s %d, %d; %d:%02d %s", kMonths[month], t.day, t.year, hour12, t.minute,
                       t.hour < 12 ? "AM" : "PM");
}

// The int flags count as true when nonzero. GetNodeFieldData passes 0 for openClose because its
// connection is open by then.
int CJovODBCConnection::LookupRevision(int openClose, std::int32_t& revisionIdOut, int& isDateOut,
                                       odbc::Timestamp& revisionDateOut, int notAccess, int tableIndex,
                                       std::int32_t reviewPeriodId, std::int32_t reviewTagId, int useDate,
                                       const odbc::Timestamp& date, int atOrAfter) {
    // One statement serves the member and the link's operation: the operation's.
    return lookup_revision(*this, openClose != 0, revisionIdOut, isDateOut, revisionDateOut, notAccess != 0,
                           tableIndex, reviewPeriodId, reviewTagId, useDate != 0, date, atOrAfter != 0);
}

// Fills `entries` with one "node|count|rows|columns|dimensions" text per node and returns 1, or
// shows a warning and returns 0. An empty table name returns 0 without a warning. The members
// modelId, projectId and currentTable are overwritten, and revisionId too when a revision is
// looked up. The old entries are kept until the main query has found a record; a failure after
// that leaves those read so far.
int CJovODBCConnection::GetNodeFieldData(const std::string& table, std::vector<std::string>& entries,
                                         std::string modelIdText, std::string projectIdText,
                                         const std::vector<std::string>& columns, int hasModelId, int hasProjectId,
                                         int notAccess, int revisionKind, int hasReviewPeriod, int useDate,
                                         int useReviewIndex, int reviewPeriodId, int reviewTagId,
                                         const odbc::Timestamp& date) {
    if (table.empty()) return 0;
    int code = Open();
    std::string node;  // the node ID being read, for the type message
    std::string type;  // a type error's text
    // True when the revision lookup produced a date that has to replace the caller's date in the
    // main query.
    bool lookup_gave_date = false;
    odbc::Timestamp looked_up_date;
    if (code == kDbOk) {
        Recordset rs(database);
        // The work sits in a lambda so that each early return still reaches the closing of the
        // recordset and the connection below. It returns a database code, or -1 for a column of
        // the wrong type, whose description is then in `type`.
        auto run = [&]() -> int {
            const bool need_ids = hasModelId || hasProjectId;
            modelIdText = remove_spaces(modelIdText);
            projectIdText = remove_spaces(projectIdText);
            // INT_MIN stands for "not given". Text that holds just spaces counts as not given,
            // while text without a number gives the ID 0 and counts as given.
            modelId = (hasModelId && !modelIdText.empty()) ? typed_id(modelIdText) : INT_MIN;
            projectId = (hasProjectId && !projectIdText.empty()) ? typed_id(projectIdText) : INT_MIN;
            double value = 0;
            std::string text;
            int is_integer = 0;
            std::int32_t mode = 0;
            // IDs are looked up just when neither was given; one typed ID is enough to skip this.
            if (need_ids && modelId == INT_MIN && projectId == INT_MIN) {
                if (hasModelId) {
                    const std::string lookup = (useReviewIndex && !reviewIndexTable.empty()) ? reviewIndexTable : table;
                    // The model of the most recent record: the highest record ID when the
                    // table has that column, else the highest model ID.
                    SqlText s;
                    s += "SELECT " + QuoteIdentifier(modelIdField) + " FROM " + QuoteTableName(lookup);
                    std::vector<std::string> lookup_columns;
                    // The column list is wanted merely for choosing the sort column, and a failure
                    // here means sorting by model ID. The message is restored so that such a
                    // failure does not show up in a later report.
                    const std::string saved = lastError;
                    GetTableColumns(lookup, lookup_columns, false);
                    lastError = saved;
                    const bool by_record = !recordIdField.empty() &&
                                           std::find(lookup_columns.begin(), lookup_columns.end(), recordIdField) !=
                                               lookup_columns.end();
                    s += " ORDER BY " + QuoteIdentifier(by_record ? recordIdField : modelIdField) + " DESC";
                    // The sort is descending, so the first record holds the wanted model and the
                    // rest is not read.
                    if (int r = OpenRecordset(rs, s)) return r;
                    if (rs.IsEOF()) return kDbQueryFailed;
                    // ReadFieldValue returns an empty text on success, else the type it met, which
                    // goes into the warning.
                    type = ReadFieldValue(value, text, is_integer, rs, modelIdField, &mode, true, "", false, false,
                                          nullptr, nullptr, 0);
                    if (!type.empty()) return -1;
                    modelId = to_int32(value);
                    // The same recordset object serves the next query, so it is closed first.
                    rs.Close();
                }
                if (hasProjectId) {
                    const std::string lookup = !reviewIndexTable.empty() ? reviewIndexTable : table;
                    SqlText s;
                    s += "SELECT MAX(" + QuoteIdentifier(projectIdField) + ") AS " + QuoteIdentifier("MAXPRJID") + " FROM " + QuoteTableName(lookup);
                    // The highest project ID is sought within the model chosen above, so that the
                    // two IDs belong together.
                    if (hasModelId) {
                        s += " WHERE " + QuoteIdentifier(modelIdField) + " = ";
                        s.Value(std::int64_t{modelId});
                    }
                    if (int r = OpenRecordset(rs, s)) return r;
                    if (rs.IsEOF()) return kDbQueryFailed;
                    type = ReadFieldValue(value, text, is_integer, rs, "MAXPRJID", &mode, true, "", false, false,
                                          nullptr, nullptr, 0);
                    if (!type.empty()) return -1;
                    projectId = to_int32(value);
                    rs.Close();
                }
            }
            if (useReviewIndex && !reviewIndexTable.empty()) {
                // The lookup works on the review index table; currentTable goes back to the data
                // table right after this block. A failure in between is therefore reported by the
                // type warning's own table field, not by the `table` argument.
                currentTable = reviewIndexTable;
                // LookupRevision takes the table as an index into databaseInfo->tableNames, so a
                // table that is not listed there cannot be looked up and the query fails.
                const int position = databaseInfo ? position_in(databaseInfo->tableNames, reviewIndexTable) : -1;
                if (position < 0) return kDbQueryFailed;
                int is_date = 0;
                if (!LookupRevision(0, revisionId, is_date, looked_up_date, notAccess, position, reviewPeriodId,
                                    reviewTagId, useDate, date, 0))
                    return kDbQueryFailed;
                // The date is used just for tables without model and project columns. With IDs,
                // the revision ID that the lookup stored in the member is what counts.
                lookup_gave_date = is_date != 0 && !need_ids;
            }
            currentTable = table;
            std::vector<std::string> list = columns;
            // The caller may pass the columns it already knows; they are read from the database
            // when the list is empty. The list is needed again below for the record ID test.
            if (list.empty())
                if (int r = GetTableColumns(table, list, true)) return r;
            if (int r = CheckTableFields(list, revisionKind != 0, hasReviewPeriod != 0, true, hasModelId != 0,
                                         hasProjectId != 0, false, true))
                return r;
            SqlText s;
            s += "SELECT " + QuoteIdentifier(nodeIdField) + ", " + QuoteIdentifier(dimsField) + ", " +
                 QuoteIdentifier(rowsField) + ", " + QuoteIdentifier(colsField) + " FROM " + QuoteTableName(currentTable);
            // Kind 2 keeps its revision in a column of its own.
            const std::string& revision_column = revisionKind == 2 ? nonProjectRevisionIdField : revisionIdField;
            // A revision ID of 0 or more picks exactly that revision together with the IDs. A
            // negative one leaves the choice to BuildWhereClause, by date or by review index.
            if (revisionId >= 0) {
                SqlText c = BuildIdCondition(std::string(), false);
                if (revisionKind != 0) {
                    // The AND is left out when there is no ID condition, since the revision test
                    // then stands first.
                    c += std::string(c.empty() ? "" : " AND ") + QuoteTableName(std::string()) + "." +
                         QuoteIdentifier(revision_column) + "=";
                    c.Value(std::int64_t{revisionId});
                }
                s += " WHERE ";
                s += c;
            } else {
                // A date found through the review index takes over: the date switch goes on, the
                // review switch goes off, and the found date is passed in place of the caller's.
                const bool date_switch = lookup_gave_date ? true : useDate != 0;
                const bool review_switch = lookup_gave_date ? false : useReviewIndex != 0;
                s += BuildWhereClause(revision_column, true, 0, false, hasModelId != 0, hasProjectId != 0, true,
                                      notAccess != 0, revisionKind, hasReviewPeriod, date_switch, review_switch,
                                      reviewPeriodId, reviewTagId, lookup_gave_date ? looked_up_date : date, true);
            }
            // The most recent record first, when the table has a record ID column.
            if (!recordIdField.empty() && std::find(list.begin(), list.end(), recordIdField) != list.end()) {
                // The qualifier has to be the name under which the statement knows the table: T1
                // when BuildWhereClause chose among revisions, else the table's own qualifier.
                if (revisionId < 0 && revisionKind != 0)
                    s += " ORDER BY T1." + QuoteIdentifier(recordIdField) + " DESC";
                else
                    s += " ORDER BY " + QuoteTableName(std::string()) + "." + QuoteIdentifier(recordIdField) + " DESC";
            }
            if (int r = OpenRecordset(rs, s)) return r;
            if (rs.IsEOF()) return kDbQueryFailed;
            entries.clear();
            // A node can have several records. The first one met is kept and the later ones are
            // skipped, so with the descending record order the entry describes the newest.
            std::vector<std::string> seen;
            for (; !rs.IsEOF(); rs.MoveNext()) {
                // Cleared so that a failed read does not report the ID of the record before.
                node.clear();
                type = ReadFieldValue(value, node, is_integer, rs, nodeIdField, &mode, true, "", true, false, nullptr,
                                      nullptr, 0);
                if (!type.empty()) return -1;
                if (std::find(seen.begin(), seen.end(), node) != seen.end()) continue;
                seen.push_back(node);
                // Dimensions, rows and columns, in the order of `fields`.
                std::int32_t shape[3] = {0, 0, 0};
                const std::string* fields[3] = {&dimsField, &rowsField, &colsField};
                for (int k = 0; k < 3; ++k) {
                    type = ReadFieldValue(value, text, is_integer, rs, *fields[k], &mode, true, "", false, false,
                                          nullptr, nullptr, 0);
                    if (!type.empty()) return -1;
                    shape[k] = to_int32(value);
                }
                const std::int32_t dims = shape[0], rows = shape[1], cols = shape[2];
                std::int32_t count = 0, out_rows = rows, out_cols = cols;
                // A single value has one item whatever its stored rows and columns are, so the
                // entry shows 0 rows and 1 column.
                if (dims == 0) {
                    count = 1;
                    out_rows = 0;
                    out_cols = 1;
                } else if (dims == 1) {
                    // A list may have its length in either column, with 0 in the other: 0 rows and
                    // 5 columns give 5, 7 rows and 0 columns give 7, and 1 by 12 gives 12.
                    count = (rows != 0 && cols != 0) ? rows * cols : rows != 0 ? rows : cols;
                } else if (dims == 2) {
                    count = rows * cols;
                } else {
                    // More than two dimensions, or a negative number, fails the whole call rather
                    // than skipping the node.
                    return kDbTranslationError;
                }
                // A node A with 2 dimensions, 3 rows and 4 columns becomes "A|12|3|4|2".
                entries.push_back(printf_text("%s|%d|%d|%d|%d", node.c_str(), count, out_rows, out_cols, dims));
            }
            rs.Close();
            return kDbOk;
        };
        code = run();
        // -1 is private to the lambda. It is turned into a translation error after its own
        // warning, so that the general report below can give it a text.
        if (code == -1) {
            show_warning(printf_text("Unexpected data type. Integer expected.\n   Model ID: %d, Project ID: %d\n   Table: "
                                     "%s\n   Node ID: %s\n   Data type encountered: %s\nRe-define the data in the "
                                     "database table.",
                                     modelId, projectId, currentTable.c_str(), node.c_str(), type.c_str()));
            code = kDbTranslationError;
        }
        // An early return can leave the recordset open, and it has to be closed before the
        // connection is.
        rs.Close();
        if (code == kDbOk) {
            // After a good read the result of Close() decides, so a failed close is reported
            // although the entries are filled. After a failed read its result is ignored, which
            // keeps the first code for the report.
            code = Close();
            if (code == kDbOk) return 1;
        } else {
            Close();
        }
    }
    const char* const t = table.c_str();
    // Picks the fullest format for which there is content: code and message, message alone, or
    // code alone.
    show_warning(!lastError.empty() && code != 0
                     ? printf_text(kNodeFieldsCodeAndError, t, modelId, projectId, database_result_text(code),
                                   lastError.c_str())
                 : !lastError.empty() ? printf_text(kNodeFieldsError, t, modelId, projectId, lastError.c_str())
                                      : printf_text(kNodeFieldsCode, t, modelId, projectId, database_result_text(code)));
    return 0;
}

}  // namespace jov

namespace jov {

// Reads the project names of several tables in one connection. The vectors run parallel to
// `tables`, and one that is too short reads as 0 at the missing places. Each record gives an entry
// with seven fields: model ID, project ID, revision ID, revision date, review period, review tag
// and name. Fields that the table lacks stay empty, so the positions hold across tables: model 3
// and project 7 without revisions give "3|7|||||Name". One failing table fails the call, and the
// entries read before it remain.
int CJovODBCConnection::GetProjectNames(const std::vector<std::string>& tables, const std::vector<std::string>& nameFields,
                                        const std::vector<std::int32_t>& orderByRecordId,
                                        const std::vector<std::int32_t>& hasModelId,
                                        const std::vector<std::int32_t>& hasProjectId,
                                        const std::vector<std::int32_t>& nameFromNode,
                                        const std::vector<std::int32_t>& revisionKinds,
                                        const std::vector<std::int32_t>& hasReviewPeriod, int notAccess, int useDate,
                                        int useReviewIndex, int reviewPeriodId, int reviewTagId,
                                        const odbc::Timestamp& date, int& maxColumns, std::vector<std::string>& entries) {
    entries.clear();
    // The largest field count of the tables. It reaches maxColumns just on success, and is -1 when
    // `tables` is empty.
    int running_max = -1;
    // The index of the table being read, for the report at the end; -1 means that no single table
    // is to blame.
    int position = -1;
    auto flag = [](const std::vector<std::int32_t>& v, std::size_t i) { return i < v.size() && v[i] != 0; };
    auto value_of = [](const std::vector<std::int32_t>& v, std::size_t i) { return i < v.size() ? v[i] : 0; };
    int code = Open();
    if (code == kDbOk) {
        Recordset rs(database);
        // The type name for the warning. It follows the column being read, so it has to be set
        // before a read that wants another type.
        const char* expected = "Integer";
        std::string type;
        auto run = [&]() -> int {
            for (std::size_t i = 0; i < tables.size(); ++i) {
                position = static_cast<int>(i);
                currentTable = tables[i];
                const bool model = flag(hasModelId, i), project = flag(hasProjectId, i);
                const bool from_node = flag(nameFromNode, i);
                const std::int32_t kind = value_of(revisionKinds, i);
                const bool review = flag(hasReviewPeriod, i);
                const std::string name_field = i < nameFields.size() ? nameFields[i] : std::string();
                SqlText s;
                s += "SELECT ";
                // Counts the filled fields of an entry, not the selected columns: model, project,
                // revision with its date, name and review pair give 1 + 1 + 2 + 1 + 2 = 7, though
                // the review pair is not in the SELECT.
                int counter = 0;
                if (model) {
                    s += QuoteIdentifier(modelIdField) + ", ";
                    ++counter;
                }
                if (project) {
                    s += QuoteIdentifier(projectIdField) + ", ";
                    ++counter;
                }
                if (kind != 0) {
                    s += QuoteIdentifier(revisionIdField) + ", " + QuoteIdentifier(revisionDateField) + ", ";
                    counter += 2;
                }
                // The name is either a column called name_field, or the text of a node whose ID is
                // name_field. In the second case it lies in the first string column, so a prefix
                // "S" gives "S001". The alias lets the reading loop use one column name for both.
                s += (from_node ? QuoteIdentifier(printf_text("%s%03d", stringFieldPrefix.c_str(), 1))
                                : QuoteIdentifier(name_field)) +
                     " AS " + QuoteIdentifier("PRJ_NAME");
                ++counter;
                if (review) counter += 2;
                s += " FROM " + QuoteTableName(currentTable);
                s += BuildWhereClause(revisionIdField, true, 1, false, model, project, from_node, notAccess != 0, kind,
                                      review, useDate != 0, useReviewIndex != 0, reviewPeriodId, reviewTagId, date,
                                      false);
                // The node condition and the sort order refer to T1. Without revisions the alias
                // is added here, and the text built so far is taken to end with the table name.
                if (kind == 0) s += " T1";
                if (from_node) {
                    // Without revisions this is the first condition and has to open the WHERE
                    // itself; otherwise it joins the clause that is already there.
                    s += std::string(kind != 0 ? " AND T1." : " WHERE T1.") + QuoteIdentifier(nodeIdField) + " = ";
                    s.Value(name_field);
                }
                // Records are grouped by model and then project, with the newest record first
                // inside a project where that is asked for.
                std::string order;
                if (model) order = "T1." + QuoteIdentifier(modelIdField);
                if (project) order += std::string(order.empty() ? "" : ", ") + "T1." + QuoteIdentifier(projectIdField);
                if (flag(orderByRecordId, i) && !recordIdField.empty())
                    order += std::string(order.empty() ? "" : ", ") + "T1." + QuoteIdentifier(recordIdField) + " DESC";
                if (!order.empty()) s += " ORDER BY " + order;
                running_max = std::max(running_max, counter);
                if (int r = OpenRecordset(rs, s)) return r;
                // A table without a matching record counts as a failure of the whole call, not as
                // an empty result.
                if (rs.IsEOF()) return kDbQueryFailed;
                for (; !rs.IsEOF(); rs.MoveNext()) {
                    std::string entry;
                    double v = 0;
                    std::string text;
                    int is_integer = 0;
                    std::int32_t mode = 0;
                    // Reset for each record, because the record before ended with "String".
                    expected = "Integer";
                    // Leaves the number in v and a type error's text in `type`, so a false result
                    // can be passed on as -1.
                    auto read_number = [&](const std::string& field) -> bool {
                        type = ReadFieldValue(v, text, is_integer, rs, field, &mode, true, "", false, false, nullptr,
                                              nullptr, 0);
                        return type.empty();
                    };
                    if (model) {
                        if (!read_number(modelIdField)) return -1;
                        entry += printf_text("%d|", to_int32(v));
                    } else {
                        entry += "|";
                    }
                    if (project) {
                        if (!read_number(projectIdField)) return -1;
                        entry += printf_text("%d|", to_int32(v));
                    } else {
                        entry += "|";
                    }
                    if (kind != 0) {
                        if (!read_number(revisionIdField)) return -1;
                        entry += printf_text("%d|", to_int32(v));
                        expected = "Date";
                        odbc::Timestamp when;
                        type = ReadFieldValue(v, text, is_integer, rs, revisionDateField, &mode, true, "", false, true,
                                              &when, nullptr, 0);
                        if (!type.empty()) return -1;
                        entry += format_revision_date(when) + "|";
                    } else {
                        entry += "||";
                    }
                    // The period and the tag are the caller's own arguments and are not read from
                    // the record. A table with a review period still gets two empty fields when
                    // the review index is not in use.
                    if (review && useReviewIndex)
                        entry += printf_text("%d|%d|", reviewPeriodId, reviewTagId);
                    else
                        entry += "||";
                    expected = "String";
                    type = ReadFieldValue(v, text, is_integer, rs, "PRJ_NAME", &mode, true, "", true, false, nullptr,
                                          nullptr, 0);
                    if (!type.empty()) return -1;
                    entries.push_back(entry + text);
                }
                // Closed here because the next table opens the same recordset.
                rs.Close();
            }
            return kDbOk;
        };
        code = run();
        // As in GetNodeFieldData, the type error gets its own warning and then a real code for the
        // general report.
        if (code == -1) {
            show_warning(printf_text("Unexpected data type. %s expected.\n   Model ID: %d, Project ID: %d\n   Table: "
                                     "%s\n\n   Data type encountered: %s.",
                                     expected, modelId, projectId, currentTable.c_str(), type.c_str()));
            code = kDbTranslationError;
        }
        rs.Close();
        if (code == kDbOk) {
            maxColumns = running_max;
            // The tables are read by now, so a failing Close() is reported with the table
            // "unspecified".
            position = -1;
            code = Close();
            if (code == kDbOk) {
                currentTable.clear();
                return 1;
            }
        } else {
            Close();
        }
    }
    // Cleared after the type warning, which still needs it. The report below takes the name from
    // `tables` instead.
    currentTable.clear();
    const std::string table = position >= 0 ? tables[static_cast<std::size_t>(position)] : "unspecified";
    show_warning(!lastError.empty() && code != 0
                     ? printf_text(kProjectNamesCodeAndError, table.c_str(), database_result_text(code),
                                   lastError.c_str())
                 : !lastError.empty() ? printf_text(kProjectNamesError, table.c_str(), lastError.c_str())
                                      : printf_text(kProjectNamesCode, table.c_str(), database_result_text(code)));
    return 0;
}

// Finds the name of the project given by the members modelId and projectId, and returns its
// length, or 0 when there is none or something failed. Problems go to the session log and not to a
// warning. A nonzero openClose makes the call open and close the connection; with 0 the caller has
// to hold it open. When revisions are in use, the member revisionId is set to that of the record
// which gave the name.
int CJovODBCConnection::GetProjectName(int openClose, const std::string& table, const std::string& nameField,
                                       std::string& name, int orderByRecordId, int nameFromNode, int notAccess,
                                       int revisionKind, int hasReviewPeriod, int useDate, int useReviewIndex,
                                       int reviewPeriodId, int reviewTagId, const odbc::Timestamp& date) {
    name.clear();
    // Logs the failure and returns 0, so that a caller can leave with `return report(code)`.
    auto report = [&](int code) {
        const std::string text =
            !lastError.empty() && code != 0
                ? printf_text(kProjectNameCodeAndError, modelId, projectId, database_result_text(code),
                              lastError.c_str())
            : !lastError.empty() ? printf_text(kProjectNameError, modelId, projectId, lastError.c_str())
                                 : printf_text(kProjectNameCode, modelId, projectId, database_result_text(code));
        session_log_line(nullptr, text.c_str(), nullptr);
        return 0;
    };
    if (openClose) {
        // A failed Open() is reported directly, not through `end`, because there is no open
        // connection to close.
        if (int code = Open()) return report(code);
    }
    // The way out for failures after opening. It closes just what this call opened, and a failing
    // close replaces the code that is reported.
    auto end = [&](int code) {
        if (openClose) {
            const int closed = Close();
            if (closed != kDbOk) code = closed;
        }
        return report(code);
    };
    currentTable = table;
    const bool model_set = modelId != INT_MIN, project_set = projectId != INT_MIN;
    // The table's columns are examined just when the field counts are not known yet:
    // dataFieldCount is negative, or a string prefix is set while stringFieldCount is negative.
    // Otherwise the database is spared two steps.
    if (!(dataFieldCount >= 0 && (stringFieldPrefix.empty() || stringFieldCount >= 0))) {
        std::vector<std::string> columns;
        if (int code = GetTableColumns(currentTable, columns, true)) return end(code);
        const int position = databaseInfo ? position_in(databaseInfo->tableNames, currentTable) : -1;
        if (position < 0) {
            // No database call has failed here, so the reason is put into lastError by hand and
            // kDbOk goes with it; the report then takes its text from lastError.
            lastError = "Table not found in database tables for project name: " + currentTable + ".";
            return end(kDbOk);
        }
        const auto p = static_cast<std::size_t>(position);
        // The lists in databaseInfo share the table's position; one that is too short reads as 0.
        auto at = [&](const std::vector<std::int32_t>& v) { return p < v.size() ? v[p] : 0; };
        if (int code = CheckTableFields(columns, at(databaseInfo->revisionKinds) != 0,
                                        at(databaseInfo->hasReviewPeriod) != 0, at(databaseInfo->hasNodeId) != 0,
                                        model_set, project_set, true, false))
            return end(code);
    }
    const std::string t = QuoteTableName(std::string());
    SqlText s;
    s += "SELECT " +
         (nameFromNode ? QuoteIdentifier(printf_text("%s%03d", stringFieldPrefix.c_str(), 1)) : QuoteIdentifier(nameField)) +
         " AS " + QuoteIdentifier("PRJNAME");
    // Read along with the name, so that the revision in which the name was found can be stored
    // below.
    if (revisionKind != 0) s += ", " + QuoteIdentifier(revisionIdField);
    s += " FROM " + QuoteTableName(currentTable);
    // The same rule as in GetNodeFieldData: T1 is the table's name in the statement just when
    // BuildWhereClause chooses among revisions.
    const bool aliased = revisionId < 0 && revisionKind != 0;
    if (revisionId >= 0) {
        SqlText c = BuildIdCondition(std::string(), false);
        if (revisionKind != 0) {
            // The revision joins the ID conditions with AND, or stands alone when there are none.
            c += std::string(c.empty() ? "" : " AND ") + t + "." + QuoteIdentifier(revisionIdField) + "=";
            c.Value(std::int64_t{revisionId});
        }
        s += " WHERE ";
        s += c;
    } else {
        s += BuildWhereClause(revisionIdField, true, 0, false, model_set, project_set, nameFromNode != 0, notAccess != 0,
                              revisionKind, hasReviewPeriod, useDate != 0, useReviewIndex != 0, reviewPeriodId,
                              reviewTagId, date, false);
    }
    if (nameFromNode) {
        // Both forms begin with AND, so they rely on a condition that is already in the statement.
        s += (aliased ? std::string(" AND T1.") : " AND " + t + ".") + QuoteIdentifier(nodeIdField) + " = ";
        s.Value(nameField);
    }
    // With this order the loop below meets the newest record first.
    if (orderByRecordId && !recordIdField.empty())
        s += (aliased ? std::string(" ORDER BY T1.") : " ORDER BY " + t + ".") + QuoteIdentifier(recordIdField) + " DESC";
    Recordset rs(database);
    if (int code = OpenRecordset(rs, s)) return end(code);
    if (rs.IsEOF()) return end(kDbQueryFailed);
    // Stops at the first record whose name can be read. A record with a name of the wrong type is
    // logged and passed over, so an older one can still supply the name.
    for (; !rs.IsEOF(); rs.MoveNext()) {
        double v = 0;
        std::string text;
        int is_integer = 0;
        std::int32_t mode = 1;  // a null reads as an empty name, and the reader logs it
        const std::string type = ReadFieldValue(v, text, is_integer, rs, "PRJNAME", &mode, true, "", true, false,
                                                nullptr, nullptr, 0);
        if (!type.empty()) {
            session_log_line(nullptr,
                             printf_text("Invalid data for project name for Model ID: %d, Project ID: %d.\n", modelId,
                                         projectId)
                                 .c_str(),
                             nullptr);
            name.clear();
            continue;
        }
        name = text;
        if (revisionKind != 0) {
            std::string ignored;
            const std::string rev_type = ReadFieldValue(v, ignored, is_integer, rs, revisionIdField, &mode, true, "",
                                                        false, false, nullptr, nullptr, 0);
            // A bad revision ID does not cost the name: it is logged, and the member keeps its
            // former value.
            if (!rev_type.empty())
                session_log_line(nullptr,
                                 printf_text("Revision ID invalid while getting project name for Model ID: %d, "
                                             "Project ID: %d.\n",
                                             modelId, projectId)
                                     .c_str(),
                                 nullptr);
            else
                revisionId = to_int32(v);
        }
        break;
    }
    rs.Close();
    if (openClose) {
        // A failed close makes the call return 0, although `name` is already filled by then.
        if (int code = Close()) return report(code);
    }
    // Reached when the records held no usable name or the name found is empty; the return value is
    // then 0, as for a failure.
    if (name.empty())
        session_log_line(nullptr,
                         printf_text("Project Name not found for Model ID: %d, Project ID: %d.\n", modelId, projectId).c_str(),
                         nullptr);
    return static_cast<int>(name.size());
}

}  // namespace jov
