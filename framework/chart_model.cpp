/*
 * Works out where the parts of a chart go inside a rectangle, draws them through a ChartPainter
 * and finds the part under a point. The constructor measures once: titles, legend and axes take
 * their strips off the rectangle, and the rest becomes the plot. Drawing, hit testing and label
 * placement then share that plot and one mapping between data and pixels, so a change to a
 * position formula affects them together. The painters at the end record drawing calls along with
 * the pen, brush and font in force, and write that record out as SVG.
 */
#include "framework/chart_model.h"

#include <QLineF>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace jov::fw {

namespace {

constexpr double kLegendSwatch = 12.0;
constexpr double kHitDistance = 3.0;
// Bounds the tick loops, so that a step tiny against the axis range cannot produce an endless
// number of ticks and labels.
constexpr int kMaxTicks = 1000;

bool IsBarKind(SeriesKind k) { return k == SeriesKind::Bars || k == SeriesKind::RangeBars; }

// Gives the place of a value along its axis, 0 at the minimum and 1 at the maximum, without
// limiting it, so values beyond the axis land beyond the plot. On an axis from 0 to 10 the value
// 2.5 gives 0.25, or 0.75 when reversed. An axis without extent puts everything in the middle
// instead of dividing by zero.
double Fraction(const ChartAxis& a, double v) {
    const double span = a.maximum - a.minimum;
    double f = span != 0.0 ? (v - a.minimum) / span : 0.5;
    if (a.reversed) f = 1.0 - f;
    return f;
}

// Projects the point onto the line through a and b and limits the projection to the segment. From
// (0, 0) to (10, 0), the point (5, 3) projects to the middle and is 3 away; (13, 4) projects past
// the end, is held at (10, 0) and is 5 away. When both ends coincide, the distance to that one
// point results.
double SegmentDistance(QPointF p, QPointF a, QPointF b) {
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x() + t * dx - p.x();
    const double ey = a.y() + t * dy - p.y();
    return std::sqrt(ex * ex + ey * ey);
}

// Decimals a step needs so that neighbouring ticks read differently.
int StepDecimals(double step) {
    if (!(step > 0.0)) return 0;
    int d = 0;
    // Tries more decimals until the step is whole to within the tolerance: 0.25 is not whole as
    // 0.25 or 2.5 but is as 25, so it needs 2. The tolerance grows with the power of ten, which
    // keeps it at 1e-9 of an axis unit, and the limit of 10 ends the search in any case.
    while (d < 10 && std::fabs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-9 * std::pow(10.0, d))
        ++d;
    return d;
}

}  // namespace

QString ChartLayout::FormatTick(const ChartAxis& axis, double value) {
    // A negative setting asks for automatic decimals, taken from the major step and not from the
    // value, so the labels of an axis all get the same number.
    const int decimals = axis.decimals >= 0 ? axis.decimals : StepDecimals(axis.major);
    // Stepping along the axis can leave a tiny remainder where the tick should be zero. It is
    // replaced by an exact zero before formatting.
    if (std::fabs(value) < 1e-12 * std::max(1.0, std::fabs(axis.major))) value = 0.0;
    QString text = QString::number(value, 'f', decimals);
    if (axis.percent) text += QLatin1Char('%');
    return text;
}

