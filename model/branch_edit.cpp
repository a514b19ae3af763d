// Editing the branches of the decision tree: new tree nodes with their branches, controlling
// and blocking branch groups, rebuilding a node's children when its states are grouped anew,
// the get/pay expressions and display options of branches, and the get/pay on the clipboard.
#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/command_ids.h"
#include "core/util.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/generate.h"

namespace jov {

namespace {

// TreeNode.ui_flags: handled while the selected branches are walked.
constexpr std::uint32_t kHandled = 0x1;
// Ribbon commands of branch control.
// Display bits of a tree node's outgoing branches.
constexpr std::uint32_t kBranchDisplayBits = kTreeHalfBranch | kTreeContinuousBranch | kTreeDollarBranch;
// Flags a detached node's new head leaves behind, and those the node keeps as an endpoint.
constexpr std::uint32_t kStayOnDetach = 0x1A1F0;
constexpr std::uint32_t kKeptOnDetach = 0x181B0;
constexpr std::uint32_t kUiSelectedBits = kMarkSelected | kMarkHighlighted;

// A branch entry holds a state index, and a blocked one its complement, so that state 0 can be
// blocked too: -1 stands for state 0 and -3 for state 2.
int state_of(std::int16_t entry) { return entry < 0 ? ~entry : entry; }

// Get/pay texts are compared in this form, so "1, 2" equals "1,2" and a null text equals an empty
// one.
std::string without_blanks(const char* text) {
    std::string out;
    if (text)
        for (const char* p = text; *p; ++p)
            if (*p != ' ') out += *p;
    return out;
}

// Stores a copy of the text in the pool (null for an empty text), freeing the old one.
void assign_pool_string(MemoryPool& pool, char*& slot, const std::string& text) {
    // The copy is made before the old text is freed, so the slot does not point at freed memory if
    // the allocation raises an error.
    char* copy = text.empty() ? nullptr
                              : pool_strdup_checked(pool, text.data(), static_cast<std::uint32_t>(text.size()));
    if (slot) pool_free(pool, slot);
    slot = copy;
}

// The tree nodes of the selected entries of one kind, newest first, each once (the handled
// mark is set on every node returned).
std::vector<TreeNode*> walk_selected(const CDrawDoc& doc, std::int32_t kind) {
    // The mark is what moves the loop on, since the search passes over marked nodes. Callers clear
    // kHandled first, or nodes left marked by an earlier walk are missed; a second walk without
    // clearing leaves out the nodes of the first.
    std::vector<TreeNode*> out;
    while (SelectionEntry* e = doc.FindSelection(kind, kHandled, true)) {
        auto* t = static_cast<TreeNode*>(e->item);
        t->ui_flags |= kHandled;
        out.push_back(t);
    }
    return out;
}

// Compares addresses only and does not read through node, so it can be asked about a pointer whose
// tree node may be gone.
bool in_tree_list(const CDrawDoc& doc, const TreeNode* node) {
    for (const TreeNode* t = doc.tree_first; t; t = t->next)
        if (t == node) return true;
    return false;
}

// Moves the node and its subtree right by dx while its own branch still starts at its parent.
void move_keeping_branch_start(CDrawDoc& doc, TreeNode* node, double dx) {
    if (dx == 0.0) return;
    // Placing the node shifts its branch start as well, so dx is taken off again and the rounded
    // copy is brought into line.
    doc.PlaceTreeNode(node, dx, 0.0);
    node->branch_x -= dx;
    node->branch_ix = round_to_int(node->branch_x);
}

}  // namespace

// ---- flag operations

void CDrawDoc::SetNodeFlags(std::uint32_t bits) {
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = node_first[k]; n; n = n->next) n->marks |= bits;
}

void CDrawDoc::ClearNodeFlags(std::uint32_t bits) {
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = node_first[k]; n; n = n->next) n->marks &= ~bits;
}

// Marks from one walk stay on the nodes until cleared here, so a walk that is to see all selected
// nodes needs this call first.
void CDrawDoc::ClearTreeFlags(std::uint32_t bits) {
    for (TreeNode* t = tree_first; t; t = t->next) t->ui_flags &= ~bits;
}

// ---- new nodes and lookups

