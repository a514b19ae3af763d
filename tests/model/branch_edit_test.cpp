// Editing the branches of the decision tree: each edit is checked on the tree itself and on the
// program text generated afterwards, which is compiled and rolled back against an expected
// value worked by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/command_ids.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/generate.h"
#include "tests/model/model_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

// Demand {Low 0.2, Nominal 0.5, High 0.3} and the value Sales given Demand: 10, 20, 40. The
// default tree is Demand with one endpoint that gets Sales; its expected value is
// 0.2 * 10 + 0.5 * 20 + 0.3 * 40 = 24.
struct DemandModel {
    CDrawDoc doc;
    ModelNode* demand;
    ModelNode* sales;
    DemandModel() {
        doc.title = "Demand";
        demand = add_node(doc, kChanceNode, "Demand", {"Low", "Nominal", "High"});
        sales = add_node(doc, kValueNode, "Sales", {});
        set_table(doc, demand, 0, {"0.2", "0.5", "0.3"}, 3);
        doc.NewArc(kArcValues, demand, sales);
        set_table(doc, sales, 1, {"10", "20", "40"}, 1);
        doc.GenerateDefaultTree(false);
    }
    TreeNode* root() const { return doc.tree_first; }
    // The children of the root in order.
    std::vector<TreeNode*> children() const {
        std::vector<TreeNode*> out;
        for (TreeNode* c = root()->first_child; c; c = c->next_sibling) out.push_back(c);
        return out;
    }
    void select_branches(std::initializer_list<int> indices) {
        doc.ClearSelection();
        doc.edit_flags |= kEditMultiSelect;
        const auto kids = children();
        for (int i : indices) doc.Select(kSelTreeBranch, kids[static_cast<std::size_t>(i)], false);
    }
    void set_get_pay(TreeNode* t, const char* text, bool pay) {
        t->get_pay = pool_strdup_checked(doc.pool, text, static_cast<std::uint32_t>(std::strlen(text)));
        if (pay)
            t->flags |= kTreePay;
        else
            t->flags &= ~kTreePay;
    }
    // Splits the default endpoint into one child per state.
    void split() { doc.CopyBranchesToNode(root(), 1, 1, 0, nullptr); }
};

std::vector<int> entries_of(const TreeNode* t) {
    return std::vector<int>(t->branches, t->branches + t->branch_count);
}

// The sequence section of a generated program (everything after the declarations).
std::string sequence_of(const std::string& text) {
    const std::size_t at = text.find("\r\nsequence");
    return at == std::string::npos ? std::string() : text.substr(at);
}

// Turns drawing undo on for the document; captions lists the captions of its levels, newest
// first.
struct UndoOn {
    CDrawDoc& doc;
    explicit UndoOn(CDrawDoc& d) : doc(d) { make_drawing_undo(doc, 30); }
    std::vector<std::string> captions() const {
        std::vector<std::string> out;
        for (const char* c : drawing_undo_captions(doc)) out.push_back(c ? c : "(none)");
        return out;
    }
};

class FakeClipboard : public TextClipboard {
public:
    std::string text;
    bool holds = false;
    bool can_open = true;
    bool has_text() override { return holds; }
    bool open() override { return can_open; }
    bool empty() override {
        holds = false;
        text.clear();
        return true;
    }
    bool set_text(const std::string& t) override {
        text = t;
        holds = true;
        return true;
    }
    bool get_text(std::string& t) override {
        if (!holds) return false;
        t = text;
        return true;
    }
    void close() override {}
};

class BranchEditTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    double roll_back() {
        RollbackState& state = context.rollback_state;
        state.flags.fast_sequence = 0;
        prepare_rollback_nodes(state);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        rollback_free_arrays(state);
        return context.expected_value;
    }
    // Generates the model's program, checks its sequence section and that it compiles and
    // rolls back to the expected value.
    void expect_program(CDrawDoc& doc, const std::string& sequence, double expected_value) {
        const GeneratedProgram p = generate_program(doc);
        ASSERT_EQ(p.result, 1);
        EXPECT_EQ(sequence_of(p.text), sequence) << p.text;
        fixture::compile_program_text(model, p.text, "branches", 1);
        EXPECT_NEAR(roll_back(), expected_value, 1e-9) << p.text;
    }

    std::string log;
    fixture::TestHost host_;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

const char* const kHeader = "\r\nsequence:\r\n\r\n";

