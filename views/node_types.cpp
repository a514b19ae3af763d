/*
 * Turns a type-change command into new kinds for the selected nodes. The command is looked up in a
 * fixed table, whose row gives the target kind, the continuous flag and the caption; that row then
 * decides which nodes qualify and what the document is asked to do. One undo snapshot is taken
 * before the loop and is kept, restored or dropped depending on how the loop ends. The rename
 * question is separate from that path and works only on the caller's policy value.
 */
#include "views/node_types.h"

#include <cstdio>
#include <vector>

#include "core/command_ids.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "model/drawing_undo.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

// The continuous flag tells the two chance targets apart; can_change ignores it for the other
// kinds. The %s in caption takes "Node" or "Nodes".
struct TypeTarget {
    int command;
    std::int32_t kind;
    bool continuous;
    const char* caption;
};

constexpr TypeTarget kTargets[] = {
    {kCommandChangeToValue, kValueNode, false, "Change %s to Value"},
    {kCommandChangeToDiscreteChance, kChanceNode, false, "Change %s to Discrete Chance"},
    {kCommandChangeToContinuousChance, kChanceNode, true, "Change %s to Continuous Chance"},
    {kCommandChangeTo, kDecisionNode, false, "Change %s to Decision"},
    {kCommandChangeToControlled, kControlledNode, false, "Change %s to Controlled"},
};

const TypeTarget* target_of(int command) {
    for (const TypeTarget& t : kTargets)
        if (t.command == command) return &t;
    return nullptr;
}

std::string format_with_name(const char* format, const std::string& name) {
    // This first call only measures. The second writes size() + 1 bytes, so its terminator lands
    // on the string's own.
    const int n = std::snprintf(nullptr, 0, format, name.c_str());
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, name.c_str());
    return out;
}

// Kind alone settles the matter except for chance nodes: a discrete one can still become
// continuous and the reverse, but a continuous one asked to become continuous is left out.
bool can_change(const ModelNode* n, const TypeTarget& t) {
    if (n->role_flags & (kRoleStrategyTable | kRoleStrategyColumn)) return false;
    if (n->flags & (kNodeDummy | kNodeMetric | kNodeCollection)) return false;
    const bool continuous = (n->flags & kNodeContinuous) != 0;
    return n->kind != t.kind || (t.kind == kChanceNode && continuous != t.continuous);
}

}  // namespace

bool replace_after_rename(std::int32_t& mode) {
    if (mode != 2) return mode == 1;
    PromptRequest request;
    request.style = PromptStyle::YesNoCancel;
    request.question = kRenameQuestion;
    request.check_text = kRenameDontAskAgain;
    request.check_state = 0;
    request.show_cancel = false;
    const bool yes = ask_prompt(request) == kPromptDefaultYes;
    // The answer becomes the policy only when the box is ticked; otherwise mode stays 2 and the
    // next rename asks again.
    if (request.check_state) mode = yes ? 1 : 0;
    return yes;
}

std::string change_type_caption(int command, bool several) {
    const TypeTarget* t = target_of(command);
    return t ? format_with_name(t->caption, several ? "Nodes" : "Node") : std::string();
}

int change_selected_node_types(CDrawDoc& doc, int command) {
    const TypeTarget* t = target_of(command);
    if (!t) return 0;
    std::vector<ModelNode*> nodes;
    for (SelectionEntry* e = doc.sel_first; e; e = e->next)
        if (e->kind == kSelNode) nodes.push_back(static_cast<ModelNode*>(e->item));
    if (nodes.empty()) return 0;
    save_drawing_undo(doc, change_type_caption(command, doc.CountSelectedItems(true) >= 2));
    int changed = 0, confirmed = 0;
    // Once a node has changed, the snapshot must be restored; before that it is merely dropped, as
    // there is nothing to put back.
    auto withdraw = [&doc, &changed] {
        if (changed > 0)
            undo_drawing(doc, -1);
        else
            cancel_drawing_undo(doc);
        return 0;
    };
    try {
        for (ModelNode* n : nodes) {
            if (!can_change(n, *t)) continue;
            if (n->IsValueWithoutData(false)) {
                const int answer = ask_yes_no_cancel(format_with_name(kMetricNodeQuestion, n->GetName(true)));
                if (answer == IDCANCEL) return withdraw();
                if (answer == IDNO) continue;
            }
            const bool was_continuous = (n->flags & kNodeContinuous) != 0;
            int cancelled = 0, states_changed = 0;
            doc.ChangeNodeType(n, t->kind, t->continuous, was_continuous, cancelled, states_changed, confirmed, -1, "");
            if (cancelled) {
                undo_drawing(doc, -1);
                return 0;
            }
            n->role_flags &= ~kRoleMeasured;
            invalidate_node_arcs(n);
            ++changed;
        }
    } catch (const JovError&) {
        // The node in hand may be partly changed, so the snapshot is restored even while changed
        // is still 0.
        undo_drawing(doc, -1);
        return 0;
    }
    if (changed == 0) {
        cancel_drawing_undo(doc);
        return 0;
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return changed;
}

}  // namespace jov
