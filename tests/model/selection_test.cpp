// The selection list: entries, flags, newest items, highlights, canvas conflicts, the saved
// copy and arrow-key navigation, checked against the invariants the list must keep.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

using fixture::add_node;

// The values are the Windows virtual-key codes of the arrow keys, written out so that no platform
// header is needed.
constexpr int kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;

// Reduces the list to kind and item pairs in list order. Two results can be compared even after
// the entries themselves were freed or rebuilt, which comparing entry pointers would not allow.
std::vector<std::pair<int, void*>> listed(const CDrawDoc& doc) {
    std::vector<std::pair<int, void*>> v;
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) v.emplace_back(e->kind, e->item);
    return v;
}

// The invariants: back links agree, each item once per kind with its flag, no canvas mix,
// the multi-selection bit exactly when two or more entries, newest pointers.
void expect_invariants(const CDrawDoc& doc) {
    int n = 0;
    bool diagram = false, tree = false;
    // Null at the start, so the first entry must have no predecessor. After the loop it holds the
    // last entry, or null for an empty list, which is what sel_last is checked against.
    const SelectionEntry* prev = nullptr;
    for (SelectionEntry* e = doc.sel_first; e; e = e->next, ++n) {
        EXPECT_EQ(e->prev, prev);
        prev = e;
        // Kind and item are compared together, because one tree node may be listed twice: once as
        // a node and once as the branch leading into it.
        for (SelectionEntry* f = e->next; f; f = f->next) EXPECT_FALSE(f->kind == e->kind && f->item == e->item);
        switch (e->kind) {
        case kSelNode:
            EXPECT_TRUE(static_cast<ModelNode*>(e->item)->marks & kMarkSelected);
            diagram = true;
            break;
        case kSelTreeNode:
            EXPECT_TRUE(static_cast<TreeNode*>(e->item)->ui_flags & kMarkSelected);
            tree = true;
            break;
        case kSelTreeBranch:
            // The branch has a bit of its own in the same ui_flags word, so removing the node's
            // entry need not disturb the branch's mark.
            EXPECT_TRUE(static_cast<TreeNode*>(e->item)->ui_flags & kMarkBranchSelected);
            tree = true;
            break;
        case kSelArc:
            EXPECT_TRUE(static_cast<ModelArc*>(e->item)->marks & kMarkSelected);
            diagram = true;
            break;
        default: {
            // Any kind not named above is cast to a text block, so a new selection kind needs its
            // own case first. A block counts as a tree item if either flag is set, otherwise as a
            // diagram item.
            auto* b = static_cast<TextBlock*>(e->item);
            EXPECT_TRUE(b->state & kMarkSelected);
            ((b->flags & (kBlockOnTree | kBlockAttached)) ? tree : diagram) = true;
        }
        }
    }
    EXPECT_EQ(doc.sel_last, prev);
    EXPECT_FALSE(diagram && tree);
    EXPECT_EQ((doc.edit_flags & kEditMultiSelect) != 0, n > 1);
    // The newest entry of each kind names the per-kind pointer.
    auto newest = [&](int kind) -> void* {
        // Walks from the tail, so the first match is the newest. With no entry of that kind the
        // result is null, and the document's pointer must then be null too.
        for (SelectionEntry* e = doc.sel_last; e; e = e->prev)
            if (e->kind == kind) return e->item;
        return nullptr;
    };
    EXPECT_EQ(newest(kSelNode), doc.last_node);
    EXPECT_EQ(newest(kSelTreeNode), doc.last_tree_node);
    EXPECT_EQ(newest(kSelTreeBranch), doc.last_tree_branch);
    EXPECT_EQ(newest(kSelArc), doc.last_arc);
}