// The order of the steps matters, because each one shrinks the rectangle left for the next: title,
// subtitle, legend, then the axes. The painter is used here only for choosing fonts and measuring,
// and the texts must later be drawn with the same fonts to fit the room reserved for them.
ChartLayout::ChartLayout(const ChartModel& model, const QRectF& bounds, ChartPainter& measure,
                         const ChartMetrics& metrics)
    : model_(model), metrics_(metrics), bounds_(bounds) {
    QRectF r = bounds.adjusted(metrics.margin, metrics.margin, -metrics.margin, -metrics.margin);
    if (!model.title.isEmpty()) {
        measure.SetFont(1);
        const double h = measure.TextSize(model.title).height();
        title_rect_ = QRectF(r.left(), r.top(), r.width(), h);
        r.setTop(r.top() + h + metrics.gap);
    }
    if (!model.subtitle.isEmpty()) {
        measure.SetFont(2);
        const double h = measure.TextSize(model.subtitle).height();
        subtitle_rect_ = QRectF(r.left(), r.top(), r.width(), h);
        r.setTop(r.top() + h + metrics.gap);
    }
    measure.SetFont(kTextLegend);
    // A row is at least the swatch plus 4 pixels high, so swatches of neighbouring rows stay apart
    // even with a small font.
    legend_row_ = std::max(kLegendSwatch + 4.0, measure.TextSize(QStringLiteral("X")).height());
    bool legend_inside = false;
    if (model.legend) {
        double widest = 0.0;
        double total = 0.0;
        int rows = 0;
        for (const ChartSeries& s : model.series) {
            if (!s.in_legend) continue;
            const double w = kLegendSwatch + metrics.gap + measure.TextSize(s.name).width();
            widest = std::max(widest, w);
            total += w + 2 * metrics.gap;
            ++rows;
        }
        if (rows > 0) {
            const bool side = model.legend_place == LegendPlace::Right || model.legend_place == LegendPlace::Left;
            // Beside the plot the legend is as wide as its widest entry; above or below it,
            // entries stand in one row, whose summed width is cut to the space available.
            double w = side ? widest + 2 * metrics.gap : std::min(r.width(), total);
            double h = side ? std::min(r.height(), rows * legend_row_ + 2 * metrics.gap)
                            : legend_row_ + 2 * metrics.gap;
            if (model.legend_columns > 0) {
                // A grid of equal cells, as wide as the widest entry.
                legend_columns_ = std::min(model.legend_columns, rows);
                // Rounds up, so a last partly filled row or column still gets its place: 7 entries
                // in 3 columns need (7 + 2) / 3 = 3 rows. There are never more columns than
                // entries, and at least one entry exists here, so the divisor is not zero.
                legend_rows_ = (rows + legend_columns_ - 1) / legend_columns_;
                legend_cell_ = widest;
                w = std::min(r.width(), legend_columns_ * (widest + 2 * metrics.gap));
                h = std::min(r.height(), legend_rows_ * legend_row_ + 2 * metrics.gap);
            }
            // Only a legend at the right or the top can lie over the plot; at the left or the
            // bottom the setting has no effect. An inside legend takes no space from r, and its
            // final rectangle is set once the plot is known.
            legend_inside = model.legend_inside &&
                            (model.legend_place == LegendPlace::Right || model.legend_place == LegendPlace::Top);
            switch (model.legend_place) {
            case LegendPlace::Right:
            case LegendPlace::Left: {
                const double left = model.legend_place == LegendPlace::Right ? r.right() - w : r.left();
                // For an inside legend this rectangle matters only for its width and height; its
                // position is replaced further down.
                legend_ = QRectF(left, model.legend_centred ? r.center().y() - h / 2 : r.top(), w, h);
                if (legend_inside) break;
                if (model.legend_place == LegendPlace::Right)
                    r.setRight(r.right() - w - metrics.gap);
                else
                    r.setLeft(r.left() + w + metrics.gap);
                break;
            }
            case LegendPlace::Top:
            case LegendPlace::Bottom: {
                const double top = model.legend_place == LegendPlace::Top ? r.top() : r.bottom() - h;
                legend_ = QRectF(model.legend_centred ? r.center().x() - w / 2 : r.left(), top, w, h);
                if (legend_inside) break;
                if (model.legend_place == LegendPlace::Top)
                    r.setTop(r.top() + h + metrics.gap);
                else
                    r.setBottom(r.bottom() - h - metrics.gap);
                break;
            }
            }
        }
    }
    // The axis along the bottom and the one up the left side.
    const ChartAxis& bottom = model.rotated ? model.y : model.x;
    // Rotation exchanges the screen sides of the two axes while each keeps its own fonts and
    // title. From here on the sizes are worked out by screen side, and they are handed back to x
    // and y at the end.
    const ChartAxis& left = model.rotated ? model.x : model.y;
    const int bottom_labels = model.rotated ? kTextYLabels : kTextXLabels;
    const int left_labels = model.rotated ? kTextXLabels : kTextYLabels;
    measure.SetFont(bottom_labels);
    // One line of the bottom axis' labels also serves as padding: half of it above the plot, where
    // the top label of the left axis sticks out, and a whole one at the right.
    const double line = measure.TextSize(QStringLiteral("0")).height();
    double bottom_h = 0.0;
    if (bottom.visible) {
        bottom_h = metrics.tick + metrics.gap + line;
        if (!bottom.title.isEmpty()) {
            measure.SetFont(model.rotated ? kTextYTitle : kTextXTitle);
            bottom_h += metrics.gap + measure.TextSize(bottom.title).height();
        }
    }
    double left_w = 0.0;
    if (left.visible) {
        measure.SetFont(left_labels);
        double widest = 0.0;
        // Ticks of the left axis, measured before the plot is known.
        if (!left.categories.empty()) {
            // Every category is measured, including those a zoomed axis does not show, so the
            // width of this strip does not change with the zoom.
            for (const QString& c : left.categories) widest = std::max(widest, measure.TextSize(c).width());
        } else if (left.major > 0.0) {
            // Repeats the stepping of Ticks, which cannot be called yet because it needs the plot
            // to give positions. A change to the tick rules there has to be made here too, or the
            // labels may not fit their strip.
            const double first = std::ceil(left.minimum / left.major - 1e-9) * left.major;
            int n = 0;
            for (double v = first; v <= left.maximum + left.major * 1e-9 && n < kMaxTicks; v = first + (++n) * left.major)
                widest = std::max(widest, measure.TextSize(FormatTick(left, v)).width());
        }
        left_w = metrics.tick + metrics.gap + widest;
        if (!left.title.isEmpty()) {
            measure.SetFont(model.rotated ? kTextXTitle : kTextYTitle);
            // The title of the left axis is drawn turned a quarter, so its height is what takes up
            // width.
            left_w += metrics.gap + measure.TextSize(left.title).height();
        }
    }
    // Room for the last label of the bottom axis to the right of the plot.
    plot_ = QRectF(r.left() + left_w, r.top() + line / 2, r.width() - left_w - line,
                   r.height() - bottom_h - line / 2);
    // Unmap divides by the plot's width and height, so both are kept at a pixel or more even when
    // the texts use up the whole rectangle.
    if (plot_.width() < 1.0) plot_.setWidth(1.0);
    if (plot_.height() < 1.0) plot_.setHeight(1.0);
    if (legend_inside) {
        // Inside the plot: against its right edge (or its top), centred along it or at its start.
        const double w = std::min(legend_.width(), plot_.width());
        const double h = std::min(legend_.height(), plot_.height());
        if (model.legend_place == LegendPlace::Right)
            legend_ = QRectF(plot_.right() - w - metrics.gap,
                             model.legend_centred ? plot_.center().y() - h / 2 : plot_.top() + metrics.gap, w, h);
        else
            legend_ = QRectF(model.legend_centred ? plot_.center().x() - w / 2 : plot_.left() + metrics.gap,
                             plot_.top() + metrics.gap, w, h);
    }
    // Both strips follow the plot's extent along the axis, so the corner where they would meet
    // belongs to neither.
    const QRectF bottom_rect(plot_.left(), plot_.bottom(), plot_.width(), bottom_h);
    const QRectF left_rect(r.left(), plot_.top(), left_w, plot_.height());
    x_axis_rect_ = model.rotated ? left_rect : bottom_rect;
    y_axis_rect_ = model.rotated ? bottom_rect : left_rect;

    // The legend's entries: a column of rows, or a row of entries each as wide as its text.
    legend_entries_.assign(model.series.size(), QRectF());
    measure.SetFont(kTextLegend);
    if (!legend_.isEmpty()) {
        const bool column = model.legend_place == LegendPlace::Left || model.legend_place == LegendPlace::Right;
        double x = legend_.left() + metrics.gap;
        int row = 0;
        for (std::size_t i = 0; i < model.series.size(); ++i) {
            // A series left out of the legend keeps its empty rectangle and does not use up a row.
            // The list stays parallel to the series, so a series number can index it directly.
            if (!model.series[i].in_legend) continue;
            if (legend_columns_ > 0) {
                // Chooses between filling the grid by rows and by columns. With 7 entries in 3
                // columns and 3 rows, entry 5 goes to column 2, row 1 when filled from left to
                // right, and to column 1, row 2 when filled downwards.
                const int c = model.legend_left_to_right ? row % legend_columns_ : row / legend_rows_;
                const int k = model.legend_left_to_right ? row / legend_columns_ : row % legend_rows_;
                legend_entries_[i] = QRectF(legend_.left() + metrics.gap + c * (legend_cell_ + 2 * metrics.gap),
                                            legend_.top() + metrics.gap + k * legend_row_, legend_cell_, legend_row_);
            } else if (column) {
                legend_entries_[i] = QRectF(legend_.left() + metrics.gap, legend_.top() + metrics.gap + row * legend_row_,
                                            legend_.width() - 2 * metrics.gap, legend_row_);
            } else {
                const double w = kLegendSwatch + metrics.gap + measure.TextSize(model.series[i].name).width();
                legend_entries_[i] = QRectF(x, legend_.top() + metrics.gap, w, legend_row_);
                // Must advance by the same width and gaps that were summed for the legend's width
                // above, or the last entry would not end inside the box.
                x += w + 2 * metrics.gap;
            }
            ++row;
        }
    }

    size_max_ = 0.0;
    for (const ChartSeries& s : model.series)
        if (s.kind == SeriesKind::Bubbles)
            for (const ChartDataPoint& p : s.points) size_max_ = std::max(size_max_, std::fabs(p.y2));
    // BubbleRadius divides by this value. With no bubbles, or with all sizes zero, 1 keeps the
    // division defined and gives zero sizes a radius of zero.
    if (size_max_ <= 0.0) size_max_ = 1.0;
}

// Arguments run from left to right, or from top to bottom when the chart is rotated. The plot's
// limits are not enforced, so callers have to clip or check the result themselves.
double ChartLayout::ArgumentPosition(double x) const {
    const double f = Fraction(model_.x, x);
    return model_.rotated ? plot_.top() + f * plot_.height() : plot_.left() + f * plot_.width();
}

// Values run upwards, which is why the fraction is taken off the bottom edge (screen y grows
// downwards); on a rotated chart they run from left to right.
double ChartLayout::ValuePosition(double y) const {
    const double f = Fraction(model_.y, y);
    return model_.rotated ? plot_.left() + f * plot_.width() : plot_.bottom() - f * plot_.height();
}

QPointF ChartLayout::Map(double x, double y) const {
    return model_.rotated ? QPointF(ValuePosition(y), ArgumentPosition(x))
                          : QPointF(ArgumentPosition(x), ValuePosition(y));
}

QPointF ChartLayout::Unmap(QPointF p) const {
    double fx = model_.rotated ? (p.y() - plot_.top()) / plot_.height()
                               : (p.x() - plot_.left()) / plot_.width();
    double fy = model_.rotated ? (p.x() - plot_.left()) / plot_.width()
                               : (plot_.bottom() - p.y()) / plot_.height();
    if (model_.x.reversed) fx = 1.0 - fx;
    if (model_.y.reversed) fy = 1.0 - fy;
    return QPointF(model_.x.minimum + fx * (model_.x.maximum - model_.x.minimum),
                   model_.y.minimum + fy * (model_.y.maximum - model_.y.minimum));
}

