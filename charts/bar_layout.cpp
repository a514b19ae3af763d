/*
 * Translates between a results table and a chart's series, bars and points, in both directions.
 * ReloadFromChart reads names, hidden flags, marker choices and own colours out of the chart into
 * lists indexed by table row or column, and RebuildFromTable discards the chart's series and
 * builds new ones from those lists. The ordered cluster, bar and segment entries decide what is
 * shown and in which order; their ids index both the lists and the table. A reload therefore has
 * to come before a rebuild, or titles come out blank and options fall back to defaults.
 */
#include "charts/bar_layout.h"

#include "charts/format_color_dialog.h"
#include "results/bar_graph_doc.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr std::uint32_t kLayoutZeroKind = kBarKindReportByColumn;
constexpr std::uint32_t kClusterBarFlags = kBarValue | kBarSignedValue;
// Used by clustered bars, where zero counts as non-positive; stacked bars put zero on the upward
// side instead.
constexpr std::uint32_t kPositivePoint = 0x20B;
constexpr std::uint32_t kNonPositivePoint = 0x10B;
// ReloadFromChart recognises a marker by kPointSingleValue, so that bit must stay in this mask for
// the choice to survive a reload.
constexpr std::uint32_t kPointAsMarker = kPointSingleValue | kPointResult;
constexpr std::uint32_t kStackedUpPoint = 0x2020A;
constexpr std::uint32_t kStackedDownPoint = 0x2010A;

// Gives null for a negative or too large id, so an entry whose row or column no longer exists is
// ignored. The pointer is valid only until the vector is resized.
template <typename T>
T* at(std::vector<T>& v, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? &v[static_cast<std::size_t>(i)] : nullptr;
}
template <typename T>
const T* at(const std::vector<T>& v, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? &v[static_cast<std::size_t>(i)] : nullptr;
}
template <typename T>
T value_or(const std::vector<T>& v, int i, T fallback) {
    const T* p = at(v, i);
    return p ? *p : fallback;
}
std::string name_at(const std::vector<std::string>& v, int i) { return value_or<std::string>(v, i, {}); }

// Leaves `value` untouched when the cell is out of range or missing, so callers set their own
// default first.
bool table_value(const PortfolioResults& t, int row, int column, double& value) {
    if (row < 0 || row >= t.projects || column < 0 || column >= t.columns) return false;
    const double v = t.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    if (is_missing_value(v)) return false;
    value = v;
    return true;
}

// Gives -1 for an unknown row or set, which matches no segment id from 0 up.
int category_code(const PortfolioResults& t, int row, int type) {
    if (row < 0 || row >= t.projects || type < 0 || type >= t.sets) return -1;
    return t.categories[static_cast<std::size_t>(row)][static_cast<std::size_t>(type)];
}

}  // namespace

// With layout 0 the bars are table rows and the clusters are columns, so cluster 2, bar 5 reads
// row 5, column 2; any other layout reads row 2, column 5.
bool BarDataLayout::ClusterValue(const CBarGraphDoc& chart, int cluster, int bar, double& value) const {
    if (!chart.results) return false;
    return layout == 0 ? table_value(*chart.results, bar, cluster, value)
                       : table_value(*chart.results, cluster, bar, value);
}

bool BarDataLayout::SegmentValue(const CBarGraphDoc& chart, int bar, int segment, double& value) const {
    if (!chart.results) return false;
    const PortfolioResults& t = *chart.results;
    // Subtotals take the bar as a table column whatever the layout, and add up the rows whose
    // category equals the segment. With categories 0, 1, 0 and values 5, 2, -3, segment 0 gives 2.
    if (subtotals) {
        if (bar < 0 || bar >= t.columns) return false;
        value = 0.0;
        for (int row = 0; row < t.projects; ++row) {
            double v = 0.0;
            if (category_code(t, row, category_type) == segment && table_value(t, row, bar, v)) value += v;
        }
        // A category without rows or values still succeeds with 0, so it gets a zero-height point
        // and not an empty one.
        return true;
    }
    return layout == 0 ? table_value(t, bar, segment, value) : table_value(t, segment, bar, value);
}

