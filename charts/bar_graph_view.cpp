/*
 * Turns a bar chart document into the series, categories, axes and constant line of the chart
 * model, and handles the commands that change how the bars are shown. CreateSeries picks one of
 * three builders by chart kind, then sizes the axes from whatever the builder put in the model.
 * The builders fill refs_ in step with the model's points, so BarRefAt can lead from a series and
 * point index back to a bar. Command handlers change the document's flags first and then call
 * RebuildChart with the command as the reason, because the rebuild reads the new flags.
 */
#include "charts/bar_graph_view.h"

#include <algorithm>
#include <cmath>

#include "charts/format_color_dialog.h"
#include "core/command_ids.h"
#include "core/number_display.h"
#include "results/bar_graph_doc.h"
#include "results/graph_text.h"

namespace jov {

namespace {

// Colours of series beyond the tornado's: a fixed cycle.
constexpr std::uint32_t kSeriesColours[] = {0xFF4472C4u, 0xFFED7D31u, 0xFFA5A5A5u, 0xFFFFC000u,
                                            0xFF5B9BD5u, 0xFF70AD47u, 0xFF264478u, 0xFF9E480Eu};

// The remainder keeps the index inside the table, so colours repeat after eight: index 9 gives the
// same colour as index 1.
std::uint32_t cycle_colour(int i) {
    return kSeriesColours[static_cast<std::size_t>(i) % (sizeof kSeriesColours / sizeof kSeriesColours[0])];
}

// Chart kinds that never show their bars additively: every tornado kind and the value of
// information, correlation, option value, partial derivative, value range and potential value
// charts.
constexpr std::uint32_t kBarKindNotAdditive = 0x103FA;

// The Y titles of the two value sets, and of a value-of-information chart shown as a change
// from the base run.
constexpr char kEvTitle[] = "Expected Value";
// RebuildChart compares the current Y title with these texts exactly, so they serve both as the
// defaults it writes and as the test for a title it may replace.
constexpr char kCeTitle[] = "Certain Equivalent";
constexpr char kVoicEvTitle[] = "EV of Perfect Information/Control";
constexpr char kVoicCeTitle[] = "CE of Perfect Information/Control";

// The three builders all filter through this test, so that categories, stacking totals and points
// agree on which bars count. Using a different test in one place would leave empty slots or shift
// the additive offsets.
bool bar_shown(const CBarGraphDoc& d, const BarItem& bar) {
    return !(bar.flags & kBarHidden) && d.InShownSet(bar);
}

// The charts drawn as two range series: correlations, event tornados, project value ranges and
// expected and potential values.
constexpr std::uint32_t kTwoRangeKinds = kBarKindValueCorrelations | kBarKindEventTornado |
                                         kBarKindProjectValueRange | kBarKindExpectedPotential;
// The expected values of a value range chart: markers of this size.
constexpr int kExpectedValueMarker = 8;
// More points than these (bars, or columns) make a chart that can be zoomed.
constexpr std::size_t kZoomableBarPoints = 100;
// The limit is compared with the points of all series together and must be exceeded: 150 column
// points do not turn zooming on, 151 do.
constexpr std::size_t kZoomableColumnPoints = 150;

}  // namespace

// Splits one tornado bar into pieces for series 0 (low end), 1 (nominal band) and 2 (high end),
// with base already subtracted from the positions. A label of a single space means no label, and
// CreateTornadoSeries tests for exactly that text. A piece with equal ends is a mark that carries
// a label or a position but has no length.
std::vector<TornadoPiece> tornado_pieces(const CBarGraphDoc& doc, const BarItem& bar, double base) {
    std::vector<TornadoPiece> pieces;
    const BarPoint* low = bar.FindPointByFlag(kPointLowSetting, false);
    const BarPoint* high = bar.FindPointByFlag(kPointHighSetting, false);
    const std::int32_t k = doc.first_non_nominal_key;
    // An end counts as changed when its key is at or past the first non-nominal key. A first key
    // of 0 means no end is changed, whatever keys the points hold.
    const auto changed = [k](const BarPoint* p) { return p != nullptr && k != 0 && p->value_table_key >= k; };
    double from = 0.0;
    double to = 0.0;
    bar.GetNominalSpan(k, from, to);
    const auto label_of = [&](const BarPoint* p) { return p != nullptr ? doc.FormatBarLabel(*p, base) : std::string(" "); };
    const bool two_sided = std::any_of(bar.points.begin(), bar.points.end(), [](const BarPoint& p) {
        return (p.flags & (kPointLowHalf | kPointHighHalf)) != 0;
    });
    // This branch needs both ends as well as a point flagged as a half. A bar with one end missing
    // falls through to the simpler layout below, which copes with a null end.
    if (two_sided && low != nullptr && high != nullptr) {
        // The nominal span may come back in either order, so it is sorted here; the pieces below
        // rely on x being the lower edge and y the upper.
        const double x = std::min(from, to) - base;
        const double y = std::max(from, to) - base;
        if (low->low == high->low && low->high == high->high) {
            // Both ends at one value: a single mark, in the series of the end whose policy changed.
            const int series = changed(low) ? 0 : changed(high) ? 2 : 1;
            // Without this early return the comparisons below could not tell the two ends apart,
            // since both would hold the same extremes.
            pieces.push_back({series, low->low - base, low->low - base, " "});
            return pieces;
        }
        // The extremes of the two ends, and the end that reaches each.
        const bool equal_lows = low->low == high->low;
        // The ends are compared by the side on which they differ. With low at 20 to 50 and high at
        // 20 to 80 the lows match, so the highs decide: lo is 50 and hi is 80. With low at 10 to
        // 40 and high at 90 to 40 the lows decide: lo is 10 and hi is 90.
        const double lo = equal_lows ? std::min(low->high, high->high) : std::min(low->low, high->low);
        const double hi = equal_lows ? std::max(low->high, high->high) : std::max(low->low, high->low);
        const auto holds = [](const BarPoint* p, double v) { return p->low == v || p->high == v; };
        // The low setting does not have to give the lower value, so the end is found by the value
        // it holds. The other end then takes hi, which guarantees that the two are different
        // points.
        const BarPoint* lo_end = holds(low, lo) ? low : high;
        const BarPoint* hi_end = lo_end == low ? high : low;
        const auto series_of = [&](const BarPoint* p) { return p == low ? 0 : 2; };
        const bool lo_changed = changed(lo_end);
        const bool hi_changed = changed(hi_end);
        // With no policy change the band covers the nominal span alone, and the two ends are
        // zero-length marks at its edges that exist to carry the labels.
        if (!lo_changed && !hi_changed) {
            pieces.push_back({series_of(lo_end), x, x, label_of(lo_end)});
            pieces.push_back({1, x, y, " "});
            pieces.push_back({series_of(hi_end), y, y, label_of(hi_end)});
        } else if (lo_changed != hi_changed) {
            // One end changed policy: its piece runs from its extreme to the nominal band, which
            // reaches the other extreme.
            const BarPoint* e = lo_changed ? lo_end : hi_end;
            // Here e is the end that changed policy and f the one that kept it; f gets a
            // zero-length mark at its own extreme so that its label still appears.
            const BarPoint* f = lo_changed ? hi_end : lo_end;
            if (lo_changed) {
                // With base 0, a nominal span of 40 to 60, lo 10 and hi 70, this gives a changed
                // piece from 10 to 40, the band from 40 to 70 and a label mark at 70.
                pieces.push_back({series_of(e), lo - base, x, label_of(e)});
                pieces.push_back({1, x, hi - base, " "});
                pieces.push_back({series_of(f), hi - base, hi - base, label_of(f)});
            } else {
                // The mirror case: with a nominal span of 40 to 60, lo 30 and hi 90, the changed
                // piece runs from 60 to 90, the band from 30 to 60, and the label mark sits at 30.
                pieces.push_back({series_of(e), y, hi - base, label_of(e)});
                pieces.push_back({1, lo - base, y, " "});
                pieces.push_back({series_of(f), lo - base, lo - base, label_of(f)});
            }
        } else {
            // Both ends changed, so the band shrinks to the nominal span: with a span of 40 to 60,
            // lo 10 and hi 90, the pieces are 10 to 40, 40 to 60 and 60 to 90.
            pieces.push_back({series_of(lo_end), lo - base, x, label_of(lo_end)});
            pieces.push_back({1, x, y, " "});
            pieces.push_back({series_of(hi_end), y, hi - base, label_of(hi_end)});
        }
        return pieces;
    }
    // The plain layout handles each end by itself. A missing end adds nothing, and a changed end
    // is drawn over its full range in its own series.
    const auto end = [&](const BarPoint* p, int series) {
        if (p == nullptr) return;
        const std::string label = doc.FormatBarLabel(*p, base);
        if (changed(p)) {
            pieces.push_back({series, p->low - base, p->high - base, label});
        } else {
            // An unchanged end goes into the middle series as a zero-length mark, placed at
            // whichever side of its range the bar says it ends on, so that its label stands at the
            // tip.
            const double at = bar.EndsAtLastHigh(*p) ? p->high : p->low;
            pieces.push_back({1, at - base, at - base, label});
        }
    };
    end(low, 0);
    end(high, 2);
    // The nominal band is added even when neither end exists, so a bar without low and high points
    // still yields one piece.
    pieces.push_back({1, std::min(from, to) - base, std::max(from, to) - base, " "});
    return pieces;
}

// The first match wins, so the order of the tests matters when a kind has several bits set.
// Columns are tested last: a value range chart drawn as columns still answers 599, and 559 is left
// for charts that match none of the special kinds.
int bar_chart_template_for(unsigned kind) {
    if (kind & kBarKindEventTornado) return 5079;
    if (kind & kBarKindVoic) return 5091;
    if (kind & kBarKindPartialDerivatives) return 5092;
    if (kind & kBarKindTornadoMask) return 5078;
    if (kind & kBarKindValueCorrelations) return 611;
    if (kind & kBarKindOptionValues) return 607;
    if (kind & kBarKindProjectValueRange) return 599;
    if (kind & kBarKindExpectedPotential) return 600;
    if (kind & kBarKindColumns) return 559;
    return 558;
}

// A document that is not a bar chart answers false, whatever the id.
bool is_bar_chart_of_template(const CJovSubDoc& doc, int id) {
    const auto* d = dynamic_cast<const CBarGraphDoc*>(&doc);
    return d != nullptr && bar_chart_template_for(d->kind) == id;
}

CJovBarGraphView::CJovBarGraphView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                                   QWidget* parent)
    : CJovChartView(document, shell, host, parent) {}

