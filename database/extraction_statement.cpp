// Statements of the database link built piece by piece.
#include "database/extraction_statement.h"

#include <algorithm>
#include <climits>

#include "database/clauses.h"

namespace jov::db {

// Collects a statement's text and its bound values side by side, in the order of the calls, so
// that each marker meets its own value. The longer clauses come from a shared writer, which
// reaches the builder through the BuilderClause adapter. A refused name adds nothing to the text
// but sets error_, and building goes on; callers therefore have to check ok() before they run
// sql().
StatementBuilder::StatementBuilder(std::string quote, std::string schema, std::string table,
                                   std::vector<std::string> columns)
    : quote_(std::move(quote)), schema_(std::move(schema)), table_(std::move(table)), columns_(std::move(columns)) {}

void StatementBuilder::Name(const std::string& name) {
    const std::string q = quote_identifier(name, quote_);
    if (q.empty()) {
        // Just the first error is kept, as it names the cause nearest the start of the statement.
        if (error_.empty()) error_ = "Invalid name in database information: " + name + ".";
        return;
    }
    sql_ += q;
}

void StatementBuilder::Column(const std::string& name) {
    // The match is exact, unlike RowSet::Find: rev is refused when the catalog lists REV.
    if (std::find(columns_.begin(), columns_.end(), name) == columns_.end()) {
        if (error_.empty()) error_ = "Column not found in database information: " + table_ + "." + name + ".";
        return;
    }
    Name(name);
}

void StatementBuilder::Table() {
    // Schema and table are quoted separately, because quoting them as one string would make the
    // dot part of a single name. With double quotes, S and T give "S"."T".
    if (!schema_.empty()) {
        Name(schema_);
        sql_ += ".";
    }
    Name(table_);
}

namespace {

// The shared clause writer's pieces put into a builder: names checked and quoted, values bound.
class BuilderClause : public ClauseSink {
public:
    BuilderClause(StatementBuilder& b, const Timestamp& date) : b_(b), date_(date) {}
    // date_ stays all zeros in this form, so it suits only clauses that never call DateValue.
    explicit BuilderClause(StatementBuilder& b) : b_(b) {}
    void Text(const std::string& text) override { b_.Text(text); }
    void Column(const std::string& name) override { b_.Column(name); }
    void Table() override { b_.Table(); }
    // Marker and value are added in the same call; adding one without the other would shift every
    // value after it.
    void IntValue(std::int64_t value) override {
        b_.Text("?");
        b_.Param(SqlParam::Int(value));
    }
    void TextValue(const std::string& value) override {
        b_.Text("?");
        b_.Param(SqlParam::Text(value));
    }
    void DateValue() override {
        b_.Text("?");
        b_.Param(SqlParam::Date(date_));
    }

private:
    StatementBuilder& b_;
    Timestamp date_;
};

// The role columns of the 16 field names, with the revision column the statement uses.
ClauseFields clause_fields(const std::vector<std::string>& f, const std::string& revision_column) {
    // The index is not checked, so f needs at least 14 entries, 13 being the highest role read
    // below.
    auto field = [&](int role) -> const std::string& { return f[static_cast<std::size_t>(role)]; };
    ClauseFields c;
    c.model = field(0);
    c.project = field(1);
    c.node = field(2);
    // Comes from the caller instead of f, because the statement may compare a different revision
    // column each time.
    c.revision = revision_column;
    c.revision_date = field(8);
    c.record = field(10);
    c.review_period = field(12);
    c.review_tag = field(13);
    return c;
}

}  // namespace

void StatementBuilder::LatestRevision(const LatestRevisionClause& w, const std::vector<std::string>& f) {
    WhereClause c;
    c.max_column = w.max_column;
    c.model_id = w.model_id;
    c.project_id = w.project_id;
    c.order_by_node = w.order_by_node;
    c.order_by_record = w.order_by_record;
    c.join_model = w.join_model;
    c.join_project = w.join_project;
    c.join_node = w.join_node;
    c.revision_kind = w.revision_kind;
    c.use_date = w.use_date;
    c.at_or_after = w.at_or_after;
    c.use_review_index = w.use_review_index;
    c.review_period_id = w.review_period_id;
    c.review_tag_id = w.review_tag_id;
    // The date travels in the sink and not in c; the writer asks for it through DateValue at the
    // point where its marker belongs.
    BuilderClause out(*this, w.date);
    write_where_clause(out, clause_fields(f, w.max_column), c);
}

void StatementBuilder::IdCondition(const std::vector<std::string>& f, const std::string& revision_column,
                                   std::int32_t model_id, std::int32_t project_id, std::int32_t revision_id) {
    // Columns named by the writer pass through Column, so one the catalog lacks ends up in error_
    // here too.
    BuilderClause out(*this);
    write_id_condition(out, clause_fields(f, revision_column), std::string(), " WHERE ", model_id, project_id,
                       revision_id);
}

void StatementBuilder::NodeOrder(const std::vector<std::string>& f, bool by_record) {
    BuilderClause out(*this);
    // Ordering needs the node and record columns, so no revision column is supplied.
    write_node_order(out, clause_fields(f, std::string()), std::string(), by_record);
}

}  // namespace jov::db