int ChartLayout::BarSeriesCount() const {
    int n = 0;
    for (const ChartSeries& s : model_.series) n += IsBarKind(s.kind) && !s.overlapped ? 1 : 0;
    return n;
}

// Gives the place of a bar series within its category. An overlapped series does not count, so it
// shares the slot of the last counted bar series before it, or the first slot when there is none.
int ChartLayout::BarSlot(int s) const {
    int n = 0;
    for (int i = 0; i <= s; ++i) {
        const ChartSeries& series = model_.series[static_cast<std::size_t>(i)];
        n += IsBarKind(series.kind) && !series.overlapped ? 1 : 0;
    }
    return std::max(0, n - 1);
}

QRectF ChartLayout::BarRect(int s, int p) const {
    const ChartSeries& series = model_.series[static_cast<std::size_t>(s)];
    const ChartDataPoint& pt = series.points[static_cast<std::size_t>(p)];
    // One argument unit in pixels is the width of a category. With 60 pixels, a bar width of 0.8
    // and two series side by side, the group is 48 wide and each bar 24; for a point at pixel 100
    // the bars start at 76 and 100.
    const double category = std::fabs(ArgumentPosition(1.0) - ArgumentPosition(0.0));
    const int count = std::max(1, BarSeriesCount());
    const double total = category * series.bar_width;
    const double each = total / count;
    const double start = ArgumentPosition(pt.x) - total / 2 + BarSlot(s) * each;
    double low = series.kind == SeriesKind::RangeBars ? pt.y2 : 0.0;
    // Bars start from zero, or from y2 for a range, but not from beyond the axis. On an axis from
    // 20 to 80 a plain bar therefore begins at 20, at the plot's edge. The minimum and maximum are
    // sorted first because std::clamp needs its limits in order.
    low = std::clamp(low, std::min(model_.y.minimum, model_.y.maximum), std::max(model_.y.minimum, model_.y.maximum));
    const double a = ValuePosition(low);
    const double b = ValuePosition(pt.y);
    if (model_.rotated) return QRectF(std::min(a, b), start, std::fabs(b - a), each);
    return QRectF(start, std::min(a, b), each, std::fabs(b - a));
}

// The square root makes the bubble's area follow its size. In a plot of 400 by 300 the largest
// bubble has a radius of 30, and one with a quarter of that size has 15. The sign of the size is
// ignored, as it is when size_max_ is found.
double ChartLayout::BubbleRadius(double size) const {
    const double largest = std::min(plot_.width(), plot_.height()) / 10.0;
    return std::sqrt(std::fabs(size) / size_max_) * largest;
}

std::vector<AxisTick> ChartLayout::Ticks(bool x_axis) const {
    const ChartAxis& a = x_axis ? model_.x : model_.y;
    std::vector<AxisTick> ticks;
    const auto pos = [&](double v) { return x_axis ? ArgumentPosition(v) : ValuePosition(v); };
    if (!a.categories.empty()) {
        // A zoomed axis shows the categories within its range only.
        const double first = std::min(a.minimum, a.maximum) - 1e-9;
        const double last = std::max(a.minimum, a.maximum) + 1e-9;
        for (std::size_t i = 0; i < a.categories.size(); ++i) {
            // A category's value is its index in the list, so a range from 2 to 5 shows the third
            // to the sixth category.
            const double v = static_cast<double>(i);
            if (v >= first && v <= last) ticks.push_back({v, pos(v), a.categories[i]});
        }
        return ticks;
    }
    if (!(a.major > 0.0)) return ticks;
    const double lo = std::min(a.minimum, a.maximum);
    const double hi = std::max(a.minimum, a.maximum);
    // Finds the first multiple of the step inside the range: from 3 with a step of 5 it is 5. The
    // small subtraction keeps a minimum that rounding has left just above a multiple from losing
    // its own tick.
    const double first = std::ceil(lo / a.major - 1e-9) * a.major;
    for (int n = 0; n < kMaxTicks; ++n) {
        // Each value is computed from the first one instead of adding the step repeatedly, so
        // rounding errors do not pile up along the axis.
        const double v = first + n * a.major;
        if (v > hi + a.major * 1e-9) break;
        ticks.push_back({v, pos(v), FormatTick(a, v)});
    }
    return ticks;
}

// Gives pixel positions, not values, of the marks between major ticks. With a minimum of 3, a
// major step of 10 and 4 minor ticks, the step is 2 and counting starts at 0: 2 lies before the
// axis and is skipped, 4, 6 and 8 are kept, 10 is left to the major tick, and 12 follows.
std::vector<double> ChartLayout::MinorTicks(bool x_axis) const {
    const ChartAxis& a = x_axis ? model_.x : model_.y;
    std::vector<double> at;
    if (!a.categories.empty() || a.minor_count <= 0 || !(a.major > 0.0)) return at;
    const double lo = std::min(a.minimum, a.maximum);
    const double hi = std::max(a.minimum, a.maximum);
    const double step = a.major / (a.minor_count + 1);
    // From the major tick at or below the minimum, so the first interval gets its minor ticks too.
    const double first = std::floor(lo / a.major + 1e-9) * a.major;
    const int limit = kMaxTicks * 10;
    for (int n = 1; n < limit; ++n) {
        if (n % (a.minor_count + 1) == 0) continue;
        const double v = first + n * step;
        if (v > hi + step * 1e-9) break;
        if (v < lo - step * 1e-9) continue;
        at.push_back(x_axis ? ArgumentPosition(v) : ValuePosition(v));
    }
    return at;
}

// An empty rectangle stands both for a series number out of range and for a series without an
// entry, so callers need only one test.
QRectF ChartLayout::LegendEntry(int s) const {
    return s >= 0 && static_cast<std::size_t>(s) < legend_entries_.size() ? legend_entries_[static_cast<std::size_t>(s)]
                                                                           : QRectF();
}

// The selection comes before any colour of its own, then a point's colour where it is not zero,
// then the series' colour. A point of -1 asks for the series as a whole, so a single selected
// point does not colour the line or the legend swatch.
std::uint32_t ChartLayout::ColourOf(int s, int point) const {
    const ChartHit& sel = model_.selection;
    if (sel.part == ChartPart::Series && sel.series == s) return kChartSelectedColour;
    if (sel.part == ChartPart::Point && sel.series == s && sel.point == point) return kChartSelectedColour;
    const ChartSeries& series = model_.series[static_cast<std::size_t>(s)];
    if (point >= 0) {
        const std::uint32_t own = series.points[static_cast<std::size_t>(point)].colour;
        if (own != 0) return own;
    }
    return series.colour;
}

