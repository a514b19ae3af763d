/*
 * Carries out the edits a user makes on the influence diagram: placing, joining, moving, deleting,
 * aligning, resizing, collapsing and hiding its items. An edit typically checks its input, saves
 * an undo snapshot under a caption, changes the CDrawDoc lists and ends by updating the status
 * flags. An edit refused after the snapshot drops it again with cancel_drawing_undo, or restores
 * it with undo_drawing. Collections are nodes joined to their members by membership arcs that run
 * from the collection to the member, so placing, moving and resizing also add or remove such arcs.
 * Deleting works on the shared selection list and on doc.strategy, whose table node and decision
 * columns have to leave the model in a fixed order.
 */
#include "views/diagram_edit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/errors.h"
#include "core/util.h"
#include "model/drawing_undo.h"
#include "model/fault_tree_module.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

// CDrawDoc default-influence bits: a value influence by the influenced node's kind, and a
// probability influence into a chance node.
constexpr std::uint32_t kDefaultValueDecision = 0x1;
constexpr std::uint32_t kDefaultValueControlled = 0x10;
constexpr std::uint32_t kDefaultValueChance = 0x100;
constexpr std::uint32_t kDefaultProbabilityChance = 0x200;
constexpr std::uint32_t kDefaultValueValue = 0x1000;
// The continuous flag and its companion bits of a new continuous chance node.
constexpr std::uint32_t kNewContinuousFlags = 0x8804;

// The two corners may come in any order, as from a rectangle dragged up or to the left. The whole
// box has to fit, edges included: a box from 10 to 50 passes for corners 50 and 10 but fails for
// 49 and 10.
bool rect_inside(const Rect& r, double x0, double y0, double x1, double y1) {
    return r.left >= std::min(x0, x1) && r.right <= std::max(x0, x1) && r.top >= std::min(y0, y1) &&
           r.bottom <= std::max(y0, y1);
}

// The collection under the point: null with count 0 (none) or count > 1 (several that are not
// nested inside each other).
// Whether `node` is `outer` or lies inside it, at any depth.
bool inside_collection(const ModelNode* node, const ModelNode* outer) {
    // Climbs one membership arc per step from the node towards the outermost collection. The depth
    // limit ends the climb even if memberships form a ring.
    for (int depth = 0; node && depth < 1000; ++depth) {
        if (node == outer) return true;
        const ModelArc* in = node->first_in_arc;
        while (in && !(in->flags & kArcMembership)) in = in->in_next;
        node = in ? in->from : nullptr;
    }
    return false;
}

// Finds the innermost visible, expanded collection around the point. `ignore` leaves out a
// collection and those nested in it, so that one being moved cannot become its own home. The left,
// right and bottom edges do not count as inside, the top edge does.
ModelNode* collection_at_point(CDrawDoc& doc, double x, double y, int& count, const ModelNode* ignore = nullptr) {
    std::vector<ModelNode*> found;
    for (ModelNode* n = doc.node_first[kValueNode]; n; n = n->next)
        if ((n->flags & kNodeCollection) && !(n->flags & (kNodeHidden | kNodeCollapsed)) && x >= n->box.left &&
            x < n->box.right && y >= n->box.top && y < n->box.bottom && !(ignore && inside_collection(n, ignore)))
            found.push_back(n);
    // This value stands when null is returned, so the caller can tell an empty spot (0) from an
    // ambiguous one (2 or more).
    count = static_cast<int>(found.size());
    if (found.empty()) return nullptr;
    ModelNode* smallest = found.front();
    // The width is turned into a double before the multiplication, so the product of two large
    // sides cannot overflow an integer.
    auto area = [](const ModelNode* n) {
        return static_cast<double>(n->box.right - n->box.left) * (n->box.bottom - n->box.top);
    };
    for (ModelNode* n : found)
        if (area(n) < area(smallest)) smallest = n;
    // The smallest box wins only if all the other hits enclose it. Boxes spanning 0 to 100 and 20
    // to 60 both ways give the inner one; 0 to 100 and 50 to 140 overlap only partly, so the
    // answer is null with count 2.
    for (ModelNode* n : found) {
        const Rect& o = n->box;
        const Rect& s = smallest->box;
        if (n != smallest && !(s.left >= o.left && s.right <= o.right && s.top >= o.top && s.bottom <= o.bottom))
            return nullptr;
    }
    // Properly nested hits count as a single collection, so callers that test for two or more do
    // not warn about them.
    count = 1;
    return smallest;
}

}  // namespace

std::string add_tool_caption(int tool) {
    switch (tool) {
    case kToolText: return "Add Text";
    case kToolStrategyTable: return "Add Strategy Table";
    case kToolDecision: return "Add Decision";
    case kToolValue: return "Add Value";
    case kToolContinuousChance: return "Add Continuous Chance";
    case kToolDiscreteChance: return "Add Discrete Chance";
    case kToolControlled: return "Add Controlled";
    default: return "Add Collection";
    }
}

// Builds on the diagram caption, so the value tool gives "Add Value and Get/Pay" and the decision
// tool "Add Decision and Instance".
std::string tree_add_caption(int tool) {
    return add_tool_caption(tool) + (tool == kToolValue ? " and Get/Pay" : " and Instance");
}

// Tools without a case of their own use their tool number as the shape number, so a new tool whose
// number is not a shape needs a case here.
int tool_shape(int tool) {
    switch (tool) {
    case kToolContinuousChance: return 8;
    case kToolCollection: return 9;
    case kToolText: return 5;
    case kToolStrategyTable: return kDecisionNode;
    default: return tool;
    }
}

