// Arcs between diagram nodes: the cycle check, connecting, and the reshaping of the head node's
// tables when an arc gains or loses its kind bits.
#include <algorithm>
#include <cstring>
#include <functional>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/fault_tree_module.h"
#include "model/string_table.h"

namespace jov {

namespace {

// Arc edits go through the document, and each one carries the head node's data along. Connecting
// strips the kind bits the arc already has, rules out cycles and grows the head's tables by a
// dimension for the tail's states before the arc is made or flagged. Removing runs the other way:
// the user is asked if need be, the tail's slices leave the tables, and then the arc is unlinked
// and freed. The tables are flat cell grids whose dimensions are the conditioning nodes in the
// order of the head's incoming arcs, then the head's own states.
constexpr std::size_t kItemSize = 24;
constexpr std::uint64_t kMaxTableBytes = 0x3FFFFFED;

bool is_linked_text(const std::string& text) { return !text.empty() && text[0] == '='; }

std::string question_name(const ModelNode* node) {
    std::string s = node->GetName(false);
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

}  // namespace

// Depth-first walk over the outgoing arcs that share a bit with mask. The seen list makes it end
// even if the graph has cycles. A node reaches itself at once, so from equal to to gives true
// whatever the mask.
bool CDrawDoc::HasPath(const ModelNode* from, const ModelNode* to, std::uint32_t mask) const {
    std::vector<const ModelNode*> stack{from};
    std::vector<const ModelNode*> seen;
    while (!stack.empty()) {
        const ModelNode* n = stack.back();
        stack.pop_back();
        if (n == to) return true;
        if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
        seen.push_back(n);
        for (ModelArc* a = n->first_out_arc; a; a = a->out_next)
            if (a->flags & mask) stack.push_back(a->to);
    }
    return false;
}

// Grows the tables of to for the bits in k; existing is the arc already there, or null. Without
// kind bits it does no more than the cycle check and the result.
int CDrawDoc::AddArcChecked(ModelNode* from, ModelNode* to, ModelArc* existing, std::uint32_t k) {
    const std::uint32_t mask = (k & kArcKindBits) ? (kArcKindBits | kArcInformation)
                               : (k & kArcInformation) ? (kArcValues | kArcInformation)
                                                       : 0;
    // The new arc closes a cycle exactly when to already reaches from, so the search runs
    // backwards from the head. It comes before any change, and it also refuses an arc from a node
    // to itself.
    if (mask && HasPath(to, from, mask)) raise_engine_error(kErrInfluenceCycle);
    const int result =
        (to->kind == kChanceNode && (to->flags & kNodeIndependent) && ((k & kArcKindBits) == 0 || (k & 3) == 3)) ? 1 : 0;
    if (!(k & kArcKindBits)) return result;
    if ((to->tables[0] || to->tables[1]) && from->state_count <= 0)
        raise_error_text("Influencing event must have state names");
    const int f_states = from->state_count;
    struct Plan {
        int table;
        std::vector<std::string> texts;
        std::vector<char> items;
        int row;
    };
    // Both tables are planned before either is stored, so a size error raised for the second one
    // leaves the first as it was.
    std::vector<Plan> plans;
    for (int t : {1, 0}) {
        const std::uint32_t bit = t == 0 ? kArcProbabilities : kArcValues;
        if (!(k & bit) || !to->tables[t]) continue;
        // The grid before: conditioning nodes of the bit (without this arc), then own states.
        std::vector<const ModelNode*> dims;
        std::size_t insert_at = 0;
        bool placed = false;
        for (ModelArc* a = to->first_in_arc; a; a = a->in_next) {
            if (a == existing) {
                insert_at = dims.size();
                placed = true;
                continue;
            }
            if (a->flags & bit) dims.push_back(a->from);
        }
        // A new arc has no place among the incoming arcs yet, so its dimension goes after the
        // other conditioning nodes but before the node's own states.
        if (!placed) insert_at = dims.size();
        if (to->kind != kValueNode) dims.push_back(to);
        std::int64_t cells = 1;
        for (const ModelNode* d : dims) cells *= std::max<int>(d->state_count, 1);
        const auto old = decode_string_table(to->tables[t], to->table_entries[t], to->table_bytes[t]);
        const std::uint64_t new_size = static_cast<std::uint64_t>(to->table_bytes[t]) * static_cast<std::uint64_t>(f_states);
        if (new_size >= kMaxTableBytes) raise_engine_error(kErrTooManyValues);
        if (!old || static_cast<std::int64_t>(old->size()) != cells) continue;  // left as it is
        Plan plan{t, {}, {}, 1};
        // Block length: the cells below the new dimension.
        std::int64_t block = 1;
        // With one earlier conditioning node of 2 states, own states 3 and a new tail of 2 states,
        // insert_at is 1, block is 3 and cells is 6. Cells 0-2 are written twice, then cells 3-5
        // twice, giving 12 cells in which both tail states start with the same data.
        for (std::size_t i = insert_at; i < dims.size(); ++i) block *= std::max<int>(dims[i]->state_count, 1);
        // A linked table holds its link in the first cell, so the grown table gets that text once
        // and the other cells stay empty.
        const bool linked = !old->empty() && is_linked_text((*old)[0]);
        const bool with_items = t == 1 && to->tables[2];
        for (std::int64_t start = 0; start < cells; start += block)
            for (int copy = 0; copy < f_states; ++copy)
                for (std::int64_t i = start; i < start + block; ++i) {
                    if (linked)
                        plan.texts.push_back(plan.texts.empty() ? (*old)[0] : std::string());
                    else
                        plan.texts.push_back((*old)[static_cast<std::size_t>(i)]);
                    // tables[2] holds one fixed-size item per value cell, so the items must be
                    // repeated in the same order as the texts to stay matched with them.
                    if (with_items)
                        plan.items.insert(plan.items.end(), to->tables[2] + i * kItemSize,
                                          to->tables[2] + (i + 1) * kItemSize);
                }
        // The row length is the innermost dimension: the new one if nothing follows it, as in a
        // value node whose last conditioning node is the tail, and otherwise the last node's state
        // count.
        plan.row = insert_at == dims.size() ? f_states : std::max<int>(dims.back()->state_count, 1);
        plans.push_back(std::move(plan));
    }
    for (Plan& p : plans) {
        if (!store_string_table(pool, *to, p.table, p.texts, p.row)) raise_engine_error(kErrInsufficientMemory);
        if (p.table == 1 && to->tables[2]) {
            char* block = static_cast<char*>(pool_alloc_checked(pool, static_cast<std::uint32_t>(p.items.size())));
            std::memcpy(block, p.items.data(), p.items.size());
            pool_free(pool, to->tables[2]);
            to->tables[2] = block;
        }
    }
    return result;
}

// Only the bits the arc lacks are passed on, since a bit already set has its dimension in the
// tables and would multiply them again. The check runs before NewArc, so a raised error leaves no
// new arc behind.
int CDrawDoc::ConnectNodes(ModelNode* from, ModelNode* to, std::uint32_t k) {
    k &= kArcKindBits;
    ModelArc* arc = from->FindArcTo(to);
    if (arc) k &= ~arc->flags;
    AddArcChecked(from, to, arc, k);
    if (!arc) {
        arc = NewArc(k, from, to);
        if (!arc) return 0;
    }
    arc->flags |= k;
    if (to->kind == kChanceNode) {
        if ((to->flags & kNodeIndependent) && k != kArcKindBits)
            to->flags &= ~kNodeIndependent;
        if (!(to->flags & kNodeIndependent) && (arc->flags & kArcKindBits)) to->UpdateIndependentFlag();
    }
    return 1;
}

// Returns 0 if the user refuses, otherwise ask, which becomes 2 once the question was answered so
// that it isn't put again for the second table. The question precedes the first removal, so a
// refusal leaves both tables whole. A selected head node is not asked about.
int CDrawDoc::ConfirmArcDataLoss(ModelArc* arc, std::uint32_t k, int ask, bool single_node) {
    ModelNode* f = arc->from;
    ModelNode* t = arc->to;
    int outs = 0;
    for (ModelArc* a = f->first_out_arc; a; a = a->out_next) ++outs;
    const std::string fs = question_name(f), ts = question_name(t);
    const std::string question =
        (single_node || outs <= 1)
            ? "Node \"" + fs + "\"conditions node \"" + ts + "\". Data in " + ts + " corresponding to " + fs +
                  "'s states will be deleted. Continue?"
            : "Node \"" + fs + "\"conditions several nodes. Data in conditioned nodes corresponding to " + fs +
                  "'s states will be deleted. Continue?";
    for (int table : {0, 1}) {
        const std::uint32_t bit = table == 0 ? kArcProbabilities : kArcValues;
        if (!(k & bit) || !t->tables[table]) continue;
        if (ask == 1 && !(t->marks & kMarkSelected)) {
            if (!ask_ok_cancel(question)) return 0;
            ask = 2;
        }
        RemoveDataSlices(t, f, table, table == 1, nullptr);
    }
    return ask;
}

// With ask 0 no data slices are removed here and the result is 0 although the arc goes, so 0 means
// a refusal only when ask was set.
int CDrawDoc::RemoveArc(ModelArc* arc, int ask) {
    int result = 0;
    if (ask) {
        result = ConfirmArcDataLoss(arc, arc->flags, ask, true);
        if (result == 0) {
            // Refused: the snapshot the command took before asking goes again.
            cancel_drawing_undo(*this);
            return 0;
        }
    }
    // The selection entry points at the arc, so it has to go before the arc is freed.
    Unselect(FindSelected(kSelArc, arc), true);
    // The ends are kept because they are needed after the arc is freed. The arc sits in three
    // doubly linked lists, the document's, the head's incoming and the tail's outgoing, and must
    // leave all of them, with the list ends patched where it was first or last.
    ModelNode* f = arc->from;
    ModelNode* t = arc->to;
    (arc->prev ? arc->prev->next : arc_first) = arc->next;
    (arc->next ? arc->next->prev : arc_last) = arc->prev;
    (arc->in_prev ? arc->in_prev->in_next : t->first_in_arc) = arc->in_next;
    (arc->in_next ? arc->in_next->in_prev : t->last_in_arc) = arc->in_prev;
    (arc->out_prev ? arc->out_prev->out_next : f->first_out_arc) = arc->out_next;
    (arc->out_next ? arc->out_next->out_prev : f->last_out_arc) = arc->out_prev;
    if (arc->text) pool_free(pool, arc->text);
    if (arc->segments) pool_free(pool, arc->segments);
    pool_free(pool, arc);
    // Runs after the unlinking, so that the head's incoming list no longer holds this arc.
    t->UpdateIndependentFlag();
    // A node tied to the model's fault tree loses the tree's connection from the tail too.
    fault_tree_arc_removed(*this, t, f);
    UpdateStatusFlags(0, 0, 1, 1);
    if ((doc_flags & kDocDefaultTree)) redraw_flags |= kRedrawArcsChanged;
    return result;
}

}  // namespace jov