ChartHit ChartLayout::HitTest(QPointF p) const {
    // The hit distance widens the plot here so that a point or line on its very edge can still be
    // picked from just outside.
    if (plot_.adjusted(-kHitDistance, -kHitDistance, kHitDistance, kHitDistance).contains(p)) {
        // Series are drawn in ascending order, so going backwards finds the one lying on top
        // first. Within a series its points are tried before its line.
        for (int s = static_cast<int>(model_.series.size()) - 1; s >= 0; --s) {
            const ChartSeries& series = model_.series[static_cast<std::size_t>(s)];
            const int n = static_cast<int>(series.points.size());
            for (int i = 0; i < n; ++i) {
                const ChartDataPoint& pt = series.points[static_cast<std::size_t>(i)];
                if (IsBarKind(series.kind)) {
                    // A bar counts only inside its rectangle. The next step, which measures the
                    // distance to a mark, would accept clicks beside a thin bar's end.
                    if (BarRect(s, i).contains(p)) return {ChartPart::Point, s, i};
                    continue;
                }
                if (!series.cell.isEmpty()) {
                    // A cell is hit anywhere inside it.
                    const QRectF own = pt.cell.isEmpty()
                                           ? QRectF(pt.x - series.cell.width() / 2, pt.y - series.cell.height() / 2,
                                                    series.cell.width(), series.cell.height())
                                           : pt.cell;
                    // Mapping may swap left with right or top with bottom, on the upward value
                    // axis as well as on reversed axes. The rectangle is put in order before the
                    // test, as it is when DrawSeries draws the cell.
                    if (QRectF(Map(own.left(), own.top()), Map(own.right(), own.bottom())).normalized().contains(p))
                        return {ChartPart::Point, s, i};
                    continue;
                }
                const QPointF at = Map(pt.x, pt.y);
                const double reach = series.kind == SeriesKind::Bubbles
                                         ? BubbleRadius(pt.y2)
                                         : metrics_.marker_hit + (series.markers || series.kind == SeriesKind::Points ? series.marker_size / 2.0 : 0.0);
                // The reach is a bubble's whole radius; for other points it is a fixed tolerance
                // plus half the marker where one is drawn.
                if (QLineF(at, p).length() <= reach) return {ChartPart::Point, s, i};
            }
            if (series.kind == SeriesKind::Line || series.kind == SeriesKind::Area)
                for (int i = 1; i < n; ++i) {
                    const ChartDataPoint& a = series.points[static_cast<std::size_t>(i - 1)];
                    const ChartDataPoint& b = series.points[static_cast<std::size_t>(i)];
                    // Measured in pixels after mapping, so the tolerance is the same at any zoom.
                    if (SegmentDistance(p, Map(a.x, a.y), Map(b.x, b.y)) <= kHitDistance)
                        return {ChartPart::Series, s, -1};
                }
        }
        for (int i = 0; i < static_cast<int>(model_.lines.size()); ++i) {
            const ConstantLine& l = model_.lines[static_cast<std::size_t>(i)];
            // A line at an x value stands upright unless the chart is rotated, and a line at a y
            // value does so only when it is rotated. Comparing the two flags covers the four
            // cases.
            const bool vertical = l.on_x != model_.rotated;
            const double at = l.on_x ? ArgumentPosition(l.value) : ValuePosition(l.value);
            if (std::fabs((vertical ? p.x() : p.y()) - at) <= kHitDistance) return {ChartPart::ConstantLine, -1, i};
        }
        // Inside an area series.
        for (int s = static_cast<int>(model_.series.size()) - 1; s >= 0; --s) {
            const ChartSeries& series = model_.series[static_cast<std::size_t>(s)];
            if (series.kind != SeriesKind::Area || series.points.empty()) continue;
            QPolygonF poly;
            const double base = ValuePosition(series.fill_to_max ? model_.y.maximum : model_.y.minimum);
            for (const ChartDataPoint& pt : series.points) poly << Map(pt.x, pt.y);
            const QPointF last = Map(series.points.back().x, series.points.back().y);
            const QPointF first = Map(series.points.front().x, series.points.front().y);
            // Closes the outline with the two corners on the base edge, the one below the last
            // point first so that the edges do not cross. DrawSeries builds the same polygon for
            // the fill, and the two have to agree.
            poly << (model_.rotated ? QPointF(base, last.y()) : QPointF(last.x(), base));
            poly << (model_.rotated ? QPointF(base, first.y()) : QPointF(first.x(), base));
            if (poly.containsPoint(p, Qt::OddEvenFill)) return {ChartPart::Series, s, -1};
        }
        // Empty plot is no hit. A point in the tolerance strip just outside goes on to the titles,
        // the legend and the axes.
        if (plot_.contains(p)) return {};
    }
    if (title_rect_.contains(p)) return {ChartPart::Title};
    if (subtitle_rect_.contains(p)) return {ChartPart::Subtitle};
    if (legend_.contains(p)) {
        for (int s = 0; s < static_cast<int>(model_.series.size()); ++s)
            if (LegendEntry(s).contains(p)) return {ChartPart::Legend, s, -1};
        return {ChartPart::Legend};
    }
    if (x_axis_rect_.contains(p)) return {ChartPart::XAxis};
    if (y_axis_rect_.contains(p)) return {ChartPart::YAxis};
    return {};
}

// Adds the point labels, whose size only a painter can tell. A point or a series under the mouse
// comes before a label, while a label comes before any other result, such as a constant line. The
// painter needs the fonts used for drawing, or the tested rectangles will not match the visible
// texts.
ChartHit ChartLayout::HitTest(QPointF p, ChartPainter& measure) const {
    const ChartHit plain = HitTest(p);
    if (plain.part == ChartPart::Point || plain.part == ChartPart::Series) return plain;
    measure.SetFont(kTextSeriesLabels);
    for (int s = static_cast<int>(model_.series.size()) - 1; s >= 0; --s) {
        const ChartSeries& series = model_.series[static_cast<std::size_t>(s)];
        for (int i = 0; i < static_cast<int>(series.points.size()); ++i) {
            const ChartDataPoint& pt = series.points[static_cast<std::size_t>(i)];
            if (!pt.label_visible || pt.label.isEmpty()) continue;
            const QSizeF size = measure.TextSize(pt.label);
            if (QRectF(LabelPosition(s, i, size), size).contains(p)) return {ChartPart::Labels, s, i};
        }
    }
    return plain;
}

