// The default decision tree: a symmetric chain of tree nodes, one column per decision,
// chance and controlled node in the order of the diagram's sequence walk, ending in one
// endpoint; rebuilt from the diagram while the user has not edited the tree.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/util.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"

namespace jov {

namespace {

// Set on each node before the walk and cleared when the node is taken, so no node is taken twice.
// GenerateDefaultTree clears what is left on both the normal and the failing path.
constexpr std::uint32_t kPending = 0x1;
constexpr std::uint32_t kTreeHighlighted = 0x800;
constexpr int kInternalSequenceCycle = 26;
constexpr double kTreeLimit = 1000000.0;

bool pending(const ModelNode* n) { return (n->marks & kPending) != 0; }

// Depth-first search along outgoing arcs; n itself counts. The seen set ends the search on cycles
// and avoids exploring a shared successor again.
bool reaches_metric(const ModelNode* n, std::unordered_set<const ModelNode*>& seen) {
    if (!seen.insert(n).second) return false;
    if (n->role_flags & kRoleValueMark) return true;
    for (const ModelArc* a = n->first_out_arc; a; a = a->out_next)
        if (reaches_metric(a->to, seen)) return true;
    return false;
}

// The diagram's sequence walk in its tree-building mode: each decision, chance and controlled
// node it visits appends a tree node; the value nodes it takes become the get text of the
// next tree node.
class TreeWalk {
public:
    TreeWalk(CDrawDoc& doc, bool loading) : doc_(doc), loading_(loading) {}

    void run() {
        auto any = [&](int k) { return doc_.node_first[k] != nullptr; };
        // Without a decision, chance or controlled node the tree stays empty, without even an
        // endpoint.
        if (!any(kDecisionNode) && !any(kChanceNode) && !any(kControlledNode)) return;
        pending_get_.clear();
        // Value nodes with no predecessors are taken first so that they block nobody in the main
        // loop. The forced argument keeps them, and value nodes freed through them, out of the get
        // text.
        for (ModelNode* v = doc_.node_first[kValueNode]; v; v = v->next)
            if (pending(v) && !v->first_in_arc) statement(v, true);
        for (bool found = true; found;) {
            found = false;
            for (ModelNode* c = doc_.node_first[kControlledNode]; c; c = c->next)
                if (pending(c) && !c->first_in_arc) {
                    statement(c, false);
                    found = true;
                }
        }
        // Strict mode makes a node wait for all its predecessors. If that leaves nothing to
        // choose, one choice is made with information arcs alone counting, and then strict mode
        // returns, so a cycle through other arcs is broken at a single node.
        bool strict = true;
        while (true) {
            bool any_pending = false;
            ModelNode* chosen = nullptr;
            bool blocked_decision = false;
            // Decisions are scanned first because the chance test below depends on
            // blocked_decision being settled; within a kind, list order decides.
            for (int k : {kDecisionNode, kChanceNode, kControlledNode}) {
                for (ModelNode* n = doc_.node_first[k]; n && !chosen; n = n->next) {
                    if (!pending(n) || (n->role_flags & kRoleOutsideWalk)) continue;
                    any_pending = true;
                    if (blocked(n, strict)) {
                        if (k == kDecisionNode) blocked_decision = true;
                        continue;
                    }
                    // While a decision is blocked, a chance node with no arc to a pending decision
                    // is put off. If decision D waits for chance A, and unrelated chance B stands
                    // earlier in the list, A still goes first. Relaxed mode drops this test.
                    if (strict && k == kChanceNode && blocked_decision && !leads_to_pending_decision(n)) continue;
                    chosen = n;
                }
                if (chosen) break;
            }
            if (!any_pending) break;
            if (!chosen) {
                // Even the relaxed rule found nothing, so information arcs hold the remaining
                // nodes back. While loading this is thrown, and GenerateDefaultTree removes the
                // partial tree before passing it on.
                if (!strict && loading_) throw CDrawDoc::UnorderedModel{};
                if (!strict) fatal_internal_error(kInternalSequenceCycle);
                strict = false;
                continue;
            }
            statement(chosen, false);
            if ((chosen->marks & kMarkSelected) && chosen->first_tree_node)
                chosen->first_tree_node->ui_flags |= kTreeHighlighted;
            strict = true;
        }
        // The endpoint also takes the get text gathered since the last column.
        add(nullptr, kTreeEndpoint);
    }

private:
    static bool blocked(const ModelNode* n, bool strict) {
        for (const ModelArc* a = n->first_in_arc; a; a = a->in_next)
            if (pending(a->from) && (strict || (a->flags & kArcInformation))) return true;
        return false;
    }
    static bool leads_to_pending_decision(const ModelNode* n) {
        for (const ModelArc* a = n->first_out_arc; a; a = a->out_next)
            if (a->to->kind == kDecisionNode && pending(a->to)) return true;
        return false;
    }

