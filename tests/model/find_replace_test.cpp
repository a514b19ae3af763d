// Find and replace over a model: the matching rules, Find Next moving part by part through the
// model, replacing in names, data, dimensions, link names, comments and get/pay texts, and the
// rename's identifier replacement; expected texts worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::entries;
using fixture::set_table;

// Each row goes through both the replacing and the finding function, so the two have to agree on
// what counts as a match.
TEST(FindReplace, MatchingRules) {
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        bool match_case, whole_word, all;
        const char* expected;
        int count;
    };
    // The count is the number of replacements made, not of words touched: "aXa Xa XX" gives 1 + 1
    // + 2 = 4. With all off, the first match alone is replaced and the count is 1.
    const std::vector<Case> cases = {
        {"Price price PRICE", "price", "x", false, false, true, "x x x", 3},
        {"Price price PRICE", "price", "x", false, false, false, "x price PRICE", 1},
        {"Price price PRICE", "price", "x", true, false, true, "Price x PRICE", 1},
        // Every occurrence, inside words too, in one step.
        {"aXa Xa XX", "X", "y", true, false, true, "aya ya yy", 4},
        // Whole identifiers only: letters, digits and '_' touch no end.
        {"cost costs _cost cost2 (cost)", "cost", "C", false, true, true, "C costs _cost cost2 (C)", 2},
        {"nothing here", "cost", "C", false, false, true, "nothing here", 0},
        // The replacement may contain the text sought.
        {"ab ab", "ab", "abab", false, false, true, "abab abab", 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text + std::string(" / ") + k.find);
        // Passed by reference to receive the number of replacements, so each case starts again
        // from zero.
        int count = 0;
        EXPECT_EQ(replace_model_text(k.text, k.find, k.replacement, 0, k.match_case, k.whole_word, k.all, count),
                  k.expected);
        EXPECT_EQ(count, k.count);
        // A find from position 0 must return npos exactly for the rows whose replacement count is
        // 0.
        EXPECT_EQ(find_model_text(k.text, k.find, 0, k.match_case, k.whole_word) == std::string::npos, k.count == 0);
    }
}

// Price {Low, High} decides; Profit is got given Price; Arr is a 3 x 4 array; the tree's
// endpoint gets Price*2.
struct ShopModel {
    // The node pointers below are borrowed from this document, and the texts set on the nodes come
    // from its pool; the struct frees nothing itself.
    CDrawDoc doc;
    ModelNode* price;
    ModelNode* demand;
    ModelNode* profit;
    ModelNode* arr;
    ShopModel() {
        price = add_node(doc, kDecisionNode, "Price", {"Low", "High"});
        demand = add_node(doc, kChanceNode, "Demand", {"lo", "hi"});
        profit = add_node(doc, kValueNode, "Profit", {});
        arr = add_node(doc, kValueNode, "Arr", {});
        // Table 0 holds probabilities and table 1 values; the last argument is the number of
        // entries in a row, here one for each state of Demand.
        set_table(doc, demand, 0, {"0.4", "0.6"}, 2);
        // The arc makes Profit depend on Price, which is why its table has two rows, one for Low
        // and one for High.
        doc.NewArc(kArcValues, price, profit);
        // The two spellings differ on purpose in case: a case-insensitive search hits both
        // entries, a case-sensitive one for "Price" just the first.
        set_table(doc, profit, 1, {"Price*10", "price+1"}, 1);
        // The length passed leaves out the terminating null and must be kept in step with the
        // literal: "uses the price" has 14 characters.
        profit->comment = pool_strdup_checked(doc.pool, "uses the price", 14);
        price->portfolio_name = pool_strdup_checked(doc.pool, "price link", 10);
        arr->dimensions = 2;
        arr->rows = 3;
        arr->columns = 4;
        std::vector<std::string> cells;
        for (int i = 0; i < 12; ++i) cells.push_back(std::to_string(i));
        // The cells are stored row by row, so row 0 is 0 to 3, row 1 is 4 to 7 and row 2 is 8 to
        // 11.
        set_table(doc, arr, 1, cells, 4);
        doc.GenerateDefaultTree(false);
        // The tree has to count as edited and not as default, since get/pay texts of a default
        // tree are found but not replaced.
        doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
        // Following first children from Price's tree node leads to one endpoint. It alone is given
        // a get/pay here, so a search for the price meets a single match in the tree.
        TreeNode* end = price->first_tree_node->first_child;
        while (end->first_child) end = end->first_child;
        end->get_pay = pool_strdup_checked(doc.pool, "Price*2", 7);
    }
    // Repeats the constructor's walk to reach the same endpoint. It needs the generated tree in
    // place, as neither Price's tree node nor its first child is checked for null.
    TreeNode* endpoint() const {
        TreeNode* end = price->first_tree_node->first_child;
        while (end->first_child) end = end->first_child;
        return end;
    }
};

