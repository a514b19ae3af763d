/*
 * Creates, links, frees and queries the records of one model: nodes in one list per kind, arcs,
 * text blocks and tree nodes, held in doubly linked lists over the document's pool. An arc sits in
 * three lists at once, the document's, its source's out-list and its target's in-list; a tree node
 * is also chained to its model node. Code that frees a record must therefore first undo its
 * selection and links. Releasing the whole model instead drops the pool in one go and resets the
 * list heads. Lookups and counts walk the lists, with no index or stored total to keep in step.
 */
#include "model/draw_doc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/util.h"
#include "model/drawing_undo.h"
#include "model/fault_tree_module.h"
#include "model/string_table.h"
#include "workspace/workspace.h"
#include "workspace/document_settings.h"

namespace jov {

CDrawDoc::CDrawDoc() {
    // The document draws the first number from its own counter, so on a new model it is 1 and the
    // records start at 2.
    document_object_id = NextObjectId();
    // A new model's drawing options come from the profile read at start-up.
    const DocumentSettings& s = document_settings;
    infl_vis_flags = s.infl_vis_flags;
    tree_vis_flags = s.tree_vis_flags;
    infl_grid_size = s.infl_grid_size;
    tree_grid_size = s.tree_grid_size;
    tree_init_grouping = s.tree_init_grouping;
    append_table_name = s.append_table_name;
}

CDrawDoc::~CDrawDoc() {
    // The fault tree is told while the pool still holds the model's records; after the release
    // below they would be gone.
    if (workspace && fault_tree) fault_tree->ModelClosing(*this);
    pool_release_all(pool);
}

// ---- records -------------------------------------------------------------------------------

void CDrawDoc::LinkNode(ModelNode* node) {
    // The kind indexes the list arrays unchecked, so it must already be set and within range. A
    // node still in a list must be unlinked first, because its old links are overwritten.
    const int k = node->kind;
    node->next = nullptr;
    node->prev = node_last[k];
    if (node_last[k])
        node_last[k]->next = node;
    else
        node_first[k] = node;
    node_last[k] = node;
}

ModelNode* CDrawDoc::AddNode(std::int32_t kind, const std::string& name) {
    // The length is handed on as a signed 16-bit number, so 0x7FFF (32767) characters is the
    // longest name that survives the cast.
    if (kind < 0 || kind >= kNodeKindCount || name.size() > 0x7FFF) raise_engine_error(kErrInsufficientMemory);
    ModelNode* node = new_model_node(pool, static_cast<std::int16_t>(name.size()));
    if (!node) raise_engine_error(kErrInsufficientMemory);
    std::memcpy(node->name, name.data(), name.size());
    node->kind = kind;
    node->object_id = NextObjectId();
    // A chance node has no arcs yet, so it starts with the independent flag.
    if (kind == kChanceNode) node->flags |= kNodeIndependent;
    LinkNode(node);
    return node;
}

ModelArc* CDrawDoc::NewArc(std::uint32_t flags, ModelNode* from, ModelNode* to) {
    ModelArc* arc = new_model_arc(pool);
    // Nothing has been linked at this point, so a failure leaves the lists as they were.
    if (!arc) return nullptr;
    arc->object_id = NextObjectId();
    arc->from = from;
    arc->to = to;
    arc->prev = arc_last;
    if (arc_last)
        arc_last->next = arc;
    else
        arc_first = arc;
    arc_last = arc;
    arc->out_prev = from->last_out_arc;
    if (from->last_out_arc)
        from->last_out_arc->out_next = arc;
    else
        from->first_out_arc = arc;
    from->last_out_arc = arc;
    arc->in_prev = to->last_in_arc;
    if (to->last_in_arc)
        to->last_in_arc->in_next = arc;
    else
        to->first_in_arc = arc;
    to->last_in_arc = arc;
    arc->flags = flags;
    // Membership arcs get no length. For the others it is the straight distance between the two
    // nodes' positions: from (0, 0) to (3, 4) gives 5. Converting to double before subtracting
    // keeps far-apart coordinates from overflowing 32 bits.
    if (!(flags & kArcMembership)) {
        arc->length = std::hypot(static_cast<double>(to->x) - from->x, static_cast<double>(to->y) - from->y);
        arc->length_units = static_cast<std::int32_t>(std::lround(arc->length));
    }
    UpdateStatusFlags(0, 0, 1, 1);
    if ((doc_flags & kDocDefaultTree) && !(flags & kArcMembership)) redraw_flags |= kRedrawArcsChanged;
    return arc;
}

void CDrawDoc::DeleteNode(ModelNode* node) {
    Unselect(FindSelected(kSelNode, node), true);
    // The tie is undone while the node still has its arcs, name and texts. The two loops after it
    // end only because RemoveArc takes the arc off the head of the node's list; ask 0 leaves the
    // other node's data unquestioned.
    if (node->role_flags & kRoleTiedToFaultTree) untie_fault_tree_node(*this, node);
    while (node->first_in_arc) RemoveArc(node->first_in_arc, 0);
    while (node->first_out_arc) RemoveArc(node->first_out_arc, 0);
    for (TreeNode* t = node->first_tree_node; t;) {
        // The successor is read before the links are zeroed. The tree nodes themselves stay in the
        // document's tree list, now with a null model node.
        TreeNode* next = t->model_next;
        t->model_node = nullptr;
        t->model_next = t->model_prev = nullptr;
        t = next;
    }
    node->first_tree_node = nullptr;
    const int k = node->kind;
    if (node->prev)
        node->prev->next = node->next;
    else
        node_first[k] = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        node_last[k] = node->prev;
    // These texts are separate pool blocks reached only through the node, so they are freed before
    // it.
    for (char* p : {node->state_names, node->tables[0], node->tables[1], node->tables[2], node->comment,
                    node->workbook_path, node->definition, node->portfolio_name})
        if (p) pool_free(pool, p);
    free_model_node(pool, node);
}

TextBlock* CDrawDoc::AddTextBlock(const std::string& text) {
    if (text.size() > 0x7FFF) raise_engine_error(kErrInsufficientMemory);
    TextBlock* block = new_text_block(pool, static_cast<std::int16_t>(text.size()));
    if (!block) raise_engine_error(kErrInsufficientMemory);
    std::memcpy(block->text, text.data(), text.size());
    block->object_id = NextObjectId();
    block->prev = block_last;
    if (block_last)
        block_last->next = block;
    else
        block_first = block;
    block_last = block;
    return block;
}

TreeNode* CDrawDoc::NewTreeNode(std::uint16_t flags, int n) {
    auto* node = static_cast<TreeNode*>(pool_alloc_checked(pool, sizeof(TreeNode)));
    std::memset(node, 0, sizeof(TreeNode));
    node->flags = flags;
    node->perform_label = -1;
    // Room for n entries, or for a branch text of n characters and two zeros.
    if (n < 0) n = 0;
    // The larger of both uses is taken: n = 1 needs 3 bytes for text against 2 for an entry, while
    // n = 5 needs 10 for entries against 7 for text.
    const std::uint32_t bytes = static_cast<std::uint32_t>(std::max(2 * n, n + 2));
    node->branches = static_cast<std::int16_t*>(pool_alloc(pool, bytes));
    if (!node->branches) {
        // The half-built node is in no list yet, so it has to be given back here before the error
        // leaves the function.
        pool_free(pool, node);
        raise_engine_error(kErrInsufficientMemory);
    }
    std::memset(node->branches, 0, bytes);
    node->branch_count = static_cast<std::int16_t>(n);
    node->object_id = NextObjectId();
    return node;
}

void CDrawDoc::AppendTreeNode(TreeNode* node) {
    node->next = nullptr;
    node->prev = tree_last;
    if (tree_last)
        tree_last->next = node;
    else
        tree_first = node;
    tree_last = node;
    // The model node must be assigned before this call, or the tree node joins only the document
    // list. Inserting at the head makes the chain run from newest to oldest.
    if (ModelNode* m = node->model_node) {
        node->model_prev = nullptr;
        node->model_next = m->first_tree_node;
        if (m->first_tree_node) m->first_tree_node->model_prev = node;
        m->first_tree_node = node;
    }
}

void CDrawDoc::FreeTreeNode(TreeNode* node) {
    if (!node) return;
    // A tree node can be selected as a node and as a branch, and its note block separately; each
    // entry holds a pointer that would dangle after the free.
    Unselect(FindSelected(kSelTreeNode, node), true);
    Unselect(FindSelected(kSelTreeBranch, node), true);
    if (TextBlock* b = node->text_block) {
        Unselect(FindSelected(kSelTextBlock, b), true);
        if (b->text) pool_free(pool, b->text);
        pool_free(pool, b);
    }
    for (char* text : {node->get_pay, node->risk_tolerance, node->utility, node->extra_text})
        if (text) pool_free(pool, text);
    if (node->branches) pool_free(pool, node->branches);
    pool_free(pool, node);
}

// ---- whole model ---------------------------------------------------------------------------

bool CDrawDoc::IsDefaultTree() const {
    // No tree at all counts as the default one. Otherwise the default bit must be set and the
    // edited bit clear.
    return !tree_first || ((doc_flags & kDocDefaultTree) && !(doc_flags & kDocTreeEdited));
}

int CDrawDoc::NodeCount() const {
    int n = 0;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* m = node_first[k]; m; m = m->next) ++n;
    return n;
}

