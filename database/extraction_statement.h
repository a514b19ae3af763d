// Statements of the database link built piece by piece: table and column names checked against
// the catalog and quoted with the driver's quote character, every value a parameter marker
// with its value bound beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/extraction_sql.h"

namespace jov::db {

// The self-join that picks the latest revision of each row, with its optional revision-date
// limit and review-index filter, and the ID condition and ordering that follow it.
struct LatestRevisionClause {
    std::string max_column;
    bool order_by_node = true;
    bool join_model = false, join_project = false, join_node = false;
    int revision_kind = 0;
    bool use_date = false;
    bool use_review_index = false;
    bool at_or_after = false;
    std::int32_t review_period_id = 0, review_tag_id = 0;
    Timestamp date;
    std::int32_t model_id = 0, project_id = 0;  // INT_MIN: not part of the condition
    bool order_by_record = false;
};

class StatementBuilder {
public:
    // `columns`: the table's columns in the catalog; a name outside them is refused.
    StatementBuilder(std::string quote, std::string schema, std::string table, std::vector<std::string> columns);

    void Text(const std::string& text) { sql_ += text; }
    // A column of the table, checked and quoted.
    void Column(const std::string& name);
    // A name quoted without the catalog check (an alias or a name the statement defines).
    void Name(const std::string& name);
    // The table, schema-qualified when a schema is set.
    void Table();
    void Param(SqlParam p) { params_.push_back(std::move(p)); }
    // The WHERE and ORDER BY tail for a table with revision columns (an outer alias T1), or the
    // plain condition and ordering for one without. `field_names`: the 16 role columns.
    void LatestRevision(const LatestRevisionClause& w, const std::vector<std::string>& field_names);
    // " WHERE " and the conditions on the IDs that are set (model and project: not INT_MIN;
    // revision, in `revision_column`: 0 or more), qualified by the table.
    void IdCondition(const std::vector<std::string>& field_names, const std::string& revision_column,
                     std::int32_t model_id, std::int32_t project_id, std::int32_t revision_id);
    // " ORDER BY " the node column, then the record column descending when `by_record`.
    void NodeOrder(const std::vector<std::string>& field_names, bool by_record);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& sql() const { return sql_; }
    const std::vector<SqlParam>& params() const { return params_; }

private:
    std::string quote_, schema_, table_;
    std::vector<std::string> columns_;
    std::string sql_;
    std::vector<SqlParam> params_;
    std::string error_;
};

}  // namespace jov::db
