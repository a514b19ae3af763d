/*
 * Turns the state of a gallery or list item into palette colours and paints it.
 * RibbonItemDelegate::paint reads that state from the view's style option and the control's
 * current entry, then calls the registered painter or, when there is none, DrawPlainItem.
 * DrawPlainItem goes through DrawItemBackground, which takes its colours from ItemColours. The
 * drawing functions leave their pen and font set on the painter, so the delegate saves and
 * restores it around each item.
 */
#include "framework/ribbon_gallery.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include "framework/text.h"

namespace jov::fw {

namespace {

// A colour part way from `from` to `to` (`part` of 100).
QColor blend(const QColor& from, const QColor& to, int part) {
    // Multiplies before dividing so that integer arithmetic keeps the fraction: from 255 to 0 at
    // part 30 gives 255 - 7650 / 100 = 179, as the division truncates towards zero.
    const auto mix = [part](int a, int b) { return a + (b - a) * part / 100; };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}

}  // namespace

RibbonItemColours ItemColours(const QPalette& palette, const RibbonItemState& state) {
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    // The order of these tests is the precedence: disabled beats pressed, pressed beats selected,
    // and selected beats checked, so a checked item under the pointer gets the full highlight.
    if (!state.enabled) return {base, palette.color(QPalette::Disabled, QPalette::Text)};
    if (state.pressed)
        return {highlight.darker(120), palette.color(QPalette::Active, QPalette::HighlightedText)};
    if (state.selected)
        return {highlight, palette.color(QPalette::Active, QPalette::HighlightedText)};
    // The current entry stands out lightly from the others.
    if (state.checked)
        return {blend(base, highlight, 30), palette.color(QPalette::Active, QPalette::Text)};
    return {base, palette.color(QPalette::Active, QPalette::Text)};
}

QColor DrawItemBackground(QPainter& painter, const QRect& rect, const QPalette& palette,
                          const RibbonItemState& state) {
    const RibbonItemColours colours = ItemColours(palette, state);
    painter.fillRect(rect, colours.background);
    if (state.checked && state.enabled) {
        painter.setPen(palette.color(QPalette::Active, QPalette::Highlight));
        painter.setBrush(Qt::NoBrush);
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and
        // height, so it is shrunk to keep the frame inside the item.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    return colours.text;
}

void DrawGalleryLabel(QPainter& painter, const QRect& rect, const QPalette& palette,
                      const QString& caption) {
    painter.fillRect(rect, palette.color(QPalette::Active, QPalette::Button));
    painter.setPen(palette.color(QPalette::Active, QPalette::Mid));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(palette.color(QPalette::Active, QPalette::ButtonText));
    painter.drawText(rect.adjusted(3, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
}

void DrawPlainItem(QPainter& painter, const QRect& rect, const QPalette& palette,
                   const RibbonEntry& entry, const RibbonItemState& state) {
    // The call fills the background before the text is drawn, and its returned colour replaces the
    // pen used for the frame.
    painter.setPen(DrawItemBackground(painter, rect, palette, state));
    const QRect text = rect.adjusted(3, 0, 0, 0);
    const QString caption = QFontMetrics(painter.font())
                                .elidedText(to_qstring(entry.text), Qt::ElideRight, text.width());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
}

// The control is held by reference and paint reads its entries and current entry each time, so it
// must outlive the delegate.
RibbonItemDelegate::RibbonItemDelegate(const RibbonControl& control, QSize size,
                                       RibbonItemPainter painter, QObject* parent)
    : QStyledItemDelegate(parent), control_(control), size_(size), painter_(std::move(painter)) {}

void RibbonItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const int row = index.row();
    // A row that has no entry in the control gets Qt's standard drawing.
    if (row < 0 || row >= static_cast<int>(control_.entries.size())) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    RibbonItemState state;
    state.selected = (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) != 0;
    state.pressed = (option.state & QStyle::State_Sunken) != 0;
    state.enabled = (option.state & QStyle::State_Enabled) != 0;
    state.checked = row == control_.current;
    painter->save();
    painter->setClipRect(option.rect);
    painter->setFont(option.font);
    const RibbonEntry& entry = control_.entries[static_cast<std::size_t>(row)];
    if (painter_)
        painter_(*painter, option.rect, option.palette, entry, state);
    else
        DrawPlainItem(*painter, option.rect, option.palette, entry, state);
    painter->restore();
}

QSize RibbonItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // A zero in either dimension keeps Qt's own hint: with a size of 0 by 20, a hint of 85 by 16
    // becomes 85 by 20.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (size_.width() > 0) size.setWidth(size_.width());
    if (size_.height() > 0) size.setHeight(size_.height());
    return size;
}

}  // namespace jov::fw
