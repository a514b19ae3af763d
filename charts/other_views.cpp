/*
 * Builds the drawn model of three chart types from their documents: the sensitivity rainbow, the
 * X-Y and bubble chart, and percentiles over time. In each view LoadOptions copies document flags
 * into view fields, and CreateSeries reads those fields and the document to fill the series and
 * axes, so the options must be loaded first. The rainbow and percentile commands flip a bit in the
 * document, call Customised and then RebuildChart. Showing or hiding point labels changes only the
 * model on the canvas. Hovering starts from the series and point index under the mouse and asks
 * the document for the text.
 */
#include "charts/other_views.h"

#include <QCursor>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "charts/format_display_bub.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "core/text_utilities.h"
#include "framework/shell.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/graph_text.h"
#include "results/risk_profile_statistics.h"
#include "results/sensitivity_document.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The array length is also the divisor in policy_region_colour and the limit for the shared-colour
// warning in CreateSeries, so adding an entry moves both. Each value is opaque ARGB.
constexpr std::uint32_t kPolicyColours[] = {0xFFE41A1Cu, 0xFF377EB8u, 0xFF4DAF4Au, 0xFF984EA3u,
                                            0xFFFF7F00u, 0xFFA6CEE3u, 0xFFA65628u, 0xFFF781BFu,
                                            0xFF999999u, 0xFF1B9E77u, 0xFFD95F02u, 0xFF7570B3u};

// An automatic axis over [lo, hi]: whole steps around the data.
void auto_axis(fw::ChartAxis& axis, double lo, double hi) {
    // Data without extent gets one power of ten either side: 250 alone gives 150 to 350. Zero has
    // no logarithm, so it takes 1 and gives -1 to 1.
    if (!(hi > lo)) {
        const double u = std::fabs(hi) > 0 ? std::pow(10.0, std::floor(std::log10(std::fabs(hi)))) : 1.0;
        lo -= u;
        hi += u;
    }
    double step = automatic_major_step(lo, hi, 1.0) * 2.0;
    if (!(step > 0.0) || !std::isfinite(step)) step = 1.0;
    // The limits move outwards to multiples of the step: data from 3 to 9 with a step of 2 gives
    // an axis from 2 to 10.
    axis.minimum = std::floor(lo / step) * step;
    axis.maximum = std::ceil(hi / step) * step;
    if (axis.maximum <= axis.minimum) axis.maximum = axis.minimum + step;
    axis.major = step;
}

// The most grid lines a rainbow axis draws across its input's range.
constexpr double kMaxRainbowGridLines = 20.0;

// The major step of a rainbow axis over data from `start` to `end`, an input stepped by
// `input_step`: the common step of the input's step and the data's start, so that grid lines
// fall on sample points.
// When that draws more than kMaxRainbowGridLines lines the step is taken whole times over, each
// line still on a sample point of a grid that starts at a multiple of the step.
double rainbow_major_step(double input_step, double start, double end) {
    double step = decimals_for_values(std::fabs(input_step), std::fabs(start));
    // 0 tells the caller that no usable step exists, and it then leaves the axis as it is.
    if (!(step > 0.0) || !std::isfinite(step)) return 0.0;
    // Example: a step of 1 over 0 to 30 gives 30 lines; 30 / 20 rounds up to 2, so the step
    // becomes 2 and 15 lines remain.
    const double lines = std::fabs(end - start) / step;
    if (lines > kMaxRainbowGridLines) step *= std::ceil(lines / kMaxRainbowGridLines);
    return step;
}

}  // namespace

// A chart belongs to a template when both its document class and its mode match; each class serves
// two ids, told apart by one mode test. An unknown id gives false.
bool is_chart_of_template(const CJovSubDoc& doc, int id) {
    const auto* dist = dynamic_cast<const CDistribDoc*>(&doc);
    const auto* sens = dynamic_cast<const CSensDoc*>(&doc);
    const auto* bubble = dynamic_cast<const CBubbleDoc*>(&doc);
    switch (id) {
    case 5082: return dist != nullptr && !dist->IsPercentileChart();
    case 5094: return dist != nullptr && dist->IsPercentileChart();
    case 5083: return sens != nullptr && !sens->IsTwoWay();
    case 5095: return sens != nullptr && sens->IsTwoWay();
    case 5093: return bubble != nullptr && !bubble->IsXY();
    case 546: return bubble != nullptr && bubble->IsXY();
    default: return false;
    }
}

std::uint32_t policy_region_colour(int number) {
    const int n = static_cast<int>(sizeof kPolicyColours / sizeof kPolicyColours[0]);
    // The second modulo turns a negative remainder into a valid index. With 12 colours, 12 gives
    // entry 0 and -1 gives entry 11.
    return kPolicyColours[static_cast<std::size_t>(((number % n) + n) % n)];
}

// ---- Rainbow ----------------------------------------------------------------------------------

CJovRainbowView::CJovRainbowView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                                 QWidget* parent)
    : CJovChartView(document, shell, host, parent) {}

bool CJovRainbowView::ExportData(const std::string& path) {
    CSensDoc* d = GetSensDoc();
    return d != nullptr && d->Export(path) == 1;
}

CSensDoc* CJovRainbowView::GetSensDoc() const { return dynamic_cast<CSensDoc*>(GetGraphDoc()); }

void CJovRainbowView::RebuildChart(int reason) {
    CSensDoc* d = GetSensDoc();
    // OnRainbowCommand has already toggled the value set when it calls this, so ShowsCe gives the
    // new state. The title is changed before the base class rebuilds, so that the new chart can
    // pick it up. A title the user typed matches neither default and stays.
    if (reason == kCommandCertainEquivalents && d != nullptr && !d->IsTwoWay()) {
        // The Y title follows the value set while it holds its default text.
        const std::string& title = d->GetTitle(kYTitle);
        if (d->ShowsCe() && title == "Expected Value") d->SetTitle("Certain Equivalent", kYTitle);
        else if (!d->ShowsCe() && title == "Certain Equivalent") d->SetTitle("Expected Value", kYTitle);
    }
    CJovChartView::RebuildChart(reason);
}