bool CJovBarGraphView::ExportData(const std::string& path) {
    CBarGraphDoc* d = GetBarDoc();
    return d != nullptr && d->Export(path);
}

// Null when the view's document is not a bar chart. The series builders dereference the result
// unchecked, because CreateSeries tests it before calling them; a new caller has to do the same.
CBarGraphDoc* CJovBarGraphView::GetBarDoc() const { return dynamic_cast<CBarGraphDoc*>(GetGraphDoc()); }

// Returns false when there is no bar document or the builder left no series or no categories. The
// bases are reset and refs_ is emptied before a builder runs, since the builders read the current
// base and append to or replace refs_.
bool CJovBarGraphView::CreateSeries(fw::ChartModel& model) {
    CBarGraphDoc* d = GetBarDoc();
    if (d == nullptr) return false;
    d->ResetCurrentBases();
    refs_.clear();
    // Event tornados are kept out of the tornado builder, as their points are drawn as two range
    // series instead.
    if (d->IsTornado() && !(d->kind & kBarKindEventTornado))
        CreateTornadoSeries(model);
    else if (d->kind & kTwoRangeKinds)
        CreateRangeSeries(model);
    else
        CreateValueSeries(model);
    if (model.series.empty() || model.x.categories.empty()) return false;
    model.rotated = !(d->kind & kBarKindColumns);
    // A chart of many bars can be zoomed.
    std::size_t points = 0;
    for (const fw::ChartSeries& s : model.series) points += s.points.size();
    // The flag is only raised here; a chart under the limit leaves allowZoom as it was.
    if (points > ((d->kind & kBarKindColumns) ? kZoomableColumnPoints : kZoomableBarPoints)) allowZoom = true;
    // Bars sit at whole numbers from 0, so half a unit is added on each side to fit the outer
    // bars: three categories give an axis from -0.5 to 2.5.
    model.x.minimum = -0.5;
    model.x.maximum = static_cast<double>(model.x.categories.size()) - 0.5;
    // The value axis spans every piece, the base and zero for bars that start there.
    double lo = 0.0;
    double hi = 0.0;
    bool first = true;
    for (const fw::ChartSeries& s : model.series)
        for (const fw::ChartDataPoint& p : s.points) {
            // A range bar reaches from y2 to y, in either order. Other series, such as the
            // expected value markers, are measured from zero, which brings zero onto the axis.
            const double a = s.kind == fw::SeriesKind::RangeBars ? p.y2 : 0.0;
            const double mn = std::min(a, p.y);
            const double mx = std::max(a, p.y);
            lo = first ? mn : std::min(lo, mn);
            hi = first ? mx : std::max(hi, mx);
            first = false;
        }
    // The base line can lie outside all the bars, and without this step it would fall off the
    // axis.
    for (const fw::ConstantLine& l : model.lines) {
        lo = std::min(lo, l.value);
        hi = std::max(hi, l.value);
    }
    double step = automatic_major_step(lo, hi, 1.0);
    // Written as a negated test so that a step that is not a number is replaced as well as zero or
    // a negative one; the divisions below need a positive step.
    if (!(step > 0.0)) step = 1.0;
    // The limits are rounded outwards to whole steps: with a step of 10, values from 12 to 87 give
    // an axis from 10 to 90.
    model.y.minimum = std::floor(lo / step) * step;
    model.y.maximum = std::ceil(hi / step) * step;
    // When all values fall on one multiple of the step, both limits round to the same number; one
    // extra step keeps the axis from having no length.
    if (model.y.maximum <= model.y.minimum) model.y.maximum = model.y.minimum + step;
    // A twentieth of the span per tick is busy on a small window: every other one.
    model.y.major = step * 2.0;
    return true;
}