    // Takes one node, then moves on to the value nodes it has freed. A node of another kind first
    // adds its column and then goes through the value step too, so its own value lands on the
    // following tree node. A strategy column adds no tree node, and a strategy table skips the
    // value step.
    void statement(ModelNode* n, bool forced) {
        n->marks &= ~kPending;
        int k = n->kind;
        while (true) {
            if (k == kValueNode) {
                bool written = !forced && (n->role_flags & kRoleValueMark);
                if (written)
                    for (const ModelArc* a = n->first_out_arc; a && written; a = a->out_next) {
                        // A value that feeds a later metric is not written, as the later one
                        // stands for it: with V1 leading to V2 and both marked, the get text names
                        // V2 alone.
                        std::unordered_set<const ModelNode*> seen;
                        if (reaches_metric(a->to, seen)) written = false;
                    }
                if (written) {
                    if (!pending_get_.empty()) pending_get_ += '+';
                    pending_get_ += n->GetName(false);
                }
                break;
            }
            if (k == kDecisionNode) {
                if (!(n->role_flags & kRoleStrategyColumn)) add(n, 0);
                if (n->role_flags & kRoleStrategyTable) break;
            } else {
                add(n, static_cast<std::uint16_t>(k));
            }
            k = kValueNode;
        }
        // A value node follows as soon as its last pending predecessor is taken, so its name
        // reaches the very next tree node. The pending test also ends the recursion.
        for (ModelArc* a = n->first_out_arc; a; a = a->out_next) {
            ModelNode* v = a->to;
            if (v->kind != kValueNode || !pending(v)) continue;
            bool free = true;
            for (const ModelArc* b = v->first_in_arc; b && free; b = b->in_next)
                if (pending(b->from)) free = false;
            if (free) statement(v, forced);
        }
    }

    void add(ModelNode* m, std::uint16_t kind) {
        TreeNode* last = doc_.tree_last;
        TreeNode* q;
        if (last) {
            // The new node carries one branch per state of the node before it: after a node with
            // three states, branches 0, 1 and 2 share this one child. That keeps the tree a single
            // chain.
            const int n = last->model_node ? last->model_node->state_count : 0;
            q = doc_.NewTreeNode(0, n);
            for (int i = 0; i < n; ++i) q->branches[i] = static_cast<std::int16_t>(i);
            q->parent = last;
            last->first_child = q;
        } else {
            q = doc_.NewTreeNode(kTreeHead | kTreeTextBranches, 0);
        }
        q->tree_kind = kind;
        if (!pending_get_.empty()) {
            // The text is copied into the document's pool because the walk's string is emptied for
            // the next column.
            q->get_pay = pool_strdup_checked(doc_.pool, pending_get_.data(),
                                             static_cast<std::uint32_t>(pending_get_.size()));
            pending_get_.clear();
        }
        q->model_node = m;
        doc_.AppendTreeNode(q);
        if (m) doc_.NewTreeNameBlock(m, q);
    }