void CJovRainbowView::LoadOptions() {
    // An automatic axis, or a manual one without a major unit, steps by the inputs' own step.
    const CSensDoc* before = GetSensDoc();
    // Both conditions are read before the base class loads its options, while the steps are
    // applied after it, so that the values set by take are the last ones written.
    const bool own_x = before != nullptr && (before->x_automatic != 0 || before->x_scale[2] < 0.0);
    const bool own_y = before != nullptr && (before->y_automatic != 0 || before->y_scale[2] < 0.0);
    CJovChartView::LoadOptions();
    CSensDoc* d = GetSensDoc();
    if (d == nullptr) return;
    LoadAxisLines(d->rainbow_flags, kRainbowAxisLines);
    // The step divides the input's step and the axis's data minimum; a manual axis keeps it.
    const auto take = [d](bool own, double input_step, const double range[2], std::int32_t automatic,
                          double scale[3], double& major) {
        if (!own) return;
        const double step = rainbow_major_step(input_step, range[0], range[1]);
        if (!(step > 0.0)) return;
        major = step;
        // This writes to the document: the manual unit is positive from now on, so the next load
        // no longer counts the axis as one that needs the input's step.
        if (automatic == 0) scale[2] = step;
    };
    take(own_x, d->step_sizes[0], d->x_data_range, d->x_automatic, d->x_scale, xMajorStep);
    // Only a two-way rainbow has an input on the Y axis; in a one-way rainbow Y shows the values,
    // and its step is left as loaded.
    if (d->IsTwoWay()) {
        yAutoMinorCount = 0;
        if (d->y_automatic != 0) yMinorCount = 0;
        take(own_y, d->step_sizes[1], d->y_data_range, d->y_automatic, d->y_scale, yMajorStep);
    }
}

void CJovRainbowView::StoreAxisLines() {
    if (CSensDoc* d = GetSensDoc()) d->rainbow_flags = WithAxisLines(d->rainbow_flags, kRainbowAxisLines);
}

namespace {

// The style the document keeps for policy `number`, or null.
const SeriesStyle* policy_style(const CSensDoc& d, int number) {
    // Callers take null as a line width of 1.0. The sign is tested first because a negative number
    // cast to size_t would become huge.
    return number >= 0 && static_cast<std::size_t>(number) < d.styles.size() ? &d.styles[static_cast<std::size_t>(number)]
                                                                              : nullptr;
}

// A policy's series are named by its policy text: the user's label once given, else what the
// policy decides.
QString policy_name(const CSensDoc& d, const SensCell& cell, int number) {
    if (cell.policy != nullptr) return QString::fromStdString(d.GetPolicyText(*cell.policy));
    return QStringLiteral("Policy %1").arg(number + 1);
}

// A policy's colour: its own when the user gave it one, else its region colour.
std::uint32_t policy_colour(CSensDoc& d, int number) {
    const SensPolicy* p = d.FindPolicyById(number);
    return p != nullptr && (p->flags & 1u) ? argb_from_rgb(p->own_colour) : policy_region_colour(number);
}

// The one-way rainbow's markers: a little smaller over coloured areas. The document's marker
// sizes are not used here; a size typed into the ribbon changes the drawn series until the
// next build.
int one_way_marker_size(const CSensDoc& d) { return (d.rainbow_flags & kRainbowColourFill) != 0 ? 10 : 12; }

}  // namespace

bool CJovRainbowView::CreateSeries(fw::ChartModel& model) {
    CSensDoc* d = GetSensDoc();
    // The two builders use the document without a null test, and the one-way builder reads row 0
    // straight away, so a missing document or an empty grid has to stop here.
    if (d == nullptr || d->step_counts[0] <= 0 || d->step_counts[1] <= 0 || d->cells.empty()) return false;
    if (d->IsTwoWay())
        CreateTwoWay(model);
    else
        CreateOneWay(model);
    // A policy beyond the distinct looks shares its colour with another: the user is told
    // once the chart is up.
    const int colours = static_cast<int>(sizeof kPolicyColours / sizeof kPolicyColours[0]);
    // The highest number decides, not how many policies are in use. A one-way rainbow with 12
    // colours shares from number 12 on, which gets the palette colour of number 0.
    int highest = -1;
    for (const SensCell& c : d->cells) highest = std::max(highest, c.number);
    const bool shared = d->IsTwoWay() ? highest / colours > (colours % 7 == 0 ? 53 : 371) : highest >= colours;
    if (shared) {
        char text[256];
        std::snprintf(text, sizeof text, "%s - %sRainbow\n%s", "Jov", d->IsTwoWay() ? "Two-Way " : "",
                      "Too many decision policies.\n\nSome colors will represent more than one policy.");
        // The zero timer runs the message from the event loop, after the current rebuild has
        // returned; a dialog here would open in the middle of it. The text is copied because the
        // local buffer is gone by then, and the call is dropped if the view is destroyed first.
        QTimer::singleShot(0, this, [message = std::string(text)] { show_warning(message); });
    }
    return !model.series.empty();
}

