// Editing a drawn model through the running main window with the keyboard, the clipboard and
// the mouse: the arrow keys walk the selection over the diagram's nodes and along the decision
// tree (Ctrl and the arrows scroll), the Find dialog gives back the selection it opened on, a
// branch's get/pay is copied, cut and pasted through the clipboard, a compile error opens the
// definition of the node at fault, and a dragged tree node reorders two events, has an
// endpoint perform its subtree or leaves for a tree of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/command_ids.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/record_file.h"
#include "model/string_table.h"
#include "nodedef/ui/node_sheet.h"
#include "runs/pool_strings.h"
#include "tests/support/drawing_desktop.h"
#include "tests/support/drawn_model.h"
#include "tests/support/drawn_model_window.h"
#include "app/ui/hosts/link_text_picker.h"
#include "framework/dialogs.h"
#include "views/tree_paint.h"
#include "views/ui/model_find.h"

namespace jov {
namespace {

using fixture::record_bytes;

// The selection in order, leaving out the name block a selected tree node brings along.
std::vector<std::pair<int, void*>> listed(const CDrawDoc& doc) {
    std::vector<std::pair<int, void*>> v;
    for (const SelectionEntry* e = doc.sel_first; e; e = e->next) {
        if (e->kind == kSelTextBlock && e->prev && e->prev->kind == kSelTreeNode &&
            static_cast<const TreeNode*>(e->prev->item)->text_block == e->item)
            continue;
        v.emplace_back(e->kind, e->item);
    }
    return v;
}

using fixture::branches_of;

std::string newest_caption(const CDrawDoc& doc) {
    const std::vector<const char*> captions = drawing_undo_captions(doc);
    return captions.empty() || !captions.front() ? std::string() : std::string(captions.front());
}

class ModelTreeEditingTest : public fixture::DrawnModelWindowTest {
protected:
    ModelTreeEditingTest() : DrawnModelWindowTest("jov-model-tree-editing-") {}
    ~ModelTreeEditingTest() override { desktop_.Stop(); }