// Returns the new node, which is then the only selected item, or null when the point lies in
// collections that overlap without nesting. A null `caption` selects the tool's own caption.
ModelNode* place_diagram_node(CDrawDoc& doc, int tool, double x, double y, const char* caption) {
    int overlapping = 0;
    ModelNode* collection = collection_at_point(doc, x, y, overlapping);
    // Refused before the snapshot is taken, so there is nothing to cancel.
    if (overlapping >= 2) {
        show_warning(kCollectionsOverlap);
        return nullptr;
    }
    save_drawing_undo(doc, caption ? std::string(caption) : add_tool_caption(tool));
    const bool is_collection = tool == kToolCollection;
    // A collection is stored as a value node that carries kNodeCollection, and a continuous chance
    // is a chance node with extra flags. The remaining tools pass their number on as the node
    // kind.
    const int kind = tool == kToolContinuousChance ? kChanceNode : is_collection ? kValueNode : tool;
    doc.ClearSelection();
    ModelNode* node = doc.AddNode(kind, doc.MakeDefaultNodeName(kind, is_collection));
    // The position is kept twice, as exact doubles and as rounded integers; both have to be set
    // together.
    node->cx = x;
    node->cy = y;
    node->x = round_to_int(x);
    node->y = round_to_int(y);
    node->object_id = node->object_id ? node->object_id : doc.NextObjectId();
    // A new chance node has no incoming arcs yet. add_diagram_arc clears this flag when an arc
    // makes the node dependent.
    if (kind == kChanceNode) node->flags |= kNodeIndependent;
    if (tool == kToolContinuousChance) node->flags |= kNewContinuousFlags;
    // A value node placed for a fault-tree module becomes that module's event.
    if (tool == kToolValue) make_fault_tree_event(doc, node);
    const DiagramMetrics m = diagram_metrics(doc);
    if (is_collection) {
        // A collection gets a fixed starting size instead of one taken from its label: with half
        // sizes of 30 and 15 the box is 240 wide and 150 high, centred on the point. It is marked
        // as measured because its box is set here.
        node->flags |= kNodeCollection;
        node->box = Rect{node->x - 4 * m.node_half_width, node->y - 5 * m.node_half_height,
                         node->x + 4 * m.node_half_width, node->y + 5 * m.node_half_height};
        node->role_flags |= kRoleMeasured;
    } else {
        layout_node_label(doc, node, true);
    }
    if (node->IsDiscrete() && kind != kValueNode) doc.SetStateNames(node, kind, -1, "");
    // The home was looked up before the node was created, so a new collection cannot be found as
    // its own home. The membership arc runs from the collection to the node.
    if (collection && collection != node) {
        if (!doc.NewArc(kArcMembership, collection, node)) raise_engine_error(kErrInsufficientMemory);
    }
    doc.Select(kSelNode, node, true);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return node;
}

// Returns the new block as the only selected item. Unlike a node, a text block joins no
// collection, so the point is not checked for overlaps.
TextBlock* place_text_block(CDrawDoc& doc, const std::string& text, double x, double y) {
    save_drawing_undo(doc, add_tool_caption(kToolText));
    doc.ClearSelection();
    TextBlock* block = doc.AddTextBlock(text);
    block->cx = x;
    block->cy = y;
    block->x = round_to_int(x);
    block->y = round_to_int(y);
    // The drawing font and the nominal font are both set before the block is measured, since its
    // size depends on the font.
    block->font = diagram_metrics(doc).node_font;
    block->nominal_font = doc.infl_base_font;
    measure_text_block(doc.Canvas(), *block);
    doc.Select(kSelTextBlock, block, true);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return block;
}

// Turns the bits of the arc tool into the flags an arc between these two nodes starts with. The
// defaults only matter when the tool asks for a value influence; other tool bits pass through to
// the final test of the source.
std::uint32_t new_arc_flags(std::uint32_t defaults, const ModelNode* from, const ModelNode* to,
                            std::uint32_t tool) {
    std::uint32_t f = tool;
    // A target that does not lack a definition takes an information arc only, whatever the tool
    // asked for.
    if (!to->LacksDefinition()) return kArcInformation;
    if (f & kArcValues) {
        std::uint32_t value_default = 0;
        switch (to->kind) {
        case kValueNode: value_default = defaults & kDefaultValueValue; break;
        case kChanceNode: value_default = defaults & kDefaultValueChance; break;
        case kDecisionNode: value_default = defaults & kDefaultValueDecision; break;
        default: value_default = defaults & kDefaultValueControlled; break;
        }
        // The value bit survives only if the default for the target's kind is switched on.
        if (!value_default) f &= ~kArcValues;
        // With defaults of 0x200, a discrete chance source and a tool asking for values and
        // information, the value bit goes, the probability bit comes and the information bit goes
        // too, which leaves a pure probability arc. With 0x300 the value bit stays, and the
        // information bit with it.
        if (to->kind == kChanceNode && (defaults & kDefaultProbabilityChance)) {
            f |= kArcProbabilities;
            if (!(f & kArcValues) && from->kind == kChanceNode) f &= ~kArcInformation;
        }
    }
    // A source that is not discrete has no states to condition on, so the kind bits are removed
    // last, after the defaults have had their say.
    if (!from->IsDiscrete()) f &= ~kArcKindBits;
    return f;
}

