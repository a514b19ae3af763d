// Painting a model's decision tree through a small painter interface, in the logical units of
// the tree canvas (0.1 mm, y upwards). The screen, the printer, the clipboard pictures, the
// benchmarks and the tests each supply a painter; the policy-tree and policy-summary views draw
// their documents through the same walk. Where things go comes from the tree layout of
// model/ (branch lines, label rectangles and their fit, perform letters, node boxes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// Pens by number: the appearance's pens of the tree drawing.
inline constexpr int kTreePenBlack = 0;
inline constexpr int kTreePenMagenta = 2;
inline constexpr int kTreePenThick = 3;
inline constexpr int kTreePenDashed = 4;
inline constexpr int kTreePenMagentaDashed = 6;
inline constexpr int kTreePenThickBlue = 9;
inline constexpr int kTreePenWhite = 10;
inline constexpr int kTreePenHairline = 13;
inline constexpr int kTreePenOutline = 20;  // node outlines
inline constexpr int kTreePenBand = 21;     // the rubber band

// Brushes: node kinds 0..3, 8 continuous, 100 a node highlighted with its model node, and the
// plain ones below; -1 none.
inline constexpr int kTreeBrushNone = -1;
inline constexpr int kTreeBrushContinuous = 8;
inline constexpr int kTreeBrushModelHighlight = 100;
inline constexpr int kTreeBrushWhite = 201;
inline constexpr int kTreeBrushLightGrey = 202;

class TreePainter {
public:
    virtual ~TreePainter() = default;
    virtual void SetPen(int pen) = 0;
    // A node brush in its plain or highlighted variant, or a plain brush.
    virtual void SetBrush(int brush, bool highlighted) = 0;
    virtual void Polyline(const std::vector<TreePoint>& points) = 0;
    virtual void Polygon(const std::vector<TreePoint>& points) = 0;
    virtual void Rectangle(const Rect& r) = 0;
    virtual void Ellipse(const Rect& r) = 0;
    // The right half of the ellipse in the rectangle (from -90 degrees, 180 degrees round).
    virtual void HalfEllipse(const Rect& r) = 0;
    // One line of text in the tree font inside the area: left- or right-aligned, cut with an
    // ellipsis where it does not fit; underlined and dark blue for a marked label part.
    virtual void Text(const Rect& area, const std::string& text, bool right_aligned, bool marked) = 0;
    // A text block of the tree (its box, its lines centred, a border when asked).
    virtual void TextBlock(const jov::TextBlock& block, bool selected) = 0;
};

struct DataTreeCells;

struct TreePaintOptions {
    bool printing = false;    // a printer: every item is drawn and every label fits
    bool metafile = false;    // a clipboard picture: the same, and no grid or sample picture
    bool monochrome = false;  // no highlight colours
    bool clip = false;        // only items meeting the paint rectangle
    Rect paint_rect{};        // logical, top < bottom
    Rect visible{};           // the visible area, logical (for the grid and the sample picture)
    std::uint16_t path_mask = 0;  // policy bits of the nodes on a policy tree's highlighted path
    const DataTreeCells* data = nullptr;  // the cells a data tree's endpoints show
};

// Paints the whole tree: the grid and the sample tree of an empty model on the screen, every
// tree from its head, the tree's free text blocks. Returns true when a label did not fit and
// the relayout pass has moved nodes (the caller paints once more).
bool draw_tree(TreePainter& painter, CDrawDoc& doc, const TreePaintOptions& options);

// Computes the boxes, branch areas and drawn rectangles of every placed tree node.
void lay_out_tree(CDrawDoc& doc);

// The extent of the tree drawing (node boxes, branch areas and text blocks).
BoundingBox tree_extent(CDrawDoc& doc);

// The state label of branch entry k under the parent (complement undone): the state's name,
// empty for a continuous node or a parent without a model node.
std::string tree_state_text(const TreeNode* parent, int entry);

}  // namespace jov
