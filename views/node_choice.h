// The lists a model offers to pick a node from: every node (or the value nodes) by identifier,
// optionally only those that give a parameter a value, shown with that value; and the names of
// the parameters the nodes' comments define ("name: value" lines).
#pragma once

#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

inline constexpr char kNoParametersFound[] = "No parameters found.";
inline constexpr char kSelectParameterCaption[] = "Select Paramater";

// What the chosen node is for: selected, highlighted with its tree nodes, or only returned.
enum class NodeChoicePurpose { kSelect = 0, kHighlight = 1, kReturn = 2 };

// The caption of the node list: "Highlight Item", else "Select Value" or "Select Node".
const char* node_choice_caption(NodeChoicePurpose purpose, bool values_only);

// Every parameter name of the model's nodes in node-kind order (decision, chance, controlled,
// value), each once.
std::vector<std::string> model_parameter_names(const CDrawDoc& doc);

struct NodeChoices {
    std::vector<std::string> lines;  // identifier, with " (value)" when a parameter is given
    std::vector<ModelNode*> nodes;   // the node of each line
};
// The value nodes, or the nodes of all four kinds in kind order; with a parameter only the
// nodes that give it a value.
NodeChoices node_choices(const CDrawDoc& doc, bool values_only, const std::string& parameter);

}  // namespace jov
