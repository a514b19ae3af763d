/*
 * Builds the node and parameter lists for a picker by walking the model's node lists kind by kind;
 * nothing in the model is changed.
 */
#include "views/node_choice.h"

#include <algorithm>


namespace jov {

namespace {

// Both list builders follow this order; a kind entered twice would list its nodes twice.
constexpr int kKindOrder[] = {kDecisionNode, kChanceNode, kControlledNode, kValueNode};

}  // namespace

const char* node_choice_caption(NodeChoicePurpose purpose, bool values_only) {
    if (purpose == NodeChoicePurpose::kHighlight) return "Highlight Item";
    return values_only ? "Select Value" : "Select Node";
}

std::vector<std::string> model_parameter_names(const CDrawDoc& doc) {
    std::vector<std::string> names;
    for (int kind : kKindOrder)
        for (const ModelNode* n = doc.node_first[kind]; n; n = n->next) {
            // The index is handed in as the last position and updated by the call; an empty name
            // ends the node's parameters.
            int index = -1;
            for (;;) {
                std::string name = n->GetNextParameterName(index, index);
                if (name.empty()) break;
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
            }
        }
    return names;
}

NodeChoices node_choices(const CDrawDoc& doc, bool values_only, const std::string& parameter) {
    NodeChoices out;
    for (int kind : kKindOrder) {
        if (values_only && kind != kValueNode) continue;
        for (ModelNode* n = doc.node_first[kind]; n; n = n->next) {
            std::string line = n->GetName(false);
            if (!parameter.empty()) {
                const std::string value = n->GetParameterValue(parameter);
                if (value.empty()) continue;
                line += " (" + value + ")";
            }
            // Line and node are added together, so a chosen line number indexes nodes directly,
            // even after nodes without a value were skipped.
            out.lines.push_back(std::move(line));
            out.nodes.push_back(n);
        }
    }
    return out;
}

}  // namespace jov