TEST_F(BranchEditTest, DefaultTreeSplitsIntoOneChildPerStateAndGroupsAgain) {
    DemandModel m;
    m.doc.tree_y_spacing = 50;
    expect_program(m.doc, std::string(kHeader) + "\r\ngamble on Demand and get Sales\r\n", 24.0);
    // Mode 0 on a node with its one endpoint child: nothing changes, nothing is shown.
    TreeNode* only = m.root()->first_child;
    int boxes = 0;
    host_.box = [&](const std::string&, unsigned) { return ++boxes, IDOK; };
    error_state.batch_mode = 0;
    m.doc.CopyBranchesToNode(m.root(), 0, 1, 0, nullptr);
    error_state.batch_mode = 1;
    host_.box = nullptr;
    EXPECT_EQ(m.children(), std::vector<TreeNode*>{only});
    EXPECT_EQ(boxes, 0);

    // One child per state, 2 rows apart, the first two rows above the node; each keeps the
    // middle state's get/pay.
    m.split();
    auto kids = m.children();
    ASSERT_EQ(kids.size(), 3u);
    const std::int32_t y = m.root()->iy;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(entries_of(kids[static_cast<std::size_t>(k)]), std::vector<int>{k});
        EXPECT_EQ(kids[static_cast<std::size_t>(k)]->iy, y + 100 - 100 * k);
        EXPECT_STREQ(kids[static_cast<std::size_t>(k)]->get_pay, "Sales");
        EXPECT_EQ(kids[static_cast<std::size_t>(k)]->parent, m.root());
        EXPECT_EQ(kids[static_cast<std::size_t>(k)]->tree_kind, kTreeEndpoint);
    }
    const std::string three = std::string(kHeader) +
                              "gamble\r\n"
                              "\ton Demand.Low and get Sales\r\n"
                              "\ton Demand.Nominal and get Sales\r\n"
                              "\ton Demand.High and get Sales\r\n";
    expect_program(m.doc, three, 24.0);
    // Already one child per state: nothing is rebuilt.
    m.split();
    EXPECT_EQ(m.children(), kids);

    // Two groups: {Low, Nominal} and {High}; the first group's child sits (n-1)s - (m-1)s above.
    const int groups[3] = {1, 1, 2};
    m.doc.CopyBranchesToNode(m.root(), 2, 1, 2, groups);
    kids = m.children();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(entries_of(kids[0]), (std::vector<int>{0, 1}));
    EXPECT_EQ(entries_of(kids[1]), (std::vector<int>{2}));
    EXPECT_EQ(kids[0]->iy, y + 100 - 50);
    EXPECT_EQ(kids[1]->iy, y + 100 - 200);
    const GeneratedProgram grouped = generate_program(m.doc);
    EXPECT_NE(grouped.text.find("\ton Demand.{Low,Nominal} and get Sales\r\n\ton Demand.High and get Sales"),
              std::string::npos)
        << grouped.text;

    // Back to one child carrying every state.
    m.doc.CopyBranchesToNode(m.root(), 0, 1, 0, nullptr);
    kids = m.children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(entries_of(kids[0]), (std::vector<int>{0, 1, 2}));
    expect_program(m.doc, std::string(kHeader) + "\r\ngamble on Demand and get Sales\r\n", 24.0);
}

TEST_F(BranchEditTest, RebuildKeepsControlAndWarnsAboutDifferingTexts) {
    DemandModel m;
    // A control on state 2 of the one child survives the split.
    m.root()->first_child->MarkBranch(2, false);
    m.split();
    auto kids = m.children();
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(entries_of(kids[0]), std::vector<int>{~0});
    EXPECT_EQ(entries_of(kids[1]), std::vector<int>{~1});
    EXPECT_EQ(entries_of(kids[2]), std::vector<int>{2});
    EXPECT_FALSE(kids[0]->flags & kTreeBranchControl);
    EXPECT_TRUE(kids[2]->flags & kTreeBranchControl);
    expect_program(m.doc, std::string(kHeader) + "\r\nset Demand.High and get Sales\r\n", 40.0);

    // Differing get/pays and a tolerance: both warnings after the rebuild; the middle state's
    // text is kept.
    std::vector<std::string> warnings;
    host_.box = [&](const std::string& text, unsigned) {
        warnings.push_back(text);
        return IDOK;
    };
    error_state.batch_mode = 0;
    m.set_get_pay(kids[0], "1", false);
    m.set_get_pay(kids[1], "2", false);
    kids[2]->risk_tolerance = pool_strdup_checked(m.doc.pool, "100", 3);
    m.doc.CopyBranchesToNode(m.root(), 0, 1, 0, nullptr);
    error_state.batch_mode = 1;
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Some branch information could not be copied.",
                            "Get/Pay expressions need to be consolidated; using the expression from the middle state."}));
    ASSERT_NE(m.root()->first_child, nullptr);
    EXPECT_STREQ(m.root()->first_child->get_pay, "2");
    // The control on High came along onto the one child.
    EXPECT_EQ(entries_of(m.root()->first_child), (std::vector<int>{~0, ~1, 2}));
}

