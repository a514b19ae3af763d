/*
 * Turns model nodes dropped on the decision tree into either get/pay text or new tree instances. A
 * value node takes the first path: drop_value_to_get_pay finds the branch, gathers one reference
 * per attribute and merges them into the old expression. Other nodes take the second:
 * prepare_tree_instance builds a head with its children, which waits in doc.pending_tree_nodes
 * until InsertPendingTreeNodes puts it in the tree. That list and doc.drag_x and drag_y are shared
 * state, filled just before each insertion. drop_tree_instances takes its own undo snapshot, while
 * add_tree_instance takes none.
 */
#include "views/tree_drop.h"

#include <algorithm>

#include "core/errors.h"
#include "core/util.h"
#include "lang/compiled_model.h"
#include "model/drawing_undo.h"
#include "model/generate.h"
#include "views/tree_paint.h"

namespace jov {

namespace {

// The corners may come in either order, and points on the edges count as inside.
bool holds(const Rect& r, std::int32_t x, std::int32_t y) {
    return x >= std::min(r.left, r.right) && x <= std::max(r.left, r.right) && y >= std::min(r.top, r.bottom) &&
           y <= std::max(r.top, r.bottom);
}

bool parent_performs(const TreeNode* t) { return t->parent && t->parent->perform; }

// An endpoint is free only while nothing hangs from it and it performs no subtree;
// add_tree_instance ignores any other target.
bool is_free_endpoint(const TreeNode* t) { return t->tree_kind == kTreeEndpoint && !t->first_child && !t->perform; }

}  // namespace

bool can_have_tree_instance(const ModelNode* node) {
    return node && node->kind != kValueNode && !(node->flags & (kNodeCollection | kNodeDummy));
}

// Branch areas win over node shapes, hence two passes. A branch below a performing parent is
// skipped and the search goes on, but in the second pass the first node hit decides, so a hit on
// anything but a usable endpoint gives null. Nodes not laid out are passed over.
TreeNode* find_get_pay_target(const CDrawDoc& doc, std::int32_t x, std::int32_t y) {
    for (TreeNode* t = doc.tree_first; t; t = t->next)
        if ((t->flags & kTreeLaidOut) && holds(t->branch_rect, x, y) && !parent_performs(t)) return t;
    for (TreeNode* t = doc.tree_first; t; t = t->next)
        if ((t->flags & kTreeLaidOut) && holds(t->rect, x, y))
            return t->tree_kind == kTreeEndpoint && !parent_performs(t) ? t : nullptr;
    return nullptr;
}

std::string get_pay_after_drop(const std::string& old_text, int attributes, const std::vector<std::string>& refs) {
    const int m = std::max(attributes, 1);
    std::vector<std::string> terms;
    if (!old_text.empty()) terms = parse_get_pay_expression(old_text, m);
    const int h = static_cast<int>(terms.size());
    // Empty text needs no joiner; a comma opens the next attribute's term while some are unfilled,
    // and a plus adds to terms already there.
    const std::string c = old_text.empty() ? "" : (m > 1 && h < m) ? "," : "+";
    if (refs.empty()) return old_text;
    if (m == 1) return old_text + c + refs.front();
    // Unfilled attributes take the references as further terms: with three attributes, "5" and
    // references A, B become "5,A,B".
    if (h < m) {
        std::string joined;
        for (std::size_t i = 0; i < refs.size(); ++i) joined += (i ? "," : "") + refs[i];
        return old_text + c + joined;
    }
    // Every attribute has a term, so each reference is added to its own: "5,7" with A, B becomes
    // "5+A,7+B". Terms left without a reference stay as they are.
    std::string out;
    std::size_t next = 0;
    for (int u = 0; u < m; ++u) {
        if (u) out += ",";
        out += terms[static_cast<std::size_t>(u)];
        if (next < refs.size()) out += c + refs[next++];
    }
    return out;
}

std::vector<std::string> dropped_value_references(CDrawDoc& doc, const ModelNode& value, const std::string& old_text) {
    const int m = std::max(doc.attribute_count, 1);
    const int h = old_text.empty() ? 0 : static_cast<int>(parse_get_pay_expression(old_text, m).size());
    // Asks only for the attributes still unfilled, or for all of them when none is: of three
    // attributes, one filled gives 2, three filled give 3.
    const int wanted = m - (h < m ? h : 0);
    const std::string name = value.GetName(false);
    std::string list;
    CompiledModel compiled;
    // When no list can be had, the node's plain name serves as the single reference.
    if (wanted <= 0 || !doc.FillNodeData(name, 0, wanted - 1, list, true, compiled) || list.empty()) return {name};
    std::vector<std::string> refs;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t tab = list.find('\t', at);
        refs.push_back(list.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        at = tab == std::string::npos ? list.size() : tab + 1;
    }
    return refs;
}

int drop_value_to_get_pay(CDrawDoc& doc, ModelNode* value, std::int32_t x, std::int32_t y, bool with_undo) {
    TreeNode* target = value ? find_get_pay_target(doc, x, y) : nullptr;
    if (!target) return 0;
    const std::string old_text = target->get_pay ? target->get_pay : "";
    const std::string text =
        get_pay_after_drop(old_text, doc.attribute_count, dropped_value_references(doc, *value, old_text));
    const int changed = doc.SetBranchGetPay(target, text, false, (target->flags & kTreePay) != 0, with_undo,
                                            "Drop Value to Get/Pay");
    return changed == 1 ? 1 : 0;
}

TreeNode* prepare_tree_instance(CDrawDoc& doc, ModelNode* m) {
    const std::int32_t u = std::max<std::int32_t>(doc.tree_x_spacing, 1);
    const std::int32_t r = std::max<std::int32_t>(doc.tree_y_spacing, 1);
    TreeNode* head = doc.NewTreeNode(kTreeHead | kTreeTextBranches, 0);
    head->tree_kind = static_cast<std::uint16_t>(m->kind);
    head->model_node = m;
    head->perform_label = -1;
    TextBlock* b = doc.NewTreeNameBlock(m, head);
    const int states = std::max<int>(m->state_count, 1);
    b->cx = 4.0 * u;
    b->cy = (states + 2) * static_cast<double>(r);
    b->x = round_to_int(b->cx);
    b->y = round_to_int(b->cy);
    const std::int32_t child_x = 9 * u + doc.tree_half_width, branch_x = doc.tree_half_width + u;
    TreeNode* last = nullptr;
    // Appends a child to the head, keeping both sibling pointers in step, so children stand in the
    // order they are linked.
    auto link = [&](TreeNode* c) {
        c->perform_label = -1;
        c->parent = head;
        if (last) {
            last->next_sibling = c;
            c->prev_sibling = last;
        } else {
            head->first_child = c;
        }
        last = c;
    };
    // One child stands for all states here; otherwise each state gets its own child, whose
    // branches[0] holds the state's index.
    if (doc.tree_init_grouping == 0 || (m->flags & kNodeContinuous)) {
        link(doc.NewTreeNodeAt(head, states, child_x, 0, branch_x));
    } else {
        const std::int32_t step = 2 * r;
        // Offsets step down from the first child: with r = 10, three states give 20, 0, -20 and
        // two give 10, -10.
        const std::int32_t first = states == 2 ? step / 2 : (states / 2) * step;
        for (int i = 0; i < states; ++i) {
            TreeNode* c = doc.NewTreeNodeAt(head, 1, child_x, first - i * step, branch_x);
            c->branches[0] = static_cast<std::int16_t>(i);
            link(c);
        }
    }
    if (m->kind == kControlledNode && m->default_state >= 0 && head->first_child)
        head->first_child->MarkBranch(m->default_state, true);
    return head;
}

TreeNode* add_tree_instance(CDrawDoc& doc, ModelNode* node, TreeNode* target) {
    if (!can_have_tree_instance(node)) return nullptr;
    if (target && !is_free_endpoint(target)) target = nullptr;
    doc.FreePendingTreeNodes();
    doc.pending_tree_nodes.push_back(prepare_tree_instance(doc, node));
    if (!target) {
        // A new tree right of the others, on the middle line.
        const BoundingBox box = tree_extent(doc);
        const double pad = 3.0 * std::max<std::int32_t>(doc.tree_x_spacing, 1) + doc.tree_half_width;
        // An extent whose maximum is below its minimum is empty, so the first tree starts at 0.
        doc.drag_x = box.max_x >= box.min_x ? box.max_x + pad : 0.0;
        doc.drag_y = 0.0;
    }
    // Taken before the insertion, which works on the pending list.
    TreeNode* head = doc.pending_tree_nodes.front();
    doc.InsertPendingTreeNodes(true, target);
    TreeNode* inserted = target ? target : head;
    doc.ClearSelection();
    doc.Select(kSelTreeNode, inserted, true);
    doc.last_tree_node = inserted;
    lay_out_tree(doc);
    return inserted;
}

TreeNode* drop_tree_instances(CDrawDoc& doc, const std::vector<ModelNode*>& nodes, double x, double y) {
    std::vector<ModelNode*> usable;
    std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(usable), can_have_tree_instance);
    if (usable.empty()) return nullptr;
    save_drawing_undo(doc, usable.size() > 1 ? "Add Instances" : "Add Instance");
    try {
        doc.FreePendingTreeNodes();
        for (ModelNode* m : usable) doc.pending_tree_nodes.push_back(prepare_tree_instance(doc, m));
        TreeNode* first = doc.pending_tree_nodes.front();
        doc.drag_x = x;
        doc.drag_y = y;
        doc.InsertPendingTreeNodes(false, nullptr);
        // Merged into an endpoint, the first instance is that endpoint, now selected.
        if (doc.last_tree_node && doc.last_tree_node->model_node == usable.front()) return doc.last_tree_node;
        return first;
    } catch (const JovError&) {
        // A failure part way rolls back to the snapshot taken above before the error goes on to
        // the caller.
        undo_drawing(doc, -1);
        throw;
    }
}

}  // namespace jov
