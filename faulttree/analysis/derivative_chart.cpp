/*
 * Turns the outcome of a derivative run into a bar chart document that is added to the workspace
 * before it is filled. One pass over the outcome builds a series with two bars for each name, and
 * the steps on the whole chart, such as sorting, follow once every series is in. The caller gets a
 * reference to the document, not a copy.
 */
#include "faulttree/analysis/derivative_chart.h"

#include <algorithm>
#include <memory>

#include "faulttree/analysis/cut_set_report.h"
#include "results/bar_graph_doc.h"
#include "workspace/workspace.h"

namespace jov::ft {

namespace {

constexpr std::uint32_t kDerivativeChartKind = kBarKindPartialDerivatives | kBarKindLinkedOutput;
constexpr std::uint32_t kDerivativeChartState = 0x600;
constexpr std::uint32_t kSortedByImpact = 0x8000;
constexpr std::uint32_t kDerivativeDisplayFlags = 0x100 | 0x40;
constexpr std::int32_t kDerivativeColour = 45;
constexpr std::int32_t kImpactColour = 46;
// Each point is a segment from its low to its high end, in the value range, with its value.
constexpr std::uint32_t kSegment = kPointInRange | kPointResult | kPointLowToHigh;

}  // namespace

CBarGraphDoc& chart_derivatives(CJovDoc& workspace, std::int32_t model_key, const DerivativeOutcome& outcome,
                                bool by_impact) {
    auto& chart = static_cast<CBarGraphDoc&>(workspace.AddDocument(make_document<CBarGraphDoc>(&workspace)));
    // The sort bit in the state and the sort after the loop both follow by_impact, so they must
    // change together.
    chart.SetupChart(kDerivativeChartKind, kDerivativeChartState | (by_impact ? kSortedByImpact : 0u), "", 0, 1, 0.0,
                     -1.0, model_key, 0, 0, 2, -2, false, false);
    chart.display_flags |= kDerivativeDisplayFlags;
    for (std::size_t i = 0; i < outcome.names.size(); ++i) {
        std::string label = cut_set_display_name(outcome.names[i]);
        std::replace(label.begin(), label.end(), '_', ' ');
        BarSeries& series = chart.AddSeries(static_cast<std::int32_t>(i), -1, -1, label, 0);
        // Names, derivatives and probabilities are read by the same index, so the last two need at
        // least as many entries as names.
        const double d = outcome.derivatives[i];
        const double p = outcome.probabilities[i];
        const double impact = maximum_impact(d, p);
        BarItem derivative = chart.NewBar(series, 1, 0, -1, "Partial Derivative", 0, "");
        // The segment runs between zero and d whatever its sign: d = -0.2 gives a high end of 0
        // and a low end of -0.2.
        chart.SetBarPoint(derivative, 0, 0, std::max(d, 0.0), std::min(d, 0.0), d, kSegment, kDerivativeColour, "", p, -1,
                          -1);
        // The bar is moved from here, so its point has to be set first.
        chart.InsertBar(series, std::move(derivative));
        BarItem most = chart.NewBar(series, 1, 1, -1, "Maximum Impact", 0, "");
        chart.SetBarPoint(most, 0, 0, impact, 0.0, impact, kSegment, kImpactColour, "", p, -1, -1);
        chart.InsertBar(series, std::move(most));
    }
    chart.ResetSeriesStyles();
    // The index picks the bar to sort on, matching the 0 and 1 given to NewBar above.
    chart.SortSeriesByBar(by_impact ? 1 : 0, kBarStateSortDescending);
    chart.ToggleHideNegligible();
    chart.CalcDataRange(nullptr, nullptr);
    return chart;
}

}  // namespace jov::ft
