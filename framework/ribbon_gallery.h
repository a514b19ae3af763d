// How the ribbon draws the items of its galleries and of its combo boxes' lists: the item
// states, the colours of the ribbon's paint style for them, the group labels, and the item
// delegate that hands each item to the painter the application registered for its control.
#pragma once

#include <QColor>
#include <QSize>
#include <QStyledItemDelegate>
#include <functional>

#include "framework/ribbon_model.h"

class QPainter;
class QPalette;
class QRect;

namespace jov::fw {

struct RibbonItemState {
    bool selected = false;  // under the pointer or highlighted from the keyboard
    bool pressed = false;
    bool enabled = true;
    bool checked = false;  // the control's current entry
};

struct RibbonItemColours {
    QColor background;
    QColor text;
};

// The background and text colours of an item in `state`, from the palette's roles.
RibbonItemColours ItemColours(const QPalette& palette, const RibbonItemState& state);
// Fills `rect` with the item's background (a checked item also gets a frame) and returns the
// colour its text takes.
QColor DrawItemBackground(QPainter& painter, const QRect& rect, const QPalette& palette,
                          const RibbonItemState& state);
// Draws a group label of a gallery: a bold caption on the label band.
void DrawGalleryLabel(QPainter& painter, const QRect& rect, const QPalette& palette,
                      const QString& caption);
// An ordinary gallery item: its background and its caption 3 pixels from the left edge.
void DrawPlainItem(QPainter& painter, const QRect& rect, const QPalette& palette,
                   const RibbonEntry& entry, const RibbonItemState& state);

// Draws one entry of a control into `rect`.
using RibbonItemPainter = std::function<void(QPainter&, const QRect&, const QPalette&,
                                             const RibbonEntry&, const RibbonItemState&)>;

// Draws the rows of a list that shows `control`'s entries (row i is entry i) with `painter`,
// each `size` large.
class RibbonItemDelegate : public QStyledItemDelegate {
public:
    RibbonItemDelegate(const RibbonControl& control, QSize size, RibbonItemPainter painter,
                       QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const RibbonControl& control_;
    QSize size_;
    RibbonItemPainter painter_;
};

}  // namespace jov::fw
