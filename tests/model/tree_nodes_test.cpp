// Tree node storage and lookups: removing and cutting nodes keeps every list consistent;
// branch control, blocks, chosen branches, labels and information texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

using fixture::add_node;

// Adds a node as the last child of parent, carrying the given branch numbers. The default kind 3
// is an endpoint. The parent's kind stays as it is, so callers pass 1 for a child that will get
// children itself.
TreeNode* child(CDrawDoc& doc, TreeNode* parent, std::vector<std::int16_t> branches, std::uint16_t kind = 3,
                ModelNode* m = nullptr) {
    TreeNode* t = doc.NewTreeNode(0, static_cast<int>(branches.size()));
    for (std::size_t i = 0; i < branches.size(); ++i) t->branches[i] = branches[i];
    t->tree_kind = kind;
    // Set before the node is appended. No helper here links it into the model node's own list, yet
    // expect_consistent requires it to be found there.
    t->model_node = m;
    if (parent) {
        t->parent = parent;
        TreeNode* last = parent->first_child;
        while (last && last->next_sibling) last = last->next_sibling;
        t->prev_sibling = last;
        (last ? last->next_sibling : parent->first_child) = t;
    }
    doc.AppendTreeNode(t);
    return t;
}

// The kTreeTextBranches flag goes with a branch count of 0: a head keeps a text where other nodes
// keep branch numbers.
TreeNode* head(CDrawDoc& doc, std::uint16_t kind, ModelNode* m) {
    TreeNode* t = doc.NewTreeNode(kTreeHead | kTreeTextBranches, 0);
    t->tree_kind = kind;
    t->model_node = m;
    doc.AppendTreeNode(t);
    return t;
}

// Collects the document list as a set, so comparisons show which nodes are left but not their
// order. The order is covered by the prev checks in expect_consistent.
std::set<TreeNode*> listed(const CDrawDoc& doc) {
    std::set<TreeNode*> s;
    for (TreeNode* t = doc.tree_first; t; t = t->next) s.insert(t);
    return s;
}

// Every list the tree nodes are in agrees with itself and with the document list.
void expect_consistent(const CDrawDoc& doc) {
    const std::set<TreeNode*> all = listed(doc);
    const TreeNode* prev = nullptr;
    for (TreeNode* t = doc.tree_first; t; t = t->next) {
        // For the first node prev has to be null, which also catches a removed first node that is
        // still pointed to.
        EXPECT_EQ(t->prev, prev);
        prev = t;
        const TreeNode* p = nullptr;
        // Checks the child list in both directions and that each child is in the document list
        // too, so a subtree cannot be left half removed.
        for (TreeNode* c = t->first_child; c; c = c->next_sibling) {
            EXPECT_EQ(c->parent, t);
            EXPECT_EQ(c->prev_sibling, p);
            EXPECT_TRUE(all.count(c));
            p = c;
        }
        if (t->parent) {
            EXPECT_TRUE(all.count(t->parent));
        }
        for (TreeNode* e = t->performed_by; e; e = e->perform_next) EXPECT_EQ(e->perform, t);
        if (t->model_node) {
            bool found = false;
            // Walks the model node's whole list; found stays true once t has been seen.
            for (TreeNode* m = t->model_node->first_tree_node; m; m = m->model_next) found |= m == t;
            EXPECT_TRUE(found);
        }
    }
    // prev is now the last node visited, or null for an empty list, so both ends of the list are
    // checked.
    EXPECT_EQ(doc.tree_last, prev);
}

TEST(TreeNodeStorage, NewHeadHasAnEmptyTextAsBranchList) {
    CDrawDoc doc;
    TreeNode* t = doc.NewTreeNode(0x30, 0);
    EXPECT_EQ(t->branch_count, 0);
    // The branch list is read as characters here: a first byte of zero is an empty text.
    EXPECT_EQ(reinterpret_cast<const char*>(t->branches)[0], 0);
    EXPECT_EQ(t->flags, 0x30u);
    // The node was never appended to the document, so the test has to free it itself.
    doc.FreeTreeNode(t);
}