// The order of the calls is the stacking order, from the background through shading and grid to
// the series, constant lines, axes and legend. The axes come after the clip is lifted, because
// their ticks and labels lie outside the plot.
void ChartLayout::Draw(ChartPainter& p) const {
    p.SetNoPen();
    p.SetBrush(model_.background, 0);
    p.Rect(bounds_);
    const bool title_sel = model_.selection.part == ChartPart::Title;
    if (!model_.title.isEmpty()) {
        p.SetFont(kTextTitle);
        p.SetPen(title_sel ? kChartSelectedColour : model_.colours.title, 1.0, false);
        const double w = p.TextSize(model_.title).width();
        p.Text(QPointF(title_rect_.center().x() - w / 2, title_rect_.top()), model_.title, false);
    }
    if (!model_.subtitle.isEmpty()) {
        p.SetFont(kTextSubtitle);
        p.SetPen(model_.selection.part == ChartPart::Subtitle ? kChartSelectedColour : model_.colours.title, 1.0, false);
        const double w = p.TextSize(model_.subtitle).width();
        p.Text(QPointF(subtitle_rect_.center().x() - w / 2, subtitle_rect_.top()), model_.subtitle, false);
    }
    p.SetFont(0);
    if (model_.colours.plot_background != 0) {
        p.SetNoPen();
        p.SetBrush(model_.colours.plot_background, 0);
        p.Rect(plot_);
    }
    // Shading bands between the value axis' ticks, then the grid.
    const std::vector<AxisTick> xt = Ticks(true);
    const std::vector<AxisTick> yt = Ticks(false);
    if (model_.shading) {
        p.SetNoPen();
        p.SetBrush(model_.colours.shading, 0);
        // The horizontal axis on screen is the argument axis unless the chart is rotated.
        const bool vertical = model_.shading_vertical;
        // Upright bands follow the x axis on an ordinary chart and the value axis on a rotated
        // one; level bands do the opposite.
        const bool on_x = vertical != model_.rotated;
        const ChartAxis& axis = on_x ? model_.x : model_.y;
        const std::vector<AxisTick>& ticks = on_x ? xt : yt;
        // Bands stay within the plot (the categories of a zoomed axis reach beyond it).
        const auto band = [&](double a, double b) {
            const QRectF r = vertical ? QRectF(std::min(a, b), plot_.top(), std::fabs(b - a), plot_.height())
                                      : QRectF(plot_.left(), std::min(a, b), plot_.width(), std::fabs(b - a));
            const QRectF shown = r.intersected(plot_);
            if (!shown.isEmpty()) p.Rect(shown);
        };
        if (!axis.categories.empty()) {
            // Every other category is shaded across its whole slot.
            const auto pos = [&](double v) { return on_x ? ArgumentPosition(v) : ValuePosition(v); };
            for (std::size_t i = 0; i < axis.categories.size(); i += 2) {
                const double c = static_cast<double>(i);
                // Category 2 is shaded from 1.5 to 2.5, so its mark stands in the middle of the
                // band. The step of two leaves categories 1, 3 and so on unshaded.
                band(pos(c - 0.5), pos(c + 0.5));
            }
        } else {
            for (std::size_t i = 0; i + 1 < ticks.size(); i += 2) band(ticks[i].position, ticks[i + 1].position);
        }
    }
    const auto grid = [&](const ChartAxis& axis, const std::vector<AxisTick>& ticks, bool vertical) {
        if (!axis.grid) return;
        p.SetPen(model_.colours.grid, 1.0, axis.grid_dashed);
        for (const AxisTick& t : ticks)
            p.Line(vertical ? QPointF(t.position, plot_.top()) : QPointF(plot_.left(), t.position),
                   vertical ? QPointF(t.position, plot_.bottom()) : QPointF(plot_.right(), t.position));
    };
    // Grid lines of the x axis stand upright unless the chart is rotated, and those of the y axis
    // do the reverse.
    grid(model_.x, xt, !model_.rotated);
    grid(model_.y, yt, model_.rotated);

    // Clipping a long path costs far more than drawing it: only when something reaches out.
    const auto inside = [](const ChartAxis& a, double v) {
        // Allows for rounding, so that a value meant to lie exactly on the axis limit does not
        // bring in the costly clip.
        const double slack = std::fabs(a.maximum - a.minimum) * 1e-9;
        return v >= std::min(a.minimum, a.maximum) - slack && v <= std::max(a.minimum, a.maximum) + slack;
    };
    bool reaches_out = false;
    for (const ChartSeries& series : model_.series) {
        // These marks have a size of their own and can cross the plot's edge even when their
        // centre lies inside, so testing the values would not be enough.
        const bool wide = series.kind == SeriesKind::Bubbles || series.markers || series.kind == SeriesKind::Points ||
                          !series.cell.isEmpty();
        for (const ChartDataPoint& pt : series.points)
            reaches_out = reaches_out || wide || !inside(model_.x, pt.x) || !inside(model_.y, pt.y) ||
                          (series.kind == SeriesKind::RangeBars && !inside(model_.y, pt.y2));
        if (reaches_out) break;
    }
    // The text of a constant line can be longer than the room beside the line, so a line with a
    // text also needs the clip.
    for (const ConstantLine& l : model_.lines) reaches_out = reaches_out || !l.text.isEmpty();
    if (reaches_out) p.SetClip(plot_);
    for (int s = 0; s < static_cast<int>(model_.series.size()); ++s) DrawSeries(p, s);
    DrawLines(p);
    if (reaches_out) p.ClearClip();
    DrawAxes(p);
    DrawLegend(p);
}

// For shape 0 the two points are opposite corners of the box around a circle; for the other shapes
// they are the corners of a closed polygon. DrawMarker relies on this difference.
std::vector<QPointF> ChartLayout::MarkerOutline(int shape, QPointF c, int size) {
    const double x = c.x();
    const double y = c.y();
    // Integer division drops the half pixel of an odd size: 7 gives 3 on either side of the
    // centre.
    const int h = size / 2;
    const double r = static_cast<float>(static_cast<float>(size) / std::sqrt(2.0f) - 1.0f);
    constexpr double kPi = 3.14159265358979323846;
    auto regular = [&](int n, double radius, double start) {
        std::vector<QPointF> v;
        for (int j = 0; j < n; ++j) {
            // Starting at a quarter turn and subtracting the sine puts the first corner straight
            // above the centre, since screen y grows downwards.
            const double t = start + 2 * kPi * j / n;
            v.emplace_back(x + radius * std::cos(t), y - radius * std::sin(t));
        }
        return v;
    };
    switch (shape) {
    case 0: return {{x - h, y - h}, {x + h, y + h}};
    case 1: return {{x - h, y - h}, {x + h, y - h}, {x + h, y + h}, {x - h, y + h}};
    case 2: return {{x - r, y}, {x, y - r}, {x + r, y}, {x, y + r}};
    case 3: return regular(3, r, kPi / 2);
    case 4: return regular(5, r, kPi / 2);
    case 5: return regular(6, r, kPi / 2);
    case 6: {
        std::vector<QPointF> v;
        for (int i = 0; i < 5; ++i) {
            const double t = kPi / 2 + 2 * kPi * i / 5;
            v.emplace_back(x + r * std::cos(t), y - r * std::sin(t));
            // Outer and inner corners alternate, the inner ones at half the radius and turned by a
            // tenth of a circle, which gives the ten corners of a five-pointed star.
            v.emplace_back(x + r / 2 * std::cos(t + kPi / 5), y - r / 2 * std::sin(t + kPi / 5));
        }
        return v;
    }
    default: return {};
    }
}

// Adapts a label angle to the directions of the axes: 45 becomes 135 on a reversed x axis and -45
// on a reversed y axis, and 30 becomes 60 on a rotated chart. The rotation has to come last,
// because applying a reversal after it would turn the label to the opposite side. The result may
// be negative or above 180, which the sine and cosine accept.
int ChartLayout::PlacedLabelAngle(int angle, bool x_reversed, bool y_reversed, bool rotated) {
    int a = angle;
    if (x_reversed) a = 180 - a;
    if (y_reversed) a = -a;
    if (rotated) a = 90 - a;
    return a;
}

void ChartLayout::DrawMarker(ChartPainter& p, QPointF c, int shape, double size) const {
    // Shape numbers repeat after seven, so shape 9 is drawn as shape 2. The size loses its
    // fraction here.
    const std::vector<QPointF> outline = MarkerOutline(shape % 7, c, static_cast<int>(size));
    if (outline.empty()) return;
    if (shape % 7 == 0) p.Ellipse(QRectF(outline[0], outline[1]));
    else p.Polygon(outline);
}