// Builds the three fixed series and spreads the pieces of each shown bar over them. With no shown
// series it leaves the model empty, which makes CreateSeries return false.
void CJovBarGraphView::CreateTornadoSeries(fw::ChartModel& model) {
    CBarGraphDoc& d = *GetBarDoc();
    const std::vector<BarSeries*> shown = d.GetShownSeries();
    if (shown.empty()) return;
    const bool delta = (d.state & kBarStateBaseDelta) != 0;
    // In delta mode the base is subtracted from the pieces and the base line moves to 0; otherwise
    // the pieces keep their values and the line stands at the base. The two must change together,
    // or the bars and the line would be on different scales.
    const double base = delta ? d.CurrentBase(0) : 0.0;
    const bool labels = (d.state & kBarStateValueLabels) != 0;
    static const char* const kNames[3] = {"Low Policy Change", "Policy same as Nominal", "High Policy Change"};
    static const std::uint32_t kColours[3] = {kTornadoLowChangeColour, kTornadoSameColour, kTornadoHighChangeColour};
    // The series take the names and colours the first bar's points give them.
    const BarItem* first = shown.front()->bars.empty() ? nullptr : &shown.front()->bars.front();
    const BarPoint* named[3] = {nullptr, nullptr, nullptr};
    if (first != nullptr) {
        named[0] = first->FindPointByFlag(kPointLowSetting, false);
        named[1] = first->FindPointByFlag(kPointLowSetting | kPointHighSetting, true);
        named[2] = first->FindPointByFlag(kPointHighSetting, false);
    }
    for (int i = 0; i < 3; ++i) {
        fw::ChartSeries s;
        s.kind = fw::SeriesKind::RangeBars;
        // A name or colour set on the point replaces the default for the whole series, so it is
        // read from one bar and not per bar.
        s.name = named[i] && (named[i]->flags & kPointUserLabel) ? QString::fromStdString(named[i]->label)
                                                                : QString::fromLatin1(kNames[i]);
        s.colour = named[i] && (named[i]->flags & kPointOwnColour) ? argb_from_rgb(named[i]->colour) : kColours[i];
        s.bar_width = 0.6;
        model.series.push_back(std::move(s));
    }
    // All three series share each bar's slot: pieces of one bar lie end to end.
    refs_.assign(3, {});
    int category = 0;
    for (BarSeries* series : shown) {
        for (const BarItem& bar : series->bars) {
            if (!bar_shown(d, bar)) continue;
            model.x.categories.push_back(QString::fromStdString(bar.title));
            for (const TornadoPiece& piece : tornado_pieces(d, bar, base)) {
                fw::ChartDataPoint p{static_cast<double>(category), piece.to, piece.from,
                                     QString::fromStdString(piece.label), labels && piece.label != " ", 0, 0};
                // A zero-length mark in an outer series shows no policy change of its own, so it
                // takes the nominal colour and not that of its series.
                if (piece.series != 1 && piece.from == piece.to) p.colour = kTornadoSameColour;
                model.series[static_cast<std::size_t>(piece.series)].points.push_back(std::move(p));
                // The reference is added right after its point, so both share one index. Its
                // values are the piece's, which are relative to the base in delta mode.
                refs_[static_cast<std::size_t>(piece.series)].push_back({series->title, bar.title, piece.from, piece.to});
            }
            ++category;
        }
    }
    // Pieces of one bar overlap in one slot rather than sitting side by side.
    model.series[1].overlapped = true;
    model.series[2].overlapped = true;
    fw::ConstantLine line;
    line.on_x = false;
    line.value = delta ? 0.0 : d.CurrentBase(0);
    line.colour = fw::kChartBlack;
    line.width = 1.5;
    // The text gives the base itself even in delta mode: with a base of 120 the line stands at 0
    // but is labelled with 120.
    if (d.state & kBarStateEvCeValues)
        line.text = QString::fromStdString(fixed_text(d.CurrentBase(0), number_display.decimal_places));
    model.lines.push_back(std::move(line));
}