// The same call has two outcomes. A node with a parent loses its subtree and contents but stays in
// place as an endpoint, so its branch still leads somewhere. A head is freed with all that hangs
// below it.
TEST(TreeNodeStorage, RemovingAHeadFreesTheTreeAndAnInnerNodeLeavesAnEndpoint) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"x", "y"});
    TreeNode* root = head(doc, 0, d);
    TreeNode* inner = child(doc, root, {0}, 1, c);
    child(doc, inner, {0});
    child(doc, inner, {1});
    TreeNode* other = child(doc, root, {1});
    inner->ix = 40;
    inner->iy = -7;
    // Two bits that have to survive the removal, 0x80 and 0x2000, and two that have to be cleared.
    inner->flags |= 0x80 | 0x2000 | 0x8 | 0x1;
    TextBlock* note = new_text_block(doc.pool, 1);
    note->text[0] = 'n';
    inner->text_block = note;
    // Selected first, so that the removal has a selection entry to drop.
    doc.Select(kSelTreeNode, inner, false);
    doc.RemoveTreeNode(inner, false, false);
    EXPECT_EQ(inner->tree_kind, 3);
    EXPECT_EQ(inner->first_child, nullptr);
    EXPECT_EQ(inner->text_block, nullptr);
    EXPECT_EQ(inner->model_node, nullptr);
    // inner was the only tree node of C, so the list of the model node has to be empty now.
    EXPECT_EQ(c->first_tree_node, nullptr);
    EXPECT_EQ(inner->flags, 0x80u | 0x2000u);
    EXPECT_EQ(inner->ix, 40);
    EXPECT_EQ(inner->iy, -7);
    EXPECT_EQ(doc.sel_first, nullptr);
    EXPECT_EQ(listed(doc), (std::set<TreeNode*>{root, inner, other}));
    expect_consistent(doc);
    // This takes inner and other along as well. Their pointers must not be used after this line.
    doc.RemoveTreeNode(root, false, false);
    EXPECT_EQ(doc.tree_first, nullptr);
    EXPECT_EQ(d->first_tree_node, nullptr);
}

// The node has neither a parent nor the head flag, so it is not turned into an endpoint: with no
// branch to close, it is simply freed.
TEST(TreeNodeStorage, RemovingTheOnlyNodeEmptiesTheListWithoutForce) {
    CDrawDoc doc;
    TreeNode* t = doc.NewTreeNode(0, 0);
    doc.AppendTreeNode(t);
    doc.RemoveTreeNode(t, false, false);
    EXPECT_EQ(doc.tree_first, nullptr);
    EXPECT_EQ(doc.tree_last, nullptr);
}

// Endpoints that perform a tree point to its head. When that head goes, they have to lose the
// pointer and also the children they continue with.
TEST(TreeNodeStorage, RemovingAPerformedSubtreeTurnsItsPerformersIntoEndpoints) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"x", "y"});
    TreeNode* root = head(doc, 0, d);
    TreeNode* e1 = child(doc, root, {0});
    TreeNode* e2 = child(doc, root, {1});
    TreeNode* target = head(doc, 1, c);
    child(doc, target, {0});
    child(doc, target, {1});
    // Each performer goes to the front of the list, with perform_prev kept up to date, so the list
    // ends up as e2, e1.
    for (TreeNode* e : {e1, e2}) {
        e->perform = target;
        e->perform_next = target->performed_by;
        if (target->performed_by) target->performed_by->perform_prev = e;
        target->performed_by = e;
    }
    // Gives e1 a child besides the tree it performs, so the removal has a continuation to clean up
    // as well.
    TreeNode* continuation = child(doc, e1, {0});
    (void)continuation;
    doc.RemoveTreeNode(target, true, false);
    for (TreeNode* e : {e1, e2}) {
        EXPECT_EQ(e->perform, nullptr);
        EXPECT_EQ(e->first_child, nullptr);
        EXPECT_EQ(e->tree_kind, 3);
    }
    // Gone are the target, its two children and the continuation; the three nodes of the
    // performing tree stay.
    EXPECT_EQ(listed(doc), (std::set<TreeNode*>{root, e1, e2}));
    expect_consistent(doc);
}

