/*
 * Connects the chart layout to Qt: it draws a chart on the screen, in an image or on a printer,
 * and turns mouse events into selections and callbacks. Each operation builds a fresh ChartLayout
 * from the current model and size, so no layout has to be invalidated when either changes. The
 * layout must be measured with the same fonts that draw it, which is why measuring and drawing go
 * through the same kind of painter. The model's selection is part of what is drawn, so changing it
 * calls for a repaint.
 */
#include "framework/chart_canvas.h"

#include <QApplication>
#include <algorithm>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrinter>

#include "framework/text.h"
#include "platform/files.h"

namespace jov::fw {

namespace {

QColor ToColor(std::uint32_t argb) {
    return QColor::fromRgba(argb);
}

}  // namespace

QFont chart_role_font(const QFont& base, int role, const ChartFont& own) {
    QFont f = base;
    const double points = role == kTextTitle ? 22.0 : role == kTextSubtitle ? 16.0
                          : role == kTextXTitle || role == kTextYTitle ? 12.0 : 10.0;
    // The size is settled first and the role's bold comes before the chart's own weight, so an own
    // weight replaces the bold. An own size of zero or less keeps the role's default.
    f.setPointSizeF(own.points > 0.0 ? own.points : points);
    if (role == kTextTitle || role == kTextXTitle || role == kTextYTitle) f.setBold(true);
    if (!own.face.isEmpty()) f.setFamily(own.face);
    // Integer division rounds the weight down to a multiple of ten before it is limited: 455
    // becomes 450, 5 becomes 0 and then 100, and 1000 becomes 900. Zero or less leaves the weight
    // as the role set it.
    if (own.weight > 0) f.setWeight(static_cast<QFont::Weight>(std::clamp(own.weight / 10 * 10, 100, 900)));
    if (own.italic) f.setItalic(true);
    if (own.underline) f.setUnderline(true);
    if (own.strike_out) f.setStrikeOut(true);
    return f;
}

QtChartPainter::QtChartPainter(QPainter& painter, const QFont& base, const std::array<ChartFont, kChartTextRoles>* own,
                               const QPaintDevice* device, double point_scale)
    : painter_(painter), device_(device) {
    for (int role = 0; role < kChartTextRoles; ++role) {
        fonts_[role] = chart_role_font(base, role, own != nullptr ? (*own)[static_cast<std::size_t>(role)] : ChartFont{});
        if (point_scale != 1.0) fonts_[role].setPointSizeF(fonts_[role].pointSizeF() * point_scale);
    }
    painter_.setFont(fonts_[0]);
    painter_.setRenderHint(QPainter::Antialiasing, true);
}

void QtChartPainter::SetPen(std::uint32_t colour, double width, bool dashed) {
    QPen pen(ToColor(colour));
    pen.setWidthF(width);
    pen.setStyle(dashed ? Qt::DashLine : Qt::SolidLine);
    painter_.setPen(pen);
    // Kept apart from the painter's pen so that Text still has a colour after SetNoPen.
    pen_colour_ = colour;
}

void QtChartPainter::SetNoPen() { painter_.setPen(Qt::NoPen); }

void QtChartPainter::SetBrush(std::uint32_t colour, int hatch) {
    painter_.setBrush(QBrush(ToColor(colour), hatch > 0 ? static_cast<Qt::BrushStyle>(hatch) : Qt::SolidPattern));
}

void QtChartPainter::SetNoBrush() { painter_.setBrush(Qt::NoBrush); }

void QtChartPainter::SetFont(int role) {
    // A role out of range falls back to role 0, which keeps the index into fonts_ valid for
    // TextSize as well.
    font_ = role >= 0 && role < kChartTextRoles ? role : 0;
    painter_.setFont(fonts_[font_]);
}

QSizeF QtChartPainter::TextSize(const QString& text) {
    // Metrics depend on the resolution of the device, so a text bound for a printer has to be
    // measured against that printer.
    const QFontMetricsF m = device_ != nullptr ? QFontMetricsF(fonts_[font_], device_) : QFontMetricsF(fonts_[font_]);
    return QSizeF(m.horizontalAdvance(text), m.height());
}

void QtChartPainter::Line(QPointF a, QPointF b) { painter_.drawLine(a, b); }

void QtChartPainter::Polyline(const std::vector<QPointF>& points) {
    painter_.drawPolyline(points.data(), static_cast<int>(points.size()));
}

void QtChartPainter::Polygon(const std::vector<QPointF>& points) {
    painter_.drawPolygon(points.data(), static_cast<int>(points.size()));
}

void QtChartPainter::Rect(const QRectF& r) { painter_.drawRect(r); }
void QtChartPainter::Ellipse(const QRectF& r) { painter_.drawEllipse(r); }

void QtChartPainter::Text(QPointF at, const QString& text, bool vertical) {
    const QPen saved = painter_.pen();
    // QPainter draws text with its pen, which may be off or dashed at this point. The last colour
    // set is used instead, and the former pen is put back afterwards.
    painter_.setPen(ToColor(pen_colour_));
    const QSizeF size = TextSize(text);
    if (vertical) {
        painter_.save();
        // The caller's point is the top-left corner of the turned text. For a text 50 wide and 12
        // high at (10, 20), the origin moves to (10, 70); after the quarter turn the text reads
        // upwards to y 20 and covers x from 10 to 22.
        painter_.translate(at.x(), at.y() + size.width());
        painter_.rotate(-90);
        painter_.drawText(QRectF(QPointF(0, 0), size), Qt::AlignLeft | Qt::AlignTop, text);
        painter_.restore();
    } else {
        painter_.drawText(QRectF(at, size), Qt::AlignLeft | Qt::AlignTop, text);
    }
    painter_.setPen(saved);
}

void QtChartPainter::SetClip(const QRectF& r) { painter_.setClipRect(r); }
void QtChartPainter::ClearClip() { painter_.setClipping(false); }

void draw_chart(const ChartModel& model, QPainter& painter, const QRectF& bounds, const QFont& font) {
    QtChartPainter p(painter, font, &model.fonts);
    const ChartLayout layout(model, bounds, p);
    layout.Draw(p);
}

QImage chart_image(const ChartModel& model, const QSize& size, const QFont& font) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it needs a fill before anything is blended onto it.
    image.fill(Qt::white);
    QPainter painter(&image);
    draw_chart(model, painter, QRectF(QPointF(0, 0), QSizeF(size)), font);
    return image;
}