TEST_F(BranchEditTest, RebuildDetachesChildrenThatHaveSubtrees) {
    DemandModel m;
    ModelNode* price = add_node(m.doc, kChanceNode, "Price", {"p", "q"});
    set_table(m.doc, price, 0, {"0.5", "0.5"}, 2);
    m.doc.GenerateDefaultTree(false);  // Demand -> Price -> endpoint
    TreeNode* inner = m.root()->first_child;
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->model_node, price);
    TreeNode* leaf = inner->first_child;
    ASSERT_NE(leaf, nullptr);
    m.doc.tree_y_spacing = 10;
    const std::int32_t ix = inner->ix, iy = inner->iy;
    m.split();
    // Price with its endpoint now heads a tree of its own, one level (2 rows right, 1 row
    // off) from where it was; the old node stayed an endpoint and went with the rebuild.
    TreeNode* head = nullptr;
    int heads = 0;
    for (TreeNode* t = m.doc.tree_first; t; t = t->next)
        if (t->flags & kTreeHead) {
            ++heads;
            if (t != m.root()) head = t;
        }
    EXPECT_EQ(heads, 2);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->model_node, price);
    EXPECT_EQ(price->first_tree_node, head);
    EXPECT_EQ(head->first_child, leaf);
    EXPECT_EQ(leaf->parent, head);
    EXPECT_EQ(head->ix, ix + 20);
    EXPECT_EQ(head->iy, iy + 10);
    EXPECT_EQ(m.children().size(), 3u);
    EXPECT_EQ(fixture::raised_error([&] { generate_program(m.doc); }), "Decision Tree contains detached subtrees.");
}