TreeNode* CDrawDoc::NewTreeNodeAt(TreeNode* parent, int count, std::int32_t x, std::int32_t y,
                                  std::int32_t branch_x) {
    // Makes an endpoint whose entry i leads to state i. It sets the parent pointer only: linking
    // the node among the parent's children and appending it to the tree list is left to the
    // caller.
    TreeNode* t = NewTreeNode(0, count);
    // An x of 0 means no position is known, as when the parent had no children to copy it from,
    // and gives seven spacings.
    if (x == 0) x = tree_x_spacing * 7;
    t->ix = x;
    t->x = x;
    t->iy = y;
    t->y = y;
    t->branch_ix = branch_x;
    t->branch_x = branch_x;
    t->parent = parent;
    t->tree_kind = kTreeEndpoint;
    for (int i = 0; i < count; ++i) t->branches[i] = static_cast<std::int16_t>(i);
    return t;
}

// Depth is counted in steps up to the root, so an endpoint right under the root has 1. Where a
// parent chain ends, the walk goes on from the node that performs that subtree. Endpoints inside
// tree_node's subtree are left out, and of equally deep ones the first in the list wins. Null
// without a root or a fitting endpoint.
TreeNode* CDrawDoc::FindDeepestEndpoint(TreeNode* tree_node) const {
    const TreeNode* root = GetTreeRoot();
    if (!root) return nullptr;
    int node_count = 0;
    for (const TreeNode* t = tree_first; t; t = t->next) ++node_count;
    TreeNode* best = nullptr;
    int best_distance = -1;
    for (TreeNode* e = tree_first; e; e = e->next) {
        if (e->tree_kind != kTreeEndpoint || !e->parent) continue;
        if (tree_node && e->IsInSubtree(tree_node, true)) continue;
        // A perform chain that leads back into itself would never reach the root: no walk
        // goes further than there are nodes.
        int distance = 1;
        const TreeNode* at = e->parent;
        for (int steps = 0; at != root && steps < node_count; ++steps) {
            const TreeNode* up = at->parent ? at->parent : at->performed_by;
            if (!up) break;
            at = up;
            ++distance;
        }
        if (distance > best_distance) {
            best = e;
            best_distance = distance;
        }
    }
    return best;
}

TreeNode* CDrawDoc::FindTreeNodeForItem(const TextBlock* block) const {
    if (!block || !(block->flags & kBlockAttached)) return nullptr;
    for (TreeNode* t = tree_first; t; t = t->next)
        if (t->text_block == block) return t;
    return nullptr;
}

// ---- branch control

void CDrawDoc::ClearChosenBranches(bool all, bool whole_tree, bool keep_blocks) {
    // Frees the sibling groups of the selected branches, or of all tree nodes with whole_tree,
    // from control and blocking. Marks belong to a group as a whole, so one marked sibling is
    // enough to reset every node in it.
    const int selected = CountSelectedBranches(false);
    if (!whole_tree && selected == 0) return;
    std::vector<TreeNode*> visited;
    if (whole_tree) {
        for (TreeNode* t = tree_first; t; t = t->next) visited.push_back(t);
    } else {
        ClearTreeFlags(kHandled);
        visited = walk_selected(*this, kSelTreeBranch);
    }
    // With several branches selected, the marks are tested the same way as when the caller passes
    // all.
    const bool user_only = all || selected > 1;
    bool cleared = false;
    for (TreeNode* p : visited) {
        if (!p->HasMarkedBranch(user_only) && (keep_blocks || !p->HasBlockedSibling())) continue;
        // The whole sibling group, or the node alone when it has no parent.
        std::vector<TreeNode*> group;
        if (p->parent)
            for (TreeNode* g = p->parent->first_child; g; g = g->next_sibling) group.push_back(g);
        else
            group.push_back(p);
        for (TreeNode* g : group) {
            g->flags &= ~(kTreeBranchControl | kTreeAutoMark | kTreeBranchBlock);
            Canvas().invalidate_tree_node(p, kTreePartBranch);
            // Entries of text branches are left alone; the others turn from the complement back to
            // the plain index, so -3 becomes 2 again.
            if (!(g->flags & kTreeTextBranches))
                for (int i = 0; i < g->branch_count; ++i)
                    if (g->branches[i] < 0) g->branches[i] = static_cast<std::int16_t>(~g->branches[i]);
        }
        cleared = true;
    }
    if (cleared) UpdateStatusFlags(0, 0, 1, 1);
}

