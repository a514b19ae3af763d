// Statements of the database link built piece by piece.
#include "database/extraction_statement.h"

#include <algorithm>
#include <climits>

namespace jov::db {

StatementBuilder::StatementBuilder(std::string quote, std::string schema, std::string table,
                                   std::vector<std::string> columns)
    : quote_(std::move(quote)), schema_(std::move(schema)), table_(std::move(table)), columns_(std::move(columns)) {}

void StatementBuilder::Name(const std::string& name) {
    const std::string q = quote_identifier(name, quote_);
    if (q.empty()) {
        if (error_.empty()) error_ = "Invalid name in database information: " + name + ".";
        return;
    }
    sql_ += q;
}

void StatementBuilder::Column(const std::string& name) {
    if (std::find(columns_.begin(), columns_.end(), name) == columns_.end()) {
        if (error_.empty()) error_ = "Column not found in database information: " + table_ + "." + name + ".";
        return;
    }
    Name(name);
}

void StatementBuilder::Table() {
    if (!schema_.empty()) {
        Name(schema_);
        sql_ += ".";
    }
    Name(table_);
}

void StatementBuilder::LatestRevision(const LatestRevisionClause& w, const std::vector<std::string>& f) {
    auto field = [&](int role) -> const std::string& { return f[static_cast<std::size_t>(role)]; };
    const std::string& model = field(0);
    const std::string& project = field(1);
    const std::string& node = field(2);
    const std::string& revision_date = field(8);
    const std::string& record = field(10);
    const std::string& period = field(12);
    const std::string& tag = field(13);
    const bool model_set = w.model_id != INT_MIN, project_set = w.project_id != INT_MIN;
    const char* op = w.at_or_after ? " >= ?" : " <= ?";

    if (w.revision_kind != 0) {
        Text(" T1 WHERE ");
        Column(w.max_column);
        Text(" = (SELECT MAX(");
        Column(w.max_column);
        Text(") FROM ");
        Table();
        Text(" T2 WHERE");
        if (w.use_review_index) {
            Text(" T2.");
            Column(period);
            Text(" LIKE ? AND T2.");
            Param(SqlParam::Text("%|" + std::to_string(w.review_period_id) + "|%"));
            Column(tag);
            Text(" LIKE ?");
            Param(SqlParam::Text("%|" + std::to_string(w.review_tag_id) + "|%"));
        }
        if (w.use_date) {
            Text(w.use_review_index ? " AND T2." : " T2.");
            Column(revision_date);
            Text(op);
            Param(SqlParam::Date(w.date));
        }
        const bool restricted = w.use_date || w.use_review_index;
        if (w.join_model || w.join_project || w.join_node) {
            Text(restricted ? " AND " : " ");
            if (w.join_model) {
                Text("T1.");
                Column(model);
                Text(" = T2.");
                Column(model);
                Text(w.join_project || w.join_node ? " AND " : ")");
            }
            if (w.join_project) {
                Text("T1.");
                Column(project);
                Text(" = T2.");
                Column(project);
                Text(w.join_node ? " AND " : ")");
            }
            if (w.join_node) {
                Text("T1.");
                Column(node);
                Text(" = T2.");
                Column(node);
                Text(")");
            }
        } else {
            Text(")");
        }
        if (model_set) {
            Text(" AND T1.");
            Column(model);
            Text("=?");
            Param(SqlParam::Int(w.model_id));
        }
        if (project_set) {
            Text(" AND T1.");
            Column(project);
            Text("=?");
            Param(SqlParam::Int(w.project_id));
        }
        if (w.order_by_node) {
            Text(" ORDER BY T1.");
            Column(node);
            if (w.order_by_record && !record.empty()) {
                Text(", T1.");
                Column(record);
                Text(" DESC");
            }
        }
        return;
    }

    bool any = false;
    auto condition = [&](const std::string& column, std::int32_t id) {
        Text(any ? " AND " : " WHERE ");
        any = true;
        Table();
        Text(".");
        Column(column);
        Text("=?");
        Param(SqlParam::Int(id));
    };
    if (model_set) condition(model, w.model_id);
    if (project_set) condition(project, w.project_id);
    if (w.order_by_node) {
        Text(" ORDER BY ");
        Table();
        Text(".");
        Column(node);
        if (w.order_by_record && !record.empty()) {
            Text(", ");
            Table();
            Text(".");
            Column(record);
            Text(" DESC");
        }
    }
}

}  // namespace jov::db