void ChartLayout::DrawSeries(ChartPainter& p, int s) const {
    const ChartSeries& series = model_.series[static_cast<std::size_t>(s)];
    const std::uint32_t colour = ColourOf(s, -1);
    const int n = static_cast<int>(series.points.size());
    if (n == 0) return;
    std::vector<QPointF> at;
    at.reserve(static_cast<std::size_t>(n));
    // The mapped points keep the order of the data, so one index serves for both lists in the rest
    // of the method.
    for (const ChartDataPoint& pt : series.points) at.push_back(Map(pt.x, pt.y));
    switch (series.kind) {
    case SeriesKind::Area: {
        // The fill reaches to the edge of the axis, not to zero, and to the upper limit instead of
        // the lower one when the series asks for it.
        const double base = ValuePosition(series.fill_to_max ? model_.y.maximum : model_.y.minimum);
        std::vector<QPointF> poly = at;
        poly.push_back(model_.rotated ? QPointF(base, at.back().y()) : QPointF(at.back().x(), base));
        poly.push_back(model_.rotated ? QPointF(base, at.front().y()) : QPointF(at.front().x(), base));
        // The polygon's outline would also run down the sides and along the base, so it is drawn
        // without a pen and the data line is added separately.
        p.SetNoPen();
        // The fill lets the grid and the other areas show through.
        p.SetBrush((colour & 0x00FFFFFFu) | 0xA0000000u, 0);
        p.Polygon(poly);
        if (series.line_visible) {
            p.SetPen(colour, series.line_width, series.dashed);
            p.SetNoBrush();
            p.Polyline(at);
        }
        break;
    }
    case SeriesKind::Line:
        if (series.line_visible) {
            p.SetPen(colour, series.line_width, series.dashed);
            p.SetNoBrush();
            p.Polyline(at);
        }
        break;
    case SeriesKind::Bars:
    case SeriesKind::RangeBars:
        for (int i = 0; i < n; ++i) {
            p.SetPen(0xFF404040u, 1.0, false);
            const ChartDataPoint& pt = series.points[static_cast<std::size_t>(i)];
            p.SetBrush(ColourOf(s, i), pt.hatch);
            p.Rect(BarRect(s, i));
        }
        break;
    case SeriesKind::Bubbles:
        for (int i = 0; i < n; ++i) {
            const double r = BubbleRadius(series.points[static_cast<std::size_t>(i)].y2);
            p.SetPen(0xFF404040u, 1.0, false);
            // Bubbles are see-through: their own alpha when they have one, else three quarters.
            const std::uint32_t c = ColourOf(s, i);
            // A colour with any transparency is used unchanged. An opaque one has its alpha
            // replaced by C0, which is 192 of 255.
            p.SetBrush((c >> 24) != 0xFFu ? c : (c & 0x00FFFFFFu) | 0xC0000000u, 0);
            p.Ellipse(QRectF(at[static_cast<std::size_t>(i)].x() - r, at[static_cast<std::size_t>(i)].y() - r, 2 * r, 2 * r));
        }
        break;
    case SeriesKind::Points:
        break;
    }
    if (series.kind == SeriesKind::Points && !series.cell.isEmpty()) {
        for (int i = 0; i < n; ++i) {
            const ChartDataPoint& pt = series.points[static_cast<std::size_t>(i)];
            const QRectF own = pt.cell;
            // A point's own cell is given in data coordinates and goes before the series' cell,
            // which is a size centred on the point.
            const QPointF a = own.isEmpty() ? Map(pt.x - series.cell.width() / 2, pt.y - series.cell.height() / 2)
                                            : Map(own.left(), own.top());
            const QPointF b = own.isEmpty() ? Map(pt.x + series.cell.width() / 2, pt.y + series.cell.height() / 2)
                                            : Map(own.right(), own.bottom());
            p.SetNoPen();
            p.SetBrush(ColourOf(s, i), 0);
            p.Rect(QRectF(a, b).normalized());
        }
    } else if (series.markers || series.kind == SeriesKind::Points) {
        for (int i = 0; i < n; ++i) {
            const std::uint32_t c = ColourOf(s, i);
            p.SetPen(c, 1.0, false);
            p.SetBrush(c, 0);
            DrawMarker(p, at[static_cast<std::size_t>(i)], series.marker_shape, series.marker_size);
        }
    }
    // Point labels: above and to the right of the point, or at the end of a bar, unless the
    // series or the point places them by angle and distance.
    p.SetFont(kTextSeriesLabels);
    // Labels have a loop of their own after the marks, so that no mark of the same series covers a
    // label.
    for (int i = 0; i < n; ++i) {
        const ChartDataPoint& pt = series.points[static_cast<std::size_t>(i)];
        if (!pt.label_visible || pt.label.isEmpty()) continue;
        const QPointF a = at[static_cast<std::size_t>(i)];
        // A point outside the plot (by more than a pixel) keeps its label to itself.
        if (!IsBarKind(series.kind) &&
            !plot_.adjusted(-1, -1, 1, 1).contains(QPointF(std::trunc(a.x()), std::trunc(a.y()))))
            continue;
        const QSizeF size = p.TextSize(pt.label);
        QPointF line_end;
        const QPointF where = LabelPosition(s, i, size, &line_end);
        const bool connector = pt.connector == 1 || (pt.connector == 2 && series.label_line);
        // A connector setting of 1 turns the line on and 2 leaves it to the series. For bars
        // LabelPosition returns the point itself as the line's end, so they get no connector.
        if (connector && line_end != a) {
            p.SetPen(ColourOf(s, i), 1.0, false);
            p.Line(QPointF(std::round(a.x()), std::round(a.y())), line_end);
        }
        // Selected labels are magenta.
        const bool selected = pt.label_selected || model_.selection.part == ChartPart::Labels;
        p.SetPen(selected ? kChartSelectedColour : kChartBlack, 1.0, false);
        p.Text(where, pt.label, false);
    }
}