// Turns on the parts to search and leaves matching at its defaults, under which "price" also finds
// "Price". Replacing, all and restart are left for the caller to set.
FindReplaceArgs find_all_parts(const std::string& text) {
    FindReplaceArgs a;
    a.whole_model = true;
    a.names = true;
    a.data = 1;
    a.dimensions = true;
    a.comments = true;
    a.get_pays = true;
    a.find_text = text;
    return a;
}

// The same arguments are passed on every call; what moves the search forward is the marks that
// earlier hits leave in the model.
TEST(FindReplace, FindNextVisitsEachPartOnce) {
    ShopModel m;
    FindReplaceArgs a = find_all_parts("price");
    // In kind order: Price's name, then its link name; Profit's data, then its comment; then
    // the get/pay of the branch below Demand; then nothing more.
    const std::vector<std::string> expected = {"Price name", "Price node link data", "Profit node data",
                                               "Profit node comment", "Demand get/pay"};
    for (const std::string& report : expected) {
        std::string found;
        EXPECT_EQ(m.doc.FindReplace(found, a), 1);
        EXPECT_EQ(found, report);
    }
    // Starts with text in it to show that a search without a hit empties the report instead of
    // leaving the previous one.
    std::string found = "stale";
    EXPECT_EQ(m.doc.FindReplace(found, a), 0);
    EXPECT_EQ(found, "");
    // Cleared marks start over.
    m.doc.ClearMarks();
    EXPECT_EQ(m.doc.FindReplace(found, a), 1);
    EXPECT_EQ(found, "Price name");
    // Restart ignores the marks.
    a.restart = true;
    EXPECT_EQ(m.doc.FindReplace(found, a), 1);
    EXPECT_EQ(found, "Price name");
}

TEST(FindReplace, ReplaceAllInEveryPart) {
    ShopModel m;
    FindReplaceArgs a = find_all_parts("price");
    a.all = true;
    a.replace = true;
    a.replace_text = "cost";
    std::string found;
    EXPECT_EQ(m.doc.FindReplace(found, a), 1);
    EXPECT_EQ(m.price->GetName(true), "cost");
    // The tree node keeps its own copy of the name in a text block, which must change together
    // with the node's name.
    ASSERT_NE(m.price->first_tree_node->text_block, nullptr);
    EXPECT_EQ(std::string(m.price->first_tree_node->text_block->text), "cost");
    EXPECT_EQ(std::string(m.price->portfolio_name), "cost link");
    EXPECT_EQ(entries(m.profit, 1), (std::vector<std::string>{"cost*10", "cost+1"}));
    EXPECT_EQ(std::string(m.profit->comment), "uses the cost");
    EXPECT_EQ(std::string(m.endpoint()->get_pay), "cost*2");
    // One each for the name, the link name, the comment and the get/pay, and two for Profit's
    // data: 6. The tree's copy of the name is not counted separately.
    EXPECT_EQ(a.count, 6);
    EXPECT_TRUE(m.doc.doc_flags & kDocTreeEdited);
}

