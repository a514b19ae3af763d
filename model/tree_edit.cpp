// Structural edits of a model's decision tree: inserting prepared nodes, performing a subtree
// from endpoints, detaching an event into a tree of its own, moving and reordering nodes, and
// a node taking another's place in its parent.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"

namespace jov {

namespace {

// Bits of TreeNode.flags that belong to a node's place in its parent, not to its event.
constexpr std::uint32_t kPlaceBits = 0x181B0;
// Every place bit and also 0x2040. Those two extra bits are neither carried along when an event
// changes nodes nor copied when a node takes over a place.
constexpr std::uint32_t kPlaceAndLayoutBits = 0x1A1F0;
// TreeNode.flags cleared on an endpoint that gets an event from a command.
constexpr std::uint32_t kEndpointOnlyBits = 0xE00;
// TreeNode.ui_flags
constexpr std::uint32_t kDoneMark = 0x1;
constexpr std::uint32_t kHalfBranchUi = 0x400;
constexpr std::uint32_t kContinuousUi = 0x800;
// CDrawDoc.edit_flags of the canvas's drag modes.
constexpr std::uint32_t kEditKeepPositions = 0x100;
constexpr std::uint32_t kEditDetachDrag = 0x200;
constexpr std::uint32_t kEditConstrained = 0x4000;
constexpr std::uint32_t kEditReorderDrag = 0x8000;

std::int32_t round_int(double v) { return static_cast<std::int32_t>(std::lround(v)); }

// The bytes a node's branch array holds: the state indices, or a branch text and two zeros.
std::uint32_t branch_bytes(const TreeNode* t) {
    // A negative count is taken as no entries. Three state indices need 6 bytes, while a branch
    // text of five characters needs 7.
    const auto n = static_cast<std::uint32_t>(t->branch_count < 0 ? 0 : t->branch_count);
    return (t->flags & kTreeTextBranches) ? n + 2 : 2 * n;
}
// The room a branch array of n entries is given (as NewTreeNode does).
std::uint32_t branch_room(int n) {
    // Takes the larger of the two forms, so the same array can hold indices or a text. For one
    // entry the text form decides (3 bytes against 2); from two entries on, the index form is at
    // least as large.
    const auto u = static_cast<std::uint32_t>(n < 0 ? 0 : n);
    return std::max(2 * u, u + 2);
}

// The perform test matters because AttachSubtree copies the head's kind into the performer, so a
// performer can carry the endpoint kind without being a free endpoint.
bool is_endpoint(const TreeNode* t) { return t->tree_kind == kTreeEndpoint && !t->perform; }

// Puts `to` in `from`'s place in its model node's chain.
void replace_in_model_chain(TreeNode* from, TreeNode* to) {
    // `to` must not be in a chain yet, since its links are overwritten. When `from` was first, the
    // model node's own pointer is redirected, and `from` ends with no links into the chain.
    to->model_node = from->model_node;
    to->model_prev = from->model_prev;
    to->model_next = from->model_next;
    if (from->model_prev)
        from->model_prev->model_next = to;
    else if (from->model_node && from->model_node->first_tree_node == from)
        from->model_node->first_tree_node = to;
    if (from->model_next) from->model_next->model_prev = to;
    from->model_node = nullptr;
    from->model_next = from->model_prev = nullptr;
}

// Truncates the parent's child list at the node: the node and its later siblings leave it.
void truncate_at(TreeNode* c) {
    // The cut nodes keep their own parent and sibling pointers. EndTreeDrag depends on that:
    // TakeTreePosition later reads the former neighbours from them.
    TreeNode* p = c->parent;
    if (c->prev_sibling)
        c->prev_sibling->next_sibling = nullptr;
    else if (p && p->first_child == c)
        p->first_child = nullptr;
}

}  // namespace

void TreeNode::LinkToModelNode() {
    // Puts the node at the front of its model node's chain. model_node has to be set beforehand,
    // and the node must not be in the chain already, because both links are overwritten.
    ModelNode* m = model_node;
    if (!m) return;
    model_prev = nullptr;
    model_next = m->first_tree_node;
    if (m->first_tree_node) m->first_tree_node->model_prev = this;
    m->first_tree_node = this;
}

TreeNode* CDrawDoc::NewTreeNodeAt(std::int32_t x, std::int32_t y, std::int32_t branch_x) {
    // Gives an endpoint whose single branch entry is state 0. The exact and the rounded
    // coordinates start equal, since PlaceTreeNode adds to the exact ones and derives the rounded
    // ones from them. Linking it to a parent and appending it to the document are left to the
    // caller, as AttachSubtree does.
    TreeNode* t = NewTreeNode(0, 1);
    t->tree_kind = kTreeEndpoint;
    t->branches[0] = 0;
    t->perform_label = -1;
    t->ix = x;
    t->iy = y;
    t->x = x;
    t->y = y;
    t->branch_ix = branch_x;
    t->branch_x = branch_x;
    return t;
}

int CDrawDoc::TakeTreePosition(TreeNode* a, TreeNode* b) {
    // Append at the end of the parent's list, then take a's neighbours.
    b->parent = a->parent;
    // Expects a to be cut out of the parent's list already while its own pointers still name the
    // old neighbours. EndTreeDrag arranges this with truncate_at, so the list ends just before a's
    // place.
    if (TreeNode* p = b->parent) {
        if (!p->first_child) {
            p->first_child = b;
        } else {
            TreeNode* last = p->first_child;
            while (last->next_sibling && last != b) last = last->next_sibling;
            if (last != b) {
                last->next_sibling = b;
                b->prev_sibling = last;
            }
        }
    }
    // Joins both sides of the gap: the earlier part of the list now leads to b, and b leads to the
    // later siblings that were cut off together with a.
    b->prev_sibling = a->prev_sibling;
    if (b->prev_sibling) b->prev_sibling->next_sibling = b;
    b->next_sibling = a->next_sibling;
    if (b->next_sibling) b->next_sibling->prev_sibling = b;
    if (b->parent && !b->prev_sibling) b->parent->first_child = b;

    // Splits the flags by owner: b keeps the bits of its event and receives a's place bits. The
    // fields copied next describe the branch leading into the place, so they stay with the place
    // rather than with the node. The get_pay pointer is copied, not duplicated, and both nodes
    // hold it until a is given other values or is freed.
    b->flags = (b->flags & ~kPlaceAndLayoutBits) | (a->flags & kPlaceBits);
    b->get_pay = a->get_pay;
    b->risk_tolerance = a->risk_tolerance;
    b->utility = a->utility;
    b->label_width = a->label_width;
    b->branch_ix = a->branch_ix;
    b->branch_x = a->branch_x;

    const std::uint32_t size = branch_bytes(a);
    // With equal counts the present array is reused, as its room covers both forms. Otherwise the
    // new one is allocated before the old one is freed.
    if (a->branch_count != b->branch_count || !b->branches) {
        auto* fresh = static_cast<std::int16_t*>(pool_alloc(pool, branch_room(a->branch_count)));
        // By now the links and place fields have changed, so 0 does not mean that nothing
        // happened. EndTreeDrag treats it as fatal for that reason.
        if (!fresh) return 0;
        if (b->branches) pool_free(pool, b->branches);
        b->branches = fresh;
    }
    if (a->branches && size) std::memcpy(b->branches, a->branches, size);
    b->branch_count = a->branch_count;
    return 1;
}

// Moves the event of n to a new head h and leaves n behind as an endpoint in its old place, so the
// parent's child list needs no change. A node that performs another subtree has no event of its
// own to move and is handed to RemoveTreeNode instead.
int CDrawDoc::DetachTreeNodeAt(TreeNode* n, int k, bool no_update) {
    // A head already has a tree of its own, and a free endpoint has no event to take along.
    if ((n->flags & kTreeHead) || is_endpoint(n)) return 0;
    ModelCanvas& canvas = Canvas();
    if (n->perform) {
        canvas.invalidate_tree_node(n->perform, kTreePartBox);
        RemoveTreeNode(n, false, true);
        if (!no_update) canvas.invalidate_tree_canvas();
        return 1;
    }
    const std::int32_t row = tree_y_spacing;
    canvas.invalidate_tree_node(n, kTreePartBox | kTreePartBranch);
    TreeNode* h = NewTreeNode(kTreeHead | kTreeTextBranches, 0);
    h->perform_label = -1;
    AppendTreeNode(h);
    h->branch_ix = n->ix;
    h->branch_x = n->x;
    h->tree_kind = n->tree_kind;
    n->tree_kind = kTreeEndpoint;
    // The event's bits are added to those h was created with. Afterwards n is reduced to its place
    // bits, so this has to come before n's flags are masked.
    h->flags |= n->flags & ~kPlaceAndLayoutBits;
    h->ui_flags = n->ui_flags;
    n->flags &= kPlaceBits;
    n->ui_flags &= ~(kHalfBranchUi | kContinuousUi);
    h->ui_flags &= ~kMarkBranchSelected;

    h->first_child = n->first_child;
    n->first_child = nullptr;
    // Handing over the first child alone would leave the children naming n as their parent. The
    // performers are redirected in the same way below.
    for (TreeNode* c = h->first_child; c; c = c->next_sibling) c->parent = h;
    h->performed_by = n->performed_by;
    n->performed_by = nullptr;
    for (TreeNode* e = h->performed_by; e; e = e->perform_next) e->perform = h;
    h->perform_label = n->perform_label;
    n->perform_label = -1;
    h->ix = n->ix;
    h->iy = n->iy;
    h->x = n->x;
    h->y = n->y;
    h->rect = n->rect;
    h->extra_text = n->extra_text;
    n->extra_text = nullptr;
    replace_in_model_chain(n, h);
    h->text_block = n->text_block;
    n->text_block = nullptr;
    if (h->text_block) h->text_block->prev = h;
    // The selection entry is retargeted, not replaced, so DetachTreeNode can go on using the entry
    // it holds. h already has the selected mark through the copied ui_flags; n must lose it.
    if (SelectionEntry* e = FindSelected(kSelTreeNode, n)) {
        e->item = h;
        n->ui_flags &= ~kMarkSelected;
    }
    if (last_tree_node == n) last_tree_node = h;

    UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    // Shifts the whole detached tree clear of its old spot. With a spacing of 10 and k = 2 it
    // moves by 40 in x and 20 in y.
    PlaceTreeNode(h, 2.0 * k * row, 1.0 * k * row);
    if (!no_update) canvas.invalidate_tree_canvas();
    return 1;
}

void CDrawDoc::DetachTreeNode(bool clear_done, bool with_undo, bool update) {
    if (clear_done) ClearTreeFlags(kDoneMark);
    bool waiting = false;
    // Looks for at least one node still to be handled before an undo step is saved, so a call with
    // nothing to do leaves no undo entry.
    for (SelectionEntry* e = sel_first; e && !waiting; e = e->next)
        waiting = e->kind == kSelTreeNode && !(static_cast<TreeNode*>(e->item)->ui_flags & kDoneMark);
    if (!waiting) return;
    if (with_undo) save_drawing_undo(*this, CountSelectedTreeNodes(false) >= 2 ? "Detach Nodes" : "Detach Node");
    bool any = false;
    // Each pass searches again from the start of the selection, because detaching alters it. Every
    // pass marks one node as done, which is what ends the loop.
    for (;;) {
        SelectionEntry* entry = nullptr;
        for (SelectionEntry* e = sel_first; e; e = e->next)
            if (e->kind == kSelTreeNode && !(static_cast<TreeNode*>(e->item)->ui_flags & kDoneMark)) {
                entry = e;
                break;
            }
        if (!entry) break;
        TreeNode* n = static_cast<TreeNode*>(entry->item);
        n->ui_flags |= kDoneMark;
        if (n->perform) continue;
        // Counts selected ancestors that are not heads, so nested detached trees are staggered and
        // do not land on each other: with two such ancestors above n, k is 3.
        int k = 1;
        for (TreeNode* a = n->parent; a; a = a->parent)
            if ((a->ui_flags & kMarkSelected) && !(a->flags & kTreeHead)) ++k;
        if (DetachTreeNodeAt(n, k, true)) {
            any = true;
            // The entry now names the new head; keep it marked done.
            static_cast<TreeNode*>(entry->item)->ui_flags |= kDoneMark;
        }
    }
    if (any) {
        if (update) Canvas().invalidate_tree_canvas();
        UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    }
}

int CDrawDoc::AttachSubtree(TreeNode* h, bool at_cursor) {
    TreeNode* e = nullptr;
    if (at_cursor) {
        // With any_kind off, the hit test passes over everything but the endpoint kind. The check
        // after it also rules out performers.
        HitTestTree(round_int(drag_x), round_int(drag_y), 0, false, false, false, &e, false, false);
        if (!e || !is_endpoint(e)) return 0;
    } else {
        for (SelectionEntry* s = sel_first; s && !e; s = s->next)
            if (s->kind == kSelTreeNode && is_endpoint(static_cast<TreeNode*>(s->item)))
                e = static_cast<TreeNode*>(s->item);
        if (!e) return 0;
    }
    ClearTreeFlags(kDoneMark);
    bool attached = false;
    const std::int32_t unit = tree_x_spacing;
    while (e) {
        // An endpoint inside h's own subtree is passed over, since performing h there would make
        // the subtree contain itself. Nodes that fail this test are still marked done below, so
        // the loop moves on.
        if (is_endpoint(e) && !e->first_child && e != h && !e->IsInSubtree(h, false)) {
            // e goes to the front of h's list of performers, so the former first one must point
            // back to it.
            e->perform_prev = nullptr;
            e->perform_next = h->performed_by;
            if (h->performed_by) h->performed_by->perform_prev = e;
            h->performed_by = e;
            e->perform = h;
            e->tree_kind = h->tree_kind;
            TreeNode* c = NewTreeNodeAt(e->rect.right + unit + tree_half_width, e->iy, 3 * unit);
            c->parent = e;
            e->first_child = c;
            AppendTreeNode(c);
            attached = true;
        }
        // Selecting e matters for the endpoint found at the cursor, which may not be selected yet.
        // The done mark then keeps the search below from returning the same node, and the
        // remaining selected nodes follow one by one.
        if (!(e->ui_flags & kMarkSelected)) Select(kSelTreeNode, e, false);
        e->ui_flags |= kDoneMark;
        e = nullptr;
        for (SelectionEntry* s = sel_first; s; s = s->next)
            if (s->kind == kSelTreeNode && !(static_cast<TreeNode*>(s->item)->ui_flags & kDoneMark)) {
                e = static_cast<TreeNode*>(s->item);
                break;
            }
    }
    if (attached) UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    return attached ? 1 : 0;
}

int CDrawDoc::CanDropTreeNode(TreeNode* t, TreeNode* d, bool shift_and_ctrl) {
    // d is the node being dragged and must not be null; t, the candidate under it, may be. d needs
    // children and must not perform another subtree.
    if (!t || t == d || !d->first_child || d->perform) return 0;
    if ((d->flags & kTreeHead) && !shift_and_ctrl) return 0;
    // The target has to be bare: a node that already has children or performs a subtree cannot
    // take the drop.
    if (t->first_child || t->perform) return 0;
    // The target may be neither the node of the current selection entry nor anything below it.
    if (sel_added) {
        auto* added = static_cast<TreeNode*>(sel_added->item);
        if (t == added || t->IsInSubtree(added, false)) return 0;
    }
    if (t->parent == d->parent && !shift_and_ctrl) return 0;
    // A perform cycle: a node on D's ancestor chain or first-child chain that is a performed
    // head (or a performer) whose label T's ancestor chain carries on the other side.
    auto check = [&](const TreeNode* q) {
        const bool head = q->performed_by != nullptr;
        const bool performer = q->perform != nullptr;
        if (!head && !performer) return true;
        // Both sides are compared by the performed head's label: q's own label when q is
        // performed, or its head's label when q is a performer.
        const int label = head ? q->perform_label : q->perform->perform_label;
        for (const TreeNode* n = t; n; n = n->parent) {
            if (head && n->perform && n->perform->perform_label == label) return false;
            if (performer && n->performed_by && n->perform_label == label) return false;
        }
        return true;
    };
    for (const TreeNode* q = d; q; q = q->parent)
        if (!check(q)) return 0;
    for (const TreeNode* q = d->first_child; q; q = q->first_child)
        if (!check(q)) return 0;
    return 1;
}

// Drops D on the node T under the cursor by rotating three places: R, a child of D, moves up into
// D's place, D goes to T's place, and T becomes D's child where R was. Returns 0 without touching
// the tree when there is no usable T or R.
int CDrawDoc::EndTreeDrag(TreeNode* d) {
    cursor_kind = 1;
    TreeNode* t = nullptr;
    HitTestTree(round_int(drag_x), round_int(drag_y), 0, true, false, true, &t, false, false);
    if (!t || t == d) return 0;
    if (t->parent == d) {
        if (SelectionEntry* e = FindSelected(kSelTreeNode, t))
            Unselect(e, true);
        else
            Unselect(FindSelected(kSelTreeBranch, t), true);
        return 0;
    }
    // R: D's child on the way down to T, or D's first child when T is not below D.
    TreeNode* r = nullptr;
    const bool t_below_d = t->IsInSubtree(d, false);
    if (t_below_d) {
        // Climbs until the parent is D: on the path D, A, B, T this stops at A. It must end,
        // because T lies below D and is not its direct child.
        for (r = t; r->parent != d; r = r->parent) {}
    } else {
        r = d->first_child;
    }
    if (!r) return 0;
    // S is a temporary copy of R's place, taken before R is cut out. It keeps the parent, the
    // neighbours and the branch data that T will take over at the end.
    TreeNode* s = NewTreeNode(static_cast<std::uint16_t>(r->flags & 0xFFFF), r->branch_count);
    s->flags = r->flags;
    s->parent = r->parent;
    s->prev_sibling = r->prev_sibling;
    s->next_sibling = r->next_sibling;
    s->get_pay = r->get_pay;
    s->risk_tolerance = r->risk_tolerance;
    s->utility = r->utility;
    s->label_width = r->label_width;
    s->branch_ix = r->branch_ix;
    s->branch_x = r->branch_x;
    s->branch_count = r->branch_count;
    if (r->branches && branch_bytes(r)) std::memcpy(s->branches, r->branches, branch_bytes(r));
    // From here PlaceTreeNode on D no longer reaches R or R's later siblings. They are moved
    // separately, the siblings through S, which still names them.
    truncate_at(r);

    // Shift the pieces so that the drawing keeps its shape.
    const double dx_t = t->x - d->x, dy_t = t->y - d->y;
    const double dx_r = r->x - d->x, dy_r = r->y - d->y;
    const double dy_tr = t->y - r->y;
    auto move_alone = [&](TreeNode* n, double dx, double dy) {
        // PlaceTreeNode moves all descendants too. Hiding the child list for the call moves just
        // the node, its branch start and its text block.
        TreeNode* kids = n->first_child;
        n->first_child = nullptr;
        PlaceTreeNode(n, dx, dy);
        n->first_child = kids;
    };
    auto shift_later_siblings = [&](double dx, double dy) {
        for (TreeNode* l = s->next_sibling; l; l = l->next_sibling) {
            PlaceTreeNode(l, dx, dy);
        }
    };
    if (d->IsInSubtree(t, false)) {
        move_alone(t, dx_r, 0);
        PlaceTreeNode(d, dx_t - dx_r, dy_t);
        shift_later_siblings(dx_t, dy_t);
    } else {
        // True when T sits somewhere below R. T is then carried along whenever R's subtree moves,
        // which the shifts below have to allow for.
        const bool a = t_below_d && t != r;
        double dxt = dx_t;
        TreeNode* t_kids = t->first_child;
        if (a) {
            dxt -= dx_r;
            // T's children are taken off so that they stay where they are while R's subtree moves;
            // they are put back after the last shift.
            t->first_child = nullptr;
        }
        // Brings R to D's column. With T below R, D at x 100, R at 160 and T at 300, R lands on
        // 100 and carries T to 240. T is then moved back to 300 and D goes to 240, so D and T end
        // 60 apart, as D and R were.
        PlaceTreeNode(r, -dx_r, a ? 0 : -dy_r);
        shift_later_siblings(dxt, a ? dy_tr : dy_t);
        move_alone(t, dx_r, a ? 0 : dy_r);
        if (a && t->parent && t->parent != r) move_alone(t->parent, 0, -dy_r);
        move_alone(d, dxt, a ? dy_tr : dy_t);
        t->first_child = t_kids;
    }
    s->branch_x += dx_t;
    s->branch_ix = round_int(s->branch_x);

    // Cut T and D out of their parents, then rotate the places: R takes D's, D takes T's and
    // T takes R's former place (kept in S). Each place carries its later siblings along.
    if (t->parent) truncate_at(t);
    if (d->parent) truncate_at(d);
    // R is now detached on all sides, and TakeTreePosition fills these links again from D.
    r->parent = nullptr;
    r->prev_sibling = r->next_sibling = nullptr;
    // The order is essential: each call reads the place of a node before the next call overwrites
    // it. D's place is read before D gets T's, and T's before T gets the one kept in S.
    const bool ok = TakeTreePosition(d, r) && TakeTreePosition(t, d) && TakeTreePosition(s, t);
    if (!ok) fatal_internal_error(24);
    // S's get_pay belongs to T by now, so just its branch array and the record are freed, not the
    // strings it points to.
    pool_free(pool, s->branches);
    pool_free(pool, s);
    Canvas().invalidate_tree_canvas();
    // If D had no parent and R was a childless endpoint, R would remain as an empty tree of its
    // own, so it is removed.
    if (is_endpoint(r) && !r->parent && !r->first_child) RemoveTreeNode(r, true, false);
    if (sel_added) Unselect(sel_added, true);
    UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    return 1;
}

// Either hands n's event to another node (an endpoint under the cursor or a new head), moves a
// head as it is, or re-orders n among its siblings. In each case the final shift is the drop point
// minus the present position, applied to the whole subtree.
void CDrawDoc::MoveTreeNode(TreeNode* n, int /*ui_mark*/, bool allow_onto_endpoint) {
    const bool detach_drag = (edit_flags & kEditDetachDrag) != 0;
    // There is no event here that could be detached, so the node is marked done and left where it
    // is.
    if (detach_drag && (is_endpoint(n) || n->perform)) {
        n->ui_flags |= kDoneMark;
        return;
    }
    // A constrained drag moves along one axis: the canvas gives the drop point with the
    // node's own coordinate on the other.
    const bool constrained = (edit_flags & kEditConstrained) != 0;
    double to_x = drag_x, to_y = drag_y;
    // Below a continuous event the node keeps its y, so the drag changes x alone.
    if (n->parent && n->parent->model_node && (n->parent->model_node->flags & kNodeContinuous)) to_y = n->y;

    if (detach_drag || (!constrained && (n->flags & kTreeHead) && !is_endpoint(n))) {
        cursor_kind = 1;
        TreeNode* home = nullptr;
        if (allow_onto_endpoint) {
            TreeNode* e = nullptr;
            HitTestTree(round_int(drag_x), round_int(drag_y), 0, false, false, false, &e, false, false);
            // The endpoint must be free and must not be n or lie below n, or the event would end
            // up hanging from itself.
            if (e && is_endpoint(e) && !e->first_child && !e->IsInSubtree(n, false) && e != n) {
                // Without the laid-out bit, hit tests that require it pass over the node until
                // ComputeTreeNodeBounds sets it again.
                e->flags &= ~(kTreeLaidOut | 0x40u);
                to_x = e->x;
                to_y = e->y;
                // Clearing this bit makes move_branch false for a home that is not a head, so the
                // endpoint's branch start stays where it is while the event moves in.
                edit_flags &= ~kEditKeepPositions;
                home = e;
            }
        }
        if (!home && (n->flags & kTreeHead)) {
            // A head is simply moved.
        } else {
            if (!home) {
                home = NewTreeNode(kTreeHead | kTreeTextBranches, 0);
                home->perform_label = -1;
                AppendTreeNode(home);
                home->branch_ix = n->branch_ix;
                home->branch_x = n->branch_x;
            }
            home->tree_kind = n->tree_kind;
            home->flags |= n->flags & ~kPlaceAndLayoutBits;
            home->ui_flags = n->ui_flags & ~0x1C00u;
            home->first_child = n->first_child;
            n->first_child = nullptr;
            for (TreeNode* c = home->first_child; c; c = c->next_sibling) c->parent = home;
            home->performed_by = n->performed_by;
            n->performed_by = nullptr;
            for (TreeNode* e = home->performed_by; e; e = e->perform_next) e->perform = home;
            home->perform_label = n->perform_label;
            n->perform_label = -1;
            // home can be an endpoint that was already in the tree, with an extra text of its own
            // to free first.
            if (home->extra_text) pool_free(pool, home->extra_text);
            home->extra_text = n->extra_text;
            n->extra_text = nullptr;
            if (home->model_node) {
                // An endpoint has no event; nothing to unlink.
            }
            replace_in_model_chain(n, home);
            home->text_block = n->text_block;
            n->text_block = nullptr;
            if (home->text_block) home->text_block->prev = home;
            home->x = n->x;
            home->y = n->y;
            home->ix = n->ix;
            home->iy = n->iy;
            n->tree_kind = kTreeEndpoint;
            n->flags &= kPlaceBits;
            if (last_tree_node == n) last_tree_node = home;
            if (SelectionEntry* e = FindSelected(kSelTreeNode, n)) {
                e->item = home;
                n->ui_flags &= ~kMarkSelected;
            }
            // A head that gave its event away would be left as a lone endpoint, so it goes. Any
            // other n stays as the endpoint of its old place.
            if (n->flags & kTreeHead) RemoveTreeNode(n, true, false);
            // From here n names the node that carries the event, so the placement below moves the
            // right subtree.
            n = home;
            UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
        }
    } else {
        // A plain move re-orders the node among its siblings by the new y (y grows upwards).
        while (n->prev_sibling && n->prev_sibling->iy < to_y) {
            // Siblings run from large to small y. Dropped at y 50 among siblings at 80, 40 and 10,
            // a node coming from the end passes 10 and 40 and stops behind 80. p is read before
            // the cut because n's links change with it.
            TreeNode* p = n->prev_sibling;
            n->CutFromSiblings();
            n->prev_sibling = p->prev_sibling;
            n->next_sibling = p;
            if (p->prev_sibling)
                p->prev_sibling->next_sibling = n;
            else if (n->parent)
                n->parent->first_child = n;
            p->prev_sibling = n;
        }
        while (n->next_sibling && n->next_sibling->iy > to_y) {
            // The same in the other direction. Going behind q cannot make n the first child, so
            // the parent is not updated here.
            TreeNode* q = n->next_sibling;
            n->CutFromSiblings();
            n->prev_sibling = q;
            n->next_sibling = q->next_sibling;
            if (q->next_sibling) q->next_sibling->prev_sibling = n;
            q->next_sibling = n;
        }
    }
    const bool move_branch = (n->flags & kTreeHead) || (edit_flags & kEditKeepPositions);
    // PlaceTreeNode shifts the branch start along with the node. For a node that stays under its
    // parent the old start is put back.
    const double bx = n->branch_x;
    PlaceTreeNode(n, to_x - n->x, to_y - n->y);
    if (!move_branch) {
        n->branch_x = bx;
        n->branch_ix = round_int(bx);
    }
    if (kind_flags == 0 && (tree_vis_flags & 0x2)) SnapTreeToGrid(n);
    Canvas().invalidate_tree_canvas();
}

void CDrawDoc::InsertPendingTreeNodes(bool from_command, TreeNode* target) {
    // Read before the loop, because the loop clears the slots and may free the first node after
    // merging it into an endpoint.
    const ModelNode* first_model = pending_tree_nodes.empty() || !pending_tree_nodes[0]
                                       ? nullptr
                                       : pending_tree_nodes[0]->model_node;
    for (std::size_t i = 0; i < pending_tree_nodes.size(); ++i) {
        TreeNode* p = pending_tree_nodes[i];
        if (!p) continue;
        // The slot is cleared at once, so the list never names a node that is already in the tree
        // or freed.
        pending_tree_nodes[i] = nullptr;
        TreeNode* t = nullptr;
        if (i == 0) {
            // Just the first node can merge into an existing endpoint: the given target, or
            // without one, and not from a command, the endpoint under the cursor.
            t = target;
            if (!t && !from_command) {
                HitTestTree(round_int(drag_x), round_int(drag_y), 0, false, false, true, &t, true, false);
                if (t && !is_endpoint(t)) t = nullptr;
            }
        }
        TreeNode* inserted = p;
        if (t) {
            // t keeps its position and its parent and takes over p's event. Each pointer is
            // cleared in p as it is handed over, so that FreeTreeNode(p) cannot release what t now
            // owns.
            t->tree_kind = p->tree_kind;
            t->flags = (t->flags | (p->flags & ~kPlaceBits)) & ~kTreeLaidOut;
            t->first_child = p->first_child;
            p->first_child = nullptr;
            t->model_node = p->model_node;
            p->model_node = nullptr;
            // From a command, the endpoint's get_pay text passes down to the new children. Each
            // child gets its own copy, as each node holds its own string, and t's is then freed.
            if (from_command) {
                t->flags &= ~kEndpointOnlyBits;
                for (TreeNode* c = t->first_child; c; c = c->next_sibling)
                    if (t->get_pay)
                        c->get_pay = pool_strdup_checked(pool, t->get_pay,
                                                          static_cast<std::uint32_t>(std::strlen(t->get_pay)));
                if (t->get_pay) pool_free(pool, t->get_pay);
                t->get_pay = nullptr;
            }
            t->text_block = p->text_block;
            p->text_block = nullptr;
            if (t->text_block) t->text_block->prev = t;
            // Needs the model_node set above.
            t->LinkToModelNode();
            for (TreeNode* c = t->first_child; c; c = c->next_sibling) {
                c->parent = t;
                AppendTreeNode(c);
            }
            FreeTreeNode(p);
            const double sx = t->x, sy = t->y;
            t->x = t->y = 0;
            PlaceTreeNode(t, sx, sy);
            if (!from_command) ClearSelection();
            inserted = t;
        } else {
            AppendTreeNode(p);
            for (TreeNode* c = p->first_child; c; c = c->next_sibling) {
                c->parent = p;
                AppendTreeNode(c);
            }
            // In a reorder drag the new node is the D of EndTreeDrag, which handles its position
            // itself, so placement and selection are skipped.
            if (i == 0 && !from_command && (edit_flags & kEditReorderDrag)) {
                EndTreeDrag(p);
                continue;
            }
            double dx = 0, dy = 0;
            // Keeps the nodes arranged as their model nodes are: with the first at x 100 and this
            // one at x 160, it lands 60 to the right of the drop point. The first node itself gets
            // an offset of 0.
            if (p->model_node && first_model) {
                dx = p->model_node->x - first_model->x;
                dy = p->model_node->y - first_model->y;
            }
            PlaceTreeNode(p, drag_x + dx, drag_y + dy);
            if (tree_vis_flags & 0x2) SnapTreeToGrid(p);
        }
        if (!from_command) Select(kSelTreeNode, inserted, true);
    }
    pending_tree_nodes.clear();
    UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
}

int CDrawDoc::CountSelectedTreeNodesOfKind(bool endpoints, bool with_children) const {
    int n = 0;
    for (SelectionEntry* e = sel_first; e; e = e->next) {
        if (e->kind != kSelTreeNode) continue;
        const auto* t = static_cast<const TreeNode*>(e->item);
        // with_children has no effect when endpoints are counted. Otherwise it chooses between
        // nodes with and without children.
        if (endpoints ? t->tree_kind == kTreeEndpoint
                      : t->tree_kind != kTreeEndpoint && ((t->first_child != nullptr) == with_children))
            ++n;
    }
    return n;
}

bool CDrawDoc::IsSingleTreeNodeSelection() const {
    if (!sel_first || sel_first->kind != kSelTreeNode) return false;
    const SelectionEntry* next = sel_first->next;
    // One text block may follow the node in the selection, but the node has to come first.
    return !next || (next->kind == kSelTextBlock && !next->next);
}

}  // namespace jov
