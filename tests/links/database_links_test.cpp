// Database link texts: building, parsing with their messages, and gathering a model's queries.
#include "links/database_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "links/link_sources.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Fixture for database links, which have two halves: a source text on the node, such as
// "Sales|5|7", whose fields are parted by bars, and link texts in the node's tables, such as
// "=[T.Price]". The model is titled Plan because failure messages name the model, and message
// texts are collected in boxes.
class DatabaseLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        doc.title = "Plan";
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
    }
    void TearDown() override { error_state.batch_mode = saved_batch_; }
    // Makes a node of the given kind on a database source, with optional link texts. Nodes given
    // an equal source text share one source. Values go into table 1 and probabilities into table
    // 0; an empty list leaves that table unset.
    ModelNode* linked(const std::string& name, std::int32_t kind, const std::string& source,
                      const std::vector<std::string>& values, const std::vector<std::string>& probs = {}) {
        ModelNode* n = doc.AddNode(kind, name);
        int answer = 0;
        n->link_source = find_or_add_link_source(doc, nullptr, nullptr, source, -1, -1, LINK_KIND_DATABASE, &answer,
                                                 false, true);
        if (!values.empty()) fixture::set_table(doc, n, 1, values, 1);
        if (!probs.empty()) fixture::set_table(doc, n, 0, probs, 1);
        return n;
    }

    CDrawDoc doc;
    fixture::TestHost host;
    std::vector<std::string> boxes;

private:
    int saved_batch_ = 0;
};

TEST_F(DatabaseLinksTest, LinkTextsAreBuiltWithTheNodeIdField) {
    // The flag picks the form: a plain field, or a row chosen by its node id. For the keyed form
    // the last two arguments are rows and columns. Rows without columns are written with one
    // column, "[3][1]", because a single bracket means columns, as in "[4]".
    EXPECT_EQ(make_database_link_text(doc, false, "T", "Price", "", ""), "=[T.Price]");
    EXPECT_EQ(make_database_link_text(doc, true, "T", "17", "3", ""), "=[T.NodeID]=17[3][1]");
    EXPECT_EQ(make_database_link_text(doc, true, "T", "17", "3", "2"), "=[T.NodeID]=17[3][2]");
    EXPECT_EQ(make_database_link_text(doc, true, "T", "17", "", "4"), "=[T.NodeID]=17[4]");
    EXPECT_EQ(make_database_link_text(doc, true, "T", "17", "", ""), "=[T.NodeID]=17");
}