// Sets one controlling branch for each sibling group that has a selected branch. Old marks of
// these groups are cleared first, because a group that still has a marked or blocked branch is
// passed over below.
void CDrawDoc::ControlBranches(int command) {
    if (CountSelectedBranches(false) == 0) return;
    ClearChosenBranches(true, false, false);
    // The clearing above has walked the same selection and left its nodes marked, so without this
    // the loop would find nothing.
    ClearTreeFlags(kHandled);
    while (SelectionEntry* e = FindSelection(kSelTreeBranch, kHandled, true)) {
        auto* p = static_cast<TreeNode*>(e->item);
        p->ui_flags |= kHandled;
        // Control needs a parent with a model node of discrete states, so the root's branch and
        // the branches of continuous nodes are skipped.
        const TreeNode* parent = p->parent;
        if (!parent || !parent->model_node || (parent->model_node->flags & kNodeContinuous) ||
            p->HasBlockedSibling() || p->HasMarkedBranch(false))
            continue;
        const int n = p->CountSiblingBranches();
        int state = 0;
        switch (command) {
            case kControlToLow: state = 0; break;
            // The lower middle for an even count: 3 branches give state 1, and 4 also give 1.
            case kControlToNominal: state = (n - 1) / 2; break;
            case kControlToHigh: state = n - 1; break;
            case kControlToDefault: state = parent->model_node->default_state; break;
            default: return;
        }
        p->MarkBranch(state, false);
        Canvas().invalidate_tree_node(p, kTreePartBox | kTreePartBranch);
        // Marking the whole group as handled keeps a second selected sibling from controlling the
        // same group again.
        for (TreeNode* c = parent->first_child; c; c = c->next_sibling) {
            c->ui_flags |= kHandled;
            Canvas().invalidate_tree_node(c, kTreePartBox | kTreePartBranch);
        }
    }
}

// ---- children rebuilt from state groups