// Walks the steps once and writes each into up to three series: the curve, the area of the current
// policy and its markers. The curve must be series 0 of an empty model, because points are added
// to it by that index. New area and marker series start at each change of policy, so a policy that
// returns later gets further series of its own.
void CJovRainbowView::CreateOneWay(fw::ChartModel& model) {
    CSensDoc& d = *GetSensDoc();
    const bool ce = d.ShowsCe();
    const bool fill = (d.rainbow_flags & kRainbowColourFill) != 0;
    const bool markers = (d.rainbow_flags & kRainbowMarkers) != 0;
    const bool lines = (d.display_flags & kGraphSeriesLines) != 0;
    const int rows = d.step_counts[0];
    const double tolerance = number_display.zero_threshold;
    // Magnitudes below the display threshold count as 0 in the curve, the areas, the markers and
    // the axis range alike, since all of them read through this function.
    const auto value = [&](int r) {
        const double v = ce ? d.Cell(r, 0).ce : d.Cell(r, 0).ev;
        return std::fabs(v) < tolerance ? 0.0 : v;
    };
    // The policy areas stand on the lowest value, or on the manual scale's minimum.
    const double baseline = d.y_automatic != 0 ? d.y_data_range[0] : d.y_scale[0];
    const double step = d.step_sizes[0];
    const double end = d.ends[0];

    // The curve itself: one thin black line through every step, named nowhere.
    fw::ChartSeries line;
    line.name = QStringLiteral("Line");
    line.kind = fw::SeriesKind::Line;
    line.colour = fw::kChartBlack;
    line.line_width = 1.0;
    line.in_legend = false;
    model.series.push_back(std::move(line));

    std::vector<int> seen;  // policies already named by a marker series
    // Positions in model.series, not pointers, because a push_back may move the series. -1 means
    // the part is switched off, which add ignores.
    int area = -1;
    int points = -1;
    // Starts the series of the policy of cell r: its filled area (named in the legend only
    // without markers) and its markers (named once per policy).
    const auto start_policy = [&](int r) {
        const int number = d.Cell(r, 0).number;
        const QString name = policy_name(d, d.Cell(r, 0), number);
        const SeriesStyle* style = policy_style(d, number);
        if (fill) {
            fw::ChartSeries a;
            a.name = name;
            a.kind = fw::SeriesKind::Area;
            a.colour = policy_colour(d, number);
            a.line_width = style != nullptr && style->line_weight > 0 ? style->line_weight : 1.0;
            a.line_visible = lines;
            a.in_legend = !markers;
            a.tag = number;
            area = static_cast<int>(model.series.size());
            model.series.push_back(std::move(a));
        }
        if (markers) {
            fw::ChartSeries m;
            m.name = name;
            m.kind = fw::SeriesKind::Points;
            m.colour = policy_colour(d, number);
            m.marker_size = one_way_marker_size(d);
            // The seven shapes repeat independently of the twelve colours. The second modulo keeps
            // a negative number in range, so -1 gives shape 6.
            m.marker_shape = ((number % 7) + 7) % 7;
            m.line_visible = false;
            m.in_legend = std::find(seen.begin(), seen.end(), number) == seen.end();
            m.tag = number;
            points = static_cast<int>(model.series.size());
            model.series.push_back(std::move(m));
        }
        seen.push_back(number);
    };
    const auto add = [&](int s, double x, double y) {
        if (s >= 0) model.series[static_cast<std::size_t>(s)].points.push_back({x, y, 0.0, {}, false, 0, 0});
    };

    double x = d.starts[0];
    start_policy(0);
    add(0, x, value(0));
    add(points, x, value(0));
    if (fill) {
        // An area is an outline that starts and ends on the baseline: up to the first value here,
        // along the curve, and down again at a policy change or after the last step.
        add(area, x, baseline);
        add(area, x, value(0));
    }
    for (int i = 1; i < rows; ++i) {
        const double previous = x;
        // A start of 0, an end of 10 and a step of 4 give 0, 4, 8 and 10; an input that runs
        // downwards is held by max instead.
        x += step;
        // The last step stops at the end value.
        x = step > 0 ? std::min(x, end) : std::max(x, end);
        // Example: values 10 at x 2 and 20 at x 4 give a midpoint at 3 with the value 15. At a
        // policy change the old area ends there by dropping to the baseline, and the new one
        // begins by rising from it to 15, so the two share an edge without gap or overlap.
        const double mid = (x + previous) / 2.0;
        double mid_value = (value(i - 1) + value(i)) / 2.0;
        if (std::fabs(mid_value) < tolerance) mid_value = 0.0;
        if (fill) add(area, mid, mid_value);
        if (d.Cell(i, 0).number != d.Cell(i - 1, 0).number) {
            // The policy changes halfway between the two steps.
            if (fill) add(area, mid, baseline);
            start_policy(i);
            if (fill) {
                add(area, mid, baseline);
                add(area, mid, mid_value);
            }
        }
        add(0, x, value(i));
        add(points, x, value(i));
        add(area, x, value(i));
    }
    if (fill) add(area, x, baseline);

    // The baseline takes part in the range because the areas stand on it, even when a manual
    // minimum lies below all values.
    double lo = baseline;
    double hi = baseline;
    for (int r = 0; r < rows; ++r) {
        lo = std::min(lo, value(r));
        hi = std::max(hi, value(r));
    }
    const double x0 = std::min(d.starts[0], x);
    const double x1 = std::max(d.starts[0], x);
    // Used for its step only; the limits it rounds outwards are replaced so that the axis ends at
    // the data. Without areas, 0 to 100 becomes -5 to 105.
    auto_axis(model.x, x0, x1);
    // Without the areas the axis leaves a margin beside the first and last markers.
    const double margin = fill ? 0.0 : (x1 > x0 ? (x1 - x0) * 0.05 : 0.5);
    model.x.minimum = x0 - margin;
    model.x.maximum = x1 > x0 ? x1 + margin : x0 + 1.0;
    // LoadOptions derives xMajorStep from the input's own step; a value of 0 or less leaves the
    // automatic step in place.
    if ((displayFlags & kViewXAuto) != 0 && xMajorStep > 0.0) model.x.major = xMajorStep;
    auto_axis(model.y, lo, hi);
}

// Puts the first input on X and the second on Y and shows the policy of each grid point by colour.
// Up to two sets of series are made: with fill, one series per policy whose points carry the
// cells' rectangles, then one marker or line series per policy. The cell series must be the first
// in an empty model, because their place in index_of is used as their index in model.series.
void CJovRainbowView::CreateTwoWay(fw::ChartModel& model) {
    CSensDoc& d = *GetSensDoc();
    const bool fill = (d.rainbow_flags & kRainbowColourFill) != 0;
    const bool markers = (d.rainbow_flags & kRainbowMarkers) != 0;
    const bool lines = (d.display_flags & kGraphSeriesLines) != 0;
    const bool dashed = (d.display_flags & kGraphDashedLines) != 0;
    const int rows = d.step_counts[0];
    const int columns = d.step_counts[1];
    const double dx = d.step_sizes[0];
    const double dy = d.step_sizes[1];
    // A step advances towards its end and stops there.
    const auto advance = [](double v, double step, double end) {
        v += step;
        return step > 0 ? std::min(v, end) : std::max(v, end);
    };
    // Cells reach half a step either side of their grid point, but never past the start or end
    // of an input: the cells on the edges of the grid are half cells.
    const auto span = [](double v, double step, double start, double end, double& low, double& high) {
        // Example: from 0 to 10 in steps of 5 the points 0, 5 and 10 get the cells 0 to 2.5, 2.5
        // to 7.5 and 7.5 to 10. With a negative step low is the larger number, which the caller
        // sorts out.
        const double a = v - step / 2.0;
        const double b = v + step / 2.0;
        low = step >= 0 ? std::max(a, start) : std::min(a, start);
        high = step >= 0 ? std::min(b, end) : std::max(b, end);
    };
    std::vector<int> index_of;   // policy number -> cell series
    std::vector<int> legend_of;  // policy numbers named in the legend by a cell
    std::vector<int> policies;   // policy numbers, ascending, for the marker or line series
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int number = d.Cell(r, c).number;
            if (std::find(policies.begin(), policies.end(), number) == policies.end()) policies.push_back(number);
        }
    std::sort(policies.begin(), policies.end());
    double x = d.starts[0];
    for (int r = 0; r < rows; ++r) {
        double y = d.starts[1];
        for (int c = 0; c < columns; ++c) {
            const SensCell& cell = d.Cell(r, c);
            const int number = cell.number;
            if (fill) {
                auto it = std::find(index_of.begin(), index_of.end(), number);
                // For a new policy the distance to the end equals the current size, which is
                // exactly the index that the series pushed below receives.
                std::size_t s = static_cast<std::size_t>(it - index_of.begin());
                if (it == index_of.end()) {
                    index_of.push_back(number);
                    fw::ChartSeries series;
                    series.kind = fw::SeriesKind::Points;
                    // Each grid point fills its cell of the grid.
                    series.cell = QSizeF(std::fabs(dx) > 0 ? std::fabs(dx) : 1.0, std::fabs(dy) > 0 ? std::fabs(dy) : 1.0);
                    series.colour = policy_colour(d, number);
                    series.name = policy_name(d, cell, number);
                    series.tag = number;
                    // Cells are named only without markers, since the marker series below carry
                    // the legend otherwise and a policy would be listed twice.
                    series.in_legend = !markers && std::find(legend_of.begin(), legend_of.end(), number) == legend_of.end();
                    legend_of.push_back(number);
                    model.series.push_back(std::move(series));
                }
                double xl = 0, xh = 0, yl = 0, yh = 0;
                span(x, dx, d.starts[0], d.ends[0], xl, xh);
                span(y, dy, d.starts[1], d.ends[1], yl, yh);
                fw::ChartDataPoint point{x, y, 0.0, {}, false, 0, 0};
                // For an input that runs downwards low and high are swapped, so the corners are
                // sorted to give a rectangle of positive size.
                point.cell = QRectF(QPointF(std::min(xl, xh), std::min(yl, yh)), QPointF(std::max(xl, xh), std::max(yl, yh)));
                model.series[s].points.push_back(point);
            }
            y = advance(y, dy, d.ends[1]);
        }
        x = advance(x, dx, d.ends[0]);
    }
    if (markers || lines) {
        // One series per policy through its grid points: a line with Lines, else markers.
        for (int number : policies) {
            // Every policy scans the whole grid again, so the cost grows with policies times
            // cells. Positions are rebuilt with the same advance function, so the points fall
            // exactly on those of the cells above.
            fw::ChartSeries series;
            // Lines wins over markers for the kind, and a line series still shows its markers when
            // both are on.
            series.kind = lines ? fw::SeriesKind::Line : fw::SeriesKind::Points;
            series.colour = policy_colour(d, number);
            series.tag = number;
            series.in_legend = markers;
            series.markers = markers;
            series.line_visible = lines;
            series.dashed = dashed;
            series.marker_size = 30;
            series.marker_shape = number >= 0 ? number % 7 : 0;
            const SeriesStyle* style = policy_style(d, number);
            series.line_width = style != nullptr && style->line_weight > 0 ? style->line_weight : 1.0;
            double px = d.starts[0];
            for (int r = 0; r < rows; ++r) {
                double py = d.starts[1];
                for (int c = 0; c < columns; ++c) {
                    const SensCell& cell = d.Cell(r, c);
                    if (cell.number == number) {
                        if (series.name.isEmpty()) series.name = policy_name(d, cell, number);
                        // The label holds the fly-over text but starts hidden; OnHover asks the
                        // document for its text instead of reading this one.
                        series.points.push_back({px, py, 0.0, QString::fromStdString(d.GetFlyoverText(r, c)), false, 0, 0});
                    }
                    py = advance(py, dy, d.ends[1]);
                }
                px = advance(px, dx, d.ends[0]);
            }
            model.series.push_back(std::move(series));
        }
    }
    const auto axis = [](fw::ChartAxis& a, double start, double end) {
        // auto_axis supplies the step only. The range is exactly that of the input, which the
        // clipped edge cells fill to the border; an input with a single value gets a width of 1.
        auto_axis(a, std::min(start, end), std::max(start, end));
        a.minimum = std::min(start, end);
        a.maximum = std::max(start, end);
        if (a.maximum <= a.minimum) a.maximum = a.minimum + 1.0;
    };
    axis(model.x, d.starts[0], d.ends[0]);
    axis(model.y, d.starts[1], d.ends[1]);
    if ((displayFlags & kViewXAuto) != 0 && xMajorStep > 0.0) model.x.major = xMajorStep;
    if ((displayFlags & kViewYAuto) != 0 && yMajorStep > 0.0) model.y.major = yMajorStep;
}

