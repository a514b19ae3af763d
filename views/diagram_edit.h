// The edits the influence-diagram canvas makes to its model: placing nodes and text blocks,
// drawing arcs, moving and deleting the selection. Each finished edit takes one drawing-undo
// snapshot with its caption before it changes anything, and drops it again when nothing came
// of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// The add tools (the canvas's edit_tool while placing).
inline constexpr int kToolDecision = 0;
inline constexpr int kToolDiscreteChance = 1;
inline constexpr int kToolControlled = 2;
inline constexpr int kToolValue = 3;
inline constexpr int kToolText = 5;
inline constexpr int kToolStrategyTable = 7;
inline constexpr int kToolContinuousChance = 8;
inline constexpr int kToolCollection = 9;

inline constexpr char kCollectionsOverlap[] =
    "Two or more node collections overlap. Nodes cannot be assigned to a collection if they overlap. Place node outside of collections and move collections to assign nodes to them. New node not created.";
inline constexpr char kCollectionsOverlapOnMove[] =
    "Two or more node collections overlap. Nodes cannot be assigned to a collection if they overlap and will not be moved. Move collections to assign nodes to them.";
inline constexpr char kDeleteCollectionMembers[] =
    "Also delete all nodes contained within collection(s)? (No deletes only selected nodes.)";
inline constexpr char kDeleteTableDecisions[] = "Do you also want to delete the decisions in the strategy table?";
inline constexpr char kTableConditionsNodes[] =
    "The strategy table conditions other nodes. Data in the conditioned nodes corresponding to the strategies will be deleted. Continue?";
inline constexpr char kTableDecisionsConditionNodes[] =
    "One or more decisions in the strategy table condition other nodes. Data in the conditioned nodes corresponding to the decision alternatives will be deleted. Continue?";

// The undo caption of placing an item with the tool.
std::string add_tool_caption(int tool);
// The undo caption of a new node made from the decision tree: the tool's caption and what the
// tree gets of it, " and Get/Pay" for a value node, else " and Instance".
std::string tree_add_caption(int tool);
// The shape an outline of the tool has (as CanvasOverlay::Outline::shape).
int tool_shape(int tool);

// Places a new node of the tool at (x, y) with its default name and, for a discrete node, the
// program's default states; it becomes the only selection. Takes the undo snapshot. Null when
// refused (where collections overlap: the warning, no snapshot kept).
// `caption` names the undo step (default: the tool's).
ModelNode* place_diagram_node(CDrawDoc& doc, int tool, double x, double y, const char* caption = nullptr);
// A new text block with the text at (x, y), selected. Takes the undo snapshot.
TextBlock* place_text_block(CDrawDoc& doc, const std::string& text, double x, double y);

// The arc flags of a new arc from `from` into `to` drawn with the tool's flags (5 by default,
// 4 from a value node), following the default influence types (the profile's "InflTypeDefaults").
std::uint32_t new_arc_flags(std::uint32_t default_influence, const ModelNode* from, const ModelNode* to,
                            std::uint32_t tool);
// Draws an arc from `from` to `to` ("Add Arc"); the arc becomes the selection. Null when
// nothing was made (an arc is there already, the target is a collection, or the model refused
// it: a cycle is reported by the error facility and the snapshot dropped).
// Into the event of a fault-tree module the model's tree connects too (the user chooses the
// module input it feeds); an arc already there is then reused for a further input.
ModelArc* add_diagram_arc(CDrawDoc& doc, ModelNode* from, ModelNode* to, std::uint32_t tool,
                          std::uint32_t default_influence);

// Gives the arc the influence bits (values 0x1, probabilities 0x2) chosen for it, under the undo
// step "Change Arc Type": bits it loses first ask about the data that goes with them, bits it
// gains must keep the model free of cycles. Into a chance node the arc carries the dependence
// bit unless it comes from a chance node with probabilities alone. False when nothing changed.
bool change_arc_type(CDrawDoc& doc, ModelArc& arc, std::uint32_t bits);

// The caption "Move Node" ("Move Nodes" with several items selected).
std::string move_caption(const CDrawDoc& doc);
// Moves every selected node and diagram text block by (dx, dy) under one snapshot. A collection
// moves with its members; a node or collection dropped inside another collection becomes its
// member and leaves the one it was dropped out of; where two or more collections overlap at the
// drop it stays where it was, with a warning.
bool move_selection(CDrawDoc& doc, double dx, double dy);

// The caption the deletion of the current selection takes.
std::string delete_caption(const CDrawDoc& doc);
// Deletes one diagram node, asking what its place in the model calls for (unless `no_questions`):
// a node that stands in an edited decision tree leaves the tree ("References to this node ...");
// the strategy table frees its decisions, or deletes them when the analyst says so; a decision
// inside the table is never deleted by itself. 1 when deleted, 0 when refused.
int delete_diagram_node(CDrawDoc& doc, ModelNode* node, bool no_questions);
// Deletes the selected nodes, arcs and text blocks under one snapshot; a selected collection
// with members asks whether its members go too. False when nothing was deleted.
bool delete_selected_items(CDrawDoc& doc);

// Selects every node and text block inside the logical rectangle (added to the selection).
int select_in_rect(CDrawDoc& doc, double x0, double y0, double x1, double y1);

// Straightens the selected curved arcs ("Straighten Arc(s)").
bool straighten_selected_arcs(CDrawDoc& doc);
// Bends the arc through (x, y) ("Bend Arc").
void bend_arc(CDrawDoc& doc, ModelArc* arc, double x, double y);

// Lines the selected nodes up with the current node: horizontally (same y) or vertically
// (same x); "Align Horizontally" / "Align Vertically".
bool align_selection(CDrawDoc& doc, bool horizontal);

// The narrowest a collection can be made: its label's widest line; and the lowest: one line.
std::int32_t collection_min_width(CDrawDoc& doc, ModelNode* collection);
// Gives the collection the new box: the edges that follow (top, bottom, left, right: 1) take
// the band's edges (x0 left, y0 upper, x2 right, y2 lower), each no closer to the opposite
// edge than the label's width or the text height. Nodes whose centres then lie inside that
// belong to no collection join it ("Resize Collection"). False when nothing changed.
bool resize_collection(CDrawDoc& doc, ModelNode* collection, const int edges[4], double x0, double y0, double x2,
                       double y2);

// Whether the logical point lies in the collection's collapse box, the square at the upper left
// of its rectangle.
bool in_collapse_box(CDrawDoc& doc, ModelNode* collection, double x, double y);
// Collapses an expanded collection to its title (its members hidden and out of the selection)
// or expands a collapsed one (its members shown); the centre follows the new rectangle.
void toggle_collection_collapse(CDrawDoc& doc, ModelNode* collection);

// The nodes Hide Nodes (hide) or Unhide Nodes can offer: no collections, nothing inside a
// collapsed collection, no decision of the strategy table; visible ones for hide, hidden ones
// for unhide, in the decision, chance, controlled and value lists' order.
bool hide_candidate(const ModelNode* node);
std::vector<ModelNode*> hide_candidates(const CDrawDoc& doc, bool hide);
// Hides or shows the nodes under one snapshot ("Hide Nodes" / "Unhide Nodes"): hidden nodes
// leave the selection, shown ones join it; the strategy table's decisions follow the table.
bool set_nodes_hidden(CDrawDoc& doc, const std::vector<ModelNode*>& nodes, bool hide);

}  // namespace jov