// Builds one series per shown series, placing bars by title, so that bars with equal titles in
// different series share a category.
void CJovBarGraphView::CreateValueSeries(fw::ChartModel& model) {
    CBarGraphDoc& d = *GetBarDoc();
    const std::vector<BarSeries*> shown = d.GetShownSeries();
    const bool labels = (d.state & kBarStateValueLabels) != 0;
    // Categories: the bars of the longest shown series, by title.
    std::vector<std::string> titles;
    // Titles are collected across all shown series in order of first appearance: series with bars
    // A, B and B, C give the categories A, B, C.
    for (BarSeries* series : shown)
        for (const BarItem& bar : series->bars)
            if (bar_shown(d, bar) && std::find(titles.begin(), titles.end(), bar.title) == titles.end())
                titles.push_back(bar.title);
    for (const std::string& t : titles) model.x.categories.push_back(QString::fromStdString(t));
    // The additive display lays the bars of its one series end to end: each starts where the
    // one before ended (in sorted horizontal bars, from the total down).
    const bool additive = (d.state & kBarStateAdditive) != 0 && d.series.size() == 1;
    // Stacking from the total needs horizontal bars and at least one of the three state flags. The
    // offset then starts at the sum of the shown ranges, so hidden bars must be left out here just
    // as in the loop below.
    const bool from_total = additive && !(d.kind & kBarKindColumns) &&
                            (d.state & (kBarStateSeriesSelected | kBarStateSortAscending | kBarStateSortDescending));
    double offset = 0.0;
    if (from_total)
        for (BarSeries* series : shown)
            for (const BarItem& bar : series->bars)
                if (bar_shown(d, bar)) offset += bar.GetRange();
    int index = 0;
    for (BarSeries* series : shown) {
        fw::ChartSeries s;
        s.kind = fw::SeriesKind::RangeBars;
        s.name = QString::fromStdString(series->title);
        s.colour = cycle_colour(index++);
        s.bar_width = 0.8;
        // The reference stays valid through the loop because refs_ does not grow again until the
        // next series.
        std::vector<BarRef>& refs = refs_.emplace_back();
        for (const BarItem& bar : series->bars) {
            if (!bar_shown(d, bar)) continue;
            const double c = static_cast<double>(std::find(titles.begin(), titles.end(), bar.title) - titles.begin());
            // The offset drops before it is used here but rises after it is used in the other
            // direction. For ranges 30, 20 and 10 the shifts are 30, 10 and 0 from the total, and
            // 0, 30 and 50 otherwise.
            if (from_total) offset -= bar.GetRange();
            const double shift = additive ? offset : 0.0;
            if (additive && !from_total) offset += bar.GetRange();
            for (const BarPoint& point : bar.points) {
                // A bar from zero runs to its value, below zero as well as above.
                const bool from_zero = (point.flags & kPointFromZero) != 0;
                const double from = (from_zero ? 0.0 : point.low) + shift;
                // A bar from zero with nothing on its high side runs to its low: low -5 and high 0
                // draw from 0 to -5, while low 0 and high 8 draw from 0 to 8.
                const double to = (from_zero && point.high == 0.0 ? point.low : point.high) + shift;
                fw::ChartDataPoint p{c, to, from, QString::fromStdString(d.FormatBarLabel(point, 0.0)), labels, 0, 0};
                if (point.flags & kPointOwnColour)
                    p.colour = argb_from_rgb(point.colour);
                else if ((d.display_flags & kBarColourByCategory) != 0 && point.colour >= 0)
                    p.colour = cycle_colour(point.colour);  // the category code's colour
                s.points.push_back(std::move(p));
                // The reference keeps the point's own values without the stacking shift.
                refs.push_back({series->title, bar.title, point.low, point.high});
            }
        }
        model.series.push_back(std::move(s));
    }
}