void CJovRainbowView::OnHover(bool inside, QPointF, const fw::ChartHit& under) {
    CSensDoc* d = GetSensDoc();
    const fw::ChartModel& m = Chart();
    // Over a grid point (a marker, a vertex of a line, a cell of a two-way rainbow) the tip
    // tells its values and policies; the chart keeps the document's units.
    if (d != nullptr && inside && under.part == fw::ChartPart::Point && under.series >= 0 &&
        static_cast<std::size_t>(under.series) < m.series.size() && under.point >= 0 &&
        static_cast<std::size_t>(under.point) < m.series[static_cast<std::size_t>(under.series)].points.size()) {
        const fw::ChartDataPoint& p = m.series[static_cast<std::size_t>(under.series)].points[static_cast<std::size_t>(under.point)];
        std::string tip;
        // The document is asked with the drawn values, so markers, cells and curve points all go
        // the same way. The status bar takes one line, so a tip of "A" above "B" is shown there as
        // "A; B". Any result but 1 falls through to clearing both texts.
        if (d->GetRainbowFlyover(p.x, p.y, tip) == 1) {
            const QString text = QString::fromStdString(tip);
            QToolTip::showText(QCursor::pos(), text, Canvas());
            return Shell().SetStatusText(
                text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; ")));
        }
    }
    QToolTip::hideText();
    Shell().SetStatusText(QString());
}

// Built once on first use and shared by all rainbow views, so it holds member functions but no
// state of a single view. It starts from the base chart's table and adds five toggles, each with
// its state update.
const fw::CommandTable& CJovRainbowView::Commands() const {
    static const fw::CommandTable table = [] {
        fw::CommandTable t(&CJovChartView::ChartCommands());
        for (int id : {kCommandColorFill, kCommandMarkers, kCommandLines, kCommandDashedLines, kCommandCertainEquivalents}) {
            t.OnRange(id, id, &CJovRainbowView::OnRainbowCommand);
            t.OnUpdate(id, &CJovRainbowView::OnUpdateRainbowCommand);
        }
        return t;
    }();
    return table;
}

// Flips the one setting that belongs to the command, then marks the chart as customised and
// rebuilds it. The id is passed on as the reason, by which RebuildChart knows that the value set
// changed and the Y title may have to follow.
void CJovRainbowView::OnRainbowCommand(int id) {
    CSensDoc* d = GetSensDoc();
    if (d == nullptr) return;
    if (id == kCommandColorFill) d->rainbow_flags ^= kRainbowColourFill;
    if (id == kCommandMarkers) d->rainbow_flags ^= kRainbowMarkers;
    // Lines draws the borders of the policy areas.
    if (id == kCommandLines) d->display_flags ^= kGraphSeriesLines;
    if (id == kCommandDashedLines) d->display_flags ^= kGraphDashedLines;
    // CE switches the chart between expected values and certain equivalents.
    if (id == kCommandCertainEquivalents) d->ToggleCe();
    Customised();
    RebuildChart(id);
}

void CJovRainbowView::OnUpdateRainbowCommand(fw::CommandState& state) {
    const CSensDoc* d = GetSensDoc();
    if (d == nullptr || !HasSeries()) {
        state.Enable(false);
        return;
    }
    const bool fill = (d->rainbow_flags & kRainbowColourFill) != 0;
    const bool markers = (d->rainbow_flags & kRainbowMarkers) != 0;
    const bool lines = (d->display_flags & kGraphSeriesLines) != 0;
    // A two-way rainbow shows its cells, markers or lines: the last of them shown stays, or
    // the chart would be left empty with every command disabled.
    const auto last_shown = [&](bool self) { return d->IsTwoWay() && self && (int(fill) + int(markers) + int(lines)) == 1; };
    // Example: in a two-way rainbow with markers alone on, the sum is 1 and the Markers command is
    // disabled but stays checked; turning Lines on enables it again.
    if (state.id == kCommandColorFill) {
        state.Enable(!last_shown(fill));
        state.SetCheck(fill);
    } else if (state.id == kCommandMarkers) {
        state.Enable(!last_shown(markers));
        state.SetCheck(markers);
    } else if (state.id == kCommandLines) {
        // In a one-way rainbow Lines only draws the borders of the areas, so it needs the fill;
        // the thin curve is drawn in either case.
        state.Enable((fill || d->IsTwoWay()) && !last_shown(lines));
        state.SetCheck(lines);
    } else if (state.id == kCommandDashedLines) {
        // CreateOneWay does not read the dashed flag, so the command is offered for two-way lines
        // alone.
        state.Enable(lines && d->IsTwoWay());
        state.SetCheck((d->display_flags & kGraphDashedLines) != 0);
    } else {
        state.Enable(d->HasCe());
        state.SetCheck(d->ShowsCe());
    }
}

// ---- X-Y and bubble charts --------------------------------------------------------------------

CJovPointView::CJovPointView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                             QWidget* parent)
    : CJovChartView(document, shell, host, parent) {}