void CDrawDoc::CopyBranchesToNode(TreeNode* t, int mode, int level, int group_count, const int* groups) {
    // Rebuilds the children of t: mode 0 makes one child for all states, mode 1 one child per
    // state, mode 2 one child per group, where groups[k] is the group number of state k, counted
    // from 1. Marks, get/pay and the note's distance are read from the old children before these
    // are removed, then applied to the new ones.
    const int n = t->model_node ? t->model_node->state_count : 0;
    const std::int32_t s = tree_y_spacing;
    ModelCanvas& canvas = Canvas();
    canvas.invalidate_tree_node(t, kTreePartBox);
    if (t->HasGrandchildren()) {
        for (TreeNode* c = t->first_child; c;) {
            // Read before the detach, so that the walk does not depend on what detaching does to
            // the links of c.
            TreeNode* next = c->next_sibling;
            if (c->tree_kind != kTreeEndpoint) {
                // A child that performs another subtree stays in place and only gives up what
                // hangs below it.
                if (!c->perform)
                    DetachTreeNodeAt(c, level, true);
                else
                    DetachChildSubtrees(c, level, true);
            }
            c = next;
        }
    }
    // The old marks: per state whether it had an entry and whether that entry was blocked.
    enum class MarkKind { None, Block, Control } mark = MarkKind::None;
    std::vector<int> old_entry(static_cast<std::size_t>(std::max(n, 0)), 0);  // 0 none, 1 open, 2 blocked
    std::int32_t largest_bottom = 0;
    bool any_child = false;
    int child_count = 0;
    for (TreeNode* c = t->first_child; c; c = c->next_sibling) {
        ++child_count;
        canvas.invalidate_tree_node(c, kTreePartBox | kTreePartBranch);
        if (c->flags & kTreeBranchBlock) mark = MarkKind::Block;
        if (c->flags & kTreeBranchControl) mark = MarkKind::Control;
        if (!(c->flags & kTreeTextBranches))
            for (int i = 0; i < c->branch_count; ++i) {
                // Entries beyond the present state count are dropped, since the model node may
                // have fewer states than the old children had branches for.
                const int st = state_of(c->branches[i]);
                if (st < n) old_entry[static_cast<std::size_t>(st)] = c->branches[i] < 0 ? 2 : 1;
            }
        if (!any_child || c->branch_rect.bottom > largest_bottom) largest_bottom = c->branch_rect.bottom;
        any_child = true;
    }
    TextBlock* note = t->text_block;
    // Taken from the lowest edge of the old children, whose rectangles are gone after the rebuild.
    const std::int32_t note_distance = note && any_child ? note->y - largest_bottom : 0;
    TreeNode* first = t->first_child;
    const std::int32_t x = first ? first->ix : 0;
    const std::int32_t branch_x = first ? first->branch_ix : 0;
    // The get/pay kept for the new children: the one of the middle state's branch.
    const int middle = (n + 1) / 2 - 1;
    std::string kept;
    bool extra_texts = false, differing = false;
    for (TreeNode* c = t->first_child; c; c = c->next_sibling) {
        // Copied into a string because the child that owns the text is about to be removed. A
        // blocked branch counts too, as state_of undoes the complement.
        if (kept.empty() && !(c->flags & kTreeTextBranches)) {
            for (int i = 0; i < c->branch_count; ++i)
                if (state_of(c->branches[i]) == middle && c->get_pay) {
                    kept = c->get_pay;
                    break;
                }
        }
        // Risk tolerance and utility are not carried over to the new children, so finding either
        // leads to the first warning at the end.
        if (c->risk_tolerance || c->utility) extra_texts = true;
        if (std::string(c->get_pay ? c->get_pay : "") != std::string(first->get_pay ? first->get_pay : ""))
            differing = true;
    }
    std::vector<TreeNode*> made;
    // Appends a child for the given states below the ones made so far. The first one becomes t's
    // first child outright, so the old children must have been removed before.
    auto add_child = [&](const std::vector<int>& states, std::int32_t y) {
        TreeNode* c = NewTreeNodeAt(t, static_cast<int>(states.size()), x, y, branch_x);
        for (std::size_t i = 0; i < states.size(); ++i) c->branches[i] = static_cast<std::int16_t>(states[i]);
        assign_pool_string(pool, c->get_pay, kept);
        AppendTreeNode(c);
        if (made.empty()) {
            t->first_child = c;
        } else {
            made.back()->next_sibling = c;
            c->prev_sibling = made.back();
        }
        made.push_back(c);
    };
    // The modes 0 and 1 rebuild only if the number of children is not already the wanted one;
    // otherwise the function returns below without a warning.
    if (mode == 0 && child_count > 1) {
        RemoveChildSubtrees(t);
        std::vector<int> states;
        for (int k = 0; k < n; ++k) states.push_back(k);
        add_child(states, t->iy);
    } else if (mode == 1 && child_count != n) {
        RemoveChildSubtrees(t);
        // Spreads the children evenly around t, state 0 at the largest y: with 3 states, s = 10
        // and t at 100 they land at 120, 100 and 80.
        std::int32_t y = t->iy + (n - 1) * s;
        for (int k = 0; k < n; ++k, y -= 2 * s) add_child({k}, y);
    } else if (mode == 2 && group_count > 0 && groups) {
        RemoveChildSubtrees(t);
        std::int32_t v = (n - 1) * s;
        for (int g = 1; g <= group_count; ++g) {
            std::vector<int> states;
            // States keep their order within a group, and a state whose number lies outside 1 to
            // group_count gets no branch.
            for (int k = 0; k < n; ++k)
                if (groups[k] == g) states.push_back(k);
            // A group without states would make a child that no branch leads to.
            if (states.empty()) continue;
            const std::int32_t m = static_cast<std::int32_t>(states.size());
            // Each group sits in the middle of the room its states would take singly. With 5
            // states, s = 10 and groups of 2 and 3, v starts at 40, the first child gets offset
            // 30, v drops to 0 and the second gets -20.
            add_child(states, t->iy + v - (m - 1) * s);
            v -= m * 2 * s;
        }
    } else {
        return;
    }
    // The note keeps its distance below the children.
    std::int32_t bottom = 0;
    for (std::size_t i = 0; i < made.size(); ++i) {
        // The rectangle must be set before its bottom is read on the next line.
        SetTreeNodeRect(made[i]);
        if (i == 0 || made[i]->branch_rect.bottom > bottom) bottom = made[i]->branch_rect.bottom;
    }
    if (note && any_child && !made.empty()) {
        // With the note at 120, the old bottom at 100 and the new one at 160, the distance is 20
        // and dy is 60, which puts the note at 180, again 20 below the children.
        const std::int32_t dy = note_distance + bottom - note->y;
        canvas.invalidate_text_block(note);
        note->y += dy;
        note->cy += dy;
        note->box.top += dy;
        note->box.bottom += dy;
        canvas.invalidate_text_block(note);
    }
    for (TreeNode* c : made) canvas.invalidate_tree_node(c, kTreePartBox | kTreePartBranch);
    if (mark != MarkKind::None) {
        // The new entries are still plain state indices here, so they can index old_entry directly
        // before the blocked ones are complemented.
        for (TreeNode* c : made) {
            bool open = false, blocked = false;
            for (int i = 0; i < c->branch_count; ++i) {
                const int st = c->branches[i];
                if (st < n && old_entry[static_cast<std::size_t>(st)] == 2) {
                    c->branches[i] = static_cast<std::int16_t>(~st);
                    blocked = true;
                } else {
                    open = true;
                }
            }
            // The flag sits on different children in the two cases: in a blocked group on those
            // that hold a blocked state, in a controlled group on those that still have an open
            // one.
            if (mark == MarkKind::Block && blocked) c->flags |= kTreeBranchBlock;
            if (mark == MarkKind::Control && open) c->flags |= kTreeBranchControl;
        }
    }
    if (extra_texts) show_warning("Some branch information could not be copied.");
    if (differing) show_warning("Get/Pay expressions need to be consolidated; using the expression from the middle state.");
}