// Fills two range series, plus a marker series for a value range. Each shown bar gets a category
// of its own, even when titles repeat, unlike in CreateValueSeries.
void CJovBarGraphView::CreateRangeSeries(fw::ChartModel& model) {
    CBarGraphDoc& d = *GetBarDoc();
    const std::vector<BarSeries*> shown = d.GetShownSeries();
    const bool correlations = (d.kind & kBarKindValueCorrelations) != 0;
    const bool potential = (d.kind & kBarKindExpectedPotential) != 0;
    const bool value_range = (d.kind & kBarKindProjectValueRange) != 0;
    const bool labels = (d.state & kBarStateValueLabels) != 0;
    // The first bar of the first series may give each series a colour of its own.
    const BarItem* first = d.series.empty() || d.series.front().bars.empty() ? nullptr : &d.series.front().bars.front();
    // Expected and potential charts find the point by id, the others by position, matching the way
    // the loop below assigns points to series. A missing point leaves the default colour.
    const auto colour_point = [&](int i) -> const BarPoint* {
        if (first == nullptr) return nullptr;
        if (potential) return first->FindPointById(i);
        return static_cast<std::size_t>(i) < first->points.size() ? &first->points[static_cast<std::size_t>(i)] : nullptr;
    };
    const auto colour_of = [&](const BarPoint* p, std::uint32_t fallback) {
        // With a palette in use a point's own colour is ignored and the default is kept.
        return p != nullptr && (p->flags & kPointOwnColour) && !usePalette ? argb_from_rgb(p->colour) : fallback;
    };
    const char* names[2] = {kLowerPercentileSeries, kUpperPercentileSeries};
    std::uint32_t colours[2] = {value_range ? kValueRangeLowerColour : kSecondVoicColour,
                                value_range ? kValueRangeUpperColour : kFirstVoicColour};
    if (potential) {
        names[0] = kNpvSeries;
        names[1] = kNpvGivenSuccessSeries;
        colours[0] = kNpvColour;
        colours[1] = kNpvGivenSuccessColour;
    } else if (correlations) {
        names[0] = kPositiveCorrelationSeries;
        names[1] = kNegativeCorrelationSeries;
        colours[0] = kPositiveCorrelationColour;
        colours[1] = kNegativeCorrelationColour;
    }
    for (int i = 0; i < 2; ++i) {
        fw::ChartSeries s;
        s.kind = fw::SeriesKind::RangeBars;
        s.name = QString::fromLatin1(names[i]);
        s.colour = colour_of(colour_point(i), colours[i]);
        s.bar_width = 0.6;
        s.overlapped = i == 1;
        model.series.push_back(std::move(s));
    }
    if (value_range) {
        fw::ChartSeries s;
        s.kind = fw::SeriesKind::Points;
        s.name = QString::fromLatin1(kExpectedValueSeries);
        s.colour = colour_of(colour_point(2), kValueRangeNpvColour);
        s.markers = true;
        s.marker_size = kExpectedValueMarker;
        s.marker_shape = 3;
        s.line_visible = false;
        model.series.push_back(std::move(s));
    }
    // Sized after the last series has been added, because the add helper indexes refs_ with the
    // same number as model.series.
    refs_.assign(model.series.size(), {});
    const auto add = [&](std::size_t series, double category, double from, double to, const BarSeries& owner,
                         const BarItem& bar, const BarPoint& point) {
        fw::ChartDataPoint p{category, to, from, QString::fromStdString(d.FormatBarLabel(point, 0.0)), labels, 0, 0};
        model.series[series].points.push_back(std::move(p));
        refs_[series].push_back({owner.title, bar.title, point.low, point.high});
    };
    int category = 0;
    for (BarSeries* series : shown) {
        for (const BarItem& bar : series->bars) {
            if (!bar_shown(d, bar)) continue;
            model.x.categories.push_back(QString::fromStdString(bar.title));
            const double c = static_cast<double>(category++);
            for (std::size_t i = 0; i < bar.points.size(); ++i) {
                const BarPoint& p = bar.points[i];
                if (correlations) {
                    // The sign chooses the series: -0.4 is drawn from -0.4 to 0 in series 1, and
                    // 0.7 from 0 to 0.7 in series 0. Zero counts as positive.
                    if (p.low < 0.0)
                        add(1, c, p.low, 0.0, *series, bar, p);
                    else
                        add(0, c, 0.0, p.high, *series, bar, p);
                } else if (potential) {
                    add(p.id != 0 ? 1 : 0, c, p.low, p.high, *series, bar, p);
                } else if (i < 2) {
                    // The first two points go to the series of the same position; points after
                    // them are dropped unless the chart is a value range.
                    add(i, c, p.low, p.high, *series, bar, p);
                } else if (value_range) {
                    // A further point of a value range marks the expected value at its low.
                    add(2, c, p.low, p.low, *series, bar, p);
                }
            }
        }
    }
}