bool CJovPointView::ExportData(const std::string& path) {
    CBubbleDoc* d = GetBubbleDoc();
    return d != nullptr && d->Export(path) == 1;
}

CBubbleDoc* CJovPointView::GetBubbleDoc() const { return dynamic_cast<CBubbleDoc*>(GetGraphDoc()); }

void CJovPointView::LoadOptions() {
    CJovChartView::LoadOptions();
    if (const CBubbleDoc* d = GetBubbleDoc()) LoadAxisLines(d->chart_options, kBubbleAxisLines);
}

void CJovPointView::StoreAxisLines() {
    if (CBubbleDoc* d = GetBubbleDoc()) d->chart_options = WithAxisLines(d->chart_options, kBubbleAxisLines);
}

// Draws each document series with its visible points and keeps shown_ parallel to model.series, so
// that OnHover can get from a drawn point to its document point. Whatever is added to one list
// must be added to the other, even for legend-only entries. The stored addresses point into the
// document's series, so they hold only until those points are moved or replaced.
bool CJovPointView::CreateSeries(fw::ChartModel& model) {
    CBubbleDoc* d = GetBubbleDoc();
    if (d == nullptr) return false;
    int xs = 0;
    int ys = 0;
    d->CalcDataRange(&xs, &ys);
    const bool bubbles = d->IsBubble();
    const bool ratio = d->IsRatio();
    const bool lines = !bubbles && showLines;
    // Without lines the markers are forced on, or the points of an X-Y chart would not show at
    // all.
    const bool markers = (d->chart_options & kBubbleMarkers) != 0 || !lines;
    const std::int32_t code_column = d->GetColourCodeColumn();
    const auto attribute = [d](int i) {
        return i >= 0 && static_cast<std::size_t>(i) < d->attribute_names.size() ? d->attribute_names[static_cast<std::size_t>(i)]
                                                                                 : std::string();
    };
    shown_.clear();
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool first = true;
    const auto grow = [&](double x, double y) {
        x0 = first ? x : std::min(x0, x);
        x1 = first ? x : std::max(x1, x);
        y0 = first ? y : std::min(y0, y);
        y1 = first ? y : std::max(y1, y);
        first = false;
    };
    const auto colour_of = [&](int s, const BubblePoint& p) {
        int is_colour = 0;
        const std::int32_t c = d->GetPointColour(s, p, 0, &is_colour);
        return is_colour ? argb_from_rgb(c) : policy_region_colour(c);
    };
    // A ratio chart chains its points from the origin: the zero series runs from (0, 0) to the
    // first point drawn and never shows a label or a legend entry.
    std::size_t zero = 0;
    if (ratio && !d->series.empty()) {
        fw::ChartSeries z;
        z.name = QStringLiteral("Zero Series");
        z.kind = lines ? fw::SeriesKind::Line : fw::SeriesKind::Points;
        z.colour = policy_region_colour(0);
        z.line_visible = lines;
        z.markers = !lines;
        z.marker_size = 8;
        z.in_legend = false;
        // The other end of this segment is added once the first visible point is known. The origin
        // has no document point, hence the null in shown_.
        z.points.push_back(fw::ChartDataPoint{0.0, 0.0, 0.0, {}, false, 0, 0});
        zero = model.series.size();
        model.series.push_back(std::move(z));
        shown_.push_back({nullptr});
        grow(0.0, 0.0);
    }
    bool first_drawn = true;
    // Running end of the chain in a ratio chart: points (2, 3) and (4, 1) are drawn at (2, 3) and
    // (6, 4). It runs on across series, and hidden points add nothing. In the other charts both
    // sums stay 0.
    double cx = 0.0;
    double cy = 0.0;
    bool highest_given = false;
    for (std::size_t s = 0; s < d->series.size(); ++s) {
        fw::ChartSeries series;
        series.kind = bubbles ? fw::SeriesKind::Bubbles : lines ? fw::SeriesKind::Line : fw::SeriesKind::Points;
        series.name = s < d->series_names.size() ? QString::fromStdString(d->series_names[s]) : QString();
        series.colour = d->series[s].empty() ? policy_region_colour(static_cast<int>(s)) : colour_of(static_cast<int>(s), d->series[s].front());
        series.marker_size = d->IsXY() ? 6 : 8;
        series.marker_shape = static_cast<int>(s) % 7;
        series.line_visible = lines;
        series.markers = markers;
        series.dashed = dashedLines;
        series.in_legend = d->IsXY() && d->HasShownPoint(static_cast<int>(s));
        // The series' own marker size and line weight, and its labels' place.
        if (s < d->styles.size()) {
            if (d->styles[s].marker_size >= 1) series.marker_size = d->styles[s].marker_size;
            if (d->styles[s].line_weight >= 1) series.line_width = d->styles[s].line_weight;
        }
        if (!d->series[s].empty()) {
            int connector = 0;
            // The first point stands in for the series here; the angle, distance and connector are
            // defaults that a point without kPointSeriesStyle overrides below.
            d->GetPointLabelStyle(1, &connector, &series.label_angle, &series.label_distance, &d->series[s].front());
            series.label_line = connector != 0;
        }
        std::vector<const BubblePoint*> behind;
        std::vector<fw::ChartSeries> legends;  // one legend entry per category or end of the scale
        std::set<std::int32_t> codes_given;
        // Index in series.points of the last point seen on the colour scale, -1 while there is
        // none.
        int lowest = -1;
        for (const BubblePoint& p : d->series[s]) {
            if (p.flags & kPointHidden) continue;
            // Captions as the label options set them: hidden, or cut to the length limit.
            QString caption = QString::fromStdString(p.Name());
            if ((d->chart_options & kBubbleCaptionsLimited) && d->caption_limit >= 0)
                caption = caption.left(d->caption_limit);
            // On a percent or scaled axis the values are drawn times the axis factor, as the
            // axis itself is (and as a click on a point is mapped back).
            fw::ChartDataPoint point{XFactor() * (cx + p.x), YFactor() * (cy + p.y), p.size, caption,
                                     (d->chart_options & kBubbleCaptionsHidden) == 0, 0, 0};
            // A point with a label place of its own keeps it.
            if (!(p.flags & kPointSeriesStyle)) {
                point.label_angle = p.label_angle;
                point.label_distance = p.label_distance;
                point.connector = (p.flags & kPointConnector) ? 1 : 0;
            }
            if (ratio) {
                if (first_drawn) {
                    fw::ChartDataPoint end = point;
                    end.label.clear();
                    end.label_visible = false;
                    model.series[zero].points.push_back(end);
                }
                first_drawn = false;
                cx += p.x;
                cy += p.y;
            }
            behind.push_back(&p);
            point.colour = colour_of(static_cast<int>(s), p);
            // A series' transparency (0 opaque to 255 clear) sets its bubbles' alpha.
            if (bubbles && s < d->styles.size() && d->styles[s].transparency >= 0 && d->styles[s].transparency <= 255)
                point.colour = (point.colour & 0x00FFFFFFu) |
                               (static_cast<std::uint32_t>(255 - d->styles[s].transparency) << 24);
            // The legend entry copies point.colour, so the alpha has to be set by now. A
            // transparency of 55 gives an alpha of 200.
            QString legend;
            const std::int32_t code = code_column >= 0 && static_cast<std::size_t>(code_column) < p.codes.size()
                                          ? p.codes[static_cast<std::size_t>(code_column)]
                                          : -1;
            // A code gets one entry per series, taken from its first visible point. The option
            // bits choose the text: the point's name, the number in codes[1] (-1 when there is
            // none) or the alternative.
            if (code_column >= 0 && code >= 0 && !codes_given.count(code) && !(d->chart_options & kBubbleByCategory)) {
                codes_given.insert(code);
                if ((d->chart_options & kBubbleByProject) && !(d->chart_options & kBubbleProjectId))
                    legend = QString::fromStdString(p.Name());
                else if (d->chart_options & kBubbleProjectId)
                    legend = QString::number(p.codes.size() > 1 ? p.codes[1] : -1);
                else
                    legend = QString::fromStdString(p.alternative);
            } else if (code_column < 0 && !d->IsXY() && !(p.flags & kBubblePointOwnColour)) {
                // The two ends of the colour scale: the first such point and the last one.
                if (!highest_given)
                    legend = ratio ? QStringLiteral("Highest Productivity Ratio")
                                   : QString::fromStdString("Greatest " + attribute(d->size_attribute));
                highest_given = true;
                // The point is pushed further down, so the present size is the index it will get;
                // the entry's tag uses the same number.
                lowest = static_cast<int>(series.points.size());
            }
            if (!legend.isEmpty()) {
                fw::ChartSeries entry;
                entry.name = legend;
                entry.kind = fw::SeriesKind::Points;
                entry.colour = point.colour;
                entry.tag = static_cast<int>(series.points.size());
                legends.push_back(std::move(entry));
            }
            grow(point.x, point.y);
            series.points.push_back(std::move(point));
        }
        if (lowest >= 0) {
            // The lowest text goes on last, so that a single point ends with it.
            const QString text = ratio ? QStringLiteral("Lowest Productivity Ratio")
                                       : QString::fromStdString("Least " + attribute(d->size_attribute));
            // The tag serves here as a link to the point. With a single point the entry made as
            // the highest has tag 0, matches lowest 0 and is renamed instead of doubled.
            auto at = std::find_if(legends.begin(), legends.end(), [&](const fw::ChartSeries& e) { return e.tag == lowest; });
            if (at != legends.end()) {
                at->name = text;
            } else {
                fw::ChartSeries entry;
                entry.name = text;
                entry.kind = fw::SeriesKind::Points;
                entry.colour = series.points[static_cast<std::size_t>(lowest)].colour;
                entry.tag = lowest;
                legends.push_back(std::move(entry));
            }
        }
        // A series whose points are all hidden adds nothing to model.series or shown_, so the two
        // lists keep the same length.
        if (!series.points.empty()) {
            model.series.push_back(std::move(series));
            shown_.push_back(std::move(behind));
            // Legend-only entries: series without points.
            for (fw::ChartSeries& e : legends) {
                e.tag = -1;
                model.series.push_back(std::move(e));
                shown_.push_back({});
            }
        }
    }
    // In a ratio chart the zero series alone does not count as data.
    if (model.series.size() <= (ratio ? 1u : 0u)) return false;
    // Bubbles and point labels need room around them.
    const double px = (x1 - x0) * 0.1;
    const double py = (y1 - y0) * 0.1;
    // Data from 0 to 50 is widened to -5 to 55 before the limits are rounded outwards to whole
    // steps.
    auto_axis(model.x, x0 - px, x1 + px);
    auto_axis(model.y, y0 - py, y1 + py);
    return true;
}