// Returns the new arc, or the existing one when a fault-tree event is linked again. Null means
// that the arc was refused and that no snapshot remains.
ModelArc* add_diagram_arc(CDrawDoc& doc, ModelNode* from, ModelNode* to, std::uint32_t tool,
                          std::uint32_t default_influence) {
    if (!from || !to || from == to || (to->flags & kNodeCollection) || (from->flags & kNodeCollection)) return nullptr;
    // Into a fault-tree event the tree decides: an arc drawn again links a further module input.
    const bool event = arc_feeds_fault_tree_event(to);
    ModelArc* existing = from->FindArcTo(to);
    // A second arc between the same two nodes is refused, except into a fault-tree event, where
    // drawing it again goes on to the tree.
    if (existing && !event) return nullptr;
    save_drawing_undo(doc, "Add Arc");
    const std::uint32_t flags = new_arc_flags(default_influence, from, to, tool);
    // Zero is the default, so a target that skips the model's check below loses its independent
    // flag like one the check found dependent.
    int keeps_independent = 0;
    if (!existing && !(to->role_flags & (kRoleStrategyTable | kRoleStrategyColumn)) && !to->IsExcelMacro()) {
        try {
            // No arc exists yet, hence the null arc argument. A refusal arrives as a JovError and
            // is turned into the null result.
            keeps_independent = doc.AddArcChecked(from, to, nullptr, flags);
        } catch (const JovError&) {
            cancel_drawing_undo(doc);
            return nullptr;
        }
    }
    // The tree connects only once the model has accepted the arc, so that an arc the model
    // refuses leaves no connection behind in the tree.
    if (event) {
        // Stays false when the connection throws, so an exception and a plain refusal share the
        // same exit below.
        bool connected = false;
        try {
            connected = connect_fault_tree_event(doc, from, to);
        } catch (const JovError&) {
            // The error path has shown why; the arc is not drawn, as for a refusal.
        }
        if (!connected) {
            cancel_drawing_undo(doc);
            return nullptr;
        }
    }
    // Only an event gets here with an existing arc. The tree has gained its input, so the diagram
    // needs no second arc and the old one is just selected.
    if (existing) {
        doc.ClearSelection();
        doc.Select(kSelArc, existing, true);
        doc.UpdateStatusFlags(0, 0, 1, 1);
        return existing;
    }
    ModelArc* arc = doc.NewArc(flags, from, to);
    if (!arc) {
        cancel_drawing_undo(doc);
        raise_engine_error(kErrInsufficientMemory);
    }
    arc->object_id = arc->object_id ? arc->object_id : doc.NextObjectId();
    // A nonzero result of AddArcChecked means the target stays independent in spite of the new
    // arc.
    if (!keeps_independent) to->flags &= ~kNodeIndependent;
    doc.ClearSelection();
    doc.Select(kSelArc, arc, true);
    compute_arc_path(doc, arc);
    return arc;
}