void CJovBarGraphView::FormatChart(fw::ChartModel& model) {
    CJovChartView::FormatChart(model);
    const CBarGraphDoc* d = GetBarDoc();
    if (d == nullptr) return;
    // Either the document's flag or the view's is enough to show the legend. This runs after the
    // base class, so its answer replaces the one set there.
    model.legend = (d->state & kBarStateLegend) != 0 || (displayFlags & kViewLegend) != 0;
}

// Adjusts the Y title before the base class rebuilds the chart, so the new title is in place in
// time. A title that matches none of the compared defaults is left alone.
void CJovBarGraphView::RebuildChart(int reason) {
    if (CBarGraphDoc* d = GetBarDoc()) {
        // The Y title follows the value set shown while it holds one of the default texts.
        const auto texts = [](bool delta) {
            return delta ? std::pair<std::string, std::string>{kVoicEvTitle, kVoicCeTitle}
                         : std::pair<std::string, std::string>{kEvTitle, kCeTitle};
        };
        const std::string title = d->GetTitle(kYTitle);
        const bool ce = (d->state & kBarStateShowCe) != 0;
        const bool delta = (d->state & kBarStateBaseDelta) != 0;
        if (reason == kCommandCertainEquivalents) {
            const auto [e, c] = (d->kind & kBarKindVoic) ? texts(delta) : texts(false);
            // When certain equivalents have just been turned on, "Expected Value" becomes "Certain
            // Equivalent"; turning them off reverses it.
            if (ce && title == e) d->SetTitle(c, kYTitle);
            else if (!ce && title == c) d->SetTitle(e, kYTitle);
        } else if (reason == kCommandAxisBaseDelta) {
            // The flag was flipped before this call, so the title still on the chart belongs to
            // the opposite setting; hence the old pair is looked up with the negated flag.
            const auto [old_e, old_c] = texts(!delta);
            const auto [e, c] = texts(delta);
            if (!ce && title == old_e) d->SetTitle(e, kYTitle);
            else if (ce && title == old_c) d->SetTitle(c, kYTitle);
        }
    }
    CJovChartView::RebuildChart(reason);
}

