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
#include "database/connection.h"

namespace jov {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The number after a prefix: leading blanks and a sign, then digits; 0 when none.
long number_after(const std::string& name, std::size_t prefix_length) {
    return std::strtol(name.c_str() + prefix_length, nullptr, 10);
}

std::string numbered_column(const std::string& prefix, int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return prefix + buf;
}

}  // namespace

std::string CJovODBCConnection::QuoteIdentifier(const std::string& name) const {
    std::string out = quote_;
    for (std::size_t i = 0; i < name.size();) {
        if (name.compare(i, quote_.size(), quote_) == 0) {
            out += quote_ + quote_;
            i += quote_.size();
        } else {
            out += name[i++];
        }
    }
    return out + quote_;
}

std::string CJovODBCConnection::QuoteTableName(const std::string& name) const {
    const std::string& table = name.empty() ? currentTable : name;
    if (schema.empty()) return QuoteIdentifier(table);
    return QuoteIdentifier(schema) + "." + QuoteIdentifier(table);
}

SqlText CJovODBCConnection::BuildIdCondition(const std::string& qualifier, bool withRevision) const {
    const std::string q = qualifier.empty() ? QuoteTableName(std::string()) : qualifier;
    SqlText c;
    const bool model = modelId != INT_MIN, project = projectId != INT_MIN;
    if (model) {
        c += q + "." + QuoteIdentifier(modelIdField) + "=";
        c.Value(std::int64_t{modelId});
    }
    if (model && project) c += " AND ";
    if (project) {
        c += q + "." + QuoteIdentifier(projectIdField) + "=";
        c.Value(std::int64_t{projectId});
    }
    if (withRevision && revisionId >= 0) {
        c += " AND " + q + "." + QuoteIdentifier(revisionIdField) + "=";
        c.Value(std::int64_t{revisionId});
    }
    return c;
}

SqlText CJovODBCConnection::BuildWhereClause(const std::string& maxColumn, bool withAlias, int orderKind,
                                             bool orderByNode, bool joinModel, bool joinProject, bool joinNode,
                                             bool /*notAccess*/, int revisionKind, int /*reviewFields*/,
                                             bool useDate, bool useReviewIndex, int reviewPeriodId, int reviewTagId,
                                             const odbc::Timestamp& date, bool atOrAfter) const {
    // The date limit is a timestamp parameter, which every driver compares as a date.
    const std::string op = atOrAfter ? " >= " : " <= ";
    auto pattern = [](int id) { return "%|" + std::to_string(id) + "|%"; };
    SqlText w;
    if (revisionKind != 0) {
        const std::string t = QuoteTableName(std::string());
        w += withAlias ? " T1 WHERE " : " ";
        w += QuoteIdentifier(maxColumn) + " = (SELECT MAX(" + QuoteIdentifier(maxColumn) + ") FROM " + t +
             " T2 WHERE";
        if (useDate && !useReviewIndex) {
            w += " T2." + QuoteIdentifier(revisionDateField) + op;
            w.Value(date);
        }
        if (useReviewIndex) {
            w += " T2." + QuoteIdentifier(reviewPeriodField) + " LIKE ";
            w.Value(pattern(reviewPeriodId));
            w += " AND T2." + QuoteIdentifier(reviewTagField) + " LIKE ";
            w.Value(pattern(reviewTagId));
            if (useDate) {
                w += " AND T2." + QuoteIdentifier(revisionDateField) + op;
                w.Value(date);
            }
        }
        if (joinModel || joinProject || joinNode) {
            w += (useDate || useReviewIndex) ? " AND " : " ";
            if (joinModel)
                w += "T1." + QuoteIdentifier(modelIdField) + " = T2." + QuoteIdentifier(modelIdField) +
                     ((joinProject || joinNode) ? " AND " : ")");
            if (joinProject)
                w += "T1." + QuoteIdentifier(projectIdField) + " = T2." + QuoteIdentifier(projectIdField) +
                     (joinNode ? " AND " : ")");
            if (joinNode) w += " T1." + QuoteIdentifier(nodeIdField) + " = T2." + QuoteIdentifier(nodeIdField) + ")";
        } else {
            w += ")";
        }
        const std::string by_node = " ORDER BY T1." + QuoteIdentifier(nodeIdField);
        if (orderKind == 0) {
            const SqlText c = BuildIdCondition("T1", false);
            if (!c.empty()) {
                w += " AND ";
                w += c;
            }
            if (orderByNode) w += by_node;
        } else if (orderByNode) {
            w += by_node;
        }
        if (orderByNode && !recordIdField.empty()) w += ", T1." + QuoteIdentifier(recordIdField) + " DESC";
        return w;
    }
    const std::string t = QuoteTableName(std::string());
    const std::string by_node = " ORDER BY " + t + "." + QuoteIdentifier(nodeIdField);
    if (orderKind == 0) {
        const SqlText c = BuildIdCondition(std::string(), false);
        if (!c.empty()) {
            w += " WHERE ";
            w += c;
        }
        if (orderByNode) w += by_node;
    } else if (orderByNode) {
        w += by_node;
    }
    if (orderByNode && !recordIdField.empty()) w += ", " + t + "." + QuoteIdentifier(recordIdField) + " DESC";
    return w;
}