// A root with three children, each standing for one model node M, a note on the first child.
struct TreeModel {
    CDrawDoc doc;
    ModelNode* m;
    TreeNode* root;
    TreeNode* kids[3];
    // Builds the tree by hand, so the links have to be set in both directions: parent and
    // first_child, prev_sibling and next_sibling, block and tree node.
    TreeModel() {
        m = add_node(doc, kChanceNode, "M", {"a", "b", "c"});
        root = doc.NewTreeNode(kTreeHead, 0);
        doc.AppendTreeNode(root);
        TreeNode* prev = nullptr;
        for (int i = 0; i < 3; ++i) {
            TreeNode* t = doc.NewTreeNode(0, 1);
            t->branches[0] = static_cast<std::int16_t>(i);
            t->parent = root;
            // Set before AppendTreeNode below, so that each child joins M's chain. The root is
            // left without a model node.
            t->model_node = m;
            t->prev_sibling = prev;
            (prev ? prev->next_sibling : root->first_child) = t;
            prev = t;
            doc.AppendTreeNode(t);
            kids[i] = t;
        }
        TextBlock* note = new_text_block(doc.pool, 4);
        std::memcpy(note->text, "note", 4);
        // An attached block uses prev to point at its tree node. Together with the text_block link
        // set below, that lets either one lead to the other.
        note->flags = kBlockAttached;
        note->prev = kids[0];
        kids[0]->text_block = note;
    }
};