// Returns the top-left corner for a label of the given size, for both drawing and hit testing, and
// through line_end the end of the connector. Bars ignore angle and distance; on an upright chart
// their label is centred above the bar.
QPointF ChartLayout::LabelPosition(int s, int i, QSizeF size, QPointF* line_end) const {
    const ChartSeries& series = model_.series[static_cast<std::size_t>(s)];
    const ChartDataPoint& pt = series.points[static_cast<std::size_t>(i)];
    const QPointF at = Map(pt.x, pt.y);
    if (line_end != nullptr) *line_end = at;
    if (IsBarKind(series.kind)) {
        const QRectF bar = BarRect(s, i);
        if (!model_.rotated) return QPointF(bar.center().x() - size.width() / 2, bar.top() - size.height());
        // After the end of a horizontal bar; a label that would run past the plot's right edge
        // (where it is cut off) ends at that edge instead.
        const double x = std::max(plot_.left(), std::min(bar.right() + metrics_.gap, plot_.right() - metrics_.gap - size.width()));
        return QPointF(x, bar.center().y() - size.height() / 2);
    }
    // The point's own angle, else the series', else the labels' default of 45 degrees.
    const int own = pt.label_angle != -1 ? pt.label_angle
                    : series.label_angle != -1 ? series.label_angle
                                               : kDefaultLabelAngle;
    // The connector runs the label distance along the angle (screen y grows downwards), from
    // a bubble's rim; the label lies beyond its end, its centre half the label's size further.
    const int angle = PlacedLabelAngle(own, model_.x.reversed, model_.y.reversed, model_.rotated);
    double length = pt.label_distance != -1 ? pt.label_distance : series.label_distance;
    // The distance counts from the rim of a bubble, so its radius is added, without its fraction.
    if (series.kind == SeriesKind::Bubbles) length += std::trunc(BubbleRadius(pt.y2));
    const double radians = angle * 3.14159265358979323846 / 180.0;
    const double c = std::cos(radians);
    const double sn = std::sin(radians);
    // For a point at (100, 100), an angle of 45 and a distance of 10, the end is rounded from
    // (107.07, 92.93) to (107, 93).
    const QPointF end(std::round(at.x() + length * c), std::round(at.y() - length * sn));
    if (line_end != nullptr) *line_end = end;
    // Goes on in the same direction by half the label's width and height. In the example above, a
    // label of 30 by 12 has its centre near (117.6, 88.8) and its corner near (102.6, 82.8). At
    // angle 0 the label's left edge touches the end of the line.
    const QPointF centre(end.x() + c * size.width() / 2, end.y() - sn * size.height() / 2);
    return QPointF(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
}

void ChartLayout::DrawLines(ChartPainter& p) const {
    for (int i = 0; i < static_cast<int>(model_.lines.size()); ++i) {
        const ConstantLine& l = model_.lines[static_cast<std::size_t>(i)];
        // A selected constant line stores its index in the selection's point field, as HitTest
        // returns it, with -1 for the series.
        const bool selected = model_.selection.part == ChartPart::ConstantLine && model_.selection.point == i;
        const bool vertical = l.on_x != model_.rotated;
        const double at = l.on_x ? ArgumentPosition(l.value) : ValuePosition(l.value);
        p.SetPen(selected ? kChartSelectedColour : l.colour, l.width, l.dashed);
        const QPointF a = vertical ? QPointF(at, plot_.top()) : QPointF(plot_.left(), at);
        const QPointF b = vertical ? QPointF(at, plot_.bottom()) : QPointF(plot_.right(), at);
        p.Line(a, b);
        if (l.text.isEmpty()) continue;
        p.SetFont(l.on_x ? kTextXLines : kTextYLines);
        const QSizeF size = p.TextSize(l.text);
        p.SetPen(l.text_colour, 1.0, false);
        if (vertical) {
            // The same flag picks the side in both directions: left of an upright line or below a
            // level one when set, otherwise right of it or above it.
            const double x = l.text_left ? at - metrics_.gap - size.width() : at + metrics_.gap;
            // Alignment 2 is the far end of the line, at the top or the right, 1 is the middle,
            // and any other value is the near end at the bottom or the left.
            const double y = l.align == 2 ? plot_.top() + metrics_.gap
                             : l.align == 1 ? plot_.center().y() - size.height() / 2
                                            : plot_.bottom() - metrics_.gap - size.height();
            p.Text(QPointF(x, y), l.text, false);
        } else {
            const double y = l.text_left ? at + metrics_.gap : at - metrics_.gap - size.height();
            const double x = l.align == 2 ? plot_.right() - metrics_.gap - size.width()
                             : l.align == 1 ? plot_.center().x() - size.width() / 2
                                            : plot_.left() + metrics_.gap;
            p.Text(QPointF(x, y), l.text, false);
        }
    }
}

void ChartLayout::DrawAxes(ChartPainter& p) const {
    p.SetNoBrush();
    p.SetPen(model_.colours.plot_border, 1.0, false);
    p.Rect(plot_);
    const auto axis = [&](bool x_axis) {
        const ChartAxis& a = x_axis ? model_.x : model_.y;
        if (!a.visible) return;
        const bool bottom = x_axis != model_.rotated;
        const bool selected = model_.selection.part == (x_axis ? ChartPart::XAxis : ChartPart::YAxis);
        const std::uint32_t colour = selected ? kChartSelectedColour : model_.colours.axis;
        p.SetPen(colour, selected ? 2.0 : 1.0, false);
        if (bottom)
            p.Line(plot_.bottomLeft(), plot_.bottomRight());
        else
            p.Line(plot_.topLeft(), plot_.bottomLeft());
        p.SetFont(x_axis ? kTextXLabels : kTextYLabels);
        double extent = 0.0;
        // The same list gives the label spacing and the marks, so the two cannot disagree.
        const std::vector<AxisTick> ticks = Ticks(x_axis);
        // Labels that would run into each other: only every k-th is written.
        std::size_t every = 1;
        if (ticks.size() > 1) {
            double widest = 0.0;
            for (const AxisTick& t : ticks) {
                const QSizeF size = p.TextSize(t.label);
                widest = std::max(widest, bottom ? size.width() : size.height());
            }
            // The ticks are evenly spaced, so the first two stand for all. If the widest label is
            // 46, the gap 4 and the spacing 20, then 50 / 20 = 2.5 is rounded up and every third
            // label is written. The tick marks themselves are all drawn.
            const double spacing = std::fabs(ticks[1].position - ticks[0].position);
            if (spacing > 0.0)
                every = static_cast<std::size_t>(std::ceil((widest + metrics_.gap) / spacing));
            every = std::max<std::size_t>(every, 1);
        }
        for (double at : MinorTicks(x_axis)) {
            if (bottom)
                p.Line(QPointF(at, plot_.bottom()), QPointF(at, plot_.bottom() + metrics_.tick / 2));
            else
                p.Line(QPointF(plot_.left() - metrics_.tick / 2, at), QPointF(plot_.left(), at));
        }
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            const AxisTick& t = ticks[i];
            const QSizeF size = p.TextSize(t.label);
            const bool labelled = i % every == 0;
            if (bottom) {
                p.Line(QPointF(t.position, plot_.bottom()), QPointF(t.position, plot_.bottom() + metrics_.tick));
                if (labelled)
                    p.Text(QPointF(t.position - size.width() / 2, plot_.bottom() + metrics_.tick + metrics_.gap), t.label, false);
                // Collected from unwritten labels as well, so the title's distance does not depend
                // on which labels were skipped.
                extent = std::max(extent, size.height());
            } else {
                p.Line(QPointF(plot_.left() - metrics_.tick, t.position), QPointF(plot_.left(), t.position));
                if (labelled)
                    p.Text(QPointF(plot_.left() - metrics_.tick - metrics_.gap - size.width(),
                                   t.position - size.height() / 2),
                           t.label, false);
                extent = std::max(extent, size.width());
            }
        }
        if (a.title.isEmpty()) return;
        p.SetFont(x_axis ? kTextXTitle : kTextYTitle);
        const QSizeF size = p.TextSize(a.title);
        if (bottom) {
            p.Text(QPointF(plot_.center().x() - size.width() / 2,
                           plot_.bottom() + metrics_.tick + metrics_.gap + extent + metrics_.gap),
                   a.title, false);
        } else {
            // The title starts at the outer edge of the strip measured by the constructor, not
            // next to the labels. Its width runs along the height of the plot after the quarter
            // turn, hence the centring by width.
            const QRectF& r = x_axis ? x_axis_rect_ : y_axis_rect_;
            p.Text(QPointF(r.left(), plot_.center().y() - size.width() / 2), a.title, true);
        }
        p.SetFont(0);
    };
    axis(true);
    axis(false);
}

// Gives the rectangle in which a click counts as being on the title. It has to follow the
// placement in DrawAxes, so the two must be changed together.
QRectF ChartLayout::AxisTitleRect(bool x_axis, ChartPainter& measure) const {
    const ChartAxis& a = x_axis ? model_.x : model_.y;
    if (!a.visible || a.title.isEmpty()) return {};
    measure.SetFont(x_axis ? kTextXTitle : kTextYTitle);
    const QSizeF size = measure.TextSize(a.title);
    measure.SetFont(0);
    const QRectF& r = x_axis ? x_axis_rect_ : y_axis_rect_;
    // The bottom axis has its title under its labels, the left one turned a quarter beside them.
    const bool bottom = x_axis != model_.rotated;
    // Works back from the lower end of the strip, since the constructor reserved the title's
    // height as its last part.
    if (bottom) return QRectF(plot_.center().x() - size.width() / 2, r.bottom() - size.height(), size.width(), size.height());
    // Width and height change places because the title is turned.
    return QRectF(r.left(), plot_.center().y() - size.width() / 2, size.height(), size.width());
}

void ChartLayout::DrawLegend(ChartPainter& p) const {
    if (legend_.isEmpty()) return;
    // Selecting the legend or one of its entries marks the frame of the whole legend.
    p.SetPen(model_.selection.part == ChartPart::Legend ? kChartSelectedColour : model_.colours.legend_border, 1.0,
             false);
    p.SetBrush(model_.colours.legend_background, 0);
    p.Rect(legend_);
    p.SetFont(kTextLegend);
    for (int s = 0; s < static_cast<int>(model_.series.size()); ++s) {
        const QRectF e = LegendEntry(s);
        // Skips series that have no entry, which the constructor marked with an empty rectangle.
        if (e.isEmpty()) continue;
        const std::uint32_t c = ColourOf(s, -1);
        p.SetPen(0xFF404040u, 1.0, false);
        p.SetBrush(c, 0);
        p.Rect(QRectF(e.left(), e.center().y() - kLegendSwatch / 2, kLegendSwatch, kLegendSwatch));
        const QString& name = model_.series[static_cast<std::size_t>(s)].name;
        p.SetPen(model_.colours.legend_text, 1.0, false);
        p.Text(QPointF(e.left() + kLegendSwatch + metrics_.gap, e.center().y() - p.TextSize(name).height() / 2), name, false);
    }
}