void BarDataLayout::ClearSegmentCandidates() {
    segment_names.clear();
    segment_point.clear();
    segment_colour.clear();
    // -1 means no candidates are known, as opposed to 0 for a set without labels.
    segment_count = -1;
}

// The name, marker and colour lists must keep equal lengths, since one segment id indexes all
// three. Colour -1 stands for no own colour.
void BarDataLayout::SetCategoryCandidates(const CBarGraphDoc& chart, int type) {
    ClearSegmentCandidates();
    if (!chart.results || type < 0 || type >= chart.results->sets) return;
    segment_names = chart.results->set_labels[static_cast<std::size_t>(type)];
    segment_count = static_cast<int>(segment_names.size());
    segment_point.assign(segment_names.size(), 0);
    segment_colour.assign(segment_names.size(), -1);
}

// Without `refill` only the candidate names and default options are renewed, and the chosen
// entries keep their order. Without results it returns false with the candidates emptied and the
// entries untouched.
bool BarDataLayout::ReloadFromChart(CBarGraphDoc& chart, bool refill) {
    cluster_names.clear();
    bar_names.clear();
    bar_hidden.clear();
    bar_point.clear();
    bar_colour.clear();
    ClearSegmentCandidates();
    if (!chart.results) return false;
    const PortfolioResults& t = *chart.results;
    const std::vector<std::string>& rows = t.project_names;
    const std::vector<std::string>& columns = t.column_names;
    if (!stacked) cluster_names = layout == 0 ? columns : rows;
    bar_names = layout == 0 ? rows : columns;
    bar_hidden.assign(bar_names.size(), 0);
    bar_point.assign(bar_names.size(), 0);
    bar_colour.assign(bar_names.size(), -1);

    BarSeries* first_series = chart.series.empty() ? nullptr : &chart.series.front();
    const BarItem* first_bar = first_series && !first_series->bars.empty() ? &first_series->bars.front() : nullptr;
    if (stacked) {
        if (!subtotals) {
            if (stack_totals && first_bar) {
                for (std::size_t k = 0; k < first_bar->points.size(); ++k) {
                    const BarPoint& p = first_bar->points[k];
                    // Names are stored by point id, or by position when the id is negative. Ids 0
                    // and 3 give four names, the middle two blank, while segment_count is 2.
                    const std::size_t index = p.id >= 0 ? static_cast<std::size_t>(p.id) : k;
                    if (segment_names.size() <= index) segment_names.resize(index + 1);
                    segment_names[index] = p.label;
                }
                segment_count = static_cast<int>(first_bar->points.size());
            } else {
                segment_names = layout == 0 ? columns : rows;
                segment_count = static_cast<int>(segment_names.size());
            }
            segment_point.assign(segment_names.size(), 0);
            segment_colour.assign(segment_names.size(), -1);
        } else if (category_type >= 0) {
            SetCategoryCandidates(chart, category_type);
        }
    }
    if (!refill) return true;

    clusters.clear();
    bars.clear();
    if (!stacked)
        for (const BarSeries& s : chart.series) {
            clusters.push_back({s.title, s.id});
            // The chart's own title replaces the table's name, so an edited title survives the
            // next rebuild.
            if (std::string* n = at(cluster_names, s.id)) *n = s.title;
        }
    // A bar's place in its series is its id; the table row or column it shows is its second id.
    if (first_series)
        for (const BarItem& b : first_series->bars) {
            const int id = b.second_id;
            bars.push_back({b.title, id});
            if (std::string* n = at(bar_names, id)) *n = b.title;
            if (int* h = at(bar_hidden, id)) *h = (b.flags & kBarHidden) ? 1 : 0;
            // A clustered bar has one point, so its first point holds the marker and colour
            // choice. Only the first series is read, and the choice then applies to that bar in
            // every cluster.
            if (!stacked && !b.points.empty()) {
                const BarPoint& p = b.points.front();
                if (int* f = at(bar_point, id)) *f = (p.flags & kPointSingleValue) ? 1 : 0;
                if (p.flags & kPointOwnColour)
                    if (std::int32_t* c = at(bar_colour, id)) *c = p.colour;
            }
        }
    bool any_points = false;
    for (const BarSeries& s : chart.series)
        for (const BarItem& b : s.bars) any_points = any_points || !b.points.empty();
    // If no bar has points there is nothing to read the segments from, so the earlier selection is
    // kept.
    if (stacked && any_points) {
        segments.clear();
        if (first_bar) {
            const std::size_t limit = segment_count < 0 ? 0 : static_cast<std::size_t>(segment_count);
            for (std::size_t k = 0; k < first_bar->points.size() && k < limit; ++k) {
                const BarPoint& p = first_bar->points[k];
                const int id = p.id >= 0 ? p.id : static_cast<int>(k);
                segments.push_back({p.label, p.id});
                if (std::string* n = at(segment_names, id)) *n = p.label;
                if (int* f = at(segment_point, id)) *f = (p.flags & kPointSingleValue) ? 1 : 0;
                if (p.flags & kPointOwnColour)
                    if (std::int32_t* c = at(segment_colour, id)) *c = p.colour;
            }
        }
    }
    return true;
}