// The return value tells the two outcomes apart: null when the child was an endpoint and has been
// freed, or the child itself when it lives on as the head of a tree of its own.
TEST(TreeNodeStorage, CuttingAnEndpointFreesItAndCuttingAnEventMakesAHead) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b", "c"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"x", "y"});
    TreeNode* root = head(doc, 0, d);
    TreeNode* end = child(doc, root, {0});
    // Two merged branches, so that the branch count has something to lose when the node becomes a
    // head.
    TreeNode* ev = child(doc, root, {1, 2}, 1, c);
    TreeNode* grand = child(doc, ev, {0});
    ev->ix = 500;
    ev->x = 500;
    ev->flags |= kTreeBranchControl | kTreePay;
    ev->get_pay = pool_strdup_checked(doc.pool, "10", 2);
    EXPECT_EQ(doc.CutChildNode(root, end), nullptr);
    EXPECT_EQ(listed(doc), (std::set<TreeNode*>{root, ev, grand}));
    EXPECT_EQ(doc.CutChildNode(root, ev), ev);
    EXPECT_EQ(ev->parent, nullptr);
    EXPECT_TRUE(ev->flags & kTreeHead);
    EXPECT_FALSE(ev->flags & (kTreeBranchControl | kTreePay));
    // A head has no branches leading to it, so the count, the get/pay text and the flags that
    // belong to the branch all go.
    EXPECT_EQ(ev->branch_count, 0);
    EXPECT_EQ(ev->get_pay, nullptr);
    EXPECT_EQ(ev->branch_ix, 500);
    // The subtree moves along with its head and is not rebuilt.
    EXPECT_EQ(ev->first_child, grand);
    EXPECT_EQ(root->first_child, nullptr);
    expect_consistent(doc);
}

// The first argument is the node whose children are to be attached, the second the place they
// would go to. Besides answering, the call updates the edit flag and the cursor for the drag that
// is under way.
TEST(TreeNodeStorage, AttachRule) {
    CDrawDoc doc;
    TreeNode* root = head(doc, 0, nullptr);
    TreeNode* a = child(doc, root, {0}, 1);
    TreeNode* b = child(doc, root, {1}, 1);
    TreeNode* a_end = child(doc, a, {0});
    TreeNode* a_ev = child(doc, a, {1}, 1);
    TreeNode* deep = child(doc, a_ev, {0});
    child(doc, b, {0});
    EXPECT_FALSE(doc.CanAttachTreeNode(a, a_end));  // its own direct child endpoint
    EXPECT_TRUE(doc.CanAttachTreeNode(a, deep));     // a deeper endpoint of its own subtree
    EXPECT_TRUE(doc.edit_flags & kEditAttachAllowed);
    EXPECT_EQ(doc.cursor_kind, 13);
    EXPECT_FALSE(doc.CanAttachTreeNode(a, b));       // a sibling
    // A refusal clears the flag that the accepted call had set, so it reflects the latest call
    // only.
    EXPECT_FALSE(doc.edit_flags & kEditAttachAllowed);
    EXPECT_FALSE(doc.CanAttachTreeNode(a, nullptr));
    EXPECT_FALSE(doc.CanAttachTreeNode(a_end, root));  // no children to attach
    EXPECT_TRUE(doc.CanAttachTreeNode(a_ev, root));
}