QString chart_svg(const ChartModel& model, const QSizeF& size) {
    SvgChartPainter p;
    const ChartLayout layout(model, QRectF(QPointF(0, 0), size), p);
    // Only what Draw records from here on belongs in the document. The same painter has measured
    // the layout, so positions match the fixed character widths that Document assumes.
    p.calls.clear();
    layout.Draw(p);
    return p.Document(size);
}

ChartCanvas::ChartCanvas(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt reports mouse moves only while a button is held, and on_hover would
    // stay silent.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(120, 90);
    // Qt no longer clears the widget before painting, so painting relies on ChartLayout::Draw
    // filling the whole rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartCanvas::SetModel(ChartModel model) {
    model_ = std::move(model);
    update();
}

ChartLayout ChartCanvas::Layout() const {
    // Measuring needs a painter on a device; an image of one pixel serves.
    static QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    QtChartPainter p(painter, font(), &model_.fonts);
    return ChartLayout(model_, QRectF(rect()), p);
}

void ChartCanvas::Select(const ChartHit& hit) {
    model_.selection = hit;
    update();
}

void ChartCanvas::CopyToClipboard() const {
    auto* data = new QMimeData;
    data->setImageData(chart_image(model_, size(), font()));
    data->setData(QStringLiteral("image/svg+xml"), chart_svg(model_, QSizeF(size())).toUtf8());
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
}

bool ChartCanvas::SaveAs(const QString& path) const {
    // The picture is made in memory and written beside the file, then renamed over it: a
    // failed save leaves the old file whole.
    QByteArray bytes;
    // The case of the extension does not matter, and any path without .svg gets PNG data whatever
    // its ending says.
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        bytes = chart_svg(model_, QSizeF(size())).toUtf8();
    } else {
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !chart_image(model_, size(), font()).save(&buffer, "PNG"))
            return false;
    }
    return write_file_atomic(to_bytes(path),
                             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) == 0;
}

