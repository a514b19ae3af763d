// The tail every read of the database link ends with: the condition on the model, project and
// revision IDs, the self-join that picks the latest revision of each row with its date limit
// and review-index filter, and the order by node. Written once here for both ways statements
// are put together: the connection's statement text and the catalog-checked statement builder.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace jov {

// Where the pieces of a clause go. Names are quoted (and checked) by the statement's own
// rules; every value becomes a parameter marker with its value bound beside it.
class ClauseSink {
public:
    virtual ~ClauseSink() = default;
    virtual void Text(const std::string& text) = 0;
    // A column of the statement's table.
    virtual void Column(const std::string& name) = 0;
    // The statement's table, schema-qualified when a schema is set.
    virtual void Table() = 0;
    virtual void IntValue(std::int64_t value) = 0;
    virtual void TextValue(const std::string& value) = 0;
    // The date limit of the clause being written.
    virtual void DateValue() = 0;
};

// The column names of the roles the clauses use.
struct ClauseFields {
    std::string model, project, revision, revision_date, node, review_period, review_tag, record;
};

// Conditions "Q.column=?" on the IDs that are set (model and project: not INT_MIN; revision: 0
// or more), the first after `lead`, the others after " AND ". Q is `qualifier`, or the table
// when it is empty. Returns whether one was written.
bool write_id_condition(ClauseSink& out, const ClauseFields& f, const std::string& qualifier, const char* lead,
                        std::int32_t model_id, std::int32_t project_id, std::int32_t revision_id);

// " ORDER BY Q.node", and ", Q.record DESC" when `by_record` and a record column is named.
void write_node_order(ClauseSink& out, const ClauseFields& f, const std::string& qualifier, bool by_record);

struct WhereClause {
    // The column whose latest value the self-join picks (a revision ID column).
    std::string max_column;
    // " T1 WHERE " before the self-join, making T1 the outer table's alias (else " ").
    bool with_alias = true;
    // The condition on the model and project IDs that are set.
    bool id_condition = true;
    std::int32_t model_id = INT_MIN, project_id = INT_MIN;
    bool order_by_node = true;
    bool order_by_record = true;
    // Which columns the self-join matches between the outer row and the subquery's rows.
    bool join_model = false, join_project = false, join_node = false;
    // The table's revision kind: 0 for a table without revision columns, which gets the plain
    // condition and order only.
    int revision_kind = 0;
    // The revision-date limit (the sink's date, compared with >= or <=) and the review-index
    // filter ("%|id|%" on the period and tag columns).
    bool use_date = false, at_or_after = false;
    bool use_review_index = false;
    std::int32_t review_period_id = 0, review_tag_id = 0;
};

// The WHERE and ORDER BY tail of a SELECT whose caller wrote "SELECT columns FROM table".
void write_where_clause(ClauseSink& out, const ClauseFields& f, const WhereClause& w);

}  // namespace jov