    CDrawDoc& doc_;
    const bool loading_;
    std::string pending_get_;
};

// The width a state name takes in a column: up to its line end, blanks trimmed, a first
// character that is no letter measured as "N".
std::string column_state_text(std::string name) {
    // For a name of blanks alone both searches find nothing, so the result is empty and takes no
    // width.
    const std::size_t b = name.find_first_not_of(" \t");
    const std::size_t e = name.find_last_not_of(" \t");
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    // For example, " 3 units " is measured as "N units".
    if (!name.empty() && !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) name[0] = 'N';
    return name;
}

}  // namespace

// Creates the name label of a tree node. The block is not linked into the document's block list:
// its prev points to the owning tree node instead of a preceding block, with kBlockAttached set.
TextBlock* CDrawDoc::NewTreeNameBlock(const ModelNode* node, TreeNode* owner) {
    const std::string name(node->name ? node->name : "", node->name ? static_cast<std::size_t>(node->name_length) : 0);
    TextBlock* b = new_text_block(pool, static_cast<std::int16_t>(name.size()));
    if (!b) raise_engine_error(kErrInsufficientMemory);
    std::memcpy(b->text, name.data(), name.size());
    b->object_id = NextObjectId();
    b->flags = kBlockAttached;
    b->font = tree_base_font;
    b->nominal_font = tree_base_font;
    b->font.underline = 1;
    b->nominal_font.underline = 1;
    b->prev = owner;
    owner->text_block = b;
    return b;
}

void CDrawDoc::ApplyTreeFontMetrics() {
    const ModelCanvas& c = Canvas();
    tree_x_spacing = c.text_width("x", tree_base_font);
    tree_y_spacing = c.line_height(tree_base_font);
    // Both half sizes come from the line height, so they are equal: a line of 40 with a gap of 10
    // gives 25.
    tree_half_width = tree_half_height = (tree_y_spacing + tree_label_gap) / 2;
}

// Replaces the tree on request. An edited tree is left alone when ask is false or the user
// declines. Selections are dropped before the rebuild, while the selected objects still exist.
void CDrawDoc::BuildDefaultTree(bool ask, bool with_undo) {
    if (!IsDefaultTree()) {
        if (!ask) return;
        if (!ask_yes_no("The current decision tree will be replaced with the automatically generated default tree. Continue?"))
            return;
    }
    // Saved after the question, so declining leaves no undo step, and before the flags change, so
    // the undo is taken from the old state.
    if (with_undo) save_drawing_undo(*this, "Build Default Tree");
    // Both flags matter to GenerateDefaultTree: the first makes it remove the present tree, and
    // the second would make it return without building.
    doc_flags = (doc_flags | kDocDefaultTree) & ~kDocTreeEdited;
    if (last_text_block && (last_text_block->flags & (kBlockOnTree | kBlockAttached)))
        Unselect(FindSelected(kSelTextBlock, last_text_block), true);
    ModelNode* was = nullptr;
    if (last_tree_node) {
        // The tree node will not survive the rebuild, so its model node is remembered and that
        // node's first new tree node is selected afterwards.
        was = last_tree_node->model_node;
        Unselect(FindSelected(kSelTreeNode, last_tree_node), true);
    }
    if (last_tree_branch) Unselect(FindSelected(kSelTreeBranch, last_tree_branch), true);
    GenerateDefaultTree(false);
    if (was && was->first_tree_node) Select(kSelTreeNode, was->first_tree_node, true);
    UpdateStatusFlags(0, 0, 1, 1);
}

// Removes an existing default tree, walks the diagram to build the chain, then lays out the
// columns. A tree that is not flagged as default is kept as it is.
void CDrawDoc::GenerateDefaultTree(bool loading) {
    redraw_flags &= ~kRedrawArcsChanged;
    if (doc_flags & kDocDefaultTree) {
        doc_flags &= ~kDocDefaultTree;
        for (TreeNode* t = tree_first; t;) {
            if (t->parent) {
                t = t->next;
                continue;
            }
            t->flags |= kTreeHead;
            RemoveTreeNode(t, true, false);
            t = tree_first;  // the list changed: start over
        }
        for (TextBlock* b = block_first; b;) {
            // Read first, because RemoveTextBlock frees the block.
            TextBlock* next = b->next;
            if (b->flags & kBlockOnTree) RemoveTextBlock(b);
            b = next;
        }
    }
    // Anything still standing here is the user's tree, or the user's edits left it empty; neither
    // is overwritten.
    if (tree_first || (doc_flags & kDocTreeEdited)) return;
    const std::uint32_t flags_before = doc_flags;
    if (tree_x_spacing == 0 && tree_y_spacing == 0) ApplyTreeFontMetrics();
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = node_first[k]; n; n = n->next) {
            n->marks |= kPending;
            // Marks are settled for all nodes before the walk, since reaches_metric looks ahead to
            // nodes not yet taken. Collections and dummies do not count, even with a table.
            const bool contributes = !(n->flags & (kNodeCollection | kNodeDummy)) &&
                                     (n->tables[1] || n->kind == kValueNode ||
                                      (n->kind == kChanceNode && (n->flags & kNodeContinuous)));
            if (contributes)
                n->role_flags |= kRoleValueMark;
            else
                n->role_flags &= ~kRoleValueMark;
        }
    try {
        TreeWalk(*this, loading).run();
    } catch (...) {
        // A failed walk must leave neither a partial chain nor pending marks. Each pass climbs to
        // a root, since removal starts there, and repeats until the list is empty.
        while (tree_first) {
            TreeNode* root = tree_first;
            while (root->parent) root = root->parent;
            root->flags |= kTreeHead;
            RemoveTreeNode(root, true, false);
        }
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = node_first[k]; n; n = n->next) n->marks &= ~kPending;
        throw;
    }
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = node_first[k]; n; n = n->next) n->marks &= ~kPending;

    // Columns: each node is followed by the fan of its states and a straight run as wide as
    // its widest label.
    const double u = tree_x_spacing > 1 ? tree_x_spacing : 1;
    const double half = (tree_y_spacing + tree_label_gap) / 2.0;
    // A provisional left edge; the whole tree is shifted once its width is known.
    tree_bbox.min_x = 100 * u - kTreeLimit;
    tree_bbox.min_y = -half;
    tree_bbox.max_y = half;
    double x = tree_bbox.min_x + half, step = 0, previous = 0;
    for (TreeNode* n = tree_first; n; n = n->first_child) {
        n->x = x;
        // The fan of the previous node ends here and the straight run begins, so the run is as
        // long as the previous column.
        n->branch_x = x - previous;
        n->y = 0;
        if (ModelNode* m = n->model_node) {
            double w = 0;
            // The next node's get text is measured with the state names because the same run must
            // hold both.
            if (n->first_child && n->first_child->get_pay)
                w = Canvas().text_width(n->first_child->get_pay, tree_base_font);
            std::vector<std::string> names;
            m->GetStateNames(names, true);
            for (const std::string& s : names)
                w = std::max<double>(w, Canvas().text_width(column_state_text(s), tree_base_font));
            // With u 10, half width 20 and widest label 100, the column is 150 and the step 180:
            // the next node's branch_x lies 30 past this node, followed by a run of 150.
            const double column = std::max(3 * u + tree_half_width + w, 4 * u);
            previous = column;
            step = 3 * u + column;
            if (TextBlock* b = n->text_block) {
                b->cx = x + step / 2;
                b->x = round_to_int(b->cx);
                // The label goes below the fan: three states at a spacing of 40 put its centre at
                // 200. The upper bound mirrors that centre, while the lower one follows the
                // label's box.
                b->cy = (m->state_count + 2) * static_cast<double>(tree_y_spacing);
                b->y = round_to_int(b->cy);
                measure_text_block(Canvas(), *b);
                tree_bbox.min_y = std::min(tree_bbox.min_y, -static_cast<double>(b->y));
                tree_bbox.max_y = std::max(tree_bbox.max_y, static_cast<double>(b->box.bottom));
            }
        }
        n->ix = round_to_int(n->x);
        n->iy = 0;
        n->branch_ix = round_to_int(n->branch_x);
        x += step;
    }
    if (TreeNode* root = tree_first) {
        root->branch_x = root->x;
        root->branch_ix = root->ix;
        tree_bbox.max_x = tree_last->x + half;
        // Brings the tree back near the origin: with half 25 and a box 1000 wide, the box ends up
        // from -550 to 450. The box must move by the same amount as the nodes.
        const double dx = -root->x - (tree_bbox.max_x - tree_bbox.min_x + 2 * half) / 2;
        PlaceTreeNode(root, dx, 0);
        tree_bbox.min_x += dx;
        tree_bbox.max_x += dx;
    }
    if (!loading && (tree_vis_flags & 0x2)) SnapTreeToGrid(nullptr);
    Canvas().invalidate_tree_canvas();
    // Puts back the flags from before the build, so changes made to them in between are dropped,
    // and marks the tree as default now that it is complete.
    doc_flags = flags_before | kDocDefaultTree;
}

// Unlinks and frees a block of the document's list. It reads prev as another text block, so the
// block must not be one whose prev holds a tree node. Deselecting comes first, while the block is
// still valid.
void CDrawDoc::RemoveTextBlock(TextBlock* b) {
    Unselect(FindSelected(kSelTextBlock, b), true);
    if (b->prev)
        static_cast<TextBlock*>(b->prev)->next = b->next;
    else
        block_first = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else
        block_last = static_cast<TextBlock*>(b->prev);
    if (b->text) pool_free(pool, b->text);
    pool_free(pool, b);
}

}  // namespace jov