    // Invest, Market and Profit drawn, and the default tree Invest -> Market -> endpoint.
    CDrawDoc& StartWithDefaultTree() {
        CDrawDoc& model = StartWithDrawnModel();
        Command(kCommandDefaultTree);
        lay_out_tree(model);
        Settle();
        return model;
    }
    void ClickTree(double x, double y, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Click(Tree(), TreePixel(x, y), modifiers);
        lay_out_tree(View()->Doc());
    }
    void ClickNode(const TreeNode* t) { ClickTree(t->ix, t->iy); }
    // A click on the branch leading into the tree node (Ctrl adds it).
    void ClickBranch(const TreeNode* child, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const Rect area = child->branch_rect;
        ClickTree((area.left + area.right) / 2.0, child->iy + View()->Doc().tree_y_spacing, modifiers);
    }
    void Key(QWidget& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&w, key, modifiers);
        Settle();
    }
    // Presses on the tree node, moves the pointer in eight steps to the logical point and lets
    // go there with the modifiers.
    void DragTreeNode(const TreeNode* t, double x, double y, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPoint from = TreePixel(t->ix, t->iy), to = TreePixel(x, y);
        QTest::mousePress(&Tree(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 8; ++i) QTest::mouseMove(&Tree(), from + (to - from) * i / 8);
        QTest::mouseRelease(&Tree(), Qt::LeftButton, modifiers, to);
        Settle();
        lay_out_tree(View()->Doc());
    }
};

// The arrow keys on the diagram step through the nodes in list order (Invest, Market, Profit),
// wrapping at the ends; Shift adds the next unselected node and adds nothing once all are
// selected; Ctrl and an arrow scroll instead. On the tree they walk from a node to the branch
// out of it, along the branch to its node, and back; up and down wrap among sibling branches.
TEST_F(ModelTreeEditingTest, ArrowKeysWalkTheSelectionAndCtrlScrolls) {
    CDrawDoc& model = StartWithDefaultTree();
    DiagramCanvas& diagram = *View()->Canvas();
    Click(diagram, DiagramPixel(profit_));
    ASSERT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelNode, profit_}}));
    Key(diagram, Qt::Key_Right);
    EXPECT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelNode, invest_}}));
    Key(diagram, Qt::Key_Down);
    EXPECT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelNode, market_}}));
    Key(diagram, Qt::Key_Right, Qt::ShiftModifier);
    Key(diagram, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(listed(model),
              (std::vector<std::pair<int, void*>>{{kSelNode, market_}, {kSelNode, profit_}, {kSelNode, invest_}}));
    EXPECT_TRUE(model.edit_flags & kEditMultiSelect);
    Key(diagram, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(listed(model).size(), 3u);
    Key(diagram, Qt::Key_Left);  // from Invest, the newest, backwards round to Profit
    EXPECT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelNode, profit_}}));
    EXPECT_FALSE(model.edit_flags & kEditMultiSelect);
    // Ctrl and an arrow scroll the drawing by a step, keeping the selection.
    const QPoint before = DiagramPixel(invest_);
    Key(diagram, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_NEAR(DiagramPixel(invest_).x() - before.x(), 40, 1);
    EXPECT_EQ(DiagramPixel(invest_).y(), before.y());
    EXPECT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelNode, profit_}}));

    // The tree: Invest -> Market -> endpoint, each reached through one branch.
    TreeNode* root = model.tree_first;
    TreeNode* market_node = root->first_child;
    TreeNode* endpoint = market_node->first_child;
    ClickNode(root);
    ASSERT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelTreeNode, root}}));
    const std::vector<std::pair<Qt::Key, std::pair<int, void*>>> walk{
        {Qt::Key_Right, {kSelTreeBranch, market_node}},  // the branch out of the node
        {Qt::Key_Right, {kSelTreeNode, market_node}},    // the node at its end
        {Qt::Key_Right, {kSelTreeBranch, endpoint}},
        {Qt::Key_Up, {kSelTreeBranch, endpoint}},        // a branch without siblings stays
        {Qt::Key_Left, {kSelTreeNode, market_node}},     // the node it starts from
        {Qt::Key_Left, {kSelTreeBranch, market_node}},   // the branch into the node
        {Qt::Key_Left, {kSelTreeNode, root}},
        {Qt::Key_Left, {kSelTreeBranch, root}},          // the root's own branch
    };
    for (const auto& [key, expected] : walk) {
        Key(Tree(), key);
        EXPECT_EQ(listed(model), (std::vector<std::pair<int, void*>>{expected})) << key;
    }
    // The ribbon follows: a selected branch offers the branch controls.
    ClickNode(root);
    EXPECT_FALSE(Enabled(kControlToLow));
    Key(Tree(), Qt::Key_Right);
    EXPECT_TRUE(Enabled(kControlToLow));
    const QPointF origin = Tree().ToPixel(0, 0);
    Key(Tree(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_NEAR(Tree().ToPixel(0, 0).y() - origin.y(), -40.0, 1e-9);
    EXPECT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelTreeBranch, market_node}}));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// Three sibling branches: up from the first wraps to the third, down from the third to the
