// The data tree of the node data page: the node's conditioning events as a tree drawn below the
// node information bar, whose endpoints are the data cells with their texts. A click on an
// endpoint makes its cell current (the left part of its label the probability side, the right
// part the value side); Up and Down step through the cells; the current cell is highlighted
// and kept in view. The tree fits the window, down to half size, and scrolls beyond that. Its
// context menu zooms in (10/9), out (0.9), back to the fit and to the zoom before the last
// step, redraws, and lengthens or shortens the branches (their column spacing x or / 1.5,
// between 1 and 1.5 to the sixth).
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "views/data_tree.h"
#include "views/ui/diagram_paint.h"

namespace jov {

class DataTreeCanvas : public QWidget, public QtModelCanvas {
    Q_OBJECT
public:
    explicit DataTreeCanvas(QWidget* parent = nullptr);
    ~DataTreeCanvas() override;

    // Builds the tree of the dimensions (display order) in the tree font; the cells' texts are
    // given through Cells() afterwards.
    void SetDimensions(const std::vector<DataTreeDim>& dims, const LogFont& font);
    DataTreeCells& Cells() { return cells_; }
    const CDrawDoc& Graphic() const { return *graphic_; }
    // Makes the cell (display index) current and keeps it in view.
    void SetCurrentCell(int cell, bool on_probability);
    // The widget point at the middle of a cell's label, on the probability (left) or value
    // (right) side; a null point when the cell has no endpoint.
    QPoint CellPoint(int cell, bool probability_side) const;
    CanvasMapping Mapping() const;
    // The context menu's commands.
    void ZoomBy(double factor);
    void ZoomFull();
    void ZoomPrevious();
    void ScaleBranches(bool longer);
    double BranchScale() const { return graphic_->scale_b; }

Q_SIGNALS:
    // A click picked the cell (display index) on one side of its label.
    void CellClicked(int cell, bool on_probability);
    // Up (-1) or Down (+1) was pressed.
    void StepRequested(int delta);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    double Zoom() const;
    void KeepInView(const TreeNode* endpoint);
    void Relayout();

    std::unique_ptr<CDrawDoc> graphic_;
    DataTreeCells cells_;
    BoundingBox extent_;
    double scroll_y_ = 0;  // logical units the drawing is moved up by
    double zoom_ = 0;       // the user's zoom; 0 fits the window
    double last_factor_ = 1;
};

}  // namespace jov