TEST(FindReplace, RenameReplacesWholeCaseSensitiveIdentifiersInDataAndGetPays) {
    ShopModel m;
    FindReplaceArgs a;
    a.whole_model = true;
    // Stays set for both calls, so the replacing call begins at the start again and is not held
    // back by marks from the find before it.
    a.restart = true;
    a.data = 2;
    a.get_pays = true;
    a.match_case = true;
    a.whole_word = true;
    a.find_text = "Price";
    std::string found;
    ASSERT_EQ(m.doc.FindReplace(found, a), 1);
    a.all = true;
    a.replace = true;
    // Makes the new name fit for an expression: the blank in "Unit Price" is written as an
    // underscore in the data and the get/pay.
    a.as_identifier = true;
    a.replace_text = "Unit Price";
    ASSERT_EQ(m.doc.FindReplace(found, a), 1);
    EXPECT_EQ(entries(m.profit, 1), (std::vector<std::string>{"Unit_Price*10", "price+1"}));
    EXPECT_EQ(std::string(m.endpoint()->get_pay), "Unit_Price*2");
    // Names and link names are not part of a rename's search.
    EXPECT_EQ(m.price->GetName(true), "Price");
    EXPECT_EQ(std::string(m.price->portfolio_name), "price link");
    // One match in Profit's first entry and one in the get/pay; "price+1" differs in case and is
    // left alone.
    EXPECT_EQ(a.count, 2);
}