// first.
TEST_F(ModelTreeEditingTest, ArrowKeysWrapAmongSiblingBranches) {
    fixture::start_drawing_desktop(desktop_, boxes_);
    desktop_.AcceptNodeSheets();
    CDrawDoc& model = DrawInvestMarketProfit();
    fixture::define(model, market_, "Market", {"Good", "Fair", "Bad"});
    ASSERT_TRUE(store_string_table(model.pool, *market_, 0, {"0.5", "0.3"}, 3));
    ASSERT_TRUE(store_string_table(model.pool, *profit_, 1, {"100", "20", "-50", "0", "0", "0"}, 3));
    Command(kCommandDefaultTree);
    TreeNode* market_node = model.tree_first->first_child;
    // One subtree per outcome of Market.
    lay_out_tree(model);
    ClickNode(market_node);
    Command(kCommandAsymmetric);
    lay_out_tree(model);
    std::vector<TreeNode*> kids;
    for (TreeNode* c = market_node->first_child; c; c = c->next_sibling) kids.push_back(c);
    ASSERT_EQ(kids.size(), 3u);
    Settle();
    lay_out_tree(model);
    const Rect area = kids[0]->branch_rect;
    ClickTree((area.left + area.right) / 2.0, (area.top + area.bottom) / 2.0);
    ASSERT_EQ(model.last_tree_branch, kids[0]);
    Key(Tree(), Qt::Key_Up);
    EXPECT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelTreeBranch, kids[2]}}));
    Key(Tree(), Qt::Key_Down);
    EXPECT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelTreeBranch, kids[0]}}));
    Key(Tree(), Qt::Key_Down);
    EXPECT_EQ(listed(model), (std::vector<std::pair<int, void*>>{{kSelTreeBranch, kids[1]}}));
}

// The Find dialog reveals a hit by selecting it; a search from the beginning, and the closing
// dialog, give back the selection it opened on.
TEST_F(ModelTreeEditingTest, FindGivesBackTheSelectionItOpenedOn) {
    CDrawDoc& model = StartWithDefaultTree();
    Click(*View()->Canvas(), QPoint(3, 3));  // empty paper: nothing selected
    ASSERT_EQ(model.sel_first, nullptr);
    std::vector<std::vector<std::pair<int, void*>>> seen;
    fixture::when_modal<CModelFindDlg>([&](CModelFindDlg* dialog) {
        dialog->FindEdit()->setText(QStringLiteral("Market"));
        QTest::mouseClick(dialog->FindNextButton(), Qt::LeftButton);
        seen.push_back(listed(model));
        dialog->FromBeginning()->setChecked(true);
        dialog->FindEdit()->setText(QStringLiteral("no such text"));
        QTest::mouseClick(dialog->FindNextButton(), Qt::LeftButton);
        seen.push_back(listed(model));
        dialog->reject();
    });
    Command(kTextFind);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::vector<std::pair<int, void*>>{{kSelNode, market_}}));
    EXPECT_TRUE(seen[1].empty());
    EXPECT_EQ(model.sel_first, nullptr);
    EXPECT_EQ(model.saved_sel_first, nullptr);

    // Opened on Invest and Profit, a hit elsewhere is undone by the close.
    Click(*View()->Canvas(), DiagramPixel(invest_));
    Click(*View()->Canvas(), DiagramPixel(profit_), Qt::ControlModifier);
    const auto opened = listed(model);
    ASSERT_EQ(opened.size(), 2u);
    fixture::when_modal<CModelFindDlg>([&](CModelFindDlg* dialog) {
        dialog->FindEdit()->setText(QStringLiteral("Profit"));
        QTest::mouseClick(dialog->FindNextButton(), Qt::LeftButton);
        seen.push_back(listed(model));
        dialog->reject();
    });
    Command(kTextFind);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[2], opened);
    EXPECT_EQ(listed(model), opened);
}

