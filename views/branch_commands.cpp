/*
 * Carries out commands on the selected nodes and branches of a decision tree, and lists and
 * deletes value nodes of the diagram. The tree commands save an undo step before they change
 * anything; the two toggles cancel it when nothing was changed. The toggles and the grouping query
 * share mark bits in TreeNode.ui_flags to handle an item once, so each walk clears its marks
 * before it starts. Tree edits end by updating the document's status flags and redrawing the tree
 * canvas.
 */
#include "views/branch_commands.h"

#include <algorithm>

#include "core/command_ids.h"
#include "model/drawing_undo.h"

namespace jov {

namespace {

// TreeNode.ui_flags marks of the walks here: a node handled, a group of branches handled.
constexpr std::uint32_t kNodeDone = kMarkVisited;
constexpr std::uint32_t kBranchDone = kMarkPasted;

// One shared subtree (0), one per state (1), or anything else (2), for a node that stands for
// a model node.
int branching_of(const TreeNode* t) {
    // CompareBranches needs somewhere to put its child count, which is not used here.
    int children = 0;
    return t->CompareBranches(children);
}

// The depth a regrouped node's detached subtrees keep: one, plus one for a node picked as a
// branch whose parent is not picked itself, plus one for every picked ancestor.
int grouping_depth(const TreeNode* t, bool own_branch) {
    // For example, a node picked as a branch, with an unpicked parent and a picked grandparent,
    // gets 1 + 1 + 1 = 3. When the parent is selected as a node, the extra one for the branch is
    // left out and the loop counts the parent instead.
    int depth = 1;
    if (own_branch && (t->ui_flags & kMarkBranchSelected) && !(t->parent && (t->parent->ui_flags & kMarkSelected)))
        ++depth;
    for (const TreeNode* a = t->parent; a; a = a->parent)
        if (a->ui_flags & (kMarkSelected | kMarkBranchSelected)) ++depth;
    return depth;
}

bool child_picked_as_branch(const TreeNode* t) {
    for (const TreeNode* c = t->first_child; c; c = c->next_sibling)
        if (c->ui_flags & kMarkBranchSelected) return true;
    return false;
}

// Regroups the node; with reselect its new children are picked as branches again. The
// children are marked as a handled group either way when reselected.
void regroup(CDrawDoc& doc, TreeNode* t, int depth, bool reselect) {
    // A shared subtree (0) asks for mode 1; per-state branches (1) and mixed ones (2) both ask for
    // mode 0.
    const int mode = branching_of(t) == 0 ? 1 : 0;
    doc.CopyBranchesToNode(t, mode, depth, 0, nullptr);
    if (!reselect) return;
    // The children are read from the node again after the copy, so the marks and picks land on
    // those it has now.
    for (TreeNode* c = t->first_child; c; c = c->next_sibling) {
        doc.Select(kSelTreeBranch, c, true);
        c->ui_flags |= kBranchDone;
    }
}

void mark_group(TreeNode* s, std::uint32_t mark) {
    // A branch without a parent has no first child to start from, so marking begins at the branch
    // itself and does not reach siblings before it.
    if (s->parent) {
        for (TreeNode* c = s->parent->first_child; c; c = c->next_sibling) c->ui_flags |= mark;
    } else {
        for (TreeNode* c = s; c; c = c->next_sibling) c->ui_flags |= mark;
    }
}

void tree_edited(CDrawDoc& doc) {
    doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
    doc.Canvas().invalidate_tree_canvas();
}

}  // namespace

// Tells whether the selection has one common grouping, and which. It gives false for an empty
// selection, for any node with mixed branches, and when shared and per-state nodes are selected
// together.
bool tree_selection_branching(CDrawDoc& doc, bool& all_per_state) {
    all_per_state = false;
    int nodes = 0, branches = 0;
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
        nodes += e->kind == kSelTreeNode;
        branches += e->kind == kSelTreeBranch;
    }
    if (nodes == 0 && branches == 0) return false;
    if (nodes == 0 && branches == 1 && (!doc.last_tree_branch || !doc.last_tree_branch->parent)) return false;
    bool all_equal = true, all_single = true;
    // Nodes without a model node do not influence the result. A shared node followed by a
    // per-state one turns off first all_equal, then all_single, which ends the walk.
    auto judge = [&](const TreeNode* t) {
        if (!t->model_node) return true;
        const int b = branching_of(t);
        if (b == 2) return false;
        all_equal = all_equal && b == 1;
        all_single = all_single && b == 0;
        return true;
    };
    doc.ClearTreeFlags(kNodeDone);
    for (SelectionEntry* e = doc.sel_first; e && (all_equal || all_single); e = e->next) {
        if (e->kind != kSelTreeNode) continue;
        auto* t = static_cast<TreeNode*>(e->item);
        if (t->ui_flags & kNodeDone) continue;
        t->ui_flags |= kNodeDone;
        if (!judge(t)) return false;
    }
    doc.ClearTreeFlags(kNodeDone);
    for (SelectionEntry* e = doc.sel_first; e && (all_equal || all_single); e = e->next) {
        if (e->kind != kSelTreeBranch) continue;
        // A picked branch is judged by its parent's grouping, and the mark keeps several picked
        // siblings from judging that parent again.
        TreeNode* p = static_cast<TreeNode*>(e->item)->parent;
        if (!p || (p->ui_flags & kNodeDone)) continue;
        p->ui_flags |= kNodeDone;
        if (!judge(p)) return false;
    }
    doc.ClearTreeFlags(kNodeDone);
    if (!all_equal && !all_single) return false;
    all_per_state = all_equal;
    return true;
}