// Replaces the kind bits of an existing arc. False means nothing was changed: the same bits, a
// loss of data that was not confirmed, or bits the model refused.
bool change_arc_type(CDrawDoc& doc, ModelArc& arc, std::uint32_t bits) {
    ModelNode* to = arc.to;
    bits &= kArcKindBits;
    const std::uint32_t old = arc.flags & kArcKindBits;
    if (bits == old) return false;
    save_drawing_undo(doc, "Change Arc Type");
    try {
        // Lost and gained bits are handled apart. Going from bits A and B to B and C, only A has
        // to be confirmed as lost and only C is checked as new; B is left alone.
        if (const std::uint32_t lost = old & ~bits; lost && !doc.ConfirmArcDataLoss(&arc, lost, 1, true)) {
            cancel_drawing_undo(doc);
            return false;
        }
        if (const std::uint32_t gained = bits & ~old) doc.AddArcChecked(arc.from, to, &arc, gained);
    } catch (const JovError&) {
        // Here the snapshot is restored rather than just dropped, because the step that confirms
        // the data loss has already run by this time.
        undo_drawing(doc, 1);
        return false;
    }
    // Only the kind bits are exchanged, so others, such as kArcCurved, survive the change.
    arc.flags = (arc.flags & ~kArcKindBits) | bits;
    if (to->kind == kChanceNode) {
        // Between two chance nodes, a pure probability arc carries no information bit, the same
        // rule new_arc_flags applies to new arcs. Any other arc into a chance node gets the bit.
        if (arc.from->kind == kChanceNode && bits == kArcProbabilities)
            arc.flags &= ~kArcInformation;
        else
            arc.flags |= kArcInformation;
        // Runs after the arc flags are final, so that the independent flag is worked out from the
        // new kind.
        to->UpdateIndependentFlag();
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

std::string move_caption(const CDrawDoc& doc) {
    return doc.CountSelectedItems(true) >= 2 ? "Move Nodes" : "Move Node";
}

namespace {

// The collection whose membership arc ends at the node, or null.
ModelArc* membership_of(ModelNode* node) {
    // The result is the arc itself, so callers can remove it or read the collection from its
    // `from`.
    for (ModelArc* a = node->first_in_arc; a; a = a->in_next)
        if (a->flags & kArcMembership) return a;
    return nullptr;
}

// A node (or collection) dropped from its old centre at the new one joins the collection around
// the new centre and leaves the one around the old centre. False where two or more collections
// overlap at the new centre: the warning, and the node is not moved.
bool follow_collections(CDrawDoc& doc, ModelNode* node, double dx, double dy) {
    int old_count = 0, new_count = 0;
    // The node is passed as the one to ignore, so a moving collection does not find itself or a
    // collection nested in it. This has to run before the move, while cx and cy still hold the old
    // centre.
    ModelNode* old_home = collection_at_point(doc, node->cx, node->cy, old_count, node);
    ModelNode* new_home = collection_at_point(doc, node->cx + dx, node->cy + dy, new_count, node);
    // Only an ambiguous target stops the move. An ambiguous old place merely gives a null old
    // home.
    if (new_count >= 2) {
        show_warning(kCollectionsOverlapOnMove);
        return false;
    }
    // A new home that is selected is part of the same move, so the node's memberships are left as
    // they are.
    if (new_home && new_home != old_home && !(new_home->marks & kMarkSelected)) {
        // A node belongs to one collection at most.
        for (ModelArc* a = node->first_in_arc; a;) {
            // The next arc is read first, because RemoveArc takes the current one out of the list.
            ModelArc* next = a->in_next;
            if ((a->flags & kArcMembership) && a->from != new_home) doc.RemoveArc(a, 0);
            a = next;
        }
        // A membership in the new home may have been there already and was spared above, so the
        // arc is only added when none is left.
        if (membership_of(node) == nullptr && !doc.NewArc(kArcMembership, new_home, node))
            raise_engine_error(kErrInsufficientMemory);
    } else if (!new_home && old_home) {
        if (ModelArc* a = old_home->FindArcTo(node); a && (a->flags & kArcMembership)) doc.RemoveArc(a, 0);
    }
    // A node outside every collection keeps no membership.
    if (!new_home && !old_home && !(node->flags & kNodeCollection))
        while (ModelArc* a = membership_of(node)) doc.RemoveArc(a, 0);
    return true;
}

// Moves the collection with its members; a collapsed collection's members stay where they were
// drawn when it was expanded.
void move_collection(ModelNode* collection, double dx, double dy, std::vector<const ModelNode*>& moved) {
    move_diagram_node(collection, dx, dy);
    // Entered before the members are visited, so that a ring of nested collections cannot recurse
    // forever.
    moved.push_back(collection);
    if (collection->flags & kNodeCollapsed) return;
    for (ModelArc* a = collection->first_out_arc; a; a = a->out_next) {
        // A member that has already moved is skipped; otherwise one reached by two paths would
        // shift by twice dx and dy.
        if (!(a->flags & kArcMembership) || std::find(moved.begin(), moved.end(), a->to) != moved.end()) continue;
        if (a->to->flags & kNodeCollection) {
            move_collection(a->to, dx, dy, moved);
        } else {
            move_diagram_node(a->to, dx, dy);
            moved.push_back(a->to);
        }
    }
}

bool enclosing_collection_selected(ModelNode* node) {
    const ModelArc* in = membership_of(node);
    return in && (in->from->marks & kMarkSelected);
}

}  // namespace

// Moves the selected items by one offset under a single snapshot. A node refused because of
// overlapping collections stays where it is while the others still move.
bool move_selection(CDrawDoc& doc, double dx, double dy) {
    if (!doc.sel_first || (dx == 0 && dy == 0)) return false;
    // The selected nodes are tested before the snapshot and the first move, so one centre that
    // would pass the coordinate limit refuses the whole move instead of leaving half of it done.
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
        if (e->kind == kSelNode) {
            const auto* n = static_cast<const ModelNode*>(e->item);
            if (std::fabs(n->cx + dx) > kMaxCoordinate || std::fabs(n->cy + dy) > kMaxCoordinate) return false;
        }
    }
    save_drawing_undo(doc, move_caption(doc));
    std::vector<const ModelNode*> moved;
    auto was_moved = [&moved](const ModelNode* n) { return std::find(moved.begin(), moved.end(), n) != moved.end(); };
    // Collections first (with their members), then the other nodes, each joining the collection
    // it is dropped in.
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
        if (e->kind != kSelNode) continue;
        auto* n = static_cast<ModelNode*>(e->item);
        // A collection inside a selected one waits for its parent to carry it along. Without this,
        // a child selected before its parent would be moved on its own first and be tested for a
        // new home.
        if (!(n->flags & kNodeCollection) || was_moved(n) || enclosing_collection_selected(n)) continue;
        if (follow_collections(doc, n, dx, dy)) move_collection(n, dx, dy, moved);
    }
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
        if (e->kind != kSelNode) continue;
        auto* n = static_cast<ModelNode*>(e->item);
        // Table decisions are not moved on their own, and members already carried by their
        // collection must not be shifted again.
        if ((n->flags & kNodeCollection) || (n->role_flags & kRoleStrategyColumn) || was_moved(n)) continue;
        if (!follow_collections(doc, n, dx, dy)) continue;
        move_diagram_node(n, dx, dy);
        moved.push_back(n);
    }
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
        if (e->kind == kSelTextBlock) {
            move_text_block(static_cast<TextBlock*>(e->item), dx, dy);
        } else if (e->kind == kSelArc) {
            auto* a = static_cast<ModelArc*>(e->item);
            // The bend of a curved arc moves only when both of its ends are selected; with one end
            // selected the bend stays in place and the arc changes shape. Label point and bend
            // point are kept equal.
            if ((a->flags & kArcCurved) && (a->from->marks & kMarkSelected) && (a->to->marks & kMarkSelected)) {
                a->label_x += dx;
                a->label_y += dy;
                a->bend_x = a->label_x;
                a->bend_y = a->label_y;
            }
        }
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