// The document switches its values first, because RebuildChart reads the resulting flag to choose
// the title.
void CJovBarGraphView::OnSwitchEvCe() {
    CBarGraphDoc* d = GetBarDoc();
    if (d == nullptr) return;
    d->SwitchEvCe();
    Customised();
    RebuildChart(kCommandCertainEquivalents);
}

// Out-of-range indexes give null. The pointer refers into refs_, so it must not be kept across a
// rebuild, which refills that table.
const CJovChartView::BarRef* CJovBarGraphView::BarRefAt(int series, int point) const {
    if (series < 0 || static_cast<std::size_t>(series) >= refs_.size()) return nullptr;
    const std::vector<BarRef>& refs = refs_[static_cast<std::size_t>(series)];
    return point >= 0 && static_cast<std::size_t>(point) < refs.size() ? &refs[static_cast<std::size_t>(point)] : nullptr;
}

// The axis lines live in the document's state, so they are read after the base class has loaded
// its options; StoreAxisLines writes them back.
void CJovBarGraphView::LoadOptions() {
    CJovChartView::LoadOptions();
    if (const CBarGraphDoc* d = GetBarDoc()) LoadAxisLines(d->state, kBarAxisLines);
}

void CJovBarGraphView::StoreAxisLines() {
    if (CBarGraphDoc* d = GetBarDoc()) d->state = WithAxisLines(d->state, kBarAxisLines);
}

