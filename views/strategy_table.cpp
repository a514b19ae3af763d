/*
 * Keeps a strategy table: one decision node whose states are the strategies, and a list of column
 * decisions whose states are the alternatives. cells[strategy][column] holds the zero-based
 * alternative that a strategy chooses, so edits to strategies, alternatives or columns must change
 * the cells along with the node states. create_strategy_table sets up doc.strategy, which the
 * other operations then share. A column decision carries kRoleStrategyColumn for as long as it
 * stands in the columns array. The operations check their indexes and the size limits before they
 * change anything, and successful edits refresh the document's status flags.
 */
#include "views/strategy_table.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/identifier.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "views/diagram_edit.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

void refuse(const char* text) { show_message(text, MB_ICONINFORMATION); }

// A name is blank when nothing stands before its first space.
bool blank_name(const std::string& name) { return name.empty() || name.front() == ' '; }

// The length is stored in a signed 16-bit field, which sets the 0x7FFF limit. The new copy is made
// before the old name is freed, so the node keeps its name if the allocation throws.
void set_node_name(CDrawDoc& doc, ModelNode* node, const std::string& name) {
    if (name.size() > 0x7FFF) raise_engine_error(kErrInsufficientMemory);
    char* copy = pool_strdup_checked(doc.pool, name.data(), static_cast<std::uint32_t>(name.size()));
    if (node->name) pool_free(doc.pool, node->name);
    node->name = copy;
    node->name_length = static_cast<std::int16_t>(name.size());
    node->role_flags &= ~kRoleMeasured;
}

// Moves the decision to the tail of the decision list.
void move_to_list_end(CDrawDoc& doc, ModelNode* node) {
    // Past this test the node has a successor, so taking it out never affects the list's tail and
    // only the head may need mending.
    if (doc.node_last[kDecisionNode] == node) return;
    if (node->prev) node->prev->next = node->next;
    else doc.node_first[kDecisionNode] = node->next;
    if (node->next) node->next->prev = node->prev;
    doc.LinkNode(node);
}

// Takes the decision's tree nodes out of a tree the analyst has shaped; a generated default
// tree is left for its next generation.
void remove_tree_nodes(CDrawDoc& doc, ModelNode* node) {
    if (doc.doc_flags & kDocDefaultTree) return;
    while (TreeNode* t = node->first_tree_node) {
        doc.RemoveTreeNode(t, true, false);
        // The loop relies on each removal advancing first_tree_node; if the head has not moved,
        // going on would never end.
        if (node->first_tree_node == t) break;
    }
}

// Appends the decision to the table; every strategy chooses its first alternative.
void append_decision(CDrawDoc& doc, ModelNode* node) {
    auto& t = doc.strategy;
    node->role_flags |= kRoleStrategyColumn;
    t.columns[t.column_count] = node;
    for (auto& row : t.cells) row[t.column_count] = 0;
    ++t.column_count;
}

ModelNode* new_table_decision(CDrawDoc& doc, double x, double y) {
    ModelNode* node = doc.AddNode(kDecisionNode, doc.MakeDefaultNodeName(kDecisionNode, false));
    node->cx = x;
    node->cy = y;
    node->x = static_cast<std::int32_t>(x);
    node->y = static_cast<std::int32_t>(y);
    node->object_id = doc.NextObjectId();
    doc.SetNodeStates(node, {"Yes", "No"}, 0);
    append_decision(doc, node);
    return node;
}

// Gives the index back when it names a filled column, otherwise -1. With no columns every index
// fails, so the column operations need no separate test for a table.
int table_index(const CDrawDoc& doc, int decision) {
    return decision >= 0 && decision < doc.strategy.column_count ? decision : -1;
}

}  // namespace

// Lists decisions that could become columns, in the order of the decision list. The table's own
// node is left out by its role flag, so create_strategy_table sets that flag before it calls this.
std::vector<ModelNode*> strategy_candidates(const CDrawDoc& doc) {
    std::vector<ModelNode*> out;
    for (ModelNode* n = doc.node_first[kDecisionNode]; n; n = n->next)
        if (!(n->role_flags & (kRoleStrategyTable | kRoleStrategyColumn)) && n->state_count <= kStrategyLimit &&
            !(n->flags & kNodeCollection))
            out.push_back(n);
    return out;
}