// ---- Recording and SVG painters ---------------------------------------------------------------

void RecordingChartPainter::SetPen(std::uint32_t colour, double width, bool dashed) {
    pen_ = colour;
    width_ = width;
    dashed_ = dashed;
}

void RecordingChartPainter::SetBrush(std::uint32_t colour, int) { brush_ = colour; }

// Derives the size from the number of characters alone, so a layout comes out the same on any
// system, whatever fonts it has. Document repeats the factors 1.5 and 1.2 for the first two fonts,
// and both places have to stay equal.
QSizeF RecordingChartPainter::TextSize(const QString& text) {
    const double scale = font_ == 1 ? 1.5 : font_ == 2 ? 1.2 : 1.0;
    return QSizeF(kFixedCharWidth * scale * text.size(), kFixedLineHeight * scale);
}

// Copies the pen, brush and font in force into each call, so later changes of state do not alter
// calls already recorded and each one can be written out by itself.
void RecordingChartPainter::Add(Op op, std::vector<QPointF> points, QString text, bool vertical) {
    Call c{op, std::move(points), pen_, brush_, width_, dashed_, vertical, font_, std::move(text)};
    calls.push_back(std::move(c));
}

void RecordingChartPainter::Line(QPointF a, QPointF b) { Add(Op::Line, {a, b}); }
void RecordingChartPainter::Polyline(const std::vector<QPointF>& points) { Add(Op::Polyline, points); }
void RecordingChartPainter::Polygon(const std::vector<QPointF>& points) { Add(Op::Polygon, points); }
// Keeps two opposite corners instead of a size; Document subtracts them again to get the width and
// height.
void RecordingChartPainter::Rect(const QRectF& r) { Add(Op::Rect, {r.topLeft(), r.bottomRight()}); }
void RecordingChartPainter::Ellipse(const QRectF& r) { Add(Op::Ellipse, {r.topLeft(), r.bottomRight()}); }
void RecordingChartPainter::Text(QPointF at, const QString& text, bool vertical) {
    Add(Op::Text, {at}, text, vertical);
}

namespace {

// Drops the alpha, which SVG takes as a separate attribute: 0x80FF0000 gives #ff0000 here and
// 0.502 from SvgOpacity. Padding to six digits keeps leading zeros, so pure blue is #0000ff and
// not #ff.
QString SvgColour(std::uint32_t argb) {
    return QStringLiteral("#%1").arg(argb & 0x00FFFFFFu, 6, 16, QLatin1Char('0'));
}

QString SvgOpacity(std::uint32_t argb) {
    return QString::number(((argb >> 24) & 0xFFu) / 255.0, 'f', 3);
}

QString SvgText(const QString& text) {
    QString out = text;
    // The ampersand has to be replaced first. Done later, it would also change the ampersands of
    // the other replacements and turn &lt; into &amp;lt;.
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return out;
}

// QString::number writes a decimal point in any locale, as SVG requires, and two decimals keep the
// document short.
QString Num(double v) { return QString::number(v, 'f', 2); }

}  // namespace

// Writes the recorded calls in their order, which in SVG is also the stacking order, so later
// elements cover earlier ones.
QString SvgChartPainter::Document(const QSizeF& size) const {
    QString out = QStringLiteral(
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%1\" "
                      "height=\"%2\" viewBox=\"0 0 %1 %2\">\n")
                      .arg(Num(size.width()), Num(size.height()));
    for (const Call& c : calls) {
        // A colour value of 0 stands for no pen and likewise for no brush, which the attributes
        // below express as none.
        const QString stroke =
            c.pen != 0 ? QStringLiteral(" stroke=\"%1\" stroke-opacity=\"%2\" stroke-width=\"%3\"%4")
                             .arg(SvgColour(c.pen), SvgOpacity(c.pen), Num(c.width),
                                  c.dashed ? QStringLiteral(" stroke-dasharray=\"6,3\"") : QString())
                       : QStringLiteral(" stroke=\"none\"");
        const QString fill = c.brush != 0 ? QStringLiteral(" fill=\"%1\" fill-opacity=\"%2\"")
                                                .arg(SvgColour(c.brush), SvgOpacity(c.brush))
                                          : QStringLiteral(" fill=\"none\"");
        QString points;
        for (const QPointF& p : c.points) points += Num(p.x()) + QLatin1Char(',') + Num(p.y()) + QLatin1Char(' ');
        switch (c.op) {
        case Op::Line:
            out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\"%5/>\n")
                       .arg(Num(c.points[0].x()), Num(c.points[0].y()), Num(c.points[1].x()),
                            Num(c.points[1].y()), stroke);
            break;
        case Op::Polyline:
            // The fill is switched off explicitly, because SVG would otherwise fill an open line
            // with black.
            out += QStringLiteral("<polyline points=\"%1\" fill=\"none\"%2/>\n").arg(points.trimmed(), stroke);
            break;
        case Op::Polygon:
            out += QStringLiteral("<polygon points=\"%1\"%2%3/>\n").arg(points.trimmed(), fill, stroke);
            break;
        case Op::Rect:
            out += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"%5%6/>\n")
                       .arg(Num(c.points[0].x()), Num(c.points[0].y()),
                            Num(c.points[1].x() - c.points[0].x()), Num(c.points[1].y() - c.points[0].y()),
                            fill, stroke);
            break;
        case Op::Ellipse: {
            const QRectF r(c.points[0], c.points[1]);
            out += QStringLiteral("<ellipse cx=\"%1\" cy=\"%2\" rx=\"%3\" ry=\"%4\"%5%6/>\n")
                       .arg(Num(r.center().x()), Num(r.center().y()), Num(r.width() / 2),
                            Num(r.height() / 2), fill, stroke);
            break;
        }
        case Op::Text: {
            const double scale = c.font == 1 ? 1.5 : c.font == 2 ? 1.2 : 1.0;
            // SVG places text by its baseline while the recorded point is the top of the text, so
            // the baseline is taken to lie at 80 percent of the line height.
            const double baseline = kFixedLineHeight * scale * 0.8;
            const QPointF at = c.points[0];
            const QString transform =
                c.vertical ? QStringLiteral(" transform=\"rotate(-90 %1 %2)\"")
                                 .arg(Num(at.x() + baseline), Num(at.y() + c.text.size() * kFixedCharWidth * scale))
                           : QString();
            const double x = c.vertical ? at.x() + baseline : at.x();
            // A vertical text starts at the bottom of its box and reads upwards. Its start is
            // moved down by the length of the text and is also the centre of the rotation, so the
            // turn leaves the start in place.
            const double y = c.vertical ? at.y() + c.text.size() * kFixedCharWidth * scale : at.y() + baseline;
            // Dividing by 0.6 gives the font size at which a character 0.6 of that size wide fills
            // the measured width. The arguments are passed in one call, which replaces them in a
            // single pass, so a percent sign and digit inside the chart's own text are not taken
            // for a placeholder.
            out += QStringLiteral("<text x=\"%1\" y=\"%2\" font-family=\"monospace\" font-size=\"%3\" "
                                  "fill=\"%4\"%5>%6</text>\n")
                       .arg(Num(x), Num(y), Num(kFixedCharWidth * scale / 0.6),
                            SvgColour(c.pen != 0 ? c.pen : kChartBlack), transform, SvgText(c.text));
            break;
        }
        }
    }
    out += QStringLiteral("</svg>\n");
    return out;
}

}  // namespace jov::fw