// The table is built once and chained to the general chart commands. Single-id ranges are used so
// that OnBarCommand receives the id and one handler can serve them all.
const fw::CommandTable& CJovBarGraphView::Commands() const {
    static const fw::CommandTable table = [] {
        fw::CommandTable t(&CJovChartView::ChartCommands());
        for (int id : {kCommandShowLabels, kCommandColumnChart, kCommandEvCeValues, kCommandAxisBaseDelta,
                       kCommandAdditive}) {
            t.OnRange(id, id, &CJovBarGraphView::OnBarCommand);
            t.OnUpdate(id, &CJovBarGraphView::OnUpdateBarCommand);
        }
        t.On(kCommandCertainEquivalents, &CJovBarGraphView::OnSwitchEvCe);
        t.OnUpdate(kCommandCertainEquivalents, &CJovBarGraphView::OnUpdateBarCommand);
        return t;
    }();
    return table;
}

// Each command flips one bit, then marks the chart customised and rebuilds it with the id as the
// reason. An unknown id returns before either happens.
void CJovBarGraphView::OnBarCommand(int id) {
    CBarGraphDoc* d = GetBarDoc();
    if (d == nullptr) return;
    switch (id) {
    case kCommandShowLabels: d->state ^= kBarStateValueLabels; break;
    case kCommandColumnChart:
        d->kind ^= kBarKindColumns;
        // Grid lines stay on the value axis: X grid lines on horizontal bars, Y on columns.
        if (displayFlags & (kViewXGrid | kViewYGrid)) {
            // Both grid flags are cleared before one is set, so a chart that had both grids ends
            // with the one on the value axis. The kind has already been flipped here, so the test
            // sees the new orientation.
            displayFlags &= ~(kViewXGrid | kViewYGrid);
            displayFlags |= (d->kind & kBarKindColumns) ? kViewYGrid : kViewXGrid;
            StoreAxisLines();
        }
        break;
    case kCommandEvCeValues: d->state ^= kBarStateEvCeValues; break;
    case kCommandAxisBaseDelta: d->state ^= kBarStateBaseDelta; break;
    case kCommandAdditive: d->state ^= kBarStateAdditive; break;
    default: return;
    }
    Customised();
    RebuildChart(id);
}

// Without a bar document or any series the commands are disabled and their check marks are not
// touched.
void CJovBarGraphView::OnUpdateBarCommand(fw::CommandState& state) {
    const CBarGraphDoc* d = GetBarDoc();
    if (d == nullptr || !HasSeries()) {
        state.Enable(false);
        return;
    }
    const bool tornado = d->IsTornado();
    switch (state.id) {
    case kCommandShowLabels: state.SetCheck((d->state & kBarStateValueLabels) != 0); break;
    case kCommandColumnChart:
        // A tornado keeps its horizontal bars.
        state.Enable(!tornado);
        state.SetCheck((d->kind & kBarKindColumns) != 0);
        break;
    case kCommandEvCeValues:
        state.Enable(tornado);
        state.SetCheck((d->state & kBarStateEvCeValues) != 0);
        break;
    case kCommandAxisBaseDelta:
        state.Enable(tornado && !d->ev_bases.empty());
        state.SetCheck((d->state & kBarStateBaseDelta) != 0);
        break;
    case kCommandCertainEquivalents: {
        // Both value sets held, and a set to switch to: any plain chart; a tornado with an
        // expected-value series; value of information with expected-value bars.
        bool served = false;
        // The three cases are tried in order; a chart that fits none of them leaves served false
        // and the command disabled.
        if ((d->kind & kBarKindTornadoOrVoicMask) == 0) {
            served = true;
        } else if (tornado) {
            served = std::any_of(d->series.begin(), d->series.end(),
                                 [](const BarSeries& s) { return (s.flags & kSeriesEv) != 0; });
        } else if ((d->kind & kBarKindVoic) && !d->series.empty()) {
            const auto& bars = d->series.front().bars;
            served = std::any_of(bars.begin(), bars.end(), [](const BarItem& b) { return (b.flags & kBarCe) == 0; });
        }
        state.Enable(d->two_value != 0 && served);
        // Must follow Enable, since it reads the enabled state: a disabled command shows no check
        // mark even when the flag is set.
        state.SetCheck(state.enabled && (d->state & kBarStateShowCe) != 0);
        break;
    }
    case kCommandAdditive:
        // Only a plain chart of one series adds up.
        state.Enable((d->kind & kBarKindNotAdditive) == 0 && d->series.size() == 1);
        state.SetCheck((d->state & kBarStateAdditive) != 0);
        break;
    default: break;
    }
}

}  // namespace jov