// Two or more items share one caption. For a single node the kind is read from last_node, which
// counts only while it is still selected.
std::string delete_caption(const CDrawDoc& doc) {
    if (doc.CountSelectedItems(true) >= 2) return "Delete Items";
    if (const ModelNode* n = doc.last_node; n && doc.FindSelected(kSelNode, n)) {
        if (n->kind == kChanceNode) return "Delete Chance";
        // The strategy table is itself a decision node, and a collection a value node, so the
        // special cases are tested before the plain kinds.
        if (n->kind == kDecisionNode && (n->role_flags & kRoleStrategyTable)) return "Delete Strategy Table";
        if (n->kind == kDecisionNode) return "Delete Decision";
        if (n->kind == kValueNode && (n->flags & kNodeCollection)) return "Delete Collection";
        if (n->kind == kValueNode) return "Delete Value";
        return "Delete Controlled";
    }
    if (doc.FindSelection(kSelArc, 0, false)) return "Delete Arc";
    if (doc.FindSelection(kSelTreeNode, 0, false)) return "Delete Tree Node";
    return "Delete Text";
}

namespace {

// Compares addresses only and does not read through `node`, so it may be asked about a node that
// has already been deleted.
bool node_alive(const CDrawDoc& doc, const ModelNode* node) {
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = doc.node_first[k]; n; n = n->next)
            if (n == node) return true;
    return false;
}

bool is_in_table(const CDrawDoc& doc, const ModelNode* node) {
    for (int j = 0; j < doc.strategy.column_count; ++j)
        if (doc.strategy.columns[j] == node) return true;
    return false;
}

// Takes the tree nodes that stand for the node out of a tree the analyst has shaped; a
// generated default tree is built again anyway.
void remove_node_tree_nodes(CDrawDoc& doc, ModelNode* node) {
    if (doc.IsDefaultTree()) return;
    // Removing a tree node normally moves first_tree_node on to the next one. If it does not, the
    // loop stops instead of running forever.
    while (TreeNode* t = node->first_tree_node) {
        doc.RemoveTreeNode(t, true, false);
        if (node->first_tree_node == t) break;
    }
}

// A default tree is generated again anyway, so losing references in it needs no question.
bool asks_tree_references(const CDrawDoc& doc, const ModelNode* node) {
    return !doc.IsDefaultTree() && node->first_tree_node != nullptr;
}

}  // namespace

// Returns 1 when the node was deleted and 0 when it stays. It saves no snapshot itself;
// delete_selected_items takes one before calling it. Questions come before the first change, so a
// cancelled delete leaves the model as it was.
int delete_diagram_node(CDrawDoc& doc, ModelNode* node, bool no_questions) {
    auto& table = doc.strategy;
    if (node == table.node) {
        // Without questions the table's decisions are kept and become ordinary nodes.
        bool with_decisions = false;
        if (!no_questions) {
            if (asks_tree_references(doc, node) && !ask_ok_cancel(engine_error_text(kErrReferencesRemoved))) return 0;
            const int answer = ask_yes_no_cancel(kDeleteTableDecisions);
            if (answer == IDCANCEL) return 0;
            with_decisions = answer == IDYES;
        }
        if (node->first_out_arc) {
            if (!ask_ok_cancel(kTableConditionsNodes)) return 0;
        } else if (with_decisions) {
            // One conditioning decision is enough to ask; the break keeps the user from being
            // asked once per column.
            for (int j = 0; j < table.column_count; ++j)
                if (table.columns[j] && table.columns[j]->first_out_arc) {
                    if (!ask_ok_cancel(kTableDecisionsConditionNodes)) return 0;
                    break;
                }
        }
        // The freed decisions are spread out so that none lies on another.
        const std::int32_t step = diagram_metrics(doc).node_half_width / 2;
        // A copy is needed because the table's own column array is cleared below, before the
        // decisions are deleted.
        std::vector<ModelNode*> decisions(table.columns, table.columns + table.column_count);
        for (std::size_t j = 0; j < decisions.size(); ++j) {
            ModelNode* d = decisions[j];
            if (!d) continue;
            // Without the column role the decision is an ordinary node that can again be moved and
            // hidden by itself. It also has to be measured again.
            d->role_flags &= ~(kRoleStrategyColumn | kRoleMeasured);
            if (with_decisions) continue;
            // The offset grows with the column: at a half width of 40 the step is 20, so columns
            // 0, 1 and 2 move right by 0, 20 and 40.
            d->x += static_cast<std::int32_t>(j) * step;
            d->cx = d->x;
        }
        // The table is emptied before the recursive deletes. Otherwise those calls would still
        // find the decisions in the table and refuse them.
        std::fill(std::begin(table.columns), std::end(table.columns), nullptr);
        table.column_count = 0;
        table.node = nullptr;
        if (with_decisions)
            for (ModelNode* d : decisions)
                if (d && node_alive(doc, d)) delete_diagram_node(doc, d, true);
    } else if (table.node && is_in_table(doc, node)) {
        // A table decision leaves the model only with its table, or from the table's editor.
        return 0;
    } else if (!no_questions && asks_tree_references(doc, node) &&
               !ask_ok_cancel(engine_error_text(kErrReferencesRemoved))) {
        return 0;
    }
    remove_node_tree_nodes(doc, node);
    // Arc paths are invalidated while the node's arc lists still exist. The nodes it points to are
    // included, since the routes of their other arcs may depend on the arc that goes.
    invalidate_node_arcs(node);
    for (ModelArc* a = node->first_out_arc; a; a = a->out_next) invalidate_node_arcs(a->to);
    doc.DeleteNode(node);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return 1;
}