void ChartCanvas::Print(QPrinter& printer, const PrintMargins& margins) const {
    QPainter painter(&printer);
    if (!painter.isActive()) raise_print_error(kPrintNoAccess);
    // The printable area (the painter's origin is its top-left corner) less the margins, each
    // in whole printer pixels.
    const int left = static_cast<int>(printer.logicalDpiX() * margins[0]);
    const int top = static_cast<int>(printer.logicalDpiY() * margins[1]);
    const int right = static_cast<int>(printer.logicalDpiX() * margins[2]);
    const int bottom = static_cast<int>(printer.logicalDpiY() * margins[3]);
    const QRectF page(left, top, std::max(1, printer.width() - left - right), std::max(1, printer.height() - top - bottom));
    // The chart as the window shows it, in its pixels, mapped into the page keeping its
    // proportions; its texts keep their size against the chart.
    const QSizeF shown(std::max(1, width()), std::max(1, height()));
    // The smaller ratio makes both directions fit: a window of 800 by 600 on a page area of 2400
    // by 3000 gives the smaller of 3 and 5, so the chart fills the width.
    const double scale = std::min(page.width() / shown.width(), page.height() / shown.height());
    painter.translate(page.topLeft());
    painter.scale(scale, scale);
    // Points turn into more pixels on a finer device, and the painter's scale then enlarges them
    // again. With a screen at 96 dpi and a printer at 600, the factor 0.16 brings a 10 point text
    // from about 83 units back to the 13 it takes on screen.
    const double point_scale = printer.logicalDpiY() > 0 ? static_cast<double>(logicalDpiY()) / printer.logicalDpiY() : 1.0;
    QtChartPainter p(painter, font(), &model_.fonts, &printer, point_scale);
    const ChartLayout layout(model_, QRectF(QPointF(0, 0), shown), p);
    layout.Draw(p);
}

void ChartCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw_chart(model_, painter, QRectF(rect()), font());
}

namespace {

}  // namespace

QRectF ChartCanvas::AxisTitleRect(bool x_axis) const {
    static QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    QtChartPainter measure(painter, font(), &model_.fonts);
    return ChartLayout(model_, QRectF(rect()), measure).AxisTitleRect(x_axis, measure);
}

bool ChartCanvas::IsTitleAt(const ChartHit& hit, QPointF p) const {
    if (hit.part == ChartPart::Title || hit.part == ChartPart::Subtitle) return true;
    // An axis is picked by its labels or its title; only a click on the title edits it.
    return (hit.part == ChartPart::XAxis || hit.part == ChartPart::YAxis) &&
           AxisTitleRect(hit.part == ChartPart::XAxis).contains(p);
}

ChartHit ChartCanvas::HitAt(QPointF p) const {
    static QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    QtChartPainter measure(painter, font(), &model_.fonts);
    return ChartLayout(model_, QRectF(rect()), measure).HitTest(p, measure);
}

void ChartCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The old selection has to be read before Select overwrites it, since only a click on an
    // already selected title opens the editor. The selection is compared again after on_select,
    // because that callback may have changed it.
    const ChartHit before = model_.selection;
    const ChartHit hit = HitAt(event->position());
    Select(hit);
    if (on_select) on_select(hit);
    if (on_edit_text && IsTitleAt(hit, event->position()) && hit == before && model_.selection == hit)
        on_edit_text(hit, event->position().toPoint());
}

void ChartCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    const ChartHit hit = HitAt(event->position());
    // Qt delivers the second press of a quick pair as a double click, so away from titles it is
    // handled as an ordinary press and no click is lost.
    if (!IsTitleAt(hit, event->position())) return mousePressEvent(event);
    if (!(model_.selection == hit)) {
        Select(hit);
        if (on_select) on_select(hit);
    }
    if (on_edit_text && model_.selection == hit) on_edit_text(hit, event->position().toPoint());
}

void ChartCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!on_hover) return;
    const ChartLayout layout = Layout();
    const QPointF p = event->position();
    // Outside the plot the data values are extrapolated, so the callback needs the first argument
    // to judge them. This hit test has no painter and therefore does not find point labels.
    on_hover(layout.Plot().contains(p), layout.Unmap(p), layout.HitTest(p));
}

void ChartCanvas::contextMenuEvent(QContextMenuEvent* event) {
    if (on_context_menu) on_context_menu(Layout().HitTest(event->pos()), event->globalPos());
}

}  // namespace jov::fw