ModelNode* create_strategy_table(CDrawDoc& doc, double x, double y, const std::function<bool()>& ask,
                                 const ChooseDecisions& choose) {
    // Counted before the table's node is placed, so that node cannot count as one of the two
    // decisions needed. The loop stops at 2, as a larger number would change nothing.
    int small = 0;
    for (ModelNode* n = doc.node_first[kDecisionNode]; n && small < 2; n = n->next)
        if (n->state_count < kStrategyLimit + 1 && !(n->flags & kNodeCollection)) ++small;
    ModelNode* node = place_diagram_node(doc, kDecisionNode, x, y, add_tool_caption(kToolStrategyTable).c_str());
    if (!node) return nullptr;
    set_node_name(doc, node, kStrategyTableName);
    doc.SetNodeStates(node, {"Strategy1", "Strategy2"}, 0);
    node->role_flags |= kRoleStrategyTable;
    doc.strategy.node = node;
    doc.strategy.column_count = 0;
    if (small >= 2 && ask && ask()) {
        std::optional<std::vector<ModelNode*>> chosen;
        if (choose) chosen = choose(strategy_candidates(doc));
        // A missing chooser, a cancelled choice and a choice outside 2 to kStrategyLimit are
        // treated alike: the node just placed is taken away again, doc.strategy is emptied and the
        // caller gets null.
        if (!chosen || chosen->size() < 2 || chosen->size() > static_cast<std::size_t>(kStrategyLimit)) {
            cancel_drawing_undo(doc);
            node->role_flags &= ~kRoleStrategyTable;
            doc.DeleteNode(node);
            doc.strategy.node = nullptr;
            doc.strategy.column_count = 0;
            return nullptr;
        }
        for (ModelNode* d : *chosen) {
            // The chosen decisions go to the tail one after another, so their order in the
            // decision list ends up the same as their column order.
            move_to_list_end(doc, d);
            remove_tree_nodes(doc, d);
            append_decision(doc, d);
        }
    } else {
        // Beside the table's node, so that neither hides it.
        const DiagramMetrics m = diagram_metrics(doc);
        // With a half width of 40 and x at 100, the two decisions are placed at 220 and 340, both
        // three half heights further along y than the table.
        for (int i = 0; i < 2; ++i)
            new_table_decision(doc, x + (3 + 3 * i) * m.node_half_width, y + 3 * m.node_half_height);
    }
    // append_decision zeroed only the columns it added; this clears whatever the others still
    // held.
    for (auto& row : doc.strategy.cells) std::fill(std::begin(row), std::end(row), std::int16_t{0});
    const LogFont base = doc.canvas ? doc.canvas->default_text_font() : ModelCanvas().default_text_font();
    // All the table's fonts start from the canvas default, or from that of a temporary canvas when
    // the document has none. Only then is the first one doubled in height, so the others keep the
    // base size.
    for (LogFont& f : doc.strategy.fonts) f = base;
    doc.strategy.fonts[0].height *= 2;
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return node;
}

std::vector<std::string> state_list(const ModelNode* node) {
    std::vector<std::string> names;
    if (node) node->GetStateNames(names, true);
    return names;
}

std::string strategy_label(const std::string& name) { return make_identifier(name, '\0', '\0', false, true); }

int strategy_count(const CDrawDoc& doc) { return doc.strategy.node ? doc.strategy.node->state_count : 0; }

