// Drawing of the fault-tree form with QPainter: the background grid, every node with its
// shape, label, collapse mark, annotation box and marker, the connections with their NOT gates
// and cost labels, the text blocks and the marker legend, and the feedback of editing (the
// ghost of an item being placed, the line of a connection being made, the rubber band). The
// painter is already set so that logical (0, 0) is the centre of the window; drawing also
// writes back each item's box and the time it was drawn, which the hit tests use.
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <cstdint>

#include "faulttree/model/fault_tree_doc.h"

class QPainter;

namespace jov::ft {

// The text metrics of the font shown, and the sizes that follow from them.
struct FtMetrics {
    QFont font;
    std::int32_t charWidth = 7;
    std::int32_t maxCharWidth = 14;
    std::int32_t textHeight = 14;
    std::int32_t lineHeight = 14;
    std::int32_t externalLeading = 0;
    std::int32_t gateCurve = 14;
    std::int32_t gateInset = 1;
    bool textTooSmall = false;
};

// Takes the font's metrics and sets the document's node sizes from them.
void ft_compute_metrics(CFaultTreeDoc& doc, const QFont& font, FtMetrics& metrics);

// The screen font of the tree at the document's zoom.
QFont ft_screen_font(const CFaultTreeDoc& doc);
// The Qt font of a stored font: its face (the default face when it names none), its height in
// pixels, weight, italic and underline.
QFont ft_font(const FtLogFont& stored);

// Mode bits of an interaction that the drawing shows.
inline constexpr std::uint32_t kModePlacing = 0x1;
inline constexpr std::uint32_t kModeZoomBand = 0x2;
inline constexpr std::uint32_t kModeSelectBand = 0x4;
inline constexpr std::uint32_t kModePlacementStarted = 0x8;
inline constexpr std::uint32_t kModePanMoved = 0x10;
inline constexpr std::uint32_t kModePickSource = 0x20;
inline constexpr std::uint32_t kModeMoving = 0x80;
inline constexpr std::uint32_t kModeButtonDown = 0x200;
inline constexpr std::uint32_t kModePanning = 0x4000;
inline constexpr std::int32_t kAddTextBlock = 20;

// What the drawing needs of the view besides the document.
struct FtPaintState {
    QPoint mousePoint;              // logical
    QRect ghostRect;                // logical, of the item being placed
    std::int32_t addKind = 0;       // kind of the item being placed (kAddTextBlock: a text block)
    QPoint lineStart, lineEnd;      // the line of a connection being made
    QRect band;                     // the rubber band, logical
    const FaultTreeNode* highlight = nullptr;  // the hover highlight
    bool page = false;              // drawing for a page or a picture: no visibility test
    bool printSelection = false;    // only the selected nodes and text blocks
    bool monochrome = false;
    QRect visible;                  // logical rectangle shown (page mode ignores it)
    std::int32_t drawTime = 0;
};

// Colours of the drawing.
QColor ft_kind_colour(std::int32_t kind);
QColor ft_marker_colour(std::int32_t type);

void ft_draw_tree(QPainter& p, CFaultTreeDoc& doc, const FtMetrics& m, const FtPaintState& s);
void ft_draw_node_shape(QPainter& p, const QRect& box, std::int32_t kind, int fill_mode, const CFaultTreeDoc& doc);
void ft_draw_marker(QPainter& p, std::int32_t type, int left, int top, int right, int bottom);

// The hit boxes of a connection from its end nodes (as drawing sets them).
void ft_update_connection_boxes(CFaultTreeDoc& doc, FaultTreeConnection* c);
// Every node's box and every connection's hit boxes, as the next drawing will make them.
void ft_update_geometry(CFaultTreeDoc& doc);
// The label a node shows: its short name, "*" and the referred-to node's name for a reference.
std::string ft_node_label(const FaultTreeNode* node);
// Whether anything feeds the node: an input connection or a connection in any value entry.
bool ft_has_inputs(const FaultTreeNode* node);
// The box of a node with its marker.
QRect ft_node_bounds(const FaultTreeNode* node, const FtMetrics& m);

}  // namespace jov::ft