TEST(Selection, TreeNodeWithANoteGivesTwoEntriesAndTheNodeStaysCurrent) {
    TreeModel t;
    // Selecting the node lists its note right behind it, yet the returned entry and sel_added are
    // the node's. Removing that one entry later must take the note away as well.
    SelectionEntry* e = t.doc.Select(kSelTreeNode, t.kids[0], true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(listed(t.doc), (std::vector<std::pair<int, void*>>{{kSelTreeNode, t.kids[0]},
                                                                 {kSelTextBlock, t.kids[0]->text_block}}));
    EXPECT_EQ(t.doc.sel_added, e);
    EXPECT_TRUE(t.doc.edit_flags & kEditMultiSelect);
    expect_invariants(t.doc);
    t.doc.Unselect(e, true);
    EXPECT_EQ(t.doc.sel_first, nullptr);
    EXPECT_FALSE(t.kids[0]->text_block->state & kMarkSelected);
    expect_invariants(t.doc);
}

TEST(Selection, SelectingOnTheOtherCanvasEmptiesTheSelectionFirst) {
    TreeModel t;
    ModelNode* d = add_node(t.doc, kDecisionNode, "D", {"x", "y"});
    // The second child carries no note, so exactly one tree entry is there to be dropped when a
    // diagram node is selected.
    t.doc.Select(kSelTreeNode, t.kids[1], false);
    t.doc.Select(kSelNode, d, false);
    EXPECT_EQ(listed(t.doc), (std::vector<std::pair<int, void*>>{{kSelNode, d}}));
    EXPECT_FALSE(t.kids[1]->ui_flags & kMarkSelected);
    // A note block belongs to the tree: selecting one drops the diagram's node.
    t.doc.Select(kSelTextBlock, t.kids[0]->text_block, false);
    EXPECT_EQ(listed(t.doc), (std::vector<std::pair<int, void*>>{{kSelTextBlock, t.kids[0]->text_block}}));
    EXPECT_FALSE(d->marks & kMarkSelected);
    expect_invariants(t.doc);
}

TEST(Selection, SelectingAgainChangesNothing) {
    TreeModel t;
    ModelNode* d = add_node(t.doc, kDecisionNode, "D", {"x", "y"});
    ModelNode* e = add_node(t.doc, kDecisionNode, "E", {"x", "y"});
    SelectionEntry* first = t.doc.Select(kSelNode, d, false);
    t.doc.Select(kSelNode, e, false);
    const auto before = listed(t.doc);
    SelectionEntry* added = t.doc.sel_added;
    // A repeated Select returns null, so callers must check the result before using it. It also
    // leaves the order alone: d does not become the newest, and last_node remains e.
    EXPECT_EQ(t.doc.Select(kSelNode, d, false), nullptr);
    EXPECT_EQ(listed(t.doc), before);
    EXPECT_EQ(t.doc.sel_added, added);
    EXPECT_EQ(t.doc.last_node, e);
    (void)first;
}

TEST(Selection, ModelNodeHighlightFollowsItsSelectedTreeNodes) {
    TreeModel t;
    // Selecting one tree node of M highlights M and its other tree nodes, but not the selected one
    // itself.
    SelectionEntry* a = t.doc.Select(kSelTreeNode, t.kids[0], true);
    EXPECT_TRUE(t.m->marks & kMarkHighlighted);
    EXPECT_FALSE(t.kids[0]->ui_flags & kMarkHighlighted);
    EXPECT_TRUE(t.kids[1]->ui_flags & kMarkHighlighted);
    EXPECT_TRUE(t.kids[2]->ui_flags & kMarkHighlighted);
    t.doc.Select(kSelTreeNode, t.kids[1], true);
    t.doc.Unselect(a, true);
    // Another tree node of M stays selected: M keeps its highlight.
    EXPECT_TRUE(t.m->marks & kMarkHighlighted);
    // The entry is looked up afresh by kind and item. It is the last selected tree node of M, so
    // its removal must clear the highlights everywhere, the note's included.
    t.doc.Unselect(t.doc.FindSelected(kSelTreeNode, t.kids[1]), true);
    EXPECT_FALSE(t.m->marks & kMarkHighlighted);
    for (TreeNode* k : t.kids) EXPECT_FALSE(k->ui_flags & kMarkHighlighted);
    EXPECT_FALSE(t.kids[0]->text_block->state & kMarkHighlighted);
}

TEST(Selection, RemovingTheCurrentEntryMovesToItsSuccessorOrPredecessor) {
    CDrawDoc doc;
    ModelNode* n[3];
    for (int i = 0; i < 3; ++i) n[i] = add_node(doc, kDecisionNode, std::string(1, char('A' + i)), {"x", "y"});
    SelectionEntry* e0 = doc.Select(kSelNode, n[0], false);
    SelectionEntry* e1 = doc.Select(kSelNode, n[1], false);
    SelectionEntry* e2 = doc.Select(kSelNode, n[2], false);
    // Makes the middle entry current by hand, since Select has left the newest one there.
    doc.sel_added = e1;
    // With A, B, C listed, removing B passes the current place on to its successor C. Removing C,
    // which has no successor, then falls back to A.
    doc.Unselect(e1, false);
    EXPECT_EQ(doc.sel_added, e2);
    doc.Unselect(e2, false);
    EXPECT_EQ(doc.sel_added, e0);
    EXPECT_EQ(doc.last_node, n[0]);
    expect_invariants(doc);
}

TEST(Selection, RemovingABranchEntryMovesOnlyTheBranchPointer) {
    TreeModel t;
    TreeNode* a = t.kids[1];
    TreeNode* b = t.kids[2];
    t.doc.Select(kSelTreeNode, a, false);
    t.doc.Select(kSelTreeBranch, a, false);
    t.doc.Select(kSelTreeNode, b, false);
    SelectionEntry* b_branch = t.doc.Select(kSelTreeBranch, b, false);
    // The list runs a node, a branch, b node, b branch. Dropping the last one sends the branch
    // pointer back to a, while the newest node is still b.
    t.doc.Unselect(b_branch, false);
    EXPECT_EQ(t.doc.last_tree_branch, a);
    EXPECT_EQ(t.doc.last_tree_node, b);
    expect_invariants(t.doc);
}

TEST(Selection, NodeAndTheBranchIntoItsChildCountAsOneSelection) {
    TreeModel t;
    // The root and the branch into its child form one step of the tree, so passing true folds the
    // pair into one; false counts the two entries as they are.
    t.doc.Select(kSelTreeNode, t.root, false);
    t.doc.Select(kSelTreeBranch, t.kids[1], false);
    EXPECT_FALSE(t.doc.HasMultipleSelection(true));
    EXPECT_TRUE(t.doc.HasMultipleSelection(false));
    t.doc.ClearSelection();
    t.doc.Select(kSelTreeNode, t.kids[0], false);  // brings its note along
    // The branch into the third child does not start at the selected first child, so these cannot
    // be folded and remain a multiple selection.
    t.doc.Select(kSelTreeBranch, t.kids[2], false);
    EXPECT_TRUE(t.doc.HasMultipleSelection(true));
    // Counts answer from the newest pointers alone while only one entry is listed.
    t.doc.ClearSelection();
    t.doc.Select(kSelTreeBranch, t.kids[2], false);
    EXPECT_EQ(t.doc.CountSelectedItems(false), 1);
    EXPECT_EQ(t.doc.CountSelectedTextBlocks(false, false), 0);
}

TEST(Selection, DiagramArrowKeysWrapAndShiftAddsOnlyUnselectedNodes) {
    CDrawDoc doc;
    ModelNode* a = add_node(doc, kDecisionNode, "A", {"x", "y"});
    ModelNode* b = add_node(doc, kDecisionNode, "B", {"x", "y"});
    ModelNode* c = add_node(doc, kDecisionNode, "C", {"x", "y"});
    doc.Select(kSelNode, c, false);
    // The nodes run A, B, C in their list. Right and Down go forward and Left and Up go back, so
    // Right from C wraps to A and Left from A wraps to C.
    doc.MoveSelectionByKey(kRight, false);
    EXPECT_EQ(listed(doc), (std::vector<std::pair<int, void*>>{{kSelNode, a}}));
    doc.MoveSelectionByKey(kLeft, false);
    EXPECT_EQ(listed(doc), (std::vector<std::pair<int, void*>>{{kSelNode, c}}));
    doc.MoveSelectionByKey(kDown, true);
    EXPECT_EQ(listed(doc), (std::vector<std::pair<int, void*>>{{kSelNode, c}, {kSelNode, a}}));
    doc.MoveSelectionByKey(kDown, true);
    EXPECT_EQ(listed(doc).size(), 3u);
    // With all three selected there is nothing left to add, so the list must keep its length and
    // order.
    doc.MoveSelectionByKey(kRight, true);
    EXPECT_EQ(listed(doc), (std::vector<std::pair<int, void*>>{{kSelNode, c}, {kSelNode, a}, {kSelNode, b}}));
    expect_invariants(doc);
    // Hidden nodes are stepped over; without a selection the keys take an end of the list.
    doc.ClearSelection();
    b->flags |= kNodeHidden;
    doc.MoveSelectionByKey(kUp, false);
    EXPECT_EQ(doc.last_node, c);
    // Up from C passes the hidden B and reaches A.
    doc.MoveSelectionByKey(kUp, false);
    EXPECT_EQ(doc.last_node, a);
}

TEST(Selection, TreeArrowKeysWalkSiblingsParentsAndChildren) {
    TreeModel t;
    // Switches the arrow keys to the tree, where Up and Down move among siblings and Left and
    // Right move along the depth.
    t.doc.tree_canvas_active = true;
    t.doc.Select(kSelTreeBranch, t.kids[0], false);
    t.doc.MoveSelectionByKey(kUp, false);
    EXPECT_EQ(listed(t.doc), (std::vector<std::pair<int, void*>>{{kSelTreeBranch, t.kids[2]}}));
    t.doc.MoveSelectionByKey(kDown, false);
    EXPECT_EQ(t.doc.last_tree_branch, t.kids[0]);
    // Going right alternates between a branch and the node it leads into, and going left retraces
    // it: branch of the first child, the child itself, back to its branch, then the root. Each
    // step replaces the selection, so the pointer of the kind just left becomes null.
    t.doc.MoveSelectionByKey(kRight, false);
    EXPECT_EQ(t.doc.last_tree_node, t.kids[0]);
    EXPECT_EQ(t.doc.last_tree_branch, nullptr);
    t.doc.MoveSelectionByKey(kLeft, false);
    EXPECT_EQ(t.doc.last_tree_branch, t.kids[0]);
    EXPECT_EQ(t.doc.last_tree_node, nullptr);
    t.doc.MoveSelectionByKey(kLeft, false);
    EXPECT_EQ(listed(t.doc), (std::vector<std::pair<int, void*>>{{kSelTreeNode, t.root}}));
    t.doc.MoveSelectionByKey(kRight, false);
    EXPECT_EQ(listed(t.doc), (std::vector<std::pair<int, void*>>{{kSelTreeBranch, t.kids[0]}}));
    // Nothing moves during a drag, nor in a policy document.
    t.doc.edit_flags |= 0x1;
    t.doc.MoveSelectionByKey(kDown, false);
    EXPECT_EQ(t.doc.last_tree_branch, t.kids[0]);
}

TEST(Selection, SaveChangeRestoreGivesBackTheSameSelection) {
    TreeModel t;
    t.doc.Select(kSelTreeBranch, t.kids[2], false);
    t.doc.Select(kSelTreeNode, t.kids[0], false);
    t.doc.Select(kSelTreeNode, t.kids[1], false);
    const auto before = listed(t.doc);
    // The whole flag words are kept, so bits other than the selected ones must also come back.
    const auto flags0 = t.kids[0]->ui_flags, flags2 = t.kids[2]->ui_flags;
    // Saving must not disturb the live list. The copy is then tested by replacing the selection
    // with the root, which the restore has to unmark again.
    t.doc.SaveSelection();
    EXPECT_EQ(listed(t.doc), before);
    EXPECT_EQ(t.doc.last_tree_node, t.kids[1]);
    t.doc.ClearSelection();
    t.doc.Select(kSelTreeNode, t.root, false);
    t.doc.RestoreSelection();
    EXPECT_EQ(listed(t.doc), before);
    EXPECT_EQ(t.kids[0]->ui_flags, flags0);
    EXPECT_EQ(t.kids[2]->ui_flags, flags2);
    EXPECT_FALSE(t.root->ui_flags & kMarkSelected);
    EXPECT_EQ(t.doc.last_tree_node, t.kids[1]);
    EXPECT_EQ(t.doc.last_tree_branch, t.kids[2]);
    expect_invariants(t.doc);
    // The saved copy is freed by its own call, and its head pointer must be null afterwards.
    t.doc.FreeSavedSelection();
    EXPECT_EQ(t.doc.saved_sel_first, nullptr);
}

TEST(Selection, BoundsOfTheSelectionOnEachCanvas) {
    CDrawDoc doc;
    EXPECT_EQ(doc.GetSelectionBounds(false).right, 0);
    ModelNode* a = add_node(doc, kDecisionNode, "A", {"x", "y"});
    ModelNode* b = add_node(doc, kDecisionNode, "B", {"x", "y"});
    a->box = Rect{0, 0, 100, 50};
    b->box = Rect{300, -40, 400, 10};
    doc.Select(kSelNode, a, false);
    doc.Select(kSelNode, b, false);
    // The bounds are the union of the two boxes: the smaller left 0 and top -40, the larger right
    // 400 and bottom 50.
    const Rect r = doc.GetSelectionBounds(false);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, -40);
    EXPECT_EQ(r.right, 400);
    EXPECT_EQ(r.bottom, 50);
    // Diagram nodes add nothing to the tree canvas, so its bounds stay at zero.
    const Rect t = doc.GetSelectionBounds(true);
    EXPECT_EQ(t.left, 0);
    EXPECT_EQ(t.right, 0);
}

TEST(Selection, SelectAllTakesTheCanvasItemsInItsOrder) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"x", "y"});
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    ModelNode* h = add_node(doc, kChanceNode, "H", {"x", "y"});
    h->flags |= kNodeHidden;
    ModelArc* dv = doc.NewArc(kArcValues, d, v);
    doc.NewArc(kArcValues, h, v);
    TextBlock* free_block = doc.AddTextBlock("note");
    // V comes before D although D was created first, so the order goes by the canvas and not by
    // creation. Nodes precede arcs, and arcs precede text blocks. The hidden H is left out, and so
    // is the arc that starts at it.
    doc.SelectAll(true);
    EXPECT_EQ(listed(doc), (std::vector<std::pair<int, void*>>{
                               {kSelNode, v}, {kSelNode, d}, {kSelArc, dv}, {kSelTextBlock, free_block}}));
    expect_invariants(doc);
    // Removing a selected arc takes its entry with it.
    doc.RemoveArc(dv, 0);
    EXPECT_EQ(doc.last_arc, nullptr);
    expect_invariants(doc);
}

}  // namespace
}  // namespace jov
