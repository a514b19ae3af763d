// The chart canvas: a widget that lays out and draws a ChartModel, selects the part under a
// click, reports the data values under the mouse, and copies, saves and prints the chart.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <functional>

#include "framework/chart_model.h"
#include "framework/text_print.h"

class QPrinter;

namespace jov::fw {

// The font of a text role (ChartTextRole) made from a base font: the chart's own font for that
// text where it sets one, else the base font at the role's default size (titles 22 points,
// subtitles 16, axis titles 12, every other text 10).
QFont chart_role_font(const QFont& base, int role, const ChartFont& own = {});

// Draws through a QPainter; fonts by role from a base font and the chart's own fonts.
class QtChartPainter : public ChartPainter {
public:
    // `device`, when given, measures the texts (a printer); its fonts' point sizes are scaled by
    // `point_scale`, so that they keep their size against a drawing scaled from screen pixels.
    QtChartPainter(QPainter& painter, const QFont& base, const std::array<ChartFont, kChartTextRoles>* own = nullptr,
                   const QPaintDevice* device = nullptr, double point_scale = 1.0);
    void SetPen(std::uint32_t colour, double width, bool dashed) override;
    void SetNoPen() override;
    void SetBrush(std::uint32_t colour, int hatch) override;
    void SetNoBrush() override;
    void SetFont(int role) override;
    QSizeF TextSize(const QString& text) override;
    void Line(QPointF a, QPointF b) override;
    void Polyline(const std::vector<QPointF>& points) override;
    void Polygon(const std::vector<QPointF>& points) override;
    void Rect(const QRectF& r) override;
    void Ellipse(const QRectF& r) override;
    void Text(QPointF at, const QString& text, bool vertical) override;
    void SetClip(const QRectF& r) override;
    void ClearClip() override;

private:
    QPainter& painter_;
    const QPaintDevice* device_ = nullptr;
    QFont fonts_[kChartTextRoles];
    int font_ = 0;
    std::uint32_t pen_colour_ = kChartBlack;
};

// Draws a model into a rectangle of any paint device.
void draw_chart(const ChartModel& model, QPainter& painter, const QRectF& bounds, const QFont& font);
// The chart as an image and as an SVG document of that size.
QImage chart_image(const ChartModel& model, const QSize& size, const QFont& font);
QString chart_svg(const ChartModel& model, const QSizeF& size);

class ChartCanvas : public QWidget {
public:
    explicit ChartCanvas(QWidget* parent = nullptr);

    ChartModel& Model() { return model_; }
    const ChartModel& Model() const { return model_; }
    // Takes a new model (keeping nothing of the old one) and repaints.
    void SetModel(ChartModel model);
    // The layout of the chart at the widget's size.
    ChartLayout Layout() const;
    // Where the title of an axis is drawn; empty when it shows none.
    QRectF AxisTitleRect(bool x_axis) const;
    // Selects a part (magenta) or nothing.
    void Select(const ChartHit& hit);

    // The chart on the clipboard as an image and as SVG text (MIME image/svg+xml).
    void CopyToClipboard() const;
    // Saves the chart as PNG or SVG by the file's extension; false when the file failed.
    bool SaveAs(const QString& path) const;
    // Prints the chart on one page: at the window's proportions, as large as fits inside the
    // page margins (inches: left, top, right, bottom), from the top-left corner inside them.
    void Print(QPrinter& printer, const PrintMargins& margins = {}) const;

    // Called after a click changed the selection, and as the mouse moves (with whether it is
    // over the plot, the data values there and the part under it).
    std::function<void(const ChartHit&)> on_select;
    std::function<void(const ChartHit&, QPoint global)> on_context_menu;
    std::function<void(bool inside, QPointF values, const ChartHit& under)> on_hover;
    // A click on a title that is already selected, or a double click on a title, asks for
    // its editor at that position.
    std::function<void(const ChartHit&, QPoint at)> on_edit_text;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ChartHit HitAt(QPointF p) const;
    // Whether the click at `p` that picked `hit` lies on a title: the chart's, its subtitle or
    // an axis title.
    bool IsTitleAt(const ChartHit& hit, QPointF p) const;
    ChartModel model_;
};

}  // namespace jov::fw
