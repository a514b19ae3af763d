// Tree node storage: the prepared nodes, removing nodes and whole subtrees, cutting a child
// from its parent, and the rule for attaching a dragged node.
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"

namespace jov {

namespace {

// Bits a removed inner node keeps as an empty endpoint.
constexpr std::uint32_t kKeptOnRemove = 0x1E1B0;
// Bits a cut child loses before it heads a tree of its own.
constexpr std::uint32_t kClearedOnCut = 0x181B0;
constexpr std::int32_t kAttachCursor = 13;

// Works for a node that is not in the document's list too: with both links null and neither end
// pointing at it, nothing but its own null links is written. Removing the only node leaves
// tree_first and tree_last null.
void unlink_from_list(CDrawDoc& doc, TreeNode* t) {
    if (t->prev)
        t->prev->next = t->next;
    else if (doc.tree_first == t)
        doc.tree_first = t->next;
    if (t->next)
        t->next->prev = t->prev;
    else if (doc.tree_last == t)
        doc.tree_last = t->prev;
    t->next = t->prev = nullptr;
}

// Takes the node out of the chain of tree nodes that show the same model node. The back pointer is
// cleared last, so a second call returns at once.
void unlink_from_model(TreeNode* t) {
    ModelNode* m = t->model_node;
    if (!m) return;
    if (t->model_prev)
        t->model_prev->model_next = t->model_next;
    else if (m->first_tree_node == t)
        m->first_tree_node = t->model_next;
    if (t->model_next) t->model_next->model_prev = t->model_prev;
    t->model_next = t->model_prev = nullptr;
    t->model_node = nullptr;
}

// The nodes that perform the same target form a chain headed by its performed_by; when the first
// one leaves, the head moves on to the next.
void unlink_from_performed(TreeNode* t) {
    TreeNode* target = t->perform;
    if (!target) return;
    if (t->perform_prev)
        t->perform_prev->perform_next = t->perform_next;
    else if (target->performed_by == t)
        target->performed_by = t->perform_next;
    if (t->perform_next) t->perform_next->perform_prev = t->perform_prev;
    t->perform = t->perform_next = t->perform_prev = nullptr;
}

void unlink_from_parent(TreeNode* c) {
    c->CutFromSiblings();
    c->parent = nullptr;
}

// Shifts both coordinate sets, the text block and all descendants by the same amount. The branch
// has only horizontal positions here, so dy does not touch it.
void move_subtree(TreeNode* t, std::int32_t dx, std::int32_t dy) {
    t->ix += dx;
    t->iy += dy;
    t->branch_ix += dx;
    t->x += dx;
    t->y += dy;
    t->branch_x += dx;
    if (TextBlock* b = t->text_block) {
        b->x += dx;
        b->y += dy;
        b->cx += dx;
        b->cy += dy;
    }
    for (TreeNode* c = t->first_child; c; c = c->next_sibling) move_subtree(c, dx, dy);
}

// Takes the child with its event, texts and subtree out of its parent and makes it the head
// of a tree of its own, k row steps down and right of where it was.
void detach_to_own_tree(CDrawDoc& doc, TreeNode* c, int k) {
    unlink_from_parent(c);
    c->flags |= kTreeHead;
    // The branch start is collapsed onto the node before the move, because move_subtree shifts
    // both and keeps them equal. With k = 1 and a spacing of 20 the tree moves 40 right and 20
    // down; with k = 0 it stays where it was.
    c->branch_ix = c->ix;
    c->branch_x = c->x;
    const std::int32_t r = doc.tree_y_spacing;
    if (k) move_subtree(c, 2 * k * r, k * r);
}

}  // namespace

// Frees each pending head and its direct children only; deeper levels are not walked here. Null
// entries are skipped, and clearing the vector afterwards keeps the freed pointers from being used
// again.
void CDrawDoc::FreePendingTreeNodes() {
    for (TreeNode* t : pending_tree_nodes) {
        if (!t) continue;
        for (TreeNode* c = t->first_child; c;) {
            TreeNode* next = c->next_sibling;
            FreeTreeNode(c);
            c = next;
        }
        FreeTreeNode(t);
    }
    pending_tree_nodes.clear();
}

void CDrawDoc::RemoveChildSubtrees(TreeNode* node) {
    for (TreeNode* c = node->first_child; c;) {
        TreeNode* next = c->next_sibling;
        // Marking the child as a head, together with force, sends RemoveTreeNode down the path
        // that frees it. Without the mark it would normally be kept as an empty endpoint.
        c->flags |= kTreeHead;
        RemoveTreeNode(c, true, false);
        c = next;
    }
    node->first_child = nullptr;
}

// Has two outcomes: the node is freed, or it stays in place as an empty endpoint. Freeing happens
// for a head that is forced or has list neighbours, and for the only node in the list. Callers
// must therefore not use n afterwards unless they know which case applies.
void CDrawDoc::RemoveTreeNode(TreeNode* n, bool force, bool keep_selection) {
    ModelCanvas& canvas = Canvas();
    // The old areas are invalidated first, while the node still has its size, texts and links.
    canvas.invalidate_tree_node(n, kTreePartBox | kTreePartBranch);
    if (n->parent) canvas.invalidate_tree_node(n->parent, kTreePartBox);

    for (TreeNode* c = n->first_child; c;) {
        // The next sibling is read before the call, since the recursion may free c. Children go
        // before the performers are handled, so a performer of n inside this subtree has already
        // left the performed_by chain.
        TreeNode* next = c->next_sibling;
        c->flags |= kTreeHead;
        RemoveTreeNode(c, force, false);
        c = next;
    }
    n->first_child = nullptr;

    if (n->model_node) {
        ClearNodeHighlight(n->model_node, n);
        unlink_from_model(n);
    }
    if (n->perform) {
        canvas.invalidate_tree_node(n->perform, kTreePartBox);
        unlink_from_performed(n);
    }
    // Nodes that perform n lose their target and turn into plain endpoints. Their continuation,
    // the first child, is either saved as a tree of its own or removed.
    for (TreeNode* e = n->performed_by; e;) {
        TreeNode* next = e->perform_next;
        if (TreeNode* d = e->first_child) {
            // The continuation behind a performer: events in it keep their subtrees as
            // trees of their own, the rest goes.
            if (d->perform) {
                for (TreeNode* c = d->first_child; c;) {
                    TreeNode* next_child = c->next_sibling;
                    // Detaching unlinks c from d, so the forced removal of d below no longer
                    // reaches it. Endpoints stay attached and are removed along with d.
                    if (c->tree_kind != kTreeEndpoint) detach_to_own_tree(*this, c, 0);
                    c = next_child;
                }
            }
            if (d->tree_kind != kTreeEndpoint && !d->perform) {
                detach_to_own_tree(*this, d, 0);
            } else {
                d->flags |= kTreeHead;
                RemoveTreeNode(d, true, false);
            }
            e->first_child = nullptr;
        }
        // The whole chain is being dissolved, so the links are simply cleared instead of being
        // unlinked one by one; next was saved above for that reason.
        e->perform = e->perform_next = e->perform_prev = nullptr;
        e->tree_kind = kTreeEndpoint;
        canvas.invalidate_tree_node(e, kTreePartBox);
        e = next;
    }
    n->performed_by = nullptr;

    // A node alone in the list has neither neighbour, so only the comparison with tree_first shows
    // that it is listed.
    const bool in_list = n->next || n->prev || tree_first == n;
    if ((n->flags & kTreeHead) && (force || n->next || n->prev)) {
        if (in_list) unlink_from_list(*this, n);
        if (n->parent) unlink_from_parent(n);
        // Selections are looked up by pointer, so they must be dropped before the block and the
        // node are freed.
        if (n->text_block) Unselect(FindSelected(kSelTextBlock, n->text_block), true);
        Unselect(FindSelected(kSelTreeNode, n), true);
        Unselect(FindSelected(kSelTreeBranch, n), true);
        FreeTreeNode(n);
        return;
    }
    n->tree_kind = kTreeEndpoint;
    n->flags &= kKeptOnRemove;
    if (TextBlock* b = n->text_block) {
        Unselect(FindSelected(kSelTextBlock, b), true);
        if (b->text) pool_free(pool, b->text);
        pool_free(pool, b);
        n->text_block = nullptr;
    }
    if (!keep_selection) {
        Unselect(FindSelected(kSelTreeNode, n), true);
        Unselect(FindSelected(kSelTreeBranch, n), true);
    }
    // The only listed node is not kept as an endpoint: the list is emptied and the node freed. It
    // is unselected again because keep_selection may have skipped that step above.
    if (tree_first == n && tree_last == n) {
        Unselect(FindSelected(kSelTreeNode, n), true);
        Unselect(FindSelected(kSelTreeBranch, n), true);
        if (n->parent) unlink_from_parent(n);
        tree_first = tree_last = nullptr;
        FreeTreeNode(n);
    }
}

// Splices c out of the parent's children and drops its branch data. An endpoint or a performing
// node is freed and null is returned; any other child is returned as the head of its own tree,
// with its subtree intact.
TreeNode* CDrawDoc::CutChildNode(TreeNode* parent, TreeNode* c) {
    if (c->prev_sibling)
        c->prev_sibling->next_sibling = c->next_sibling;
    else if (parent->first_child == c)
        parent->first_child = c->next_sibling;
    if (c->next_sibling) c->next_sibling->prev_sibling = c->prev_sibling;
    for (char** text : {&c->get_pay, &c->risk_tolerance, &c->utility}) {
        if (*text) pool_free(pool, *text);
        *text = nullptr;
    }
    if (c->branches) pool_free(pool, c->branches);
    c->branches = nullptr;
    c->branch_count = 0;
    if (c->tree_kind == kTreeEndpoint || c->perform) {
        unlink_from_list(*this, c);
        if (c->perform) {
            unlink_from_performed(c);
            if (TreeNode* d = c->first_child) {
                if (d->tree_kind == kTreeEndpoint) Canvas().invalidate_tree_node(d, kTreePartBox);
                // The continuation is cut by the same rule: an endpoint is freed, while an event
                // lives on as a head. This has to come before c itself is freed.
                CutChildNode(c, d);
            }
        }
        unlink_from_model(c);
        Unselect(FindSelected(kSelTreeNode, c), false);
        Unselect(FindSelected(kSelTreeBranch, c), false);
        if (c->text_block) Unselect(FindSelected(kSelTextBlock, c->text_block), false);
        if (c->extra_text) pool_free(pool, c->extra_text);
        pool_free(pool, c);
        return nullptr;
    }
    c->flags = (c->flags & ~kClearedOnCut) | kTreeHead | kTreeTextBranches;
    // The new head gets a single zeroed 16-bit entry, so branches is not null although
    // branch_count stays 0.
    c->branches = static_cast<std::int16_t*>(pool_alloc_checked(pool, 2));
    std::memset(c->branches, 0, 2);
    c->parent = c->next_sibling = c->prev_sibling = nullptr;
    c->branch_ix = c->ix;
    c->branch_x = c->x;
    return c;
}

void CDrawDoc::DetachChildSubtrees(TreeNode* n, int k, bool no_update) {
    for (TreeNode* c = n->first_child; c;) {
        TreeNode* next = c->next_sibling;
        // A performing child is not moved itself: its own children are detached first and then it
        // is removed by the recursive call, with the canvas update left to the outermost call.
        if (c->perform)
            DetachChildSubtrees(c, k, true);
        else if (c->tree_kind != kTreeEndpoint && !(c->flags & kTreeHead))
            detach_to_own_tree(*this, c, k);
        c = next;
    }
    Canvas().invalidate_tree_node(n, kTreePartBox | kTreePartBranch);
    RemoveTreeNode(n, false, false);
    // Only the canvas is used from here on, as RemoveTreeNode may have freed n.
    if (!no_update) Canvas().invalidate_tree_canvas();
}

// Maps old state numbers to positions in the new order. Old states below old_count take the
// positions marked 1 in turn, later ones the positions marked 0. With map {1, 0, 1} and old_count
// 2, state 1 becomes 2 and state 2 becomes 1. A state without a match keeps its number.
void TreeNode::RenumberBranchStates(int old_count, const std::vector<std::uint8_t>& map) {
    if (flags & kTreeTextBranches) return;
    auto nth = [&map](int k, std::uint8_t value) {
        for (std::size_t p = 0; p < map.size(); ++p)
            if (map[p] == value && k-- == 0) return static_cast<int>(p);
        return -1;
    };
    for (int i = branch_count - 1; i >= 0; --i) {
        std::int16_t& e = branches[i];
        if (e < 0) {
            // Negative entries hold the complement of the state, so -3 stands for state 2.
            // Decoding one also clears the two branch marks.
            e = static_cast<std::int16_t>(~e);
            flags &= ~(kTreeBranchControl | kTreeBranchBlock);
        }
        const int to = e < old_count ? nth(e, 1) : nth(e - old_count, 0);
        if (to >= 0) e = static_cast<std::int16_t>(to);
    }
}

// Works in two passes for each tree node of the model node, up to and including last. The first
// drops branch states not in keep, the second closes the gaps in the numbering. The first pass
// stops at stop_child; the second covers all children.
void CDrawDoc::RemoveBranchStates(ModelNode* node, TreeNode* last, TreeNode* stop_child,
                                  const std::vector<std::uint8_t>& keep) {
    auto kept = [&keep](int state) {
        return state >= 0 && static_cast<std::size_t>(state) < keep.size() && keep[static_cast<std::size_t>(state)];
    };
    for (TreeNode* q = node->first_tree_node; q; q = q->model_next) {
        for (TreeNode* c = q->first_child; c && c != stop_child;) {
            TreeNode* next = c->next_sibling;
            if (!(c->flags & kTreeTextBranches)) {
                // Going backwards means that closing a gap only shifts entries already examined.
                for (int i = c->branch_count - 1; i >= 0; --i) {
                    std::int16_t& e = c->branches[i];
                    if (e < 0) {
                        e = static_cast<std::int16_t>(~e);
                        c->flags &= ~(kTreeBranchControl | kTreeBranchBlock);
                    }
                    if (kept(e)) continue;
                    if (c->branch_count == 1) {
                        // A child that loses its last state is cut, which may free it, so the loop
                        // over its entries must end at once.
                        CutChildNode(q, c);
                        break;
                    }
                    std::memmove(c->branches + i, c->branches + i + 1,
                                 sizeof(std::int16_t) * static_cast<std::size_t>(c->branch_count - i - 1));
                    --c->branch_count;
                }
            }
            c = next;
        }
        for (TreeNode* c = q->first_child; c; c = c->next_sibling) {
            if (c->flags & kTreeTextBranches) continue;
            for (int i = 0; i < c->branch_count; ++i) {
                int before = 0;
                // The new number is the count of kept states up to and including the old one, less
                // one. With keep {1, 0, 1, 1}, state 3 counts three kept states and becomes 2.
                for (int s = 0; s <= c->branches[i] && static_cast<std::size_t>(s) < keep.size(); ++s) before += keep[s] != 0;
                c->branches[i] = static_cast<std::int16_t>(before - 1);
            }
        }
        if (q == last) break;
    }
}

bool CDrawDoc::CanAttachTreeNode(TreeNode* d, TreeNode* t) {
    bool allowed = t && d->first_child && !d->perform && !t->perform && d != t &&
                   !(t->parent && t->parent == d->parent);
    // An endpoint has stricter terms: IsInSubtree must accept it against d, and it must not
    // already be a direct child of d.
    if (allowed && t->tree_kind == kTreeEndpoint)
        allowed = t->IsInSubtree(d, false) && t->parent != d;
    if (allowed) {
        cursor_kind = kAttachCursor;
        edit_flags |= kEditAttachAllowed;
    } else {
        // A refusal clears only the edit flag; cursor_kind keeps its earlier value.
        edit_flags &= ~kEditAttachAllowed;
    }
    return allowed;
}

}  // namespace jov