bool toggle_branch_grouping(CDrawDoc& doc) {
    save_drawing_undo(doc, "Branch Grouping");
    doc.ClearTreeFlags(kNodeDone | kBranchDone);
    bool changed = false;
    // The search starts afresh each round because regrouping changes children and selection, so a
    // kept list position could go stale. The mark is set before the model node test; otherwise a
    // node without one would be found again and again.
    while (SelectionEntry* e = doc.FindSelection(kSelTreeNode, kNodeDone, true)) {
        auto* t = static_cast<TreeNode*>(e->item);
        t->ui_flags |= kNodeDone;
        if (!t->model_node) continue;
        // Has to be read before regrouping, which replaces the children that carry the picks.
        const bool reselect = child_picked_as_branch(t);
        regroup(doc, t, grouping_depth(t, true), reselect);
        changed = true;
    }
    // Groups already regrouped and picked again by the first loop carry the branch mark, so they
    // are not toggled back here.
    while (SelectionEntry* e = doc.FindSelection(kSelTreeBranch, kBranchDone, true)) {
        auto* s = static_cast<TreeNode*>(e->item);
        TreeNode* p = s->parent;
        if (p && !(p->ui_flags & kBranchDone) && p->model_node) {
            int depth = 1;
            // Counting starts at the parent itself: a picked parent with no picked ancestors gives
            // depth 2.
            for (const TreeNode* a = p; a; a = a->parent)
                if (a->ui_flags & (kMarkSelected | kMarkBranchSelected)) ++depth;
            regroup(doc, p, depth, true);
            changed = true;
        } else {
            // On the other path regroup marks the new children; here the branch must be marked
            // directly or the loop would not end.
            s->ui_flags |= kBranchDone;
        }
    }
    doc.ClearTreeFlags(kNodeDone | kBranchDone);
    if (!changed) {
        cancel_drawing_undo(doc);
        return false;
    }
    tree_edited(doc);
    return true;
}

bool toggle_sticky_controls(CDrawDoc& doc, bool box_checked) {
    save_drawing_undo(doc, "Sticky Control");
    doc.ClearTreeFlags(kNodeDone);
    bool changed = false;
    while (SelectionEntry* e = doc.FindSelection(kSelTreeBranch, kNodeDone, true)) {
        auto* s = static_cast<TreeNode*>(e->item);
        if (s->parent && s->parent->tree_kind != kControlledNode) {
            // The flag is the reverse of the box: a checked box clears kTreeAutoMark and an
            // unchecked one sets it.
            if (TreeNode* m = s->FindMarkedBranchNode(false, false)) {
                if (box_checked)
                    m->flags &= ~kTreeAutoMark;
                else
                    m->flags |= kTreeAutoMark;
            }
            changed = true;
        }
        s->ui_flags |= kNodeDone;
        // One pass serves the whole sibling group, so further picked branches of the same node are
        // not handled again.
        mark_group(s, kNodeDone);
    }
    doc.ClearTreeFlags(kNodeDone);
    doc.Canvas().invalidate_tree_canvas();
    if (!changed) {
        cancel_drawing_undo(doc);
        return false;
    }
    tree_edited(doc);
    return true;
}

const char* control_caption(int command) {
    switch (command) {
    case kControlToLow: return "Control Selected to Low";
    case kControlToNominal: return "Control Selected to Nominal";
    case kControlToHigh: return "Control Selected to High";
    case kControlToDefault: return "Control Selected to Default";
    default: return "Uncontrol/unblock Selected";
    }
}

bool control_selected_branches(CDrawDoc& doc, int command) {
    // Testing the count before saving undo means there is no undo step to cancel when no branch is
    // selected.
    if (doc.CountSelectedBranches(true) == 0) return false;
    save_drawing_undo(doc, control_caption(command));
    if (command == kCommandRemoveControl)
        doc.ClearChosenBranches(false, false, false);
    else
        doc.ControlBranches(command);
    tree_edited(doc);
    return true;
}

std::vector<ModelNode*> managed_values(const CDrawDoc& doc) {
    std::vector<ModelNode*> values;
    for (ModelNode* n = doc.node_first[kValueNode]; n; n = n->next)
        if (!(n->flags & kNodeCollection)) values.push_back(n);
    return values;
}

void delete_value_nodes(CDrawDoc& doc, const std::vector<ModelNode*>& nodes) {
    for (ModelNode* n : nodes) {
        // The list is rebuilt for each node, so one that went with an earlier deletion, or is
        // named twice, is passed over. Until it is found there, the pointer is only compared, not
        // followed.
        const std::vector<ModelNode*> alive = managed_values(doc);
        if (std::find(alive.begin(), alive.end(), n) == alive.end()) continue;
        // The node's area must be invalidated while the node still exists.
        doc.Canvas().invalidate_node(n);
        doc.DeleteNode(n);
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    doc.Canvas().invalidate_diagram_canvas();
}

}  // namespace jov
