// The geometry of the fault-tree form without the screen: the automatic layout of each tree
// below its top node, the drawing extents and the scroll-bar arithmetic that follows them,
// moving the whole drawing, and hit testing of nodes, connections and text blocks. All
// coordinates are logical units; the view converts mouse points before asking.
#pragma once

#include <cstdint>

#include "faulttree/model/fault_tree_doc.h"

namespace jov::ft {

struct CircuitElement;

// Page and thumb position of one scroll bar (range 0..32000) for the extents of one axis.
struct ScrollBarState {
    std::int32_t page = 0;
    std::int32_t position = 0;
};
ScrollBarState scroll_bar_state(double extent_max, double extent_min, std::int32_t client);

// Scroll codes of the view's scroll bars.
enum FtScrollCode {
    kScrollLineUp = 0,
    kScrollLineDown = 1,
    kScrollPageUp = 2,
    kScrollPageDown = 3,
    kScrollThumbPosition = 4,
    kScrollThumbTrack = 5,
    kScrollTop = 6,
    kScrollBottom = 7,
    kScrollEnd = 8,
};
// How far the view looks along one axis for a scroll code: the offset in logical units (the
// drawing then moves by its integer part, negated), limited so that the drawing keeps at least
// half the client size in view and, with a grid step, a whole number of steps. `position` is
// the thumb's for the thumb codes; `client` the window's size along the axis. 0 for the end
// of a scroll and unknown codes.
double scroll_offset(int code, std::int32_t position, const ScrollBarState& bar, double extent_min, double extent_max,
                     std::int32_t client, double grid_step);

class FaultTreeGeometry {
public:
    explicit FaultTreeGeometry(CFaultTreeDoc& doc) : m_doc(doc) {}

    // Lays out every tree of the document (only the top node's tree when there is exactly one)
    // so that the anchor keeps its position; null lets the layout choose the anchor.
    void AutoArrange(FaultTreeNode* anchor);

    void ComputeExtents();
    // Each returns whether the extents changed; with update the changed axis's bar is redone.
    bool ExtendExtents(double x, double y, bool update);
    bool AddNodeExtents(FaultTreeNode* node, bool update);
    bool AddRectExtents(const FtRect& rect, bool update);
    void UpdateScrollBars();

    // Moves the extents and every item of the form shown.
    void MoveAll(std::int32_t dx, std::int32_t dy);

    FaultTreeNode* HitTestNode() const;
    FaultTreeConnection* HitTestConnection() const;
    FaultTreeTextBlock* HitTestTextBlock() const;

    CFaultTreeDoc& m_doc;
    std::int32_t m_maxCharWidth = 16;
    double m_extentMinX = 0, m_extentMinY = 0, m_extentMaxX = 0, m_extentMaxY = 0;
    FtRect m_clientRect{0, 0, 800, 600};
    ScrollBarState m_hScroll, m_vScroll;
    std::int32_t m_mousePointX = 0, m_mousePointY = 0;  // logical units
    CircuitElement* m_circuitRoot = nullptr;             // the circuit form's element tree
    std::int32_t m_labelWidth = 64;
};

}  // namespace jov::ft