void BarDataLayout::RebuildFromTable(CBarGraphDoc& chart) const {
    if (!chart.results) return;
    const PortfolioResults& table = *chart.results;
    const bool had_series = !chart.series.empty();
    // Id and flags are copied now because the deletion below invalidates the pointer.
    BarSeries* selected = chart.GetActiveSeries(false);
    const bool remember = selected != nullptr;
    const std::int32_t selected_id = remember ? selected->id : -1;
    const std::uint32_t selected_flags = remember ? selected->flags : 0;
    while (!chart.series.empty()) chart.DeleteSeries(&chart.series.front());

    if (!stacked) {
        for (const BarLayoutEntry& cluster : clusters) {
            const int c = cluster.id;
            BarSeries& s = chart.AddSeries(c, static_cast<std::int32_t>(chart.series.size()), -1,
                                           name_at(cluster_names, c), kSeriesEv);
            for (const BarLayoutEntry& entry : bars) {
                const int b = entry.id;
                double v = 0.0;
                // A missing value becomes a zero bar here, while a stacked chart leaves the point
                // empty.
                if (!ClusterValue(chart, c, b, v)) v = 0.0;
                const bool hidden = value_or(bar_hidden, b, 0) != 0;
                const bool as_point = value_or(bar_point, b, 0) != 0;
                const std::string title = name_at(bar_names, b);
                BarItem bar = chart.NewBar(s, 1, s.bar_count, b, title, kClusterBarFlags | (hidden ? kBarHidden : 0), "");
                // A bar spans from zero to its value: -4 gives low -4 and high 0. A marker has
                // both ends at the value.
                const double low = as_point ? v : (v < 0.0 ? v : 0.0);
                const double high = as_point ? v : (v > 0.0 ? v : 0.0);
                const std::uint32_t flags = as_point ? kPointAsMarker : (v > 0.0 ? kPositivePoint : kNonPositivePoint);
                std::int32_t colour = b;
                if (layout == 0 && chart.project_integers != 0 && b >= 0 && b < table.projects)
                    colour = table.integers[1][static_cast<std::size_t>(b)];
                chart.SetBarPoint(bar, 0, -1, high, low, v, flags, colour, title, -1.0, -1, -1);
                BarItem& placed = chart.InsertBar(s, std::move(bar));
                BarPoint& p = placed.points.front();
                const std::int32_t own = value_or(bar_colour, b, std::int32_t{-1});
                // An own colour takes precedence over category colouring. Its flag must be set
                // too, or the next reload would drop the colour.
                if (own != -1) {
                    p.colour = own;
                    p.flags |= kPointOwnColour;
                } else if ((chart.display_flags & kBarColourByCategory) != 0 && chart.category_column >= 0) {
                    // Categories belong to table rows, which are the bars in layout 0 and the
                    // clusters otherwise.
                    p.colour = category_code(table, layout == 0 ? b : c, chart.category_column);
                }
            }
        }
        chart.ResetSeriesStyles();
    } else {
        if (subtotals) {
            chart.category_column = category_type;
            chart.kind |= kBarKindCategoryColumn;
        } else {
            chart.kind &= ~kBarKindCategoryColumn;
        }
        const std::string title = chart.workspace ? chart.workspace->portfolioName : std::string();
        BarSeries& s = chart.AddSeries(0, 0, -1, title, kSeriesEv);
        chart.ResetSeriesStyles();
        for (const BarLayoutEntry& entry : bars) {
            const int b = entry.id;
            const bool hidden = value_or(bar_hidden, b, 0) != 0;
            BarItem bar = chart.NewBar(s, static_cast<int>(segments.size()), s.bar_count, b, name_at(bar_names, b),
                                       hidden ? kBarHidden : 0, "");
            // Positive and negative values stack separately away from zero: 5, -2, 3 become [0,
            // 5], [-2, 0] and [5, 8].
            double upper = 0.0;
            double lower = 0.0;
            for (std::size_t k = 0; k < segments.size(); ++k) {
                const int seg = segments[k].id;
                double v = 0.0;
                if (!SegmentValue(chart, b, seg, v)) {
                    // The empty point keeps its place, so point k still belongs to segment k.
                    BarPoint& empty = bar.points[k];
                    empty.flags = 0;
                    empty.label.clear();
                    continue;
                }
                double low = 0.0;
                double high = 0.0;
                std::uint32_t flags = 0;
                // A marker sits at its own value and leaves both running ends alone, so later
                // segments stack as if it were absent.
                if (value_or(segment_point, seg, 0) != 0) {
                    flags = kPointAsMarker;
                    low = high = v;
                } else if (v >= 0.0) {
                    flags = kStackedUpPoint;
                    low = upper;
                    high = upper + v;
                    upper += v;
                } else {
                    flags = kStackedDownPoint;
                    high = lower;
                    low = lower + v;
                    lower += v;
                }
                std::int32_t colour = seg;
                const std::int32_t own = value_or(segment_colour, seg, std::int32_t{-1});
                if (own != -1) {
                    colour = own;
                    flags |= kPointOwnColour;
                }
                chart.SetBarPoint(bar, static_cast<int>(k), seg, high, low, v, flags, colour, name_at(segment_names, seg),
                                  -1.0, -1, -1);
            }
            chart.InsertBar(s, std::move(bar));
        }
    }
    while (!chart.labels.empty()) chart.RemoveLabel(0);
    // The legend is switched on only when the chart had no series before, so rebuilding a filled
    // chart keeps its legend setting.
    if (!had_series && (stacked || chart.series.size() > 1)) {
        chart.state |= kBarStateLegend;
        if (chart.legend_position == -1) chart.legend_position = 4;
    }
    // The selection is found again by id. A stacked chart has only series 0, so a selection with
    // another id is dropped.
    BarSeries* again = remember ? chart.FindSeriesById(selected_id, false) : nullptr;
    if (again) {
        // The sort direction is left out of the restored flags and passed to SelectSeries instead,
        // as 1 for ascending and 2 otherwise.
        again->flags |= selected_flags & ~std::uint32_t{kSeriesAscending | kSeriesDescending};
        chart.SelectSeries(again, (selected_flags & kSeriesAscending) ? 1 : 2);
    } else {
        chart.state &= ~kBarStateSeriesSelected;
    }
    if (layout == 0)
        chart.kind |= kLayoutZeroKind;
    else
        chart.kind &= ~kLayoutZeroKind;
    // The range is computed after all bars are in place and before the redraw, which is skipped
    // when no callback is set.
    chart.CalcDataRange(nullptr, nullptr);
    if (bar_chart_views().redraw) bar_chart_views().redraw(chart);
    chart.Touch();
}

}  // namespace jov