// Returns false when nothing was deleted, in which case no snapshot is left behind.
bool delete_selected_items(CDrawDoc& doc) {
    if (!doc.sel_first) return false;
    // The selected items in the order they were selected; collections first.
    struct Item {
        std::int32_t kind;
        void* item;
    };
    std::vector<Item> order;
    // Holds the nodes due for deletion. It is used to avoid listing a node twice and to recognise
    // arcs that go with one of their ends.
    std::vector<ModelNode*> nodes;
    bool members = false;
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
        if (e->kind == kSelNode) {
            auto* n = static_cast<ModelNode*>(e->item);
            nodes.push_back(n);
            if (n->flags & kNodeCollection)
                for (ModelArc* a = n->first_out_arc; a; a = a->out_next)
                    if (a->flags & kArcMembership) members = true;
        }
        if (e->kind == kSelNode || e->kind == kSelArc || e->kind == kSelTextBlock) order.push_back({e->kind, e->item});
    }
    if (order.empty()) return false;
    // Yes is the default when no selected collection has members; the step that adds members then
    // finds none.
    int answer = IDYES;
    if (members) {
        answer = ask_yes_no_cancel(kDeleteCollectionMembers);
        if (answer == IDCANCEL) return false;
    }
    save_drawing_undo(doc, delete_caption(doc));
    // The stable form keeps the order of selection within the collections and within the rest.
    std::stable_partition(order.begin(), order.end(), [](const Item& i) {
        return i.kind == kSelNode && (static_cast<ModelNode*>(i.item)->flags & kNodeCollection);
    });
    // Members of a deleted collection go with it when asked to, right after the collections.
    if (answer == IDYES) {
        // Counts the collections at the front, which is also the place where their members are
        // inserted.
        std::size_t after = 0;
        while (after < order.size() && order[after].kind == kSelNode &&
               (static_cast<ModelNode*>(order[after].item)->flags & kNodeCollection))
            ++after;
        std::vector<Item> added;
        for (std::size_t i = 0; i < after; ++i)
            for (ModelArc* a = static_cast<ModelNode*>(order[i].item)->first_out_arc; a; a = a->out_next)
                if ((a->flags & kArcMembership) && std::find(nodes.begin(), nodes.end(), a->to) == nodes.end()) {
                    // Entering the member here at once keeps one that belongs to two selected
                    // collections from being added twice.
                    nodes.push_back(a->to);
                    added.push_back({kSelNode, a->to});
                }
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(after), added.begin(), added.end());
    }
    // Like node_alive, this only compares addresses, so an arc removed together with an earlier
    // node can be asked about.
    const auto arc_alive = [&doc](const ModelArc* arc) {
        for (const ModelArc* a = doc.arc_first; a; a = a->next)
            if (a == arc) return true;
        return false;
    };
    // Worked out before the loop, because deleting the table node sets doc.strategy.node to null.
    const bool table_goes = doc.strategy.node && std::find(nodes.begin(), nodes.end(), doc.strategy.node) != nodes.end();
    // Each item in turn until one is refused; what went before stays deleted under the snapshot.
    int deleted = 0;
    bool refused = false;
    for (const Item& i : order) {
        if (i.kind == kSelNode) {
            auto* n = static_cast<ModelNode*>(i.item);
            // A node may have gone with the strategy table; a table decision goes with its table.
            if (!node_alive(doc, n) || (table_goes && n != doc.strategy.node && is_in_table(doc, n))) continue;
            // Questions are allowed here, so the user can refuse a single node and thereby end the
            // run.
            if (!delete_diagram_node(doc, n, false)) {
                refused = true;
                break;
            }
        } else if (i.kind == kSelArc) {
            auto* a = static_cast<ModelArc*>(i.item);
            if (!arc_alive(a)) continue;
            // An arc of a node that is deleted too goes with that node, without a question.
            if (std::find(nodes.begin(), nodes.end(), a->from) != nodes.end() ||
                std::find(nodes.begin(), nodes.end(), a->to) != nodes.end())
                continue;
            if (doc.ConfirmArcDataLoss(a, a->flags, 1, true) == 0) {
                refused = true;
                break;
            }
            doc.RemoveArc(a, 0);
        } else {
            auto* b = static_cast<TextBlock*>(i.item);
            // The selection entry goes first, so that the list does not keep a pointer to a
            // removed block.
            doc.Unselect(doc.FindSelected(kSelTextBlock, b), true);
            doc.RemoveTextBlock(b);
        }
        ++deleted;
    }
    // If the first item is refused, the snapshot is dropped. If the second of three is refused,
    // one item is gone, the snapshot stays so that it can be undone, and the third is not touched.
    if (refused && deleted == 0) {
        cancel_drawing_undo(doc);
        return false;
    }
    if (!refused) doc.ClearSelection();
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