TEST(FindReplace, Dimensions) {
    struct Case {
        const char* what;
        const char* find;
        const char* replacement;
        int rows, cols;
        std::vector<std::string> table;
        int count;
    };
    const std::vector<std::string> twelve = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"};
    std::vector<std::string> grown = twelve;
    // 5 rows of 4 columns make 20 cells, so resizing adds 8 empty strings after the original
    // twelve.
    grown.resize(20);
    const std::vector<Case> cases = {
        {"3 rows become 5: two empty rows of 4 appended", "3", "5", 5, 4, grown, 1},
        {"3 rows become 2: the last row goes", "3", "2", 2, 4, {"0", "1", "2", "3", "4", "5", "6", "7"}, 1},
        {"4 columns become 2: each row keeps its first two", "4", "2", 3, 2, {"0", "1", "4", "5", "8", "9"}, 1},
        {"4 columns become 5: an empty cell ends each row", "4", "5", 3, 5,
         {"0", "1", "2", "3", "", "4", "5", "6", "7", "", "8", "9", "10", "11", ""}, 1},
        {"0 replaces nothing", "3", "0", 3, 4, twelve, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh model for each case, because a replacement changes the size and cells of Arr.
        ShopModel m;
        FindReplaceArgs a;
        a.whole_model = true;
        a.dimensions = true;
        a.find_text = k.find;
        std::string found;
        ASSERT_EQ(m.doc.FindReplace(found, a), 1);
        EXPECT_EQ(found, "Arr dimensions");
        // The find above has already visited Arr's dimensions, so the replacing call must start
        // over to reach them again.
        a.restart = true;
        a.replace = true;
        a.replace_text = k.replacement;
        // The result tells that a match was found, not that something changed: replacing 3 by 0
        // still returns 1 while the count stays 0.
        ASSERT_EQ(m.doc.FindReplace(found, a), 1);
        EXPECT_EQ(m.arr->rows, k.rows);
        EXPECT_EQ(m.arr->columns, k.cols);
        EXPECT_EQ(entries(m.arr, 1), k.table);
        EXPECT_EQ(a.count, k.count);
    }
    // A one-dimensional series reports " dimensions series" and grows by inserting at n.
    CDrawDoc doc;
    ModelNode* s = add_node(doc, kValueNode, "S", {});
    s->dimensions = 1;
    // A series keeps its length here and not in rows and columns; this 2 is the number the search
    // matches.
    s->instance_count = 2;
    set_table(doc, s, 1, {"1;a", "5;b"}, 1);
    FindReplaceArgs a;
    a.whole_model = true;
    a.dimensions = true;
    a.find_text = "2";
    a.replace = true;
    a.replace_text = "4";
    std::string found;
    ASSERT_EQ(doc.FindReplace(found, a), 1);
    EXPECT_EQ(found, "S dimensions series");
    EXPECT_EQ(s->instance_count, 4);
    EXPECT_EQ(entries(s, 1), (std::vector<std::string>{"1;a", "5;b", "", ""}));
}

TEST(FindReplace, LinkedDataIsSkippedUnmarkedUnlessIncluded) {
    CDrawDoc doc;
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    set_table(doc, v, 1, {"=[Book.xlsx]Sheet1!A1"}, 1);
    FindReplaceArgs a;
    a.whole_model = true;
    a.data = 2;
    a.find_text = "Book";
    std::string found;
    EXPECT_EQ(doc.FindReplace(found, a), 0);
    // The skipped node must stay unmarked. That lets the next call, with linked data included,
    // reach it without a restart or cleared marks.
    EXPECT_FALSE(v->marks & 0x10);
    a.include_linked = true;
    EXPECT_EQ(doc.FindReplace(found, a), 1);
    EXPECT_EQ(found, "V node data");
}

TEST(FindReplace, NamedDistributionStandsOnceForItsStates) {
    CDrawDoc doc;
    ModelNode* c = add_node(doc, kChanceNode, "C", {"l", "m", "h"});
    const std::string dist = "\xFE" "normal;Mu;1;";
    // The same distribution text fills the entry of each of the three states.
    set_table(doc, c, 0, {dist, dist, dist}, 3);
    FindReplaceArgs a;
    a.whole_model = true;
    a.data = 2;
    a.find_text = "Mu";
    a.replace = true;
    a.all = true;
    a.replace_text = "M0";
    std::string found;
    ASSERT_EQ(doc.FindReplace(found, a), 1);
    // The three equal entries count as one replacement, yet the new text has to be written to all
    // three.
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(entries(c, 0), std::vector<std::string>(3, "\xFE" "normal;M0;1;"));
}

TEST(FindReplace, DefaultTreeGetPaysAreNotReplaced) {
    ShopModel m;
    // Undoes the constructor's flag change, so the tree counts as default again although its
    // endpoint still carries a get/pay.
    m.doc.doc_flags = (m.doc.doc_flags | kDocDefaultTree) & ~kDocTreeEdited;
    FindReplaceArgs a;
    a.whole_model = true;
    a.get_pays = true;
    a.find_text = "Price";
    std::string found;
    EXPECT_EQ(m.doc.FindReplace(found, a), 1);
    a.restart = true;
    a.replace = true;
    a.replace_text = "X";
    // The same text was found a moment ago, but a replacing search reports no hit and leaves the
    // get/pay as it was; the redraw flag is raised all the same.
    EXPECT_EQ(m.doc.FindReplace(found, a), 0);
    EXPECT_EQ(std::string(m.endpoint()->get_pay), "Price*2");
    EXPECT_TRUE(m.doc.redraw_flags & kRedrawArcsChanged);
}

TEST(FindReplace, RevealSelectsOrUnselectsAndNotesHiddenNodes) {
    ShopModel m;
    FindReplaceArgs a;
    a.whole_model = true;
    a.names = true;
    a.show_hits = true;
    // Without this the marks would carry the later calls past Demand; with it each call lands on
    // the same name and the selection can be seen to toggle.
    a.restart = true;
    a.find_text = "Demand";
    // Set beforehand so that the check after the call shows that revealing a hit in a node leaves
    // the tree canvas.
    m.doc.tree_canvas_active = true;
    std::string found;
    ASSERT_EQ(m.doc.FindReplace(found, a), 1);
    EXPECT_FALSE(m.doc.tree_canvas_active);
    EXPECT_NE(m.doc.FindSelected(kSelNode, m.demand), nullptr);
    // Found again while selected: unselected.
    ASSERT_EQ(m.doc.FindReplace(found, a), 1);
    EXPECT_EQ(m.doc.FindSelected(kSelNode, m.demand), nullptr);
    // A hidden node is still found; the report says so by adding "(hidden)" to its text.
    m.demand->flags |= kNodeHidden;
    ASSERT_EQ(m.doc.FindReplace(found, a), 1);
    EXPECT_EQ(found, "Demand name (hidden)");
}

}  // namespace
}  // namespace jov