bool add_strategy(CDrawDoc& doc) {
    ModelNode* node = doc.strategy.node;
    if (!node) return false;
    const int s = node->state_count;
    if (s >= kStrategyLimit) {
        refuse(kTooManyStrategies);
        return false;
    }
    std::vector<std::string> names = state_list(node);
    names.push_back("Strategy" + std::to_string(s + 1));
    doc.SetNodeStates(node, names, 0);
    // Row s is the first unused one and may still hold choices of a strategy deleted earlier, so
    // the new strategy must be reset to first alternatives.
    std::fill(std::begin(doc.strategy.cells[s]), std::end(doc.strategy.cells[s]), std::int16_t{0});
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

bool delete_strategy(CDrawDoc& doc, int strategy) {
    ModelNode* node = doc.strategy.node;
    if (!node || strategy < 0 || strategy >= node->state_count) return false;
    const int s = node->state_count;
    if (s <= kStrategyMinimum) {
        refuse(kTooFewStrategies);
        return false;
    }
    // Rows above the deleted one move down so that row numbers keep matching state numbers.
    // Deleting strategy 1 of 4 copies row 2 to 1 and row 3 to 2; row 3 keeps its old content,
    // which add_strategy clears before the row is used again.
    for (int t = strategy; t + 1 < s; ++t)
        std::copy(std::begin(doc.strategy.cells[t + 1]), std::end(doc.strategy.cells[t + 1]),
                  std::begin(doc.strategy.cells[t]));
    std::vector<std::string> names = state_list(node);
    names.erase(names.begin() + strategy);
    doc.SetNodeStates(node, names, 0);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

bool add_alternative(CDrawDoc& doc, int decision) {
    if (table_index(doc, decision) < 0) return false;
    ModelNode* node = doc.strategy.columns[decision];
    if (node->state_count >= kStrategyLimit) {
        refuse(kTooManyAlternatives);
        return false;
    }
    std::vector<std::string> names = state_list(node);
    names.push_back("Alt" + std::to_string(node->state_count + 1));
    doc.SetNodeStates(node, names, 0);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

bool delete_alternative(CDrawDoc& doc, int decision, int alternative) {
    if (table_index(doc, decision) < 0) return false;
    ModelNode* node = doc.strategy.columns[decision];
    if (alternative < 0 || alternative >= node->state_count) return false;
    if (node->state_count <= kStrategyMinimum) {
        refuse(kTooFewAlternatives);
        return false;
    }
    std::vector<std::string> names = state_list(node);
    names.erase(names.begin() + alternative);
    doc.SetNodeStates(node, names, 0);
    for (auto& row : doc.strategy.cells) {
        std::int16_t& c = row[decision];
        // Choices are indexes, so they must follow the shorter list. When alternative 1 of 3 goes,
        // choices 0, 1 and 2 become 0, 0 and 1: a strategy that had chosen the deleted one falls
        // back to the first.
        if (c == alternative) c = 0;
        else if (c > alternative) --c;
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

ModelNode* add_new_decision(CDrawDoc& doc, double x, double y) {
    // Tested before anything is placed, so a refusal leaves the diagram as it was.
    if (doc.strategy.column_count >= kStrategyLimit) {
        refuse(kTooManyTableDecisions);
        return nullptr;
    }
    ModelNode* placed = place_diagram_node(doc, kDecisionNode, x, y);
    if (!placed) return nullptr;
    doc.SetNodeStates(placed, {"Yes", "No"}, 0);
    append_decision(doc, placed);
    doc.ClearSelection();
    return placed;
}

// Stops without a message once the table is full. Appending sets the column flag, so a node listed
// twice is skipped the second time.
void add_existing_decisions(CDrawDoc& doc, const std::vector<ModelNode*>& nodes) {
    for (ModelNode* d : nodes) {
        if (doc.strategy.column_count >= kStrategyLimit) break;
        if (d->role_flags & (kRoleStrategyTable | kRoleStrategyColumn)) continue;
        move_to_list_end(doc, d);
        remove_tree_nodes(doc, d);
        append_decision(doc, d);
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
}

bool remove_decision(CDrawDoc& doc, int decision, bool delete_node) {
    if (table_index(doc, decision) < 0) return false;
    auto& t = doc.strategy;
    if (t.column_count <= kStrategyMinimum) {
        refuse(kTooFewTableDecisions);
        return false;
    }
    ModelNode* node = t.columns[decision];
    node->role_flags &= ~kRoleStrategyColumn;
    // Moving the column to the end first closes the gap in both the columns and the cells, leaving
    // the others in order; the last slot can then simply be dropped. For a column that is already
    // last the move does nothing.
    move_decision(doc, decision, t.column_count);
    --t.column_count;
    t.columns[t.column_count] = nullptr;
    if (delete_node) doc.DeleteNode(node);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

// Takes a decision out of the table but keeps it in the diagram as an ordinary node. The pointer
// is fetched before the removal, because afterwards the index names another column or none.
bool break_out_decision(CDrawDoc& doc, int decision) {
    if (table_index(doc, decision) < 0) return false;
    ModelNode* node = doc.strategy.columns[decision];
    if (!remove_decision(doc, decision, false)) return false;
    if (const ModelNode* table = doc.strategy.node) {
        const double w = node->box.right - node->box.left;
        const double h = node->box.bottom - node->box.top;
        // With the table's left edge at 200 and a node 80 wide, cx becomes 160. With the edge at
        // 10 the difference is -30, and abs turns it into 30 so that the position does not go
        // negative.
        node->cx = std::abs(table->box.left - w / 2);
        node->cy = std::abs(table->box.top - h / 2);
        node->x = static_cast<std::int32_t>(node->cx);
        node->y = static_cast<std::int32_t>(node->cy);
    }
    node->role_flags &= ~kRoleMeasured;
    return true;
}

bool delete_decision(CDrawDoc& doc, int decision) {
    if (table_index(doc, decision) < 0) return false;
    // A decision that influences other nodes is broken out instead of deleted, so those nodes keep
    // what they depend on.
    if (doc.strategy.columns[decision]->HasInfluencedNodes()) return break_out_decision(doc, decision);
    return remove_decision(doc, decision, true);
}

// Moves a column together with its choices in every row. The target is a gap in the old numbering,
// from 0 to the column count: with A B C D, moving 0 before 3 gives B C A D, and moving 3 before 1
// gives A D B C. The gaps on either side of the column itself would change nothing and return
// early.
void move_decision(CDrawDoc& doc, int from, int before) {
    auto& t = doc.strategy;
    const int n = t.column_count;
    if (from < 0 || from >= n || before < 0 || before > n || before == from || before == from + 1) return;
    auto rotate = [from, before](auto* first) {
        if (before > from) std::rotate(first + from, first + from + 1, first + before);
        else std::rotate(first + before, first + from, first + from + 1);
    };
    rotate(t.columns);
    for (auto& row : t.cells) rotate(row);
    doc.UpdateStatusFlags(0, 0, 1, 1);
}

// Indexes out of range are ignored without a message, so a cell never receives an alternative its
// decision does not have.
void set_choice(CDrawDoc& doc, int strategy, int decision, int alternative) {
    if (table_index(doc, decision) < 0 || strategy < 0 || strategy >= strategy_count(doc)) return;
    if (alternative < 0 || alternative >= doc.strategy.columns[decision]->state_count) return;
    doc.strategy.cells[strategy][decision] = static_cast<std::int16_t>(alternative);
    doc.UpdateStatusFlags(0, 0, 1, 1);
}

bool rename_strategy(CDrawDoc& doc, int strategy, const std::string& name) {
    ModelNode* node = doc.strategy.node;
    if (!node || strategy < 0 || strategy >= node->state_count) return false;
    if (blank_name(name)) {
        show_warning(kBlankStrategyName);
        return false;
    }
    std::vector<std::string> names = state_list(node);
    names[static_cast<std::size_t>(strategy)] = name;
    // The number of states is unchanged, so only the names are replaced and the cells stay valid.
    node->SetStateNames(names, doc.pool);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

bool rename_alternative(CDrawDoc& doc, int decision, int alternative, const std::string& name) {
    if (table_index(doc, decision) < 0) return false;
    ModelNode* node = doc.strategy.columns[decision];
    if (alternative < 0 || alternative >= node->state_count) return false;
    if (blank_name(name)) {
        show_warning(kBlankAlternativeName);
        return false;
    }
    std::vector<std::string> names = state_list(node);
    names[static_cast<std::size_t>(alternative)] = name;
    node->SetStateNames(names, doc.pool);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

bool rename_decision(CDrawDoc& doc, int decision, const std::string& name) {
    if (table_index(doc, decision) < 0) return false;
    if (blank_name(name)) {
        show_warning(kBlankDecisionName);
        return false;
    }
    // The column refers to the decision by pointer, not by name, so its choices are unaffected.
    set_node_name(doc, doc.strategy.columns[decision], name);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

}  // namespace jov