bool CDrawDoc::IsEmpty(bool any_tree, bool ignore_nodes) const {
    // With any_tree set, even a generated default tree makes the model non-empty, but the texts
    // are ignored; without it, a default tree is overlooked and the texts count.
    if (tree_first && (any_tree || !IsDefaultTree())) return false;
    if (!ignore_nodes && (arc_first || NodeCount() > 0)) return false;
    if (any_tree) return true;
    return !block_first && objective_text.empty() && constraint_text.empty() && attribute_names.empty() &&
           units_text.empty();
}

bool CDrawDoc::ClearModel(bool ask) {
    // The question comes last in the chain, so it appears only for an ordinary model with
    // something to lose. False means the user declined and nothing was changed.
    if (kind_flags == 0 && ask && !IsEmpty(false, false) &&
        !ask_yes_no("This will delete the entire contents of the model window. Continue?"))
        return false;
    ReleaseContents();
    edit_flags = 0;
    cursor_kind = 1;
    attribute_count = 1;
    infl_bbox = BoundingBox{};
    tree_bbox = BoundingBox{};
    return true;
}

void CDrawDoc::ReleaseContents() {
    // These pointers are dropped without freeing or redrawing their targets, since the pool
    // release below takes the memory away wholesale.
    sel_first = sel_last = sel_added = nullptr;
    saved_sel_first = saved_sel_last = nullptr;
    last_node = nullptr;
    last_arc = nullptr;
    last_tree_node = last_tree_branch = nullptr;
    last_text_block = nullptr;
    pending_tree_nodes.clear();
    edit_flags &= ~kEditMultiSelect;
    pool_release_all(pool);
    // The levels' checkpoints describe blocks that are gone: none can be restored now.
    release_drawing_undo_levels(*this);
    undo_caption = nullptr;
    for (int k = 0; k < kNodeKindCount; ++k) node_first[k] = node_last[k] = nullptr;
    link_sources = nullptr;
    lotus_link_sources = nullptr;
    current_spreadsheet_source = current_lotus_source = current_database_source = nullptr;
    strategy = StrategyTable{};
    has_include_1 = has_include_2 = false;
    include_path_1.clear();
    include_path_2.clear();
    arc_first = arc_last = nullptr;
    block_first = block_last = nullptr;
    tree_first = tree_last = nullptr;
    objective_text.clear();
    constraint_text.clear();
    // Policy trees and summaries stop here and keep their document flags and time stamps. The
    // object counter is not reset for any kind, so numbers are not reused after clearing.
    if (kind_flags != 0) return;
    UpdateStatusFlags(0, static_cast<int>(kDocReleasedBits), 1, 1);
}