// ---- get/pay and display options

namespace {

constexpr char kDifferentGetPays[] =
    "Multiple branches with different get/pays are selected. Change get/pay's on all branches? (No only changes get/pay on most recently selected branch.";

}  // namespace

// Returns 0 if nothing would change, 1 after a change and 2 if the user cancelled. The targets are
// t alone or all selected branches.
int CDrawDoc::SetBranchGetPay(TreeNode* t, const std::string& text, bool list_form, bool pay, bool with_undo,
                              const std::string& caption) {
    std::string compare = without_blanks(text.c_str());
    if (list_form) {
        compare += ',';
        // Drops zero items after the first, so "0,0,0" with its added comma shrinks to "0,". The
        // next test clears that, and an all-zero list counts as no get/pay.
        for (std::size_t at; (at = compare.find(",0,")) != std::string::npos;) compare.replace(at, 3, ",");
    }
    if (compare == "0,") compare.clear();
    const std::string old = without_blanks(t->get_pay);
    bool real = old != compare || pay != ((t->flags & kTreePay) != 0);
    std::vector<TreeNode*> targets{t};
    if (CountSelectedBranches(false) > 1) {
        ClearTreeFlags(kHandled);
        bool differing = false;
        while (SelectionEntry* e = FindSelection(kSelTreeBranch, kHandled, true)) {
            auto* b = static_cast<TreeNode*>(e->item);
            b->ui_flags |= kHandled;
            const std::string mine = without_blanks(b->get_pay);
            if (mine != compare || pay != ((b->flags & kTreePay) != 0)) real = true;
            // Leaving the loop early cannot miss a change: if this text differs from the old one,
            // at least one of the two differs from the new text, so real is already set.
            if (mine != old) {
                differing = true;
                break;
            }
        }
        if (!real) return 0;
        bool everyone = true;
        if (differing) {
            // Yes changes all selected branches, No only t. Cancel can simply return, as neither
            // the snapshot nor any branch has been touched yet.
            const int answer = ask_yes_no_cancel(kDifferentGetPays);
            if (answer == IDCANCEL) return 2;
            everyone = answer == IDYES;
        }
        if (everyone) {
            // The comparing loop has marked some branches as handled, so they are cleared for the
            // walk to collect the full selection.
            ClearTreeFlags(kHandled);
            targets = walk_selected(*this, kSelTreeBranch);
            // The branch being edited need not be selected itself, but it is changed in either
            // case.
            if (std::find(targets.begin(), targets.end(), t) == targets.end()) targets.insert(targets.begin(), t);
        }
    } else if (!real) {
        return 0;
    }
    // Taken once it is certain that something changes, and before the first branch is written, so
    // a call without effect adds no undo step.
    if (with_undo) save_drawing_undo(*this, caption);
    const std::string stored = list_form && compare.empty() ? std::string() : text;
    const TreeNode* root = GetTreeRoot();
    for (TreeNode* b : targets) {
        if (pay)
            b->flags |= kTreePay;
        else
            b->flags &= ~kTreePay;
        // A branch without a parent has no room to outgrow, so it is not moved; the root's own
        // branch is fitted anew instead.
        if (b == root || !b->parent) {
            assign_pool_string(pool, b->get_pay, stored);
            if (b == root) FitRootBranch();
        } else {
            // A branch whose text outgrows (or outgrew) its room moves by the new overflow.
            double before = 0.0, after = 0.0;
            const int overflowed = GetBranchTextOverflow(b->parent, b, before, nullptr);
            assign_pool_string(pool, b->get_pay, stored);
            // The new measurement stands first in the condition so that it runs even if the old
            // text overflowed; the move needs its value in after.
            if (GetBranchTextOverflow(b->parent, b, after, nullptr) || overflowed) move_keeping_branch_start(*this, b, after);
        }
        Canvas().invalidate_tree_node(b, kTreePartBranch);
    }
    UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
    tree_canvas_active = true;
    Canvas().invalidate_tree_canvas();
    return 1;
}