// Children with a subtree become heads and are shifted by 20 and 10, together with the nodes below
// them. Children without one are freed, and the node itself ends up as an endpoint.
TEST(TreeNodeStorage, DetachingChildrenMovesEventSubtreesIntoTreesOfTheirOwn) {
    CDrawDoc doc;
    doc.tree_y_spacing = 10;
    TreeNode* root = head(doc, 0, nullptr);
    TreeNode* n = child(doc, root, {0}, 1);
    TreeNode* ev = child(doc, n, {0}, 1);
    TreeNode* leaf = child(doc, ev, {0});
    TreeNode* end = child(doc, n, {1});
    ev->ix = 100;
    ev->iy = 50;
    leaf->ix = 200;
    leaf->iy = 50;
    doc.DetachChildSubtrees(n, 1, true);
    EXPECT_TRUE(ev->flags & kTreeHead);
    EXPECT_EQ(ev->parent, nullptr);
    EXPECT_EQ(ev->ix, 120);
    EXPECT_EQ(ev->iy, 60);
    // The leaf moves by the same 20 as its head, so the subtree keeps its shape.
    EXPECT_EQ(leaf->ix, 220);
    EXPECT_EQ(n->first_child, nullptr);
    EXPECT_EQ(n->tree_kind, 3);
    // The node has been freed; only the pointer value is looked up here, without reading through
    // it.
    EXPECT_FALSE(listed(doc).count(end));
    expect_consistent(doc);
}

// ---- lookups and marks

struct Siblings {
    CDrawDoc doc;
    ModelNode* m;
    TreeNode* parent;
    TreeNode* kids[3];
    // Five states are spread over three children, with the first three merged on one node. A state
    // number is therefore not the index of a child, and the lookups have to search inside the
    // branch lists.
    Siblings() {
        m = add_node(doc, kDecisionNode, "D", {"a", "b", "c", "d", "e"});
        parent = head(doc, 0, m);
        kids[0] = child(doc, parent, {0, 1, 2});  // merged branches
        kids[1] = child(doc, parent, {3});
        kids[2] = child(doc, parent, {4});
    }
};

// A blocked entry is stored as the complement of its state: 2 becomes -3 and 0 becomes -1. Unlike
// a minus sign, this also works for state 0, and a negative value means blocked for each state.
TEST(TreeNodeMarks, MarkBranchLeavesOneEntryOpenAmongAllSiblings) {
    Siblings s;
    // Called on the last child, but it works on all siblings and returns the one that carries the
    // state.
    TreeNode* r = s.kids[2]->MarkBranch(1, false);
    EXPECT_EQ(r, s.kids[0]);
    EXPECT_EQ(s.kids[0]->branches[0], ~0);
    EXPECT_EQ(s.kids[0]->branches[1], 1);
    EXPECT_EQ(s.kids[0]->branches[2], ~2);
    EXPECT_EQ(s.kids[1]->branches[0], ~3);
    EXPECT_EQ(s.kids[2]->branches[0], ~4);
    EXPECT_TRUE(r->flags & kTreeBranchControl);
    EXPECT_FALSE(r->flags & kTreeAutoMark);
    EXPECT_EQ(r->GetChosenBranch(), 1);
    // The argument is an index into the node's own list. It comes back when that entry is blocked,
    // and -1 comes back when the entry is open.
    EXPECT_EQ(s.kids[1]->GetBlockedBranch(0), 0);
    EXPECT_EQ(s.kids[0]->GetBlockedBranch(1), -1);
    // Marking another state moves the open entry there, blocked or not.
    EXPECT_EQ(s.kids[0]->MarkBranch(4, true), s.kids[2]);
    EXPECT_EQ(s.kids[2]->branches[0], 4);
    EXPECT_EQ(s.kids[0]->branches[1], ~1);
    EXPECT_TRUE(s.kids[2]->flags & kTreeAutoMark);
    // No sibling carries state 9, and -1 is not a state, so there is no node to return.
    EXPECT_EQ(s.kids[0]->MarkBranch(9, false), nullptr);
    EXPECT_EQ(s.kids[0]->MarkBranch(-1, false), nullptr);
    // Finding the control: a user mark before an automatic one when asked.
    EXPECT_EQ(s.kids[1]->FindMarkedBranchNode(false, false), s.kids[2]);
    // kids[0] still carries the user's mark from the first call, although its open entry has since
    // moved to kids[2], which has the automatic one.
    EXPECT_EQ(s.kids[1]->FindMarkedBranchNode(false, true), s.kids[0]);
    EXPECT_TRUE(s.parent->ClearChildMarks());
    for (TreeNode* k : s.kids) {
        EXPECT_FALSE(k->flags & (kTreeBranchControl | kTreeAutoMark));
        // Clearing turns the complements back into plain state numbers, so no entry may be
        // negative any more.
        for (int i = 0; i < k->branch_count; ++i) EXPECT_GE(k->branches[i], 0);
    }
    // The result tells whether there was anything to clear, so a second call returns false.
    EXPECT_FALSE(s.parent->ClearChildMarks());
}