// Adds to the present selection instead of replacing it. The result counts only the newly selected
// items, so a second call with the same rectangle returns 0.
int select_in_rect(CDrawDoc& doc, double x0, double y0, double x1, double y1) {
    int count = 0;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next)
            if (node_visible(n) && rect_inside(doc.ComputeNodeRect(n, false, false), x0, y0, x1, y1) &&
                !doc.FindSelected(kSelNode, n)) {
                doc.Select(kSelNode, n, true);
                ++count;
            }
    for (TextBlock* b = doc.block_first; b; b = b->next)
        if (!(b->flags & (kBlockOnTree | kBlockAttached)) && rect_inside(b->box, x0, y0, x1, y1) &&
            !doc.FindSelected(kSelTextBlock, b)) {
            doc.Select(kSelTextBlock, b, true);
            ++count;
        }
    return count;
}

// The caption follows the number of selected arcs, not of curved ones: one curved and one straight
// arc give "Straighten Arcs". With no visible curved arc selected, no snapshot is taken.
bool straighten_selected_arcs(CDrawDoc& doc) {
    int curved = 0, selected = 0;
    for (ModelArc* a = doc.arc_first; a; a = a->next)
        if (a->marks & kMarkSelected) {
            ++selected;
            if ((a->flags & kArcCurved) && arc_visible(a)) ++curved;
        }
    if (curved == 0) return false;
    save_drawing_undo(doc, selected > 1 ? "Straighten Arcs" : "Straighten Arc");
    for (ModelArc* a = doc.arc_first; a; a = a->next)
        if ((a->marks & kMarkSelected) && (a->flags & kArcCurved) && arc_visible(a)) {
            // The path flag is cleared together with the curve, since the stored path still
            // follows the old bend.
            a->flags &= ~(kArcCurved | kArcPathValid);
            a->label_x = a->label_y = 0;
            a->bend_x = a->bend_y = 0;
        }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

void bend_arc(CDrawDoc& doc, ModelArc* arc, double x, double y) {
    save_drawing_undo(doc, "Bend Arc");
    // The length is the sum of the two straight legs through the bend. From (0,0) over (3,4) to
    // (6,0) it is 5 + 5 = 10.
    const double length = std::hypot(x - arc->from->cx, y - arc->from->cy) + std::hypot(arc->to->cx - x, arc->to->cy - y);
    arc->label_x = arc->bend_x = x;
    arc->label_y = arc->bend_y = y;
    arc->length = length;
    arc->length_units = round_to_int(length);
    // The curved flag and the bend point have to be set before the path is computed.
    arc->flags |= kArcCurved;
    compute_arc_path(doc, arc);
    doc.ClearSelection();
    doc.Select(kSelArc, arc, true);
    doc.UpdateStatusFlags(0, 0, 1, 1);
}

// The node selected last is the reference and stays put; at least two selected nodes are needed.
// With the reference at cy 120, a node at cy 90 is moved by 30 when aligning horizontally, and its
// x does not change.
bool align_selection(CDrawDoc& doc, bool horizontal) {
    ModelNode* reference = doc.last_node;
    if (!reference || !doc.FindSelected(kSelNode, reference) || doc.CountSelectedNodes(true) < 2) return false;
    save_drawing_undo(doc, horizontal ? "Align Horizontally" : "Align Vertically");
    for (SelectionEntry* e = doc.sel_first; e; e = e->next) {
        if (e->kind != kSelNode || e->item == reference) continue;
        auto* n = static_cast<ModelNode*>(e->item);
        if (horizontal)
            move_diagram_node(n, 0, reference->cy - n->cy);
        else
            move_diagram_node(n, reference->cx - n->cx, 0);
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

// The minimum is the widest line of the label in the diagram's node font, or 0 for a label without
// lines.
std::int32_t collection_min_width(CDrawDoc& doc, ModelNode* collection) {
    const NodeLabel label = layout_node_label(doc, collection, false);
    const DiagramMetrics m = diagram_metrics(doc);
    std::int32_t widest = 0;
    for (const std::string& line : label.lines) widest = std::max(widest, doc.Canvas().text_width(line, m.node_font));
    return widest;
}

// `edges` marks the dragged sides in the order upper, lower, left, right; x0 and y0 are the left
// and upper limits, x2 and y2 the right and lower ones. Returns false for a collapsed collection
// or an unchanged box.
bool resize_collection(CDrawDoc& doc, ModelNode* collection, const int edges[4], double x0, double y0, double x2,
                       double y2) {
    if (!collection || !(collection->flags & kNodeCollection) || (collection->flags & kNodeCollapsed)) return false;
    const double w = x2 - x0, h = y0 - y2;
    const double m = collection_min_width(doc, collection);
    const double text = diagram_metrics(doc).char_height;
    // The box's upper edge is its `bottom`, its lower edge its `top` (y grows upwards).
    double left = collection->box.left, right = collection->box.right;
    double upper = collection->box.bottom, lower = collection->box.top;
    // A side dragged too far stops where the label still fits, measured from the opposite side.
    // With x0 = 100, x2 = 130 and a minimum of 50, the left edge goes to 80.
    if (edges[2]) left = m < w ? x0 : x2 - m;
    if (edges[3]) right = m < w ? x2 : x0 + m;
    if (edges[0]) upper = text < h ? y0 : y2 + text;
    if (edges[1]) lower = text < h ? y2 : y0 - text;
    // The lower edge goes into `top` and the upper one into `bottom`, as the box stores them.
    const Rect box{round_to_int(left), round_to_int(lower), round_to_int(right), round_to_int(upper)};
    // Compared after rounding, so a drag of less than one unit leaves no undo step.
    if (box.left == collection->box.left && box.right == collection->box.right && box.top == collection->box.top &&
        box.bottom == collection->box.bottom)
        return false;
    save_drawing_undo(doc, "Resize Collection");
    collection->box = box;
    collection->cx = (left + right) / 2;
    collection->cy = (lower + upper) / 2;
    collection->x = round_to_int(collection->cx);
    collection->y = round_to_int(collection->cy);
    static constexpr int kOrder[] = {kValueNode, kControlledNode, kChanceNode, kDecisionNode};
    for (int k : kOrder)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
            // Visible nodes without a collection are taken in when their centre lies in the new
            // box, edges included. A node that itself contains this collection is left out,
            // because the arc would close a ring of memberships.
            if (n == collection || !node_visible(n) || n->CollectionContains(collection) || n->GetCollection(false))
                continue;
            if (n->cx < box.left || n->cx > box.right || n->cy < box.top || n->cy > box.bottom) continue;
            if (!doc.NewArc(kArcMembership, collection, n)) raise_engine_error(kErrInsufficientMemory);
        }
    invalidate_node_arcs(collection);
    // The measured flag is cleared on all nodes, so that their boxes are not taken as current
    // after the resize.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next) n->role_flags &= ~kRoleMeasured;
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

bool in_collapse_box(CDrawDoc& doc, ModelNode* collection, double x, double y) {
    if (!collection || !(collection->flags & kNodeCollection)) return false;
    const Rect box = doc.GetCollapseBoxRect(collection);
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

void toggle_collection_collapse(CDrawDoc& doc, ModelNode* collection) {
    // Flipped first, so that the rectangle computed below is that of the new state and the centre
    // is taken from it.
    collection->flags ^= kNodeCollapsed;
    const bool collapsed = (collection->flags & kNodeCollapsed) != 0;
    const Rect r = doc.ComputeNodeRect(collection, false, false);
    collection->x = (r.left + r.right) / 2;
    collection->y = (r.top + r.bottom) / 2;
    // The exact centre keeps the half unit that the integer one drops: edges 3 and 8 give x = 5
    // and cx = 5.5.
    collection->cx = (static_cast<double>(r.left) + r.right) / 2;
    collection->cy = (static_cast<double>(r.top) + r.bottom) / 2;
    collection->SetMembersHidden(collapsed);
    // Hidden members cannot stay selected.
    for (SelectionEntry* e = doc.sel_first; e;) {
        // Unselect takes the entry out of the list, so its successor is read beforehand.
        SelectionEntry* next = e->next;
        if (e->kind == kSelNode && (static_cast<ModelNode*>(e->item)->flags & kNodeHidden)) doc.Unselect(e, false);
        e = next;
    }
    // Dropping hidden members can shrink the selection to a single item, so the multiple-selection
    // flag is worked out again.
    if (doc.CountSelectedItems(true) >= 2)
        doc.edit_flags |= kEditMultiSelect;
    else
        doc.edit_flags &= ~kEditMultiSelect;
    doc.UpdateStatusFlags(0, 0, 1, 0);
}

// Members of a collection and the decisions of the strategy table are no candidates of their own,
// as they are shown and hidden with the collection or the table.
bool hide_candidate(const ModelNode* node) {
    return !(node->flags & kNodeCollection) && node->GetCollection(true) == nullptr &&
           !(node->role_flags & kRoleStrategyColumn);
}

// Lists the nodes that would change: the visible ones when hiding, the hidden ones when unhiding.
// The kinds come in a fixed order, decisions first.
std::vector<ModelNode*> hide_candidates(const CDrawDoc& doc, bool hide) {
    std::vector<ModelNode*> out;
    for (int k : {kDecisionNode, kChanceNode, kControlledNode, kValueNode})
        for (ModelNode* n = doc.node_first[k]; n; n = n->next)
            if (hide_candidate(n) && ((n->flags & kNodeHidden) != 0) != hide) out.push_back(n);
    return out;
}

// The nodes have to be in the state opposite to `hide`, as hide_candidates delivers them, because
// the flag is flipped rather than set. A node that is already hidden would reappear if passed in
// for hiding.
bool set_nodes_hidden(CDrawDoc& doc, const std::vector<ModelNode*>& nodes, bool hide) {
    if (nodes.empty()) return false;
    save_drawing_undo(doc, hide ? "Hide Nodes" : "Unhide Nodes");
    auto toggle = [&doc, hide](ModelNode* n) {
        n->flags ^= kNodeHidden;
        SelectionEntry* entry = doc.FindSelected(kSelNode, n);
        // Hidden nodes leave the selection and nodes shown again join it, so the user sees what
        // came back.
        if (hide && entry)
            doc.Unselect(entry, true);
        else if (!hide && !entry)
            doc.Select(kSelNode, n, true);
    };
    for (ModelNode* n : nodes) {
        if (!hide_candidate(n)) continue;
        toggle(n);
        // The table's decisions follow it in both directions. When hidden they are unselected too,
        // but when shown again only the table node is selected.
        if (n->role_flags & kRoleStrategyTable)
            for (ModelNode* d = doc.node_first[kDecisionNode]; d; d = d->next)
                if (d->role_flags & kRoleStrategyColumn) {
                    d->flags ^= kNodeHidden;
                    if (hide)
                        if (SelectionEntry* e = doc.FindSelected(kSelNode, d)) doc.Unselect(e, true);
                }
    }
    // Measurements and arc paths are reset on all nodes, not just the changed ones, because arcs
    // between other nodes may have been routed around a node that has appeared or gone.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
            n->role_flags &= ~kRoleMeasured;
            invalidate_node_arcs(n);
        }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

}  // namespace jov