// Sets how the outgoing branches of the chosen tree nodes are shown. Bits outside the display
// group are masked off, so the other flags of the nodes survive. Returns 0 if no node would
// change.
int CDrawDoc::SetBranchDisplayFlags(TreeNode* t, std::uint32_t bits, bool with_undo, const std::string& caption) {
    bits &= kBranchDisplayBits;
    auto differs = [bits](const TreeNode* p) { return (p->flags & kBranchDisplayBits) != bits; };
    // The items: the parent of every selected branch, then every selected tree node not
    // already visited as a branch.
    ClearTreeFlags(kHandled);
    std::vector<TreeNode*> items;
    for (TreeNode* b : walk_selected(*this, kSelTreeBranch))
        if (b->parent) items.push_back(b->parent);
    for (TreeNode* p : walk_selected(*this, kSelTreeNode)) items.push_back(p);
    bool real = differs(t);
    if (!real && CountSelectedTreeNodes(false) + CountSelectedBranches(false) > 1)
        real = std::any_of(items.begin(), items.end(), differs);
    if (!real) return 0;
    if (with_undo) save_drawing_undo(*this, caption);
    for (TreeNode* p : items) {
        // Saved before the flags are overwritten, because the test below measures each child under
        // the old display and the second call under the new one.
        const std::uint32_t old_flags = p->flags;
        p->flags = (p->flags & ~kBranchDisplayBits) | bits;
        for (TreeNode* c = p->first_child; c; c = c->next_sibling) {
            // A child whose text overflowed under the old display moves by its overflow (or
            // spare room) under the new one.
            double overflow = 0.0;
            if ((bits & (kTreeContinuousBranch | kTreeDollarBranch)) &&
                GetBranchTextOverflow(p, c, overflow, &old_flags)) {
                GetBranchTextOverflow(p, c, overflow, nullptr);
                move_keeping_branch_start(*this, c, overflow);
            }
            Canvas().invalidate_tree_node(c, kTreePartBranch);
        }
    }
    UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
    tree_canvas_active = true;
    Canvas().invalidate_tree_canvas();
    return 1;
}