// Both indices are checked against shown_ and not against the model: legend-only entries have
// empty lists, and the far end of the zero series has no entry, so these fall through to the plain
// position text.
void CJovPointView::OnHover(bool inside, QPointF values, const fw::ChartHit& under) {
    CBubbleDoc* d = GetBubbleDoc();
    // Over a point its fly-over text; elsewhere on the plot the position.
    if (d != nullptr && under.part == fw::ChartPart::Point && under.series >= 0 &&
        static_cast<std::size_t>(under.series) < shown_.size() && under.point >= 0 &&
        static_cast<std::size_t>(under.point) < shown_[static_cast<std::size_t>(under.series)].size()) {
        const BubblePoint* p = shown_[static_cast<std::size_t>(under.series)][static_cast<std::size_t>(under.point)];
        const QString tip = QString::fromStdString(d->GetPointLabel(p));
        QToolTip::showText(QCursor::pos(), tip, Canvas());
        return Shell().SetStatusText(
            tip.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; ")));
    }
    QToolTip::hideText();
    if (!inside) return Shell().SetStatusText(QString());
    const int places = number_display.decimal_places;
    Shell().SetStatusText(QString::fromStdString("X: " + fixed_text(values.x(), places) +
                                                 "; Y: " + fixed_text(values.y(), places)));
}

const fw::CommandTable& CJovPointView::Commands() const {
    static const fw::CommandTable table = [] {
        fw::CommandTable t(&CJovChartView::ChartCommands());
        t.OnRange(kCommandShowLabels, kCommandShowLabels, &CJovPointView::OnPointCommand);
        t.OnUpdate(kCommandShowLabels, &CJovPointView::OnUpdatePointCommand);
        t.On(kCommandLabelSettings, &CJovPointView::OnLabelSettings);
        t.OnUpdate(kCommandLabelSettings, &CJovPointView::OnUpdateLabelSettings);
        return t;
    }();
    return table;
}

// Works on a copy of the drawn model and hands it back to the canvas. One visible label is enough
// to hide them all; they are shown only when none is visible. The document's kBubbleCaptionsHidden
// bit, from which CreateSeries sets the labels, is not touched.
void CJovPointView::OnPointCommand(int) {
    // The point names come and go; the view keeps the choice while it is open.
    fw::ChartModel model = Chart();
    bool any = false;
    for (const fw::ChartSeries& s : model.series)
        for (const fw::ChartDataPoint& p : s.points) any = any || p.label_visible;
    for (fw::ChartSeries& s : model.series)
        for (fw::ChartDataPoint& p : s.points) p.label_visible = !any;
    Canvas()->SetModel(std::move(model));
}

void CJovPointView::OnLabelSettings() {
    CBubbleDoc* d = GetBubbleDoc();
    // The sheet has already written the settings to the document when it returns true; after
    // Cancel nothing is marked or rebuilt.
    if (d == nullptr || !run_bubble_label_options(*d, this)) return;
    Customised();
    RebuildChart(kCommandLabelSettings);
}

void CJovPointView::OnUpdateLabelSettings(fw::CommandState& state) { state.Enable(HasSeries() && GetBubbleDoc() != nullptr); }

void CJovPointView::OnUpdatePointCommand(fw::CommandState& state) {
    state.Enable(HasSeries());
    bool any = false;
    for (const fw::ChartSeries& s : Chart().series)
        for (const fw::ChartDataPoint& p : s.points) any = any || p.label_visible;
    state.SetCheck(any);
}

// ---- Percentiles over time --------------------------------------------------------------------

namespace {

// A percentile chart's mode flag: its percentiles' points are labelled with their values.
constexpr std::uint16_t kModeDataLabels = 0x400;

}  // namespace

CJovTSPView::CJovTSPView(fw::Document* document, fw::Shell& shell, ChartHost& host, QWidget* parent)
    : CJovChartView(document, shell, host, parent) {}

bool CJovTSPView::ExportData(const std::string& path) {
    CDistribDoc* d = GetDistribDoc();
    return d != nullptr && d->Export(path) == 1;
}

CDistribDoc* CJovTSPView::GetDistribDoc() const { return dynamic_cast<CDistribDoc*>(GetGraphDoc()); }

void CJovTSPView::LoadOptions() {
    CJovChartView::LoadOptions();
    const CDistribDoc* d = GetDistribDoc();
    if (d == nullptr) return;
    const std::uint16_t f = d->display_flags16;
    LoadAxisLines(f, kDistribAxisLines);
    dashedLines = (f & 0x4) != 0;
    errorBars = (f & 0x10) != 0;
    dataLabelsShown = (d->mode_flags & kModeDataLabels) != 0;
}

void CJovTSPView::StoreAxisLines() {
    if (CDistribDoc* d = GetDistribDoc())
        d->display_flags16 = static_cast<std::uint16_t>(WithAxisLines(d->display_flags16, kDistribAxisLines));
}

// Adds series in a fixed order: bands, then in error-bar mode one line per period and group, then
// the percentiles. The points come last, in one pass, and find their series by the positions this
// order gives, so the blocks must not change places. In a profile interval, low holds the period
// and probability the value drawn at it.
bool CJovTSPView::CreateSeries(fw::ChartModel& model) {
    CDistribDoc* d = GetDistribDoc();
    if (d == nullptr) return false;
    const double scale = YFactor();
    // The first to fourth member of a single group of four, and the band between two members.
    static const std::uint32_t kMembers[4] = {0xFFFF0000u, 0xFF008000u, 0xFF0000FFu, 0xFFB042A6u};
    static const int kMemberShapes[4] = {1, 0, 2, 3};
    constexpr std::uint32_t kBandColour = 0xFFF08080u;
    constexpr double kBandBarWidth = 0.1;
    const int count = std::min(d->private_list.GetCount(), kProfileSlotCount);
    const int groups = std::max(1, d->GetGroupCount());
    // Slots lie group by group: 12 slots in 3 groups give 4 members each, so member 2 of group 1
    // is slot 6. The lower bounds of 1 prevent a division by zero and a group without members.
    const int per = std::max(1, count / groups);
    const auto slot = [d](int k) -> const ProfileSlot& { return d->slots[static_cast<std::size_t>(k)]; };
    const auto name_of = [d](int k) {
        const int index = d->private_list.IndexOfData(d->slots[static_cast<std::size_t>(k)].data);
        return index >= 0 ? QString::fromStdString(d->private_list.GetName(index)) : QString();
    };
    const auto own = [](const ProfileSlot& s, std::uint32_t otherwise) {
        return (s.flags & kSlotOwnColour) ? static_cast<std::uint32_t>(s.colour) | 0xFF000000u : otherwise;
    };
    double lo = 0, hi = 0, x0 = 0, x1 = 0;
    bool first = true;
    const auto extend = [&](double x, double y) {
        lo = first ? y : std::min(lo, y);
        hi = first ? y : std::max(hi, y);
        x0 = first ? x : std::min(x0, x);
        x1 = first ? x : std::max(x1, x);
        first = false;
    };

    // Band series first, one per group: the range between the group's two band members.
    const bool band = d->FindBandSlots(-1, nullptr, nullptr, false);
    std::vector<std::pair<int, int>> bands;
    if (band)
        for (int g = 0; g < groups; ++g) {
            int a = -1;
            int b = -1;
            if (!d->FindBandSlots(g, &a, &b, false)) continue;
            fw::ChartSeries series;
            series.kind = fw::SeriesKind::RangeBars;
            series.name = name_of(a);
            series.colour = own(slot(a), groups == 1 ? kBandColour : policy_region_colour(g));
            series.bar_width = kBandBarWidth;
            series.overlapped = g > 0;
            model.series.push_back(std::move(series));
            // bands[i] and model.series[i] belong together, which relies on the model being empty
            // before the first band.
            bands.push_back({a, b});
        }
    // Slot 0 sets the number of periods for the chart; the other slots are checked against their
    // own count when points are added.
    const std::uint32_t periods = slot(0).data != nullptr ? slot(0).Count() : 0;
    if (periods == 0) return false;
    // Then, in error-bar mode, one line per period and group joining its percentiles.
    const std::size_t error_first = model.series.size();
    if (errorBars)
        for (std::uint32_t j = 0; j < periods; ++j) {
            const int at = static_cast<int>(read_profile_interval(slot(0).data, j).low);
            for (int i = 0; i < groups; ++i) {
                fw::ChartSeries line;
                line.kind = fw::SeriesKind::Line;
                // A single group uses the period as the name; with several, the first period gives
                // the bare group number and later ones read like "1 - 2025".
                line.name = groups >= 2 && j == 0 ? QString::number(i)
                            : groups < 2          ? QString::number(at)
                                                  : QStringLiteral("%1 - %2").arg(i).arg(at);
                line.colour = groups == 1 ? fw::kChartBlack : policy_region_colour(i);
                line.line_width = 1.0;
                line.in_legend = false;
                model.series.push_back(std::move(line));
            }
        }
    // Then the percentiles, each a line or a row of markers over the periods.
    std::vector<int> series_of(static_cast<std::size_t>(count), -1);
    for (int k = 0; k < count; ++k) {
        const ProfileSlot& s = slot(k);
        if (s.data == nullptr || (s.flags & (kSlotHidden | kSlotBand))) continue;
        const SeriesStyle* style = static_cast<std::size_t>(k) < d->styles.size() ? &d->styles[static_cast<std::size_t>(k)] : nullptr;
        const int g = style != nullptr && style->group >= 0 ? style->group : 0;
        fw::ChartSeries series;
        series.name = name_of(k);
        // In error-bar mode the lines run across the percentiles of one period, so the percentiles
        // themselves are markers only.
        series.kind = showLines && !errorBars ? fw::SeriesKind::Line : fw::SeriesKind::Points;
        series.markers = true;
        series.dashed = dashedLines && !errorBars;
        series.line_width = style != nullptr && style->line_weight > 0 ? style->line_weight : errorBars ? 1 : 2;
        series.marker_size = style != nullptr && style->marker_size > 0 ? style->marker_size : 8;
        // The shape tells the member within its group. The colour tells the member when there is a
        // single group, and the group when there are several. A colour the slot has of its own
        // goes before both.
        if (per == 4 && !band) {
            const int m = k % 4;
            series.colour = own(s, groups == 1 ? kMembers[m] : policy_region_colour(g));
            series.marker_shape = kMemberShapes[m];
        } else {
            series.colour = own(s, policy_region_colour(groups == 1 ? k : g));
            series.marker_shape = k % per;
        }
        series_of[static_cast<std::size_t>(k)] = static_cast<int>(model.series.size());
        model.series.push_back(std::move(series));
    }
    // The points, period by period and group by group.
    for (std::uint32_t j = 0; j < periods; ++j) {
        for (int i = 0; i < groups; ++i) {
            if (band && static_cast<std::size_t>(i) < bands.size()) {
                const auto [a, b] = bands[static_cast<std::size_t>(i)];
                // A bar needs both ends, so a period missing in either member draws none. The
                // value of b becomes the point's y and the value of a its third number.
                if (j < slot(a).Count() && j < slot(b).Count()) {
                    const ProfileInterval va = read_profile_interval(slot(a).data, j);
                    const ProfileInterval vb = read_profile_interval(slot(b).data, j);
                    model.series[static_cast<std::size_t>(i)].points.push_back(
                        {vb.low, scale * vb.probability, scale * va.probability, {}, false, 0, 0});
                    extend(vb.low, scale * va.probability);
                    extend(vb.low, scale * vb.probability);
                }
            }
            for (int m = 0; m < per; ++m) {
                const int k = i * per + m;
                if (k >= count || series_of[static_cast<std::size_t>(k)] < 0 || j >= slot(k).Count()) continue;
                const ProfileInterval v = read_profile_interval(slot(k).data, j);
                const fw::ChartDataPoint p{v.low, scale * v.probability, 0.0, {}, false, 0, 0};
                // Only the percentiles' own series label their values.
                fw::ChartDataPoint labelled = p;
                labelled.label = QString::asprintf("%.*f", number_display.decimal_places, p.y);
                labelled.label_visible = dataLabelsShown;
                model.series[static_cast<std::size_t>(series_of[static_cast<std::size_t>(k)])].points.push_back(labelled);
                // The error lines were pushed period by period: with 2 groups, period 3 of group 1
                // is error_first + 7. They get the point without label text, so that a value is
                // not written twice.
                if (errorBars) model.series[error_first + j * static_cast<std::size_t>(groups) + static_cast<std::size_t>(i)].points.push_back(p);
                extend(v.low, scale * v.probability);
            }
        }
    }
    if (first) return false;
    // Periods 2025 to 2035 get limits of 2024.5 and 2035.5, and a single period gets half a period
    // either side. These replace the limits of auto_axis, of which only the step is used.
    const double pad = x1 > x0 ? (x1 - x0) * 0.05 : 0.5;
    auto_axis(model.x, x0, x1);
    model.x.minimum = x0 - pad;
    model.x.maximum = x1 + pad;
    model.x.decimals = 0;
    // Periods are whole numbers: ticks no closer than one period.
    model.x.major = std::max(1.0, std::ceil(model.x.major));
    auto_axis(model.y, lo, hi);
    return true;
}

const fw::CommandTable& CJovTSPView::Commands() const {
    static const fw::CommandTable table = [] {
        fw::CommandTable t(&CJovChartView::ChartCommands());
        for (int id : {kCommandAsErrorBar, kCommandLines, kCommandDashedLines, kCommandShowLabels}) {
            t.OnRange(id, id, &CJovTSPView::OnDisplayCommand);
            t.OnUpdate(id, &CJovTSPView::OnUpdateDisplayCommand);
        }
        return t;
    }();
    return table;
}

// Each toggle changes the view's field and the document's bit together: CreateSeries reads the
// field, while the bit is what the document keeps, so changing only one would let them drift
// apart. An unknown id returns before the chart is marked or rebuilt.
void CJovTSPView::OnDisplayCommand(int id) {
    CDistribDoc* d = GetDistribDoc();
    if (d == nullptr) return;
    switch (id) {
    case kCommandAsErrorBar:
        errorBars = !errorBars;
        d->display_flags16 ^= 0x10;
        break;
    case kCommandLines:
        showLines = !showLines;
        d->display_flags ^= kGraphSeriesLines;
        break;
    case kCommandDashedLines:
        dashedLines = !dashedLines;
        d->display_flags16 ^= 0x4;
        break;
    case kCommandShowLabels:
        dataLabelsShown = !dataLabelsShown;
        d->mode_flags ^= kModeDataLabels;
        break;
    default: return;
    }
    Customised();
    RebuildChart(id);
}

void CJovTSPView::OnUpdateDisplayCommand(fw::CommandState& state) {
    if (!HasSeries()) {
        state.Enable(false);
        return;
    }
    switch (state.id) {
    case kCommandAsErrorBar: state.SetCheck(errorBars); break;
    case kCommandLines:
        // CreateSeries ignores both line settings in error-bar mode, so their commands are
        // disabled; the check marks still show the stored choice.
        state.Enable(!errorBars);
        state.SetCheck(showLines);
        break;
    case kCommandDashedLines:
        state.Enable(!errorBars);
        state.SetCheck(dashedLines);
        break;
    case kCommandShowLabels: state.SetCheck(dataLabelsShown); break;
    default: break;
    }
}

}  // namespace jov