TEST_F(DatabaseLinksTest, ParsingTextsAndNodeIds) {
    struct Case {
        const char* text;
        int form;
        const char* table;
        const char* rest;
        const char* message;
    };
    // The table name is compared for invalid texts too, so the parser must hand back what it read
    // before it gave up: "=[T.NodeID]=" still gives T although the id is missing.
    const Case cases[] = {
        {"=[T.F]", kDatabaseLinkField, "T", "F", nullptr},
        {"=[T.NodeID]=17[3][2]", kDatabaseLinkKeyed, "T", "17[3][2]", nullptr},
        {"=[.F]", kDatabaseLinkInvalid, "", "F", "Invalid table name or field. Please edit data."},
        {"=[T.NodeID]=", kDatabaseLinkInvalid, "T", "", "Invalid table name or Node ID. Please edit data."},
        {"B7", kDatabaseLinkInvalid, "", "", "Invalid table name or field. Please edit data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        boxes.clear();
        std::string table, rest;
        EXPECT_EQ(parse_database_link_text(doc, c.text, table, rest, false), c.form);
        EXPECT_EQ(table, c.table);
        if (c.form) {
            EXPECT_EQ(rest, c.rest);
        }
        EXPECT_EQ(boxes, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        boxes.clear();
        // The same text is read again with the quiet flag, which must suppress the message
        // whatever the outcome.
        parse_database_link_text(doc, c.text, table, rest, true);
        EXPECT_TRUE(boxes.empty());
    }
    struct IdCase {
        const char* rest;
        bool ok;
        const char* id;
        const char* rows;
        const char* columns;
        const char* message;
    };
    // A lone bracket counts columns, so "17[0]" complains about columns, while "17[0][2]"
    // complains about rows. Counts must be numbers above zero. The pieces are handed back even on
    // failure, and an omitted count comes back empty rather than as 1.
    const IdCase ids[] = {
        {"17[3][2]", true, "17", "3", "2", nullptr},
        {"17[4]", true, "17", "", "4", nullptr},
        {"17", true, "17", "", "", nullptr},
        {"17[0]", false, "17", "", "0", "Invalid number of columns. Please edit data."},
        {"17[0][2]", false, "17", "0", "2", "Invalid number of rows. Please edit data."},
        {"17[x][2]", false, "17", "x", "2", "Invalid number of rows. Please edit data."},
        {"", false, "", "", "", "Invalid Node ID. Please edit data."},
    };
    for (const IdCase& c : ids) {
        SCOPED_TRACE(c.rest);
        boxes.clear();
        std::string id, rows, columns;
        EXPECT_EQ(parse_database_link_node_id(doc, c.rest, id, rows, columns, false), c.ok);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(boxes, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
}

TEST_F(DatabaseLinksTest, GatheringQueriesOfAModel) {
    EXPECT_FALSE(model_has_database_links(doc));
    // Price and Again are identical on purpose, to show that a repeated query is gathered once.
    // Demand uses the id 18 in two tables, Prices for its values and Probs for its probabilities.
    linked("Price", kValueNode, "Sales|5|-2147483648", {"=[Prices.NodeID]=17[3][1]"});
    linked("Again", kValueNode, "Sales|5|-2147483648", {"=[Prices.NodeID]=17[3][1]"});
    linked("Cost", kValueNode, "Sales|6|7", {"=[Costs.Amount]"});
    linked("Demand", kChanceNode, "Sales|5|-2147483648", {"=[Prices.NodeID]=18"}, {"=[Probs.NodeID]=18[2]"});
    EXPECT_TRUE(model_has_database_links(doc));
    EXPECT_TRUE(model_uses_database_node_id(doc, "17"));
    // For a plain field link the field name takes the place of the id, so "Amount" is found like
    // "17".
    EXPECT_TRUE(model_uses_database_node_id(doc, "Amount"));
    EXPECT_TRUE(model_uses_database_node_id(doc, "18"));
    EXPECT_FALSE(model_uses_database_node_id(doc, "19"));

    DatabaseLinkQueries q;
    // Entries are parallel lists that point into the shared ones. Entry 2 is id "18" with source
    // 0, "|5|-2147483648", and table 0, Prices. The source keys leave out the first field, Sales,
    // and "[3][1]" of the first link shows up as "3|1" in its query text.
    ASSERT_EQ(collect_database_link_queries(doc, q), 1);
    // Nodes are walked value list first: Price, Again, Cost, then the chance node Demand.
    EXPECT_EQ(q.source_keys, (std::vector<std::string>{"|5|-2147483648", "|6|7"}));
    EXPECT_EQ(q.tables, (std::vector<std::string>{"Prices", "Costs", "Probs"}));
    EXPECT_EQ(q.node_ids, (std::vector<std::string>{"17", "Amount", "18"}));
    EXPECT_EQ(q.query_texts, (std::vector<std::string>{"3|1|0", "0|0|0", "0|0|0"}));
    EXPECT_EQ(q.entry_sources, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(q.entry_tables, (std::vector<int>{0, 1, 0}));
    // "18" of Probs is the same id as "18" of Prices: one entry without the table-name option.
    EXPECT_EQ(q.table_sources, (std::vector<std::string>{"|5|-2147483648", "|6|7"}));

    // With this option the table is part of what makes an entry distinct, so "18" of Probs becomes
    // a fourth entry pointing to table 2. The same q is passed again and ends with four ids, not
    // seven, so gathering starts from empty lists.
    doc.append_table_name = 1;
    ASSERT_EQ(collect_database_link_queries(doc, q), 1);
    EXPECT_EQ(q.node_ids, (std::vector<std::string>{"17", "Amount", "18", "18"}));
    EXPECT_EQ(q.entry_tables, (std::vector<int>{0, 1, 0, 2}));
    EXPECT_EQ(q.table_sources.size(), 3u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DatabaseLinksTest, BadLinksStopTheGathering) {
    // Neither "5" nor "0.5" is a link text, yet there is one parsing message and not two; the
    // second box names the model and node.
    linked("Demand", kChanceNode, "Sales|5|7", {"5"}, {"0.5"});
    DatabaseLinkQueries q;
    EXPECT_EQ(collect_database_link_queries(doc, q), 0);
    // The values part is read quietly; the probabilities part reports what is wrong with it.
    EXPECT_EQ(boxes, (std::vector<std::string>{"Invalid table name or field. Please edit data.",
                                               "Invalid data base link for model: Plan; node: Demand."}));

    // A fresh model keeps the faulty Demand out of this case. A value node has no probabilities
    // part, so here the values themselves are reported.
    CDrawDoc other;
    other.title = "Plan";
    boxes.clear();
    ModelNode* v = other.AddNode(kValueNode, "Price");
    int answer = 0;
    v->link_source = find_or_add_link_source(other, nullptr, nullptr, "Sales|5|7", -1, -1, LINK_KIND_DATABASE, &answer,
                                             false, true);
    fixture::set_table(other, v, 1, {"=[T.NodeID]="}, 1);
    EXPECT_EQ(collect_database_link_queries(other, q), 0);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Invalid table name or Node ID. Please edit data.",
                                               "Invalid data base link for model: Plan; node: Price."}));
    // A source without model and project fields fails without a message.
    CDrawDoc third;
    boxes.clear();
    ModelNode* w = third.AddNode(kValueNode, "W");
    w->link_source = find_or_add_link_source(third, nullptr, nullptr, "Sales", -1, -1, LINK_KIND_DATABASE, &answer,
                                             false, true);
    // The link text is well formed, so the failure can only come from the source name. A caller
    // can't rely on a message having been shown when it gets 0.
    fixture::set_table(third, w, 1, {"=[T.F]"}, 1);
    EXPECT_EQ(collect_database_link_queries(third, q), 0);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace jov