int CJovODBCConnection::GetTableColumns(const std::string& table, std::vector<std::string>& columns,
                                        bool countValueColumns) {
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
    const auto position = static_cast<std::int32_t>(it - tables.begin());
    const auto& all = databaseInfo->columns;
    const auto& owners = databaseInfo->columnTables;
    for (std::size_t i = 0; i < all.size() && i < owners.size(); ++i) {
        if (owners[i] != position) continue;
        const std::string& name = all[i];
        columns.push_back(name);
        if (!countValueColumns) continue;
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
        lastError = currentTable.empty() ? e.driver_text() : currentTable + "; " + e.driver_text();
        recordset.Close();
        return kDbQueryFailed;
    }
    return kDbOk;
}

int CJovODBCConnection::CountKeyFields(bool revision, bool reviewIndex, bool needModel, bool needProject,
                                       bool idsOnly) const {
    int n = idsOnly ? 2 : (revision && reviewIndex) ? 10 : revision ? 8 : 6;
    if (!needModel) --n;
    if (!needProject) --n;
    return n;
}

int CJovODBCConnection::CheckTableFields(const std::vector<std::string>& columns, bool revision, bool reviewIndex,
                                         bool nodeKeyed, bool needModel, bool needProject, bool idsOnly,
                                         bool skipValueColumns) const {
    const int needed = CountKeyFields(revision, reviewIndex, needModel, needProject, idsOnly) - (nodeKeyed ? 0 : 4) + 1;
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
    const bool has_data = contains(columns, numbered_column(dataFieldPrefix, 1));
    if (!stringFieldPrefix.empty()) {
        if (!has_data && !contains(columns, numbered_column(stringFieldPrefix, 1))) return kDbMissingStringOrData;
    } else if (!has_data) {
        return kDbMissingData;
    }
    return kDbOk;
}

std::string CJovODBCConnection::ReadFieldValue(double& value, std::string& text, int& isInteger,
                                               Recordset& recordset, const std::string& fieldName,
                                               std::int32_t* missingMode, bool logSupplied,
                                               const std::string& valueName, bool stringExpected, bool dateAllowed,
                                               odbc::Timestamp* dateOut, FieldVariant* variantOut, int fieldIndex) {
    std::string typeText;
    text.clear();
    isInteger = 0;
    if (variantOut) *variantOut = FieldVariant{};
    const int index = fieldName.empty() ? fieldIndex : recordset.FindField(fieldName);
    const bool readable = !recordset.IsEOF() && index >= 0 && index < recordset.GetODBCFieldCount();
    odbc::Value null_value;
    if (!readable) typeText = fieldName.empty() ? "Column number out of range" : "Column not found: " + fieldName;
    const odbc::Value& v = readable ? recordset.Field(index) : null_value;
    const int sql_type = readable ? recordset.FieldInfo(index).sql_type : 0;
    switch (v.kind) {
    case odbc::Value::Kind::Null: {
        bool asked = false;
        for (;;) {
            const std::int32_t mode = missingMode ? *missingMode : 0;
            if (mode == 1) {
                value = 0;
                text.clear();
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
        value = v.integer != 0 ? 1 : 0;
        if (variantOut) {
            variantOut->vt = VT_BOOL;
            variantOut->number = value;
        }
        break;
    case odbc::Value::Kind::Integer:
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
        if (dateOut) *dateOut = v.timestamp;
        if (variantOut) {
            variantOut->vt = VT_DATE;
            variantOut->date = v.timestamp;
        }
        break;
    case odbc::Value::Kind::Text:
    case odbc::Value::Kind::Decimal:
        text = v.text;
        if (stringExpected) {
            if (variantOut) {
                variantOut->vt = VT_BSTR;
                variantOut->text = v.text;
            }
        } else if (v.kind == odbc::Value::Kind::Decimal || sql_type == SQL_DECIMAL || sql_type == SQL_NUMERIC) {
            // Decimal columns arrive as digits; NUMERIC is read the same way.
            if (v.text.find_first_not_of("0123456789.+-Ee") != std::string::npos) {
                typeText = "unknown";
                if (variantOut) variantOut->vt = VT_UNKNOWN;
            } else {
                value = v.text.empty() ? 0 : std::strtod(v.text.c_str(), nullptr);
                if (variantOut) {
                    variantOut->vt = VT_R8;
                    variantOut->number = value;
                }
            }
        } else {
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
