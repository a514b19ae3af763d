// Dropping diagram nodes into the decision tree: a value node put down on a branch joins that
// branch's get/pay expression, any other node becomes a tree instance where it is put down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// The branch a value put down at the logical point goes onto: the first tree node whose
// branch area holds the point, else an endpoint whose box holds it; never a branch whose parent
// performs a subtree. Null when there is none.
TreeNode* find_get_pay_target(const CDrawDoc& doc, std::int32_t x, std::int32_t y);

// The get/pay text after the references are dropped onto old_text in a model of `attributes`
// attributes: one attribute adds "+" and the first reference; with fewer terms than attributes
// the references are appended after ","; with every term present each term gets "+" and one
// reference while references last.
std::string get_pay_after_drop(const std::string& old_text, int attributes, const std::vector<std::string>& refs);

// What a dropped value adds to a get/pay text: for an array node the references of its
// elements from the first, one for each attribute still to fill (every attribute when the text
// already has a term for each); for a scalar node its identifier.
std::vector<std::string> dropped_value_references(CDrawDoc& doc, const ModelNode& value, const std::string& old_text);

// Puts the value node down at the logical point: the target branch's get/pay takes the node's
// references, under one undo step "Drop Value to Get/Pay" when with_undo. 1 changed, 0 not.
int drop_value_to_get_pay(CDrawDoc& doc, ModelNode* value, std::int32_t x, std::int32_t y, bool with_undo);

// Puts instances of the nodes (the first where the point is, the others keeping their places
// in the diagram relative to it) into the tree: onto the endpoint under the point, else as new
// trees. One undo step "Add Instance" ("Add Instances" for several). The first instance, or
// null when none of the nodes can have one.
TreeNode* drop_tree_instances(CDrawDoc& doc, const std::vector<ModelNode*>& nodes, double x, double y);

// A prepared instance of the node (not yet in the tree): the node with its name label and its
// children, one carrying every state (symmetric grouping, or a continuous node) or one per
// state, placed relative to the origin.
TreeNode* prepare_tree_instance(CDrawDoc& doc, ModelNode* node);

// Adds an instance of the node to the tree: merged into the target endpoint (its get/pay
// moving onto the new branches), or, without one, as a new tree right of the others. The
// instance is selected; null when the node cannot have one (value nodes, collections).
TreeNode* add_tree_instance(CDrawDoc& doc, ModelNode* node, TreeNode* target);

// Whether the node can have tree instances: decision, chance and controlled nodes.
bool can_have_tree_instance(const ModelNode* node);

}  // namespace jov