// With no mark among the siblings, the default state of the parent's model node decides: -1 stays
// -1 for no choice, 3 is taken as it is, and 7 lies beyond the five states and falls back to 0.
TEST(TreeNodeMarks, ChosenBranchWithoutControlComesFromTheDefaultState) {
    Siblings s;
    s.m->default_state = 0;
    EXPECT_EQ(s.kids[1]->GetChosenBranch(), 0);
    s.m->default_state = -1;
    EXPECT_EQ(s.kids[1]->GetChosenBranch(), -1);
    s.m->default_state = 3;
    EXPECT_EQ(s.kids[1]->GetChosenBranch(), 3);
    s.m->default_state = 7;
    EXPECT_EQ(s.kids[1]->GetChosenBranch(), 0);
    // A controlled parent's default state finds its holder when asked to.
    s.parent->tree_kind = kControlledNode;
    s.m->default_state = 3;
    // State 3 sits on kids[1]. The first argument asks for the default state to be used; without
    // it there is no mark to find and the result is null.
    EXPECT_EQ(s.kids[0]->FindMarkedBranchNode(true, false), s.kids[1]);
    EXPECT_EQ(s.kids[0]->FindMarkedBranchNode(false, false), nullptr);
}

TEST(TreeNodeMarks, BlockedSiblingsAndCounts) {
    Siblings s;
    s.kids[0]->flags |= kTreeBranchBlock;
    // The blocked child comes before kids[1]. With false it is not found, with true it is.
    EXPECT_EQ(s.kids[1]->FindBlockedSibling(false), nullptr);
    EXPECT_EQ(s.kids[1]->FindBlockedSibling(true), s.kids[0]);
    EXPECT_TRUE(s.kids[2]->HasBlockedSibling());
    // Counts branches, not nodes: 3 + 1 + 1 = 5.
    EXPECT_EQ(s.kids[1]->CountSiblingBranches(), 5);
    int count = 0;
    // The children have 3, 1 and 1 branches. A node without children, as checked below, gives 0
    // and sets count to -1.
    EXPECT_EQ(s.parent->CompareBranches(count), 2);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(s.kids[0]->CompareBranches(count), 0);
    EXPECT_EQ(count, -1);
    int index = -1;
    // State 2 is the third entry of the merged node, so both the node and the index within its
    // list are needed to name it.
    EXPECT_EQ(s.kids[2]->FindBranchOfState(2, index), s.kids[0]);
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(s.kids[1]->IsInSubtree(s.parent, true));
    EXPECT_FALSE(s.parent->IsInSubtree(s.kids[1], false));
}

