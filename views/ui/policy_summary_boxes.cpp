/*
 * Draws one box for each suitable top-level row of a two-level item model, with the row's name as
 * title and its child rows as lines of text. Relayout runs at construction and after each model
 * reset, picks the rows and has layout_summary_boxes place them on a grid. The geometry is kept in
 * layout_ for sizeHint and paintEvent, while the texts are read from the model again at each
 * paint. The model is held by reference and must outlive the widget's use of it.
 */
#include "views/ui/policy_summary_boxes.h"

#include <QAbstractItemModel>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace jov {

namespace {

// Box and row measures in characters and lines.
constexpr double kBoxChars = 41.0;
constexpr double kGapChars = 3.0;
constexpr double kBoxExtraLines = 3.0;
constexpr double kRowExtraLines = 10.0;
constexpr double kMargin = 8.0;  // pixels around the drawing

// The screen's width over its height, from its physical size when known.
double screen_aspect() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 4.0 / 3.0;
    const QSizeF mm = screen->physicalSize();
    if (mm.width() > 0 && mm.height() > 0) return mm.width() / mm.height();
    const QSize px = screen->size();
    return px.height() > 0 ? double(px.width()) / px.height() : 4.0 / 3.0;
}

}  // namespace

// All boxes are the same size, set by the largest state count. With c 10, h 20 and 3 states a box
// is 410 by 120, the gap 30 and the row pitch 320.
SummaryBoxLayout layout_summary_boxes(const std::vector<int>& rows, int states, double c, double h, double aspect) {
    SummaryBoxLayout out;
    // Keeps the division for per_row away from zero.
    c = std::max(c, 1.0);
    const double m = std::max(states, 0);
    out.box_width = kBoxChars * c;
    out.gap = kGapChars * c;
    out.box_height = (m + kBoxExtraLines) * h;
    out.row_pitch = (2.0 * m + kRowExtraLines) * h;
    const double n = static_cast<double>(rows.size());
    // k boxes per row make a drawing about k * (width + gap) wide and n / k * pitch high; setting
    // that ratio to aspect and solving for k gives the root. With the sizes above, 12 boxes and
    // aspect 1.5 it is 3.6, cut to 3. No boxes would give 0, hence the minimum of 1.
    out.per_row = std::max(1, static_cast<int>(std::sqrt(aspect * out.row_pitch / (out.box_width + out.gap) * n)));
    double x = 0, y = 0;
    int in_row = 0;
    for (int row : rows) {
        out.boxes.push_back({row, x, y});
        out.width = std::max(out.width, x + out.box_width);
        out.height = std::max(out.height, y + out.box_height);
        if (++in_row == out.per_row) {
            in_row = 0;
            x = 0;
            y += out.row_pitch;
        } else {
            x += out.box_width + out.gap;
        }
    }
    return out;
}

PolicySummaryBoxes::PolicySummaryBoxes(QAbstractItemModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("PolicySummaryBoxes"));
    // Set before Relayout, which measures this font; with a fixed pitch the average width holds
    // for each character.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    connect(&model_, &QAbstractItemModel::modelReset, this, &PolicySummaryBoxes::Relayout);
    Relayout();
}

// The event's name comes first, so the result is never empty. A child row "High" with 0.3 and 120
// in the next columns becomes "High: 0.3 120".
std::vector<QString> PolicySummaryBoxes::BoxLines(int row) const {
    std::vector<QString> lines;
    const QModelIndex event = model_.index(row, 0);
    lines.push_back(model_.data(event).toString());
    const int columns = model_.columnCount();
    for (int s = 0; s < model_.rowCount(event); ++s) {
        QString line = model_.data(model_.index(s, 0, event)).toString() + QStringLiteral(":");
        for (int c = 1; c < columns; ++c) line += QStringLiteral(" ") + model_.data(model_.index(s, c, event)).toString();
        lines.push_back(line);
    }
    return lines;
}

void PolicySummaryBoxes::Relayout() {
    // Only events with probabilities get a box; an event the summary cannot report shows a
    // single message row.
    std::vector<int> rows;
    int states = 0;
    for (int r = 0; r < model_.rowCount(); ++r) {
        const int lines = model_.rowCount(model_.index(r, 0));
        if (lines < 2) continue;
        rows.push_back(r);
        // One child row is left out of the count and fits into the box's extra lines: 4 child rows
        // count as 3 states, giving a box of 6 lines whose text ends at 5.5.
        states = std::max(states, lines - 1);
    }
    const QFontMetricsF metrics(font());
    layout_ = layout_summary_boxes(rows, states, metrics.averageCharWidth(), metrics.lineSpacing(), screen_aspect());
    // An unchanged size causes no repaint, so update() is still needed for new texts.
    resize(sizeHint());
    updateGeometry();
    update();
}

// Rounded up so that no fraction of a box is cut off; paintEvent shifts the boxes by the same
// margin.
QSize PolicySummaryBoxes::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(layout_.width + 2 * kMargin)),
                 static_cast<int>(std::ceil(layout_.height + 2 * kMargin)));
}

void PolicySummaryBoxes::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), palette().base());
    const QFontMetricsF metrics(font());
    const double h = metrics.lineSpacing();
    for (const SummaryBoxLayout::Box& b : layout_.boxes) {
        const std::vector<QString> lines = BoxLines(b.row);
        const QRectF box(kMargin + b.left, kMargin + b.top, layout_.box_width, layout_.box_height);
        // Skips boxes outside the area to repaint; the 2 extra pixels allow for the outline.
        if (!event->rect().intersects(box.toAlignedRect().adjusted(-2, -2, 2, 2))) continue;
        // The name over the box, then the states inside it.
        const QRectF title(box.left(), box.top(), box.width(), h);
        p.fillRect(title, QColor(255, 238, 150));
        p.setPen(palette().text().color());
        p.drawRect(box);
        p.drawLine(title.bottomLeft(), title.bottomRight());
        p.drawText(title, Qt::AlignCenter, lines.front());
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // The first line starts half a line below the title, and two characters stay free on
            // either side.
            const QRectF line(box.left() + 2 * metrics.averageCharWidth(), title.bottom() + (i - 0.5) * h,
                              box.width() - 4 * metrics.averageCharWidth(), h);
            p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
        }
    }
}

}  // namespace jov