// Rearranges the comma-separated parts of the get/pay texts: map has new_count entries, and map[i]
// is the old position of new part i. A position outside the old range gives an empty part, so 10,
// 20, 30 with the map 2, -1, 0 become "30,,10". No undo snapshot is taken here.
void CDrawDoc::ReorderGetPayExpressions(int old_count, int new_count, const int* map) {
    bool changed = false;
    const TreeNode* root = GetTreeRoot();
    for (TreeNode* t = tree_first; t; t = t->next) {
        if (!t->get_pay) continue;
        const std::vector<std::string> parts = parse_get_pay_expression(t->get_pay, old_count, true);
        // A text that does not split into exactly old_count parts cannot be mapped and stays as it
        // is.
        if (static_cast<int>(parts.size()) != old_count) continue;
        std::string text;
        for (int i = 0; i < new_count; ++i) {
            if (i) text += ',';
            if (map[i] >= 0 && map[i] < old_count) text += parts[static_cast<std::size_t>(map[i])];
        }
        if (t == root || !t->parent) {
            assign_pool_string(pool, t->get_pay, text);
            if (t == root) FitRootBranch();
        } else {
            double before = 0.0, after = 0.0;
            const int overflowed = GetBranchTextOverflow(t->parent, t, before, nullptr);
            assign_pool_string(pool, t->get_pay, text);
            if (GetBranchTextOverflow(t->parent, t, after, nullptr) || overflowed) move_keeping_branch_start(*this, t, after);
        }
        if (!t->parent || !(t->parent->flags & (kTreeContinuousBranch | kTreeDollarBranch)))
            Canvas().invalidate_tree_node(t, kTreePartBranch);
        changed = true;
    }
    if (!changed) return;
    UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
    Canvas().invalidate_tree_canvas();
}

// ---- the clipboard

void CDrawDoc::CopyGetPayToClipboard(TextClipboard& clipboard) {
    TreeNode* b = last_tree_branch;
    if (!b || !b->get_pay) return;
    if (!clipboard.open()) {
        show_warning("Could not open the clipboard.");
        return;
    }
    // This call empties the clipboard and reports whether that worked; it is not a test. From here
    // on each way out closes the clipboard.
    if (!clipboard.empty()) {
        show_warning("Could not empty the clipboard.");
        clipboard.close();
        return;
    }
    // A pay is marked by a prefix, as in "PAY|120", and a get is the bare expression. PasteGetPay
    // takes the two apart at the bar.
    const std::string text = (b->flags & kTreePay) ? std::string("PAY") + "|" + b->get_pay : std::string(b->get_pay);
    if (!clipboard.set_text(text)) show_warning("Could not set clipboard data.");
    clipboard.close();
}

// Writes the clipboard's get/pay to all selected branches. A cut is completed only here: until
// then the cut branch keeps its text, and cut_get_pay_branch remembers it.
void CDrawDoc::PasteGetPay(TextClipboard& clipboard) {
    const int selected = CountSelectedBranches(false);
    if (selected == 0 || !clipboard.has_text()) return;
    if (!clipboard.open()) raise_engine_error(kErrClipboardUnavailable);
    std::string text;
    if (!clipboard.get_text(text) || text.empty()) {
        clipboard.close();
        return;
    }
    // The cut branch may have been removed from the tree since it was cut.
    if (cut_get_pay_branch && !in_tree_list(*this, cut_get_pay_branch)) cut_get_pay_branch = nullptr;
    // Follows the check of the cut branch, which decides the caption, and precedes the first
    // change. With a cut pending and two branches selected it reads "Cut and Paste Multi Get/Pay".
    save_drawing_undo(*this, std::string(cut_get_pay_branch ? "Cut and " : "") + "Paste " +
                               (selected >= 2 ? "Multi " : "") + "Get/Pay");
    // The cut branch is emptied before the targets are written, so if it is selected itself it
    // ends with the pasted text. Resetting the pointer makes the next paste a plain one.
    if (TreeNode* cut = cut_get_pay_branch) {
        assign_pool_string(pool, cut->get_pay, std::string());
        Canvas().invalidate_tree_node(cut, kTreePartBranch);
        cut->flags &= ~kTreePay;
        cut_get_pay_branch = nullptr;
    }
    const std::size_t bar = text.find('|');
    // Some text must stand before the bar: "PAY|5" gives the pay 5, while "|5" is taken whole as a
    // get. The prefix itself is not compared.
    const bool pay = bar != std::string::npos && bar >= 1;
    const std::string expression = pay ? text.substr(bar + 1) : text;
    ClearTreeFlags(kHandled);
    for (TreeNode* b : walk_selected(*this, kSelTreeBranch)) {
        Canvas().invalidate_tree_node(b, kTreePartBranch);
        assign_pool_string(pool, b->get_pay, expression);
        if (pay)
            b->flags |= kTreePay;
        else
            b->flags &= ~kTreePay;
    }
    Canvas().invalidate_tree_canvas();
    clipboard.close();
    UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 1);
}

}  // namespace jov