// Characters that do not fit a program name are replaced one for one, by '_' or, with the last
// argument set, by a blank: "Buy now?" becomes "Buy_now_" or "Buy now ". An endpoint has no model
// node and takes the name from its parent.
TEST(TreeNodeInfo, LabelsForProgramText) {
    CDrawDoc doc;
    ModelNode* m = add_node(doc, kDecisionNode, "Buy now?", {"a", "b"});
    TreeNode* root = head(doc, 0, m);
    TreeNode* end = child(doc, root, {0});
    TreeNode* bare = head(doc, 3, nullptr);
    EXPECT_EQ(tree_node_label_text(root, true, false), "Head of tree");
    EXPECT_EQ(tree_node_label_text(root, false, false), "Buy_now_");
    EXPECT_EQ(tree_node_label_text(end, false, true), "Buy now ");
    // The first flag changes only the text of a head, so the endpoint's label is unaffected.
    EXPECT_EQ(tree_node_label_text(end, true, false), "Buy_now_");
    EXPECT_EQ(tree_node_label_text(bare, false, false), "Unnamed");
}

// The first line comes from the model node of the performed head, the second from the flags of the
// performer, so two endpoints that perform the same tree can show different texts.
TEST(TreeNodeInfo, BoxTextFollowsThePerformedHeadButKeepsItsOwnFlags) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"x", "y"});
    TreeNode* target = head(doc, 0, d);
    TreeNode* root = head(doc, 1, c);
    TreeNode* performer = child(doc, root, {0});
    performer->perform = target;
    target->performed_by = performer;
    performer->flags |= kTreeObjective | kTreeMinimize;
    EXPECT_EQ(performer->GetNodeInfoText(0, 1), d->GetTooltipText(0, "", nullptr) + "\nMinimize");
    performer->flags = kTreeMinimize;
    // Without kTreeObjective the kTreeMinimize flag has no effect on the text.
    EXPECT_EQ(performer->GetNodeInfoText(0, 1), "Local\nUse Objective");
    target->extra_text = pool_strdup_checked(doc.pool, "1", 1);
    performer->flags = kTreeObjective;
    EXPECT_EQ(performer->GetNodeInfoText(0, 2), "Local\nMaximize: 2");
    root->flags = kTreeDont | kTreeAlways;
    EXPECT_EQ(root->GetNodeInfoText(0, 1), c->GetTooltipText(0, "", nullptr) + "\nDon't Gamble/Always Gamble");
    // An endpoint that performs nothing has no model node to describe, so its text is empty.
    EXPECT_EQ(child(doc, root, {1})->GetNodeInfoText(0, 1), "");
}

TEST(TreeNodeInfo, BranchText) {
    CDrawDoc doc;
    TreeNode* t = doc.NewTreeNode(0, 1);
    doc.AppendTreeNode(t);
    EXPECT_EQ(t->GetBranchInfoText(0x4), "");
    t->get_pay = pool_strdup_checked(doc.pool, "x", 1);
    t->flags |= kTreePay;
    t->risk_tolerance = pool_strdup_checked(doc.pool, "500", 3);
    // The first line is there because of the get/pay text, and its word depends on kTreePay. Bit
    // 0x4 of the argument adds the second line.
    EXPECT_EQ(t->GetBranchInfoText(0), "Pay");
    EXPECT_EQ(t->GetBranchInfoText(0x4), "Pay\ntol=500");
    t->risk_tolerance = nullptr;
    t->utility = pool_strdup_checked(doc.pool, "u", 1);
    t->flags = 0;
    EXPECT_EQ(t->GetBranchInfoText(0x4), "Get\nUtility function");
}

TEST(TreeNodeInfo, GetPayTextsSplitAtTopLevelCommas) {
    // Commas inside parentheses or quotes do not split, and the blank after a splitting comma is
    // dropped.
    EXPECT_EQ(split_get_pay_text("A+B, max(C,D), \"x,y\""),
              (std::vector<std::string>{"A+B", "max(C,D)", "\"x,y\""}));
    // A comma at the end still opens a part, so an empty one follows. A null or empty text, in
    // contrast, gives no parts at all.
    EXPECT_EQ(split_get_pay_text("Cost,"), (std::vector<std::string>{"Cost", ""}));
    EXPECT_TRUE(split_get_pay_text(nullptr).empty());
    EXPECT_TRUE(split_get_pay_text("").empty());
}

}  // namespace
}  // namespace jov
