// The listing of a model's annotations ("Annotations for: " the model's title): every node and
// arc and decision-tree node that carries an annotation, with an underlined heading naming it,
// its annotation's lines and blank lines between the items. Nodes come first (decision, chance,
// controlled, value lists), then arcs, then tree nodes, each in list order.
#pragma once

#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// The longest line a listing holds; longer annotation lines are split.
inline constexpr std::size_t kAnnotationLineMax = 16399;

struct AnnotationLine {
    std::string text;
    bool heading = false;  // drawn in the underlined font
};

std::vector<AnnotationLine> annotation_listing(const CDrawDoc& doc);

// "Decision: ", "Chance Event: ", "Controlled Event: " or "Value: " and the node's name on one
// line, its first character a letter.
std::string annotation_node_label(const ModelNode& node);

// "Tree node, " and "Endpoint" for an endpoint; otherwise "Chance: " or "Decision: " and the
// node's name label on one line, or "(Unnamed)" when it has none.
std::string annotation_tree_node_label(const TreeNode& node);

}  // namespace jov
