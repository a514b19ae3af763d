// The selection of a model document: one ordered list for its two canvases, the flags it
// sets on the items, the newest item of each kind, highlights of related items, the saved
// copy and arrow-key navigation.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"

namespace jov {

namespace {

// Either flag alone puts a block on the tree side, so an attached block is a tree item even
// without kBlockOnTree.
bool block_on_tree(const TextBlock* b) { return (b->flags & (kBlockOnTree | kBlockAttached)) != 0; }

// For the five known kinds this and entry_is_diagram_item are exact opposites. An entry of an
// unknown kind is neither, so both return false for it.
bool entry_is_tree_item(const SelectionEntry* e) {
    if (e->kind == kSelTreeNode || e->kind == kSelTreeBranch) return true;
    return e->kind == kSelTextBlock && block_on_tree(static_cast<const TextBlock*>(e->item));
}

bool entry_is_diagram_item(const SelectionEntry* e) {
    if (e->kind == kSelNode || e->kind == kSelArc) return true;
    return e->kind == kSelTextBlock && !block_on_tree(static_cast<const TextBlock*>(e->item));
}

int list_length(const SelectionEntry* first) {
    int n = 0;
    for (; first; first = first->next) ++n;
    return n;
}

// An all-zero rectangle stands for "nothing yet" and is dropped. Uniting {0,0,0,0} with
// {10,20,30,40} gives {10,20,30,40}, where a plain min/max would stretch the result to the origin.
// An empty rectangle at another position still counts.
Rect unite(const Rect& a, const Rect& b) {
    if (a.left == a.right && a.top == a.bottom && a.left == 0 && a.top == 0) return b;
    if (b.left == b.right && b.top == b.bottom && b.left == 0 && b.top == 0) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

}  // namespace

// Empties the selection as well as repainting it: each item is drawn or invalidated first, then
// ClearSelection unlinks the entries. Callers that still need last_node, last_tree_node and the
// like must read them before this call.
void CDrawDoc::RedrawSelection() {
    ModelCanvas& c = Canvas();
    for (SelectionEntry* e = sel_first; e; e = e->next) {
        switch (e->kind) {
        case kSelNode: c.invalidate_node(static_cast<ModelNode*>(e->item)); break;
        case kSelTreeNode: c.invalidate_tree_node(static_cast<TreeNode*>(e->item), kTreePartBox); break;
        case kSelTreeBranch: c.invalidate_tree_node(static_cast<TreeNode*>(e->item), kTreePartBranch); break;
        case kSelArc: c.draw_arc(static_cast<ModelArc*>(e->item)); break;
        default: c.invalidate_text_block(static_cast<TextBlock*>(e->item)); break;
        }
    }
    ClearSelection();
}

// Matches on kind and item together, because a TreeNode can be in the list twice, once as a node
// and once as a branch.
SelectionEntry* CDrawDoc::FindSelected(std::int32_t kind, const void* item) const {
    for (SelectionEntry* e = sel_first; e; e = e->next) {
        if (e->kind != kind || e->item != item) continue;
        // For tree kinds an entry counts only while the item also carries the mark of that kind.
        // The two kinds use different bits of ui_flags, so selecting the branch does not make the
        // node look selected.
        if (kind == kSelTreeNode && !(static_cast<const TreeNode*>(item)->ui_flags & kMarkSelected)) continue;
        if (kind == kSelTreeBranch && !(static_cast<const TreeNode*>(item)->ui_flags & kMarkBranchSelected))
            continue;
        return e;
    }
    return nullptr;
}

// Keeps the rule that diagram items and tree items are never selected together. Select clears the
// old list when this returns true, for example when an arc is picked while a tree branch is
// selected.
bool CDrawDoc::SelectionConflicts(std::int32_t kind, const void* item) const {
    bool tree_item;
    switch (kind) {
    case kSelNode:
    case kSelArc: tree_item = false; break;
    case kSelTreeNode:
    case kSelTreeBranch: tree_item = true; break;
    case kSelTextBlock: tree_item = block_on_tree(static_cast<const TextBlock*>(item)); break;
    // The side of an unknown kind can't be told, so it conflicts with whatever is already
    // selected.
    default: return sel_first != nullptr;
    }
    for (SelectionEntry* e = sel_first; e; e = e->next)
        if (tree_item ? entry_is_diagram_item(e) : entry_is_tree_item(e)) return true;
    return false;
}

// Appends an entry, marks the item and records it as the newest of its kind. Returns nullptr when
// the item is already selected, which leaves its place in the list unchanged. The item must really
// have the type that kind implies, since it is cast without a check and unknown kinds are treated
// as TextBlock.
SelectionEntry* CDrawDoc::Select(std::int32_t kind, void* item, bool redraw) {
    if (FindSelected(kind, item)) return nullptr;
    if (SelectionConflicts(kind, item)) ClearSelection();
    auto* entry = static_cast<SelectionEntry*>(pool_alloc(pool, sizeof(SelectionEntry)));
    if (!entry) raise_engine_error(kErrInsufficientMemory);
    // Zeroing leaves next null, which the list needs because the entry becomes its tail.
    std::memset(entry, 0, sizeof(SelectionEntry));
    entry->kind = kind;
    entry->item = item;
    ModelCanvas& c = Canvas();
    switch (kind) {
    case kSelNode: {
        auto* n = static_cast<ModelNode*>(item);
        n->marks |= kMarkSelected;
        last_node = n;
        if (redraw) c.invalidate_node(n);
        break;
    }
    case kSelTreeNode: {
        auto* t = static_cast<TreeNode*>(item);
        t->ui_flags |= kMarkSelected;
        last_tree_node = t;
        if (redraw) c.invalidate_tree_node(t, kTreePartBox);
        break;
    }
    case kSelTreeBranch: {
        auto* t = static_cast<TreeNode*>(item);
        t->ui_flags |= kMarkBranchSelected;
        last_tree_branch = t;
        if (redraw) c.invalidate_tree_node(t, kTreePartBranch);
        break;
    }
    case kSelArc: {
        auto* a = static_cast<ModelArc*>(item);
        a->marks |= kMarkSelected;
        last_arc = a;
        if (redraw) c.draw_arc(a);
        break;
    }
    default: {
        auto* b = static_cast<TextBlock*>(item);
        b->state |= kMarkSelected;
        last_text_block = b;
        if (redraw) c.invalidate_text_block(b);
        break;
    }
    }
    // The entry is linked before the note is selected below, so a newly selected tree node stands
    // ahead of its note in the list.
    entry->prev = sel_last;
    if (sel_last)
        sel_last->next = entry;
    else
        sel_first = entry;
    sel_last = entry;
    // A tree node brings its note along through a recursive call. If the note was already
    // selected, that call returns nullptr and changes nothing.
    if (kind == kSelTreeNode) {
        auto* t = static_cast<TreeNode*>(item);
        if (t->text_block) Select(kSelTextBlock, t->text_block, false);
    }
    // Set after the recursive call, which stored the note's entry here. The newest entry is thus
    // the tree node the caller asked for.
    sel_added = entry;
    // Counts entries, notes included: one tree node with a note makes two entries and sets
    // kEditMultiSelect.
    if (list_length(sel_first) > 1)
        edit_flags |= kEditMultiSelect;
    else
        edit_flags &= ~kEditMultiSelect;

    // Related items are highlighted whatever the redraw argument says.
    ModelNode* related = nullptr;
    // The tree node being selected already shows as selected, so only the other tree nodes of the
    // same model node get the highlight.
    const TreeNode* skip = nullptr;
    if (kind == kSelTreeNode && static_cast<TreeNode*>(item)->model_node) {
        related = static_cast<TreeNode*>(item)->model_node;
        skip = static_cast<TreeNode*>(item);
        related->marks |= kMarkHighlighted;
        c.invalidate_node(related);
    } else if (kind == kSelNode) {
        related = static_cast<ModelNode*>(item);
    }
    // Tree nodes of one model node are chained through model_next. Selecting the model node
    // highlights the whole chain. Selecting one of its tree nodes highlights the model node and
    // the rest of the chain. Arcs, branches and text blocks leave related null.
    if (related)
        for (TreeNode* t = related->first_tree_node; t; t = t->model_next) {
            if (t == skip) continue;
            t->ui_flags |= kMarkHighlighted;
            c.invalidate_tree_node(t, kTreePartBox);
            if (t->text_block) {
                t->text_block->state |= kMarkHighlighted;
                c.invalidate_text_block(t->text_block);
            }
        }
    return entry;
}

// Searches from either end of the list for the first entry of a kind. Unselect passes from_last to
// find the newest remaining item. Returns nullptr when nothing matches.
SelectionEntry* CDrawDoc::FindSelectionEntry(std::int32_t kind, std::uint32_t block_flags, bool from_last,
                                             bool other_kind, bool needs_get_pay) const {
    for (SelectionEntry* e = from_last ? sel_last : sel_first; e; e = from_last ? e->prev : e->next) {
        // Reverses the test: the first entry of a different kind is returned, and the get/pay and
        // block filters are not applied.
        if (other_kind) {
            if (e->kind != kind) return e;
            continue;
        }
        if (e->kind != kind) continue;
        if (kind == kSelTreeBranch && needs_get_pay && !static_cast<TreeNode*>(e->item)->get_pay) continue;
        // The XOR leaves a bit set where the block and block_flags differ, so a block matches only
        // when both placement flags are equal. Other bits of block_flags have no effect.
        if (kind == kSelTextBlock &&
            ((static_cast<TextBlock*>(e->item)->flags ^ block_flags) & (kBlockOnTree | kBlockAttached)))
            continue;
        return e;
    }
    return nullptr;
}

// Unlinks the entry, clears the item's mark, moves the last_ pointer of its kind to the newest
// remaining item and drops highlights that no longer apply. The entry is freed here, so the caller
// must not use it afterwards. A null entry is ignored, which lets callers pass the result of
// FindSelected directly.
void CDrawDoc::Unselect(SelectionEntry* entry, bool redraw) {
    if (!entry) return;
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        sel_first = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    else
        sel_last = entry->prev;
    // The unlinked entry keeps its own next and prev, so the neighbour can still be read here. The
    // following entry is preferred, then the preceding one, and an emptied list leaves nullptr.
    if (sel_added == entry) sel_added = entry->next ? entry->next : entry->prev;

    const std::uint32_t block_flags =
        entry->kind == kSelTextBlock ? static_cast<TextBlock*>(entry->item)->flags : 0;
    // Runs after the unlinking, so the entry being removed can't be found as its own replacement.
    SelectionEntry* replacement = FindSelectionEntry(entry->kind, block_flags, true, false, false);
    void* next_item = replacement ? replacement->item : nullptr;
    ModelCanvas& c = Canvas();
    TreeNode* walk = nullptr;
    switch (entry->kind) {
    case kSelNode: {
        auto* n = static_cast<ModelNode*>(entry->item);
        n->marks &= ~kMarkSelected;
        // The pointer moves only if it named this item. Removing an older node leaves last_node
        // alone.
        if (last_node == n) last_node = static_cast<ModelNode*>(next_item);
        walk = n->first_tree_node;
        if (redraw) c.invalidate_node(n);
        break;
    }
    case kSelTreeNode:
    case kSelTreeBranch: {
        auto* t = static_cast<TreeNode*>(entry->item);
        // The note leaves together with its tree node. If it was unselected on its own earlier,
        // FindSelected gives nullptr and the call does nothing.
        if (entry->kind == kSelTreeNode && t->text_block)
            Unselect(FindSelected(kSelTextBlock, t->text_block), redraw);
        t->ui_flags &= entry->kind == kSelTreeNode ? ~kMarkSelected : ~kMarkBranchSelected;
        // The highlight of the model node is shared by its selected tree nodes, so it goes only
        // with the last of them. With two selected, removing the first leaves everything
        // highlighted, and removing the second sets walk and clears the chain.
        if (entry->kind == kSelTreeNode && t->model_node && !HasOtherSelectedTreeNode(t->model_node, t)) {
            t->model_node->marks &= ~kMarkHighlighted;
            c.invalidate_node(t->model_node);
            walk = t->model_node->first_tree_node;
        }
        // The replacement was searched before the note's entry went; search again.
        replacement = FindSelectionEntry(entry->kind, 0, true, false, false);
        next_item = replacement ? replacement->item : nullptr;
        TreeNode*& last = entry->kind == kSelTreeNode ? last_tree_node : last_tree_branch;
        if (last == t) last = static_cast<TreeNode*>(next_item);
        if (redraw) c.invalidate_tree_node(t, entry->kind == kSelTreeNode ? kTreePartBox : kTreePartBranch);
        break;
    }
    case kSelArc: {
        auto* a = static_cast<ModelArc*>(entry->item);
        a->marks &= ~kMarkSelected;
        if (last_arc == a) last_arc = static_cast<ModelArc*>(next_item);
        if (redraw) c.draw_arc(a);
        break;
    }
    default: {
        auto* b = static_cast<TextBlock*>(entry->item);
        b->state &= ~kMarkSelected;
        if (last_text_block == b) last_text_block = static_cast<TextBlock*>(next_item);
        if (redraw) c.invalidate_text_block(b);
        break;
    }
    }
    // walk is null unless highlights must go, so arcs, branches and text blocks skip this loop. It
    // repaints whatever redraw says, as Select does when it sets highlights.
    for (TreeNode* t = walk; t; t = t->model_next) {
        t->ui_flags &= ~kMarkHighlighted;
        c.invalidate_tree_node(t, kTreePartBox);
        if (t->text_block) {
            t->text_block->state &= ~kMarkHighlighted;
            c.invalidate_text_block(t->text_block);
        }
    }
    // Freed last, since the switch above reads entry->kind and entry->item.
    pool_free(pool, entry);
    if (list_length(sel_first) > 1)
        edit_flags |= kEditMultiSelect;
    else
        edit_flags &= ~kEditMultiSelect;
}

// Starts again from sel_first each time, because unselecting a tree node can also remove its
// note's entry and a saved next pointer could be dangling.
void CDrawDoc::ClearSelection() {
    while (sel_first) Unselect(sel_first, true);
}

// Finds the first entry of a node, tree node or branch kind whose item has none of the skip_mask
// bits. A mask of 0 accepts the first entry of the kind. Arcs and text blocks give nullptr.
SelectionEntry* CDrawDoc::FindSelection(std::int32_t kind, std::uint32_t skip_mask, bool from_last) const {
    if (kind != kSelNode && kind != kSelTreeNode && kind != kSelTreeBranch) return nullptr;
    for (SelectionEntry* e = from_last ? sel_last : sel_first; e; e = from_last ? e->prev : e->next) {
        if (e->kind != kind) continue;
        const std::uint32_t flags = kind == kSelNode ? static_cast<ModelNode*>(e->item)->marks
                                                     : static_cast<TreeNode*>(e->item)->ui_flags;
        if (!(flags & skip_mask)) return e;
    }
    return nullptr;
}

// Without full, and while kEditMultiSelect is off, at most one entry exists, so last_node answers
// without a walk. The result then relies on Select and Unselect keeping that pointer and the flag
// current. The next two counters work the same way.
int CDrawDoc::CountSelectedNodes(bool full) const {
    if (!full && !(edit_flags & kEditMultiSelect)) return last_node ? 1 : 0;
    int n = 0;
    for (SelectionEntry* e = sel_first; e; e = e->next) n += e->kind == kSelNode;
    return n;
}

int CDrawDoc::CountSelectedTreeNodes(bool full) const {
    if (!full && !(edit_flags & kEditMultiSelect)) return last_tree_node ? 1 : 0;
    int n = 0;
    for (SelectionEntry* e = sel_first; e; e = e->next) n += e->kind == kSelTreeNode;
    return n;
}

int CDrawDoc::CountSelectedBranches(bool full) const {
    if (!full && !(edit_flags & kEditMultiSelect)) return last_tree_branch ? 1 : 0;
    int n = 0;
    for (SelectionEntry* e = sel_first; e; e = e->next) n += e->kind == kSelTreeBranch;
    return n;
}

// The plain rule counts every entry, so a tree node with its note is already multiple. The tree
// rules count only tree nodes and branches, so the same selection is single.
bool CDrawDoc::HasMultipleSelection(bool tree_rules) const {
    if (!tree_rules) return sel_first && sel_first->next;
    const int nodes = CountSelectedTreeNodes(false);
    const int branches = CountSelectedBranches(false);
    const int n = nodes + branches;
    if (n >= 3) return true;
    if (n < 2) return false;
    // A node together with a branch leading out of it passes as a single selection: with node A
    // and the branch of its child B, n is 2 but B's parent is A, so the result is false. A and its
    // own incoming branch give true.
    if (nodes == 1 && branches == 1) {
        const SelectionEntry* node = FindSelectionEntry(kSelTreeNode, 0, false, false, false);
        const SelectionEntry* branch = FindSelectionEntry(kSelTreeBranch, 0, false, false, false);
        if (node && branch && static_cast<TreeNode*>(branch->item)->parent == node->item) return false;
    }
    return true;
}

// Diagram nodes and tree items are never selected together, so a nonzero node count is the whole
// answer. Arcs and text blocks are not counted.
int CDrawDoc::CountSelectedItems(bool full) const {
    const int n = CountSelectedNodes(full);
    if (n) return n;
    return CountSelectedTreeNodes(full) + CountSelectedBranches(full);
}

// Only kBlockAttached decides here: a block placed on the tree but not attached counts as free. In
// the single-selection shortcut the newest block must pass the same test.
int CDrawDoc::CountSelectedTextBlocks(bool full, bool free_blocks) const {
    auto counts = [free_blocks](const TextBlock* b) {
        return free_blocks ? !(b->flags & kBlockAttached) : (b->flags & kBlockAttached) != 0;
    };
    if (!full && !(edit_flags & kEditMultiSelect)) return last_text_block && counts(last_text_block) ? 1 : 0;
    int n = 0;
    for (SelectionEntry* e = sel_first; e; e = e->next)
        if (e->kind == kSelTextBlock && counts(static_cast<TextBlock*>(e->item))) ++n;
    return n;
}

// Replaces the selection with everything on one canvas. Select appends, so the loop order becomes
// the list order and the last item of each kind ends up in its last_ pointer.
void CDrawDoc::SelectAll(bool diagram) {
    ClearSelection();
    if (diagram) {
        // Decision nodes come last, so last_node is a visible decision node if there is one.
        for (int k : {kValueNode, kControlledNode, kChanceNode, kDecisionNode})
            for (ModelNode* n = node_first[k]; n; n = n->next)
                if (!(n->flags & kNodeHidden)) Select(kSelNode, n, true);
        // Arcs with a hidden node at either end are left out, as are membership arcs.
        for (ModelArc* a = arc_first; a; a = a->next)
            if (!(a->flags & kArcMembership) && !(a->from->flags & kNodeHidden) && !(a->to->flags & kNodeHidden))
                Select(kSelArc, a, true);
        for (TextBlock* b = block_first; b; b = b->next)
            if (!block_on_tree(b)) Select(kSelTextBlock, b, true);
        return;
    }
    for (TreeNode* t = tree_first; t; t = t->next) {
        Select(kSelTreeNode, t, true);
        // A tree node without a parent has no branch leading to it, so only its node is selected.
        if (t->parent) Select(kSelTreeBranch, t, true);
    }
    // Notes have already come in with their tree nodes, so this adds the remaining tree blocks.
    for (TextBlock* b = block_first; b; b = b->next)
        if (block_on_tree(b) && !FindSelected(kSelTextBlock, b)) Select(kSelTextBlock, b, true);
}

// Frees only the saved entries, not the items they point to. Safe to call on an empty saved list,
// and next is read before its entry is freed.
void CDrawDoc::FreeSavedSelection() {
    for (SelectionEntry* e = saved_sel_first; e;) {
        SelectionEntry* next = e->next;
        pool_free(pool, e);
        e = next;
    }
    saved_sel_first = saved_sel_last = nullptr;
}

// Replaces the saved list with copies of the current entries, in the same order. The copies hold
// the same item pointers, so the items must outlive the saved list or it must be freed first.
void CDrawDoc::SaveSelection() {
    FreeSavedSelection();
    SelectionEntry* first = sel_first;
    SelectionEntry* last = sel_last;
    SelectionEntry* added = sel_added;
    const std::uint32_t multi = edit_flags & kEditMultiSelect;
    // Selecting into an empty list makes the copy; the items keep their flags since they are
    // already selected through the original entries.
    struct Kept {
        ModelNode* node;
        ModelArc* arc;
        TreeNode* tree_node;
        TreeNode* branch;
        TextBlock* block;
    } kept{last_node, last_arc, last_tree_node, last_tree_branch, last_text_block};
    // sel_first and sel_last serve as head and tail of the copy while it is built. The real list
    // stays reachable through first and last until it is put back.
    sel_first = sel_last = nullptr;
    for (SelectionEntry* e = first; e; e = e->next) {
        auto* copy = static_cast<SelectionEntry*>(pool_alloc(pool, sizeof(SelectionEntry)));
        if (!copy) {
            // On a failed allocation the partly built copy is handed to saved_sel_first so that
            // FreeSavedSelection can release it. The original list is put back before the error is
            // raised, so the selection itself survives and only the saved one is lost.
            FreeSavedSelection();
            saved_sel_first = sel_first;
            FreeSavedSelection();
            sel_first = first;
            sel_last = last;
            raise_engine_error(kErrInsufficientMemory);
        }
        std::memset(copy, 0, sizeof(SelectionEntry));
        copy->kind = e->kind;
        copy->item = e->item;
        copy->prev = sel_last;
        if (sel_last)
            sel_last->next = copy;
        else
            sel_first = copy;
        sel_last = copy;
    }
    saved_sel_first = sel_first;
    saved_sel_last = sel_last;
    sel_first = first;
    sel_last = last;
    sel_added = added;
    edit_flags = (edit_flags & ~kEditMultiSelect) | multi;
    last_node = kept.node;
    last_arc = kept.arc;
    last_tree_node = kept.tree_node;
    last_tree_branch = kept.branch;
    last_text_block = kept.block;
}

// Goes through Select, so marks, highlights and last_ pointers are rebuilt rather than copied. The
// saved list is kept and can be restored again.
void CDrawDoc::RestoreSelection() {
    ClearSelection();
    for (SelectionEntry* e = saved_sel_first; e; e = e->next) {
        // A note block comes back with its tree node.
        if (e->kind == kSelTextBlock && FindSelected(kSelTextBlock, e->item)) continue;
        Select(e->kind, e->item, true);
    }
}

// A branch yields the rectangle of the tree node it leads to. Arcs and unknown kinds give an
// all-zero rectangle, which unite treats as empty.
Rect CDrawDoc::GetSelectionRect(const SelectionEntry* entry) const {
    switch (entry->kind) {
    case kSelNode: return static_cast<const ModelNode*>(entry->item)->box;
    case kSelTreeNode:
    case kSelTreeBranch: return static_cast<const TreeNode*>(entry->item)->rect;
    case kSelTextBlock: return static_cast<const TextBlock*>(entry->item)->box;
    default: return Rect{0, 0, 0, 0};
    }
}

// Gives the integer position of the item. Arcs have no single position and leave x and y at 0.
void CDrawDoc::GetSelectionPos(const SelectionEntry* entry, std::int32_t& x, std::int32_t& y) const {
    x = y = 0;
    switch (entry->kind) {
    case kSelNode:
        x = static_cast<const ModelNode*>(entry->item)->x;
        y = static_cast<const ModelNode*>(entry->item)->y;
        break;
    case kSelTreeNode:
    case kSelTreeBranch:
        x = static_cast<const TreeNode*>(entry->item)->ix;
        y = static_cast<const TreeNode*>(entry->item)->iy;
        break;
    case kSelTextBlock:
        x = static_cast<const TextBlock*>(entry->item)->x;
        y = static_cast<const TextBlock*>(entry->item)->y;
        break;
    default: break;
    }
}

// Unites the rectangles of the selected items that belong to the requested canvas. With nothing
// there, the result stays all zero.
Rect CDrawDoc::GetSelectionBounds(bool tree) const {
    Rect r{0, 0, 0, 0};
    for (SelectionEntry* e = sel_first; e; e = e->next) {
        switch (e->kind) {
        case kSelNode:
            if (!tree) r = unite(r, static_cast<ModelNode*>(e->item)->box);
            break;
        case kSelTreeNode:
        case kSelTreeBranch:
            if (tree) r = unite(r, GetTreeSelectionRect());
            break;
        case kSelArc:
            if (!tree) {
                Rect b = arc_bounds(static_cast<ModelArc*>(e->item));
                // Widened by the line width on every side: with a width of 2, bounds from 10 to 50
                // become 8 to 52.
                b.left -= infl_line_width;
                b.top -= infl_line_width;
                b.right += infl_line_width;
                b.bottom += infl_line_width;
                r = unite(r, b);
            }
            break;
        default: {
            const auto* b = static_cast<TextBlock*>(e->item);
            if (block_on_tree(b) == tree) r = unite(r, b->box);
            break;
        }
        }
    }
    return r;
}

// Tells whether a tree node of model_node other than tree_node is marked selected. It reads the
// marks, not the list, so the marks must be up to date.
bool CDrawDoc::HasOtherSelectedTreeNode(const ModelNode* model_node, const TreeNode* tree_node) const {
    for (TreeNode* t = model_node->first_tree_node; t; t = t->model_next)
        if (t != tree_node && (t->ui_flags & kMarkSelected)) return true;
    return false;
}

// Does the same clearing as Unselect, for one model node and all its tree nodes, but leaves the
// highlight while another selected tree node still accounts for it.
void CDrawDoc::ClearNodeHighlight(ModelNode* model_node, TreeNode* tree_node) {
    if (HasOtherSelectedTreeNode(model_node, tree_node)) return;
    ModelCanvas& c = Canvas();
    model_node->marks &= ~kMarkHighlighted;
    c.invalidate_node(model_node);
    for (TreeNode* t = model_node->first_tree_node; t; t = t->model_next) {
        t->ui_flags &= ~kMarkHighlighted;
        c.invalidate_tree_node(t, kTreePartBox);
        if (t->text_block) {
            t->text_block->state &= ~kMarkHighlighted;
            c.invalidate_text_block(t->text_block);
        }
    }
}

// The node's own entry is passed over, so only other selected tree nodes are tried as the top of a
// subtree holding it.
bool CDrawDoc::IsUnderSelectedTreeNode(const TreeNode* tree_node) const {
    for (SelectionEntry* e = sel_first; e; e = e->next) {
        if (e->kind != kSelTreeNode || e->item == tree_node) continue;
        if (tree_node->IsInSubtree(static_cast<const TreeNode*>(e->item), false)) return true;
    }
    return false;
}

// On the tree canvas, arrows step between branches and nodes and shift has no effect. On the
// diagram they step through the visible nodes in a ring, and shift adds to the selection instead
// of replacing it.
void CDrawDoc::MoveSelectionByKey(int key, bool shift) {
    // kEditMultiSelect is the only edit flag that lets the keys through; any other one, or a
    // nonzero kind_flags, makes them do nothing.
    if ((edit_flags & ~kEditMultiSelect) != 0 || kind_flags != 0) return;
    if (tree_canvas_active) {
        TreeNode* s = last_tree_branch;
        TreeNode* t = last_tree_node;
        // Needs a node with a parent, because it reads the children of n->parent. The caller
        // checks that first.
        auto siblings_of = [](TreeNode* n) {
            std::vector<TreeNode*> v;
            for (TreeNode* c = n->parent->first_child; c; c = c->next_sibling) v.push_back(c);
            return v;
        };
        TreeNode* target = nullptr;
        std::int32_t kind = kSelTreeBranch;
        if ((key == kKeyUp || key == kKeyDown) && s) {
            target = s;
            if (s->parent) {
                const std::vector<TreeNode*> v = siblings_of(s);
                const auto at = std::find(v.begin(), v.end(), s) - v.begin();
                const auto n = static_cast<std::ptrdiff_t>(v.size());
                // Adding n - 1 instead of subtracting 1 keeps the index from going negative. With
                // three siblings, Up from index 0 gives (0 + 2) % 3 = 2, and Down from 2 gives 0.
                target = v[static_cast<std::size_t>((at + (key == kKeyUp ? n - 1 : 1)) % n)];
            }
        } else if (key == kKeyLeft) {
            // Left goes from a node to its own branch, and from a branch to the node it starts at.
            // The node is tried first, so it decides when both a node and a branch are selected.
            if (t && (t->parent || t == GetTreeRoot())) {
                target = t;
            } else if (s && s->parent) {
                target = s->parent;
                kind = kSelTreeNode;
            }
        } else if (key == kKeyRight) {
            // Right goes from a branch to its node, then from that node to its first child's
            // branch. A node without children moves on to its perform node, if it has one. Here
            // the branch is tried first.
            if (s) {
                target = s;
                kind = kSelTreeNode;
            } else if (t && t->first_child) {
                target = t->first_child;
            } else if (t && t->perform) {
                target = t->perform;
                kind = kSelTreeNode;
            }
        }
        if (!target) return;
        // Must come after the target is chosen, since it empties the selection and with it the two
        // pointers read above.
        RedrawSelection();
        Select(kind, target, true);
        return;
    }
    // The ring holds the visible nodes in order of kind, then in list order within the kind, not
    // by position on the canvas.
    std::vector<ModelNode*> nodes;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = node_first[k]; n; n = n->next)
            if (!(n->flags & kNodeHidden)) nodes.push_back(n);
    if (last_arc) Unselect(FindSelected(kSelArc, last_arc), true);
    if (last_text_block) Unselect(FindSelected(kSelTextBlock, last_text_block), true);
    if (nodes.empty()) return;
    const bool forward = key == kKeyRight || key == kKeyDown;
    const auto n = static_cast<std::ptrdiff_t>(nodes.size());
    auto step = [&](std::ptrdiff_t i) { return (i + (forward ? 1 : n - 1)) % n; };
    // With no node selected, a forward key starts at the first visible node and a backward key at
    // the last.
    if (!last_node) {
        Select(kSelNode, forward ? nodes.front() : nodes.back(), true);
    } else {
        const auto it = std::find(nodes.begin(), nodes.end(), last_node);
        // A last_node that is hidden isn't in the ring. The index is then set so that one step
        // lands on the first node going forward (n - 1 to 0) or the last going back (0 to n - 1).
        const std::ptrdiff_t at = it == nodes.end() ? (forward ? n - 1 : 0) : it - nodes.begin();
        if (!shift) {
            ClearSelection();
            Select(kSelNode, nodes[static_cast<std::size_t>(step(at))], true);
        } else {
            // Passes over nodes already selected and adds the first unselected one. Coming back to
            // the start ends the loop, so nothing is added once all are selected, and a ring of
            // one node never enters it.
            for (std::ptrdiff_t i = step(at); i != at; i = step(i))
                if (!(nodes[static_cast<std::size_t>(i)]->marks & kMarkSelected)) {
                    Select(kSelNode, nodes[static_cast<std::size_t>(i)], true);
                    break;
                }
        }
    }
    if (list_length(sel_first) > 1)
        edit_flags |= kEditMultiSelect;
    else
        edit_flags &= ~kEditMultiSelect;
}

// Selects the outermost collection around the node, or the node itself if it is in none. The check
// against node itself stops the climb if GetCollection returns its argument.
void CDrawDoc::SelectNodeVisible(ModelNode* node, bool unhide) {
    while (ModelNode* c = node->GetCollection(true)) {
        if (c == node) break;
        node = c;
    }
    if (unhide && (node->flags & kNodeHidden)) {
        node->flags &= ~kNodeHidden;
        UpdateStatusFlags(0, 0, 1, 0);
    }
    // A target that is still hidden is not selected. The extra repaint covers a node that was
    // already selected, for which Select returns early.
    if (!(node->flags & kNodeHidden)) {
        Select(kSelNode, node, true);
        Canvas().invalidate_node(node);
    }
}

// Replaces the selection with what stands for the node on the active canvas: its tree nodes, or
// the node itself in the diagram.
void CDrawDoc::SelectNodeAndTree(ModelNode* node) {
    RedrawSelection();
    if (tree_canvas_active) {
        if (node->first_tree_node) {
            for (TreeNode* t = node->first_tree_node; t; t = t->model_next) Select(kSelTreeNode, t, true);
        } else {
            // A node without tree nodes may still be got on branches: one of the get/pay
            // expressions of a branch is its identifier.
            const std::string name = node->GetName(false);
            for (TreeNode* t = tree_first; t; t = t->next) {
                if (!t->get_pay) continue;
                const std::vector<std::string> parts = split_get_pay_text(t->get_pay);
                // Compares whole expressions, so a branch whose get/pay list merely contains the
                // name inside a longer expression is not selected.
                if (std::find(parts.begin(), parts.end(), name) != parts.end()) Select(kSelTreeBranch, t, true);
            }
        }
        return;
    }
    SelectNodeVisible(node, true);
    // For a strategy node outside any collection, every decision node with a strategy role is made
    // visible and repainted, though only the node asked for is selected.
    if (!node->GetCollection(true) && (node->role_flags & (kRoleStrategyTable | kRoleStrategyColumn))) {
        for (ModelNode* d = node_first[kDecisionNode]; d; d = d->next) {
            if (!(d->role_flags & (kRoleStrategyTable | kRoleStrategyColumn))) continue;
            if (d->flags & kNodeHidden) {
                UpdateStatusFlags(0, 0, 1, 0);
                d->flags &= ~kNodeHidden;
            }
            Canvas().invalidate_node(d);
        }
    }
    Canvas().invalidate_node(node);
}

}  // namespace jov
