// The geometry of an influence diagram in the canvas's logical units (0.1 mm, y upwards, the
// origin at the centre of the window): node boxes measured from their labels, arc paths with
// their arrowheads, what lies under a point, and the rewriting of coordinates that zooming,
// scrolling and moving do. Nothing here draws; text is measured through the document's
// ModelCanvas, so the same code serves the screen, the printer and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// ModelNode.role_flags: the box has been measured at the current zoom.
inline constexpr std::uint32_t kRoleMeasured = 0x1;
// ModelNode.role_flags: the value node stands for a fault-tree event.
inline constexpr std::uint32_t kRoleFaultTreeEvent = 0x2000;
// Hit tolerance of an arc, in logical units.
inline constexpr std::int32_t kArcHitTolerance = 10;
// Coordinates beyond this magnitude are refused.
inline constexpr double kMaxCoordinate = 1000000.0;

// The sizes the diagram is drawn with at its zoom.
struct DiagramMetrics {
    LogFont node_font{};            // the working node font (height in pixels at 96 per inch)
    std::int32_t char_height = 40;  // the node font's line height, logical units
    std::int32_t node_half_width = 80;
    std::int32_t node_half_height = 60;
    std::int32_t arc_unit = 40;     // also the arrowhead's length
};

// Gives a model without fonts the canvas's default font at zoom 1.
void ensure_diagram_font(CDrawDoc& doc);
DiagramMetrics diagram_metrics(const CDrawDoc& doc);

// The name broken into "\r\n"-separated lines about as tall as wide: words joined by '_' are
// split at the underscores; a name without underscores stays on one line.
std::string wrap_node_label(const ModelCanvas& canvas, const LogFont& font, const std::string& name);

// The lines of a node's label, where they are drawn and how the box was found.
struct NodeLabel {
    std::vector<std::string> lines;
    std::int32_t line_height = 0;
    std::int32_t shift_y = 0;  // the label's centre lies this far above the box centre
};
// Measures the node's label and, with set_box, centres its box on (x, y) and marks it measured.
NodeLabel layout_node_label(CDrawDoc& doc, ModelNode* node, bool set_box);
// Measures every visible node whose box is not measured yet.
void measure_diagram_nodes(CDrawDoc& doc);

// An arc's segments (four i32 each), length and arrowhead, from its nodes' boxes.
void compute_arc_path(CDrawDoc& doc, ModelArc* arc);
// Invalidates the paths of the node's arcs (after the node moved or changed its box).
void invalidate_node_arcs(ModelNode* node);
// The path points of an arc: the first segment's start, then every segment's end.
std::vector<std::pair<std::int32_t, std::int32_t>> arc_points(const ModelArc* arc);

bool node_visible(const ModelNode* node);
bool arc_visible(const ModelArc* arc);

// The visible node under the point: the most recently drawn wins, a node wins over a
// collection and an inner collection over the one around it. grow adds the node margin.
ModelNode* node_at_point(CDrawDoc& doc, std::int32_t x, std::int32_t y, bool grow);
// The visible arc under the point (arrowhead or within the tolerance of a segment).
ModelArc* arc_at_point(CDrawDoc& doc, std::int32_t x, std::int32_t y);
// The free text block of the diagram under the point.
TextBlock* text_block_at_point(CDrawDoc& doc, std::int32_t x, std::int32_t y);

// Moves a node's centre and box by (dx, dy); its arcs are routed again on the next paint.
void move_diagram_node(ModelNode* node, double dx, double dy);
void move_text_block(TextBlock* block, double dx, double dy);
// The bounding box of every visible node, arc bend and diagram text block.
BoundingBox diagram_extent(CDrawDoc& doc);
// Rewrites every coordinate of the diagram: p' = about + (p - about) * factor + (dx, dy).
// The zoom and the node font follow the factor; boxes are measured again. False (nothing
// changed) when a coordinate would leave the drawing's range.
bool transform_diagram(CDrawDoc& doc, double factor, double about_x, double about_y, double dx, double dy);

}  // namespace jov