void CDrawDoc::UpdateStatusFlags(std::uint32_t set_bits, std::uint32_t clear_bits, int touch,
                                 int touch_saved) {
    // Clearing is applied after setting, so a bit passed in both masks ends up cleared.
    doc_flags = (doc_flags | set_bits) & ~clear_bits;
    if (workspace) workspace->NoteDocumentChange();
    // touch_saved alone also moves the modification time, leaving both stamps equal; touch alone
    // leaves saved_time behind. With both zero, only the flags change and the workspace is
    // notified.
    if (touch || touch_saved) {
        modified_time = current_time();
        change_time = static_cast<std::int32_t>(modified_time);
        if (touch_saved) saved_time = modified_time;
    }
}

ModelNode* CDrawDoc::FindNode(const std::string& identifier) const {
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* m = node_first[k]; m; m = m->next)
            if (m->GetName(false) == identifier) return m;
    return nullptr;
}

ModelNode* CDrawDoc::FindNodeByName(const std::string& display_name) const {
    // Nodes are compared by identifier, so the shown name is converted first: "Oil price" is
    // looked up as "Oil_price".
    return FindNode(model_name_form(display_name.data(), display_name.size(), false));
}

std::string& CDrawDoc::GetDisplayText(std::string& out, const std::string& node_identifier,
                                      const char* state_identifier) const {
    // Cleared before the lookup, so an unknown node or state yields an empty text; out must not be
    // the same string as node_identifier.
    out.clear();
    const ModelNode* node = FindNode(node_identifier);
    if (!node) return out;
    if (!state_identifier) {
        node->AssignName(out, true);
        return out;
    }
    std::vector<std::string> display;
    node->GetStateNames(display, true);
    // Each display name is reduced to its identifier for the comparison, but the display spelling
    // is what is returned. The first match wins.
    for (const std::string& state : display)
        if (model_name_form(state.data(), state.size(), false) == state_identifier) {
            out = state;
            break;
        }
    return out;
}

bool CDrawDoc::RequiresSimulation() {
    for (ModelNode* m = node_first[kChanceNode]; m; m = m->next)
        if (m->flags & kNodeContinuous) return true;
    return false;
}

int CDrawDoc::CountEvents() {
    int n = 0;
    for (int k : {kDecisionNode, kChanceNode})
        for (ModelNode* m = node_first[k]; m; m = m->next) ++n;
    return n;
}

int CDrawDoc::CountObjectives() {
    // Empty text still means one objective. Otherwise the count is one more than the separators:
    // "A\r\nB" gives 2, and a trailing separator adds one too.
    if (objective_text.empty()) return 1;
    int n = 1;
    for (std::size_t at = objective_text.find("\r\n"); at != std::string::npos;
         at = objective_text.find("\r\n", at + 2))
        ++n;
    return n;
}

void CDrawDoc::ClearMarks() {
    // Only bits 4 to 9 of the node marks and bit 4 of the tree nodes' flags are cleared; the other
    // bits keep their state.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* m = node_first[k]; m; m = m->next) m->marks &= ~0x3F0u;
    for (TreeNode* t = tree_first; t; t = t->next) t->ui_flags &= ~0x10u;
}

}  // namespace jov