TEST_F(BranchEditTest, ControlCommandsSetOneOpenBranchPerGroup) {
    struct Case {
        int command;
        int default_state;
        int open;  // the state left open
        const char* state;
        double value;
    };
    const Case cases[] = {
        {kControlToLow, -1, 0, "Low", 10.0},
        {kControlToNominal, -1, 1, "Nominal", 20.0},
        {kControlToHigh, -1, 2, "High", 40.0},
        {kControlToDefault, 0, 0, "Low", 10.0},
        {kControlToDefault, 2, 2, "High", 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        DemandModel m;
        m.demand->default_state = c.default_state;
        m.split();
        m.select_branches({0, 1, 2});
        m.doc.ControlBranches(c.command);
        const auto kids = m.children();
        for (int k = 0; k < 3; ++k) {
            const TreeNode* kid = kids[static_cast<std::size_t>(k)];
            EXPECT_EQ(entries_of(kid), std::vector<int>{k == c.open ? k : ~k});
            EXPECT_EQ((kid->flags & kTreeBranchControl) != 0, k == c.open);
        }
        expect_program(m.doc, std::string(kHeader) + "\r\nset Demand." + c.state + " and get Sales\r\n", c.value);
    }

    // A second command moves the control; clearing opens every branch again.
    DemandModel m;
    m.split();
    m.select_branches({0, 1, 2});
    m.doc.ControlBranches(kControlToNominal);
    m.doc.ControlBranches(kControlToHigh);
    expect_program(m.doc, std::string(kHeader) + "\r\nset Demand.High and get Sales\r\n", 40.0);
    m.doc.ClearChosenBranches(false, true, false);
    for (const TreeNode* kid : m.children()) {
        EXPECT_GE(kid->branches[0], 0);
        EXPECT_FALSE(kid->flags & (kTreeBranchControl | kTreeBranchBlock));
    }
    expect_program(m.doc,
                   std::string(kHeader) +
                       "gamble\r\n\ton Demand.Low and get Sales\r\n\ton Demand.Nominal and get Sales\r\n"
                       "\ton Demand.High and get Sales\r\n",
                   24.0);

    // Branches under a continuous chance node are not controlled.
    DemandModel c;
    c.split();
    c.demand->flags |= kNodeContinuous;
    c.select_branches({0, 1, 2});
    c.doc.ControlBranches(kControlToNominal);
    for (const TreeNode* kid : c.children()) EXPECT_FALSE(kid->flags & kTreeBranchControl);
}

TEST_F(BranchEditTest, SetBranchGetPay) {
    struct Case {
        const char* what;
        std::vector<int> selected;  // branch indices, the last is the most recent
        std::vector<const char*> before;
        const char* text;
        bool pay;
        int answer;  // to the multiple-get/pay question (0: not asked)
        int result;
        std::vector<const char*> after;
        double value;
    };
    // Values: Low 0.2, Nominal 0.5, High 0.3; "Sales" stands for 10, 20, 40 on its branch.
    const Case cases[] = {
        {"one branch", {0}, {"Sales", "Sales", "Sales"}, "5", false, 0, 1, {"5", "Sales", "Sales"},
         0.2 * 5 + 0.5 * 20 + 0.3 * 40},
        {"a pay", {0}, {"Sales", "Sales", "Sales"}, "5", true, 0, 1, {"5", "Sales", "Sales"},
         0.2 * -5 + 0.5 * 20 + 0.3 * 40},
        {"no change", {1}, {"Sales", "Sales", "Sales"}, " Sales ", false, 0, 0, {"Sales", "Sales", "Sales"}, 24.0},
        {"two equal branches", {0, 2}, {"Sales", "Sales", "Sales"}, "1", false, 0, 1, {"1", "Sales", "1"},
         0.2 * 1 + 0.5 * 20 + 0.3 * 1},
        {"differing, Yes", {0, 2}, {"5", "Sales", "Sales"}, "2", false, IDYES, 1, {"2", "Sales", "2"},
         0.2 * 2 + 0.5 * 20 + 0.3 * 2},
        {"differing, No", {0, 2}, {"5", "Sales", "Sales"}, "2", false, IDNO, 1, {"5", "Sales", "2"},
         0.2 * 5 + 0.5 * 20 + 0.3 * 2},
        {"differing, Cancel", {0, 2}, {"5", "Sales", "Sales"}, "2", false, IDCANCEL, 2, {"5", "Sales", "Sales"},
         0.2 * 5 + 0.5 * 20 + 0.3 * 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemandModel m;
        UndoOn canvas(m.doc);
        m.split();
        auto kids = m.children();
        for (std::size_t k = 0; k < 3; ++k) m.set_get_pay(kids[k], c.before[k], false);
        m.select_branches({});
        for (int i : c.selected) m.doc.Select(kSelTreeBranch, kids[static_cast<std::size_t>(i)], false);
        int asked = 0;
        host_.box = [&](const std::string& text, unsigned) {
            ++asked;
            EXPECT_NE(text.find("Multiple branches with different get/pays are selected."), std::string::npos);
            return c.answer;
        };
        error_state.batch_mode = 0;
        const int result = m.doc.SetBranchGetPay(kids[static_cast<std::size_t>(c.selected.back())], c.text, false,
                                                 c.pay, true, "Edit Get/Pay");
        error_state.batch_mode = 1;
        host_.box = nullptr;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(asked, c.answer ? 1 : 0);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_STREQ(kids[k]->get_pay, c.after[k]) << k;
        if (c.result == 1) {
            EXPECT_EQ(canvas.captions(), std::vector<std::string>{"Edit Get/Pay"});
            EXPECT_TRUE(m.doc.doc_flags & kDocTreeEdited);
            EXPECT_FALSE(m.doc.doc_flags & kDocDefaultTree);
            const TreeNode* changed = kids[static_cast<std::size_t>(c.selected.back())];
            EXPECT_EQ((changed->flags & kTreePay) != 0, c.pay);
        } else {
            EXPECT_TRUE(canvas.captions().empty());
        }
        const GeneratedProgram p = generate_program(m.doc);
        fixture::compile_program_text(model, p.text, "branches", 1);
        EXPECT_NEAR(roll_back(), c.value, 1e-9) << p.text;
    }
}


TEST_F(BranchEditTest, ListFormOfZeroesStoresAnEmptyGetPay) {
    DemandModel m;
    m.split();
    auto kids = m.children();
    m.select_branches({0});
    // "0" in list form compares as "0,", which counts as empty: the branch loses its get/pay.
    EXPECT_EQ(m.doc.SetBranchGetPay(kids[0], "0", true, false, false, ""), 1);
    EXPECT_EQ(kids[0]->get_pay, nullptr);
    // Setting it again changes nothing.
    EXPECT_EQ(m.doc.SetBranchGetPay(kids[0], " 0 ", true, false, false, ""), 0);
    expect_program(m.doc,
                   std::string(kHeader) +
                       "gamble\r\n\ton Demand.Low\r\n\ton Demand.Nominal and get Sales\r\n"
                       "\ton Demand.High and get Sales\r\n",
                   0.5 * 20 + 0.3 * 40);
}

TEST_F(BranchEditTest, GetPayTravelsThroughTheClipboard) {
    DemandModel m;
    UndoOn canvas(m.doc);
    m.split();
    auto kids = m.children();
    m.set_get_pay(kids[0], "100", true);
    m.select_branches({0});
    FakeClipboard clipboard;
    m.doc.CopyGetPayToClipboard(clipboard);
    EXPECT_EQ(clipboard.text, "PAY|100");

    // Pasted onto two branches: both pay 100.
    m.select_branches({1, 2});
    m.doc.PasteGetPay(clipboard);
    EXPECT_EQ(canvas.captions(), std::vector<std::string>{"Paste Multi Get/Pay"});
    for (std::size_t k : {1u, 2u}) {
        EXPECT_STREQ(kids[k]->get_pay, "100");
        EXPECT_TRUE(kids[k]->flags & kTreePay);
    }
    expect_program(m.doc,
                   std::string(kHeader) +
                       "gamble\r\n\ton Demand.Low and pay 100\r\n\ton Demand.Nominal and pay 100\r\n"
                       "\ton Demand.High and pay 100\r\n",
                   -100.0);

    // A get copies as the bare expression; cut and paste empties the source branch.
    m.set_get_pay(kids[1], "Sales", false);
    m.select_branches({1});
    m.doc.CopyGetPayToClipboard(clipboard);
    EXPECT_EQ(clipboard.text, "Sales");
    m.doc.cut_get_pay_branch = kids[1];
    m.select_branches({2});
    m.doc.PasteGetPay(clipboard);
    EXPECT_EQ(canvas.captions(), (std::vector<std::string>{"Cut and Paste Get/Pay", "Paste Multi Get/Pay"}));
    EXPECT_EQ(kids[1]->get_pay, nullptr);
    EXPECT_EQ(m.doc.cut_get_pay_branch, nullptr);
    EXPECT_STREQ(kids[2]->get_pay, "Sales");
    EXPECT_FALSE(kids[2]->flags & kTreePay);
    expect_program(m.doc,
                   std::string(kHeader) +
                       "gamble\r\n\ton Demand.Low and pay 100\r\n\ton Demand.Nominal\r\n"
                       "\ton Demand.High and get Sales\r\n",
                   0.2 * -100 + 0.3 * 40);

    // Texts without a '|' after the first character are gets of the whole text.
    struct Paste {
        const char* text;
        const char* expression;
        bool pay;
    };
    const Paste pastes[] = {{"x", "x", false}, {"|abc", "|abc", false}, {"PAY|7", "7", true}, {"a|b", "b", true}};
    for (const Paste& p : pastes) {
        SCOPED_TRACE(p.text);
        clipboard.set_text(p.text);
        m.select_branches({0});
        m.doc.PasteGetPay(clipboard);
        EXPECT_STREQ(kids[0]->get_pay, p.expression);
        EXPECT_EQ((kids[0]->flags & kTreePay) != 0, p.pay);
    }
    // A clipboard that cannot be opened stops the paste before anything changes.
    clipboard.can_open = false;
    EXPECT_EQ(fixture::raised_error([&] { m.doc.PasteGetPay(clipboard); }), "Clipboard unavailable.");
    EXPECT_STREQ(kids[0]->get_pay, "b");
}

TEST_F(BranchEditTest, CutBranchRemovedBeforeThePasteIsLeftAlone) {
    DemandModel m;
    m.split();
    auto kids = m.children();
    m.doc.cut_get_pay_branch = kids[2];
    m.doc.CopyBranchesToNode(m.root(), 0, 1, 0, nullptr);  // frees the three children
    TreeNode* only = m.root()->first_child;
    m.doc.ClearSelection();
    m.doc.Select(kSelTreeBranch, only, false);
    FakeClipboard clipboard;
    clipboard.set_text("3");
    m.doc.PasteGetPay(clipboard);
    EXPECT_EQ(m.doc.cut_get_pay_branch, nullptr);
    EXPECT_STREQ(only->get_pay, "3");
    expect_program(m.doc, std::string(kHeader) + "\r\ngamble on Demand and get 3\r\n", 3.0);
}

TEST_F(BranchEditTest, DisplayFlagsOfTheSelectedBranchesParents) {
    DemandModel m;
    UndoOn canvas(m.doc);
    m.split();
    auto kids = m.children();
    m.select_branches({0, 1});
    // Only the three display bits count.
    EXPECT_EQ(m.doc.SetBranchDisplayFlags(m.root(), kTreeContinuousBranch | kTreePay, true, "Branch Display"), 1);
    EXPECT_EQ(m.root()->flags & (kTreeHalfBranch | kTreeContinuousBranch | kTreeDollarBranch | kTreePay),
              kTreeContinuousBranch);
    EXPECT_EQ(canvas.captions(), std::vector<std::string>{"Branch Display"});
    EXPECT_EQ(m.doc.SetBranchDisplayFlags(m.root(), kTreeContinuousBranch, true, "Branch Display"), 0);
    EXPECT_EQ(m.doc.SetBranchDisplayFlags(m.root(), kTreeDollarBranch | kTreeHalfBranch, false, ""), 1);
    EXPECT_EQ(m.root()->flags & (kTreeHalfBranch | kTreeContinuousBranch | kTreeDollarBranch),
              kTreeDollarBranch | kTreeHalfBranch);
    EXPECT_TRUE(m.doc.doc_flags & kDocTreeEdited);
    // The display of branches does not change the program.
    expect_program(m.doc,
                   std::string(kHeader) +
                       "gamble\r\n\ton Demand.Low and get Sales\r\n\ton Demand.Nominal and get Sales\r\n"
                       "\ton Demand.High and get Sales\r\n",
                   24.0);
}

TEST(BranchLookups, NewNodesDeepestEndpointAndNotes) {
    CDrawDoc doc;
    doc.tree_x_spacing = 12;
    TreeNode* root = doc.NewTreeNodeAt(nullptr, 0, 0, 0, 0);
    root->flags |= kTreeHead;
    EXPECT_EQ(root->ix, 84);
    EXPECT_EQ(root->tree_kind, kTreeEndpoint);
    doc.AppendTreeNode(root);
    TreeNode* a = doc.NewTreeNodeAt(root, 3, 100, 5, 90);
    EXPECT_EQ(entries_of(a), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(a->parent, root);
    EXPECT_EQ(a->branch_ix, 90);
    EXPECT_EQ(a->iy, 5);
    // root -> a -> b -> e (depth 3); root -> f (depth 1); a separate head h performed by the
    // endpoint p under a, with the endpoint g under it (g -> h -> p -> a -> root: depth 4).
    auto link = [&](TreeNode* parent, TreeNode* child) {
        child->parent = parent;
        if (!parent->first_child) {
            parent->first_child = child;
        } else {
            TreeNode* last = parent->first_child;
            while (last->next_sibling) last = last->next_sibling;
            last->next_sibling = child;
            child->prev_sibling = last;
        }
        doc.AppendTreeNode(child);
    };
    a->tree_kind = 0;
    link(root, a);
    TreeNode* f = doc.NewTreeNodeAt(root, 1, 0, 0, 0);
    link(root, f);
    TreeNode* b = doc.NewTreeNodeAt(a, 1, 0, 0, 0);
    b->tree_kind = 1;
    link(a, b);
    TreeNode* e = doc.NewTreeNodeAt(b, 1, 0, 0, 0);
    link(b, e);
    EXPECT_EQ(doc.FindDeepestEndpoint(nullptr), e);
    EXPECT_EQ(doc.FindDeepestEndpoint(b), f);  // b's own children are left out
    TreeNode* p = doc.NewTreeNodeAt(a, 1, 0, 0, 0);
    link(a, p);
    TreeNode* h = doc.NewTreeNode(kTreeHead, 0);
    h->tree_kind = 1;
    doc.AppendTreeNode(h);
    p->perform = h;
    h->performed_by = p;
    TreeNode* g = doc.NewTreeNodeAt(h, 1, 0, 0, 0);
    link(h, g);
    EXPECT_EQ(doc.GetTreeRoot(), root);
    EXPECT_EQ(doc.FindDeepestEndpoint(nullptr), g);
    // A perform chain that leads back into itself ends the walk instead of looping.
    h->parent = g;
    EXPECT_NE(doc.FindDeepestEndpoint(nullptr), nullptr);
    h->parent = nullptr;
    // Two free heads: no root, no deepest endpoint.
    h->performed_by = nullptr;
    EXPECT_EQ(doc.GetTreeRoot(), nullptr);
    EXPECT_EQ(doc.FindDeepestEndpoint(nullptr), nullptr);

    TextBlock* note = doc.AddTextBlock("note");
    EXPECT_EQ(doc.FindTreeNodeForItem(note), nullptr);
    note->flags |= kBlockAttached;
    b->text_block = note;
    EXPECT_EQ(doc.FindTreeNodeForItem(note), b);
    b->text_block = nullptr;
}

// Branch text room, worked by hand on a fixed-width canvas (20 units a character): u = 20,
// half width 30, so a branch from branch_ix 100 to a node at ix 400 has the label room
// 100 + 20 - 5 = 115 to 400 - 30 - 5 = 365. Demand's widest state, "Nominal", makes its label
// width 3 * 20 + 30 + 140 = 230.
TEST_F(BranchEditTest, BranchesMoveByTheOverflowOfTheirText) {
    DemandModel m;
    m.split();
    m.doc.tree_x_spacing = 20;
    m.doc.tree_half_width = 30;
    const auto kids = m.children();
    const auto place = [&](TreeNode* c) {
        c->branch_x = 100.0;
        c->x = 400.0;
        c->branch_ix = 100;
        c->ix = 400;
        m.set_get_pay(c, "Sales", false);
    };
    for (TreeNode* c : kids) place(c);
    double overflow = 0.0;
    // "Sales" (100) is narrower than the state names: 230 + 115 - 20 - 365 = -40.
    EXPECT_EQ(m.doc.GetBranchTextOverflow(m.root(), kids[1], overflow, nullptr), 0);
    EXPECT_EQ(overflow, -40.0);

    // Twenty characters (400): 400 + 115 + 20 - 365 = 170 to the right; the branch still
    // starts at the parent, so the room grows to 535 - 115 = 420 and the text just fills it.
    const char* const kLong = "Sales*Sales*Sales*10";
    ASSERT_EQ(m.doc.SetBranchGetPay(kids[1], kLong, false, false, false, ""), 1);
    EXPECT_EQ(kids[1]->ix, 570);
    EXPECT_EQ(kids[1]->branch_ix, 100);
    EXPECT_EQ(kids[0]->ix, 400);
    EXPECT_EQ(kids[2]->ix, 400);
    EXPECT_EQ(m.doc.GetBranchTextOverflow(m.root(), kids[1], overflow, nullptr), 1);
    EXPECT_EQ(overflow, 0.0);
    // Back to "Sales" it moves by the spare room: 230 + 115 - 20 - 535 = -210.
    ASSERT_EQ(m.doc.SetBranchGetPay(kids[1], "Sales", false, false, false, ""), 1);
    EXPECT_EQ(kids[1]->ix, 360);
    // A short text that still fits moves nothing.
    ASSERT_EQ(m.doc.SetBranchGetPay(kids[0], "Sale", false, false, false, ""), 1);
    EXPECT_EQ(kids[0]->ix, 400);

    // The long text again: "Sales" just filled its room at 360 (230 + 115 - 20 - 325 = 0), so
    // it moves by 400 + 115 + 20 - 325 = 210. Hiding the texts then moves only that child,
    // which overflowed, by 230 + 115 - 20 - 535 = -210.
    ASSERT_EQ(m.doc.SetBranchGetPay(kids[1], kLong, false, false, false, ""), 1);
    ASSERT_EQ(kids[1]->ix, 570);
    m.doc.ClearSelection();
    m.doc.Select(kSelTreeNode, m.root(), false);
    ASSERT_EQ(m.doc.SetBranchDisplayFlags(m.root(), kTreeContinuousBranch, false, ""), 1);
    EXPECT_EQ(kids[1]->ix, 360);
    EXPECT_EQ(kids[0]->ix, 400);
    EXPECT_EQ(kids[2]->ix, 400);
}

}  // namespace
}  // namespace jov