// Copy on a branch puts "PAY|" and the expression of a pay (the expression alone for a get) on
// the clipboard with the tree's picture; Paste sets it on every selected branch in one undo
// step; Cut marks the branch, whose get/pay moves at the next paste; a text starting with '|'
// is a get, whole.
TEST_F(ModelTreeEditingTest, GetPaysAreCopiedCutAndPastedBetweenBranches) {
    CDrawDoc& model = StartWithDefaultTree();
    TreeNode* root = model.tree_first;
    TreeNode* market_node = root->first_child;
    TreeNode* endpoint = market_node->first_child;
    ClickBranch(endpoint);
    ASSERT_EQ(model.last_tree_branch, endpoint);
    ASSERT_EQ(model.SetBranchGetPay(endpoint, "100", false, true, false, std::string()), 1);
    QClipboard* clipboard = QApplication::clipboard();

    Command(kEditCopy);
    EXPECT_EQ(clipboard->text().toStdString(), "PAY|100");
    EXPECT_TRUE(clipboard->mimeData()->hasFormat(QStringLiteral("image/png")));
    ClickBranch(market_node);
    ASSERT_EQ(model.last_tree_branch, market_node);
    EXPECT_TRUE(Enabled(kEditPaste));
    const std::vector<unsigned char> before = record_bytes(model);
    Command(kEditPaste);
    ASSERT_NE(market_node->get_pay, nullptr);
    EXPECT_STREQ(market_node->get_pay, "100");
    EXPECT_TRUE(market_node->flags & kTreePay);
    EXPECT_STREQ(endpoint->get_pay, "100");
    EXPECT_EQ(newest_caption(model), "Paste Get/Pay");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    // A get copied from the diagram's clipboard text: '|' first makes no pay.
    root = model.tree_first;
    market_node = root->first_child;
    endpoint = market_node->first_child;
    clipboard->setText(QStringLiteral("|Profit"));
    ClickBranch(market_node);
    ClickBranch(endpoint, Qt::ControlModifier);
    ASSERT_EQ(model.CountSelectedBranches(true), 2);
    Command(kEditPaste);
    EXPECT_STREQ(market_node->get_pay, "|Profit");
    EXPECT_STREQ(endpoint->get_pay, "|Profit");
    EXPECT_FALSE(endpoint->flags & kTreePay);
    EXPECT_EQ(newest_caption(model), "Paste Multi Get/Pay");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    // Cut leaves the branch as it is until the paste moves its get/pay.
    root = model.tree_first;
    market_node = root->first_child;
    endpoint = market_node->first_child;
    ClickBranch(endpoint);
    Command(kEditCut);
    EXPECT_EQ(clipboard->text().toStdString(), "PAY|100");
    EXPECT_STREQ(endpoint->get_pay, "100");
    EXPECT_EQ(model.cut_get_pay_branch, endpoint);
    ClickBranch(market_node);
    Command(kEditPaste);
    EXPECT_STREQ(market_node->get_pay, "100");
    EXPECT_TRUE(market_node->flags & kTreePay);
    EXPECT_TRUE(endpoint->get_pay == nullptr || *endpoint->get_pay == '\0');
    EXPECT_FALSE(endpoint->flags & kTreePay);
    EXPECT_EQ(model.cut_get_pay_branch, nullptr);
    EXPECT_EQ(newest_caption(model), "Cut and Paste Get/Pay");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A compile error in Profit's data is shown once, then the definition of Profit opens at its
// values; the session log has no "Complete".
TEST_F(ModelTreeEditingTest, ACompileErrorOpensTheDefinitionOfTheNodeAtFault) {
    CDrawDoc& model = StartWithDefaultTree();
    ASSERT_TRUE(store_string_table(model.pool, *profit_, 1, {"100", "-50 *", "0", "0"}, 2));
    model.UpdateStatusFlags(0, 0, 1, 1);
    desktop_.KeepNodeSheets();
    std::vector<std::string> sheets;
    std::vector<std::size_t> boxes_then;
    fixture::when_modal<CNodeInfoPropertySheet>([&](CNodeInfoPropertySheet* sheet) {
        sheets.push_back(sheet->windowTitle().toStdString());
        boxes_then.push_back(boxes_.size());
        sheet->reject();
    });
    const std::string log = fixture::run_shown_analysis(App());
    Settle();
    EXPECT_EQ(boxes_, std::vector<std::string>{"Invalid expression."});
    ASSERT_EQ(sheets, std::vector<std::string>{"Node Definition: Profit"});
    EXPECT_EQ(boxes_then, std::vector<std::size_t>{1});
    EXPECT_EQ(model.last_node, profit_);
    EXPECT_EQ(log.find("Complete"), std::string::npos) << log;
}

// Dragging Market's tree node onto Invest's reorders the two events: Market heads the tree,
// Invest follows it on Market's branches, and the endpoint follows Invest on Invest's; one undo
// step "Reorder Node" gives the bytes from before.
TEST_F(ModelTreeEditingTest, DraggingATreeNodeOntoAnotherReordersTheirEvents) {
    CDrawDoc& model = StartWithDefaultTree();
    TreeNode* root = model.tree_first;
    TreeNode* market_node = root->first_child;
    const std::vector<unsigned char> before = record_bytes(model);
    DragTreeNode(market_node, root->ix, root->iy);
    ASSERT_EQ(fixture::tree_heads(model).size(), 1u);
    TreeNode* head = fixture::tree_heads(model)[0];
    EXPECT_EQ(head->model_node, market_);
    ASSERT_NE(head->first_child, nullptr);
    TreeNode* second = head->first_child;
    EXPECT_EQ(second->model_node, invest_);
    EXPECT_EQ(branches_of(second), (std::vector<int>{0, 1}));
    ASSERT_NE(second->first_child, nullptr);
    EXPECT_EQ(second->first_child->tree_kind, kTreeEndpoint);
    EXPECT_EQ(second->first_child->first_child, nullptr);
    EXPECT_EQ(newest_caption(model), "Reorder Node");
    EXPECT_EQ(model.edit_flags & ~kEditMultiSelect, 0u);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A head of a tree dragged onto an endpoint of another tree makes the endpoint perform its
// subtree only with Shift and Ctrl held; without them the tree only moves.
TEST_F(ModelTreeEditingTest, AHeadDroppedOnAnEndpointWithShiftAndCtrlIsPerformedThere) {
    CDrawDoc& model = StartWithDefaultTree();
    TreeNode* root = model.tree_first;
    TreeNode* market_node = root->first_child;
    ClickNode(market_node);
    Command(kCommandDetach);  // Market heads its own tree; its old place is an endpoint
    lay_out_tree(model);
    ASSERT_EQ(fixture::tree_heads(model).size(), 2u);
    TreeNode* market_head = fixture::tree_heads(model)[1];
    ASSERT_EQ(market_node->tree_kind, kTreeEndpoint);
    const std::vector<unsigned char> before = record_bytes(model);

    DragTreeNode(market_head, market_node->ix, market_node->iy);
    EXPECT_EQ(market_node->perform, nullptr);
    EXPECT_EQ(newest_caption(model), "Move Node");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    root = model.tree_first;
    market_node = root->first_child;
    market_head = fixture::tree_heads(model)[1];
    DragTreeNode(market_head, market_node->ix, market_node->iy, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(market_node->perform, market_head);
    EXPECT_EQ(market_head->performed_by, market_node);
    EXPECT_EQ(market_node->tree_kind, market_head->tree_kind);
    ASSERT_NE(market_node->first_child, nullptr);
    EXPECT_EQ(market_node->first_child->tree_kind, kTreeEndpoint);
    EXPECT_EQ(branches_of(market_node->first_child), std::vector<int>{0});
    EXPECT_EQ(newest_caption(model), "Perform Subtree");
    EXPECT_EQ(model.edit_flags & ~kEditMultiSelect, 0u);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// Market's tree node drawn far to the right and well up leaves its place, which stays as an
// endpoint on Invest's branches, and heads a tree of its own where it is put down; a short
// drag only moves it among its siblings.
TEST_F(ModelTreeEditingTest, ATreeNodeDraggedFarAwayIsDetachedThere) {
    CDrawDoc& model = StartWithDefaultTree();
    TreeNode* root = model.tree_first;
    TreeNode* market_node = root->first_child;
    TreeNode* endpoint = market_node->first_child;
    const std::vector<unsigned char> before = record_bytes(model);
    const double character = model.Canvas().average_char_width(model.tree_base_font);
    // Right by 12 characters and up by three rows: beyond 10.5 characters and half the box.
    const double x = market_node->x + 12 * character, y = market_node->y + 3 * model.tree_y_spacing;
    const QPointF drop_pixel = Tree().ToPixel(x, y);
    ASSERT_TRUE(Tree().rect().contains(drop_pixel.toPoint()));
    const QPointF drop = Tree().ToLogical(QPointF(std::lround(drop_pixel.x()), std::lround(drop_pixel.y())));
    const QPointF grab = Tree().ToLogical(TreePixel(market_node->ix, market_node->iy));
    const double x0 = market_node->x, y0 = market_node->y;
    DragTreeNode(market_node, x, y);
    ASSERT_EQ(fixture::tree_heads(model).size(), 2u);
    TreeNode* detached = fixture::tree_heads(model)[1];
    EXPECT_EQ(detached->model_node, market_);
    EXPECT_EQ(detached->first_child, endpoint);
    EXPECT_EQ(market_node->tree_kind, kTreeEndpoint);
    EXPECT_EQ(market_node->parent, root);
    EXPECT_EQ(market_node->first_child, nullptr);
    // The new head goes by the pointer's way: from its old centre by drop minus grab.
    EXPECT_NEAR(detached->x, x0 + drop.x() - grab.x(), 1e-6);
    EXPECT_NEAR(detached->y, y0 + drop.y() - grab.y(), 1e-6);
    EXPECT_EQ(newest_caption(model), "Detach Node");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);

    // A drag by two characters to the right detaches nothing.
    root = model.tree_first;
    market_node = root->first_child;
    DragTreeNode(market_node, market_node->x + 2 * character, market_node->y + 3 * model.tree_y_spacing);
    EXPECT_EQ(fixture::tree_heads(model).size(), 1u);
    EXPECT_EQ(newest_caption(model), "Move Node");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}


// Edit with no node current asks for the node in the "Select Node" list, whose help is the
// node list's own topic; the node picked becomes the selection.
TEST_F(ModelTreeEditingTest, EditWithoutACurrentNodeAsksForTheNodeInItsList) {
    CDrawDoc& model = StartWithDrawnModel();
    model.ClearSelection();
    model.last_node = nullptr;
    Settle();
    bool seen = false;
    fixture::when_modal<CSelectFromListDlg>([&seen](CSelectFromListDlg* list) {
        seen = true;
        EXPECT_EQ(list->windowTitle(), QStringLiteral("Select Node"));
        EXPECT_EQ(list->HelpTopic(), "IDD_SEL_NODE");
        list->reject();
    });
    Command(kCommandEditObject);
    EXPECT_TRUE(seen);
    EXPECT_EQ(model.sel_first, nullptr);
}


// F1 on the diagram opens the help topic of what is current there: the node, else the arc,
// else the diagram itself.
TEST_F(ModelTreeEditingTest, HelpOnTheDiagramFollowsWhatIsCurrent) {
    CDrawDoc& model = StartWithDrawnModel();
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&topics](const std::string& topic) { topics.push_back(topic); });
    DiagramCanvas& canvas = *View()->Canvas();
    Click(canvas, DiagramPixel(market_));
    ASSERT_EQ(model.last_node, market_);
    QTest::keyClick(&canvas, Qt::Key_F1);
    ModelArc* arc = model.arc_first;
    ASSERT_NE(arc, nullptr);
    model.ClearSelection();
    model.Select(kSelArc, arc, true);
    model.last_arc = arc;
    QTest::keyClick(&canvas, Qt::Key_F1);
    model.ClearSelection();
    QTest::keyClick(&canvas, Qt::Key_F1);
    fw::SetHelpTopicHandler(nullptr);
    EXPECT_EQ(topics, (std::vector<std::string>{"IDR_CONTEXT_MODEL_NODE", "IDR_CONTEXT_MODEL_ARC", "IDR_INFLTYPE"}));
}

}  // namespace
}  // namespace jov
