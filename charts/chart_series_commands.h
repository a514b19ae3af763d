// The SERIES tab of the chart views: hiding, unhiding and renaming the selected series or
// point, its label place, line weight and marker size, the EV/CE line labels of risk
// profiles, the sort of bar charts and the initial-decision switch of rainbows. The handlers
// are members of CJovChartView (chart_series_commands.cpp); they reach the ribbon through the
// chart shell (chart_view.h). This header gives the small text rules they share.
#pragma once

#include <string>

namespace jov {

// `text` with only the characters of `allowed` kept.
std::string filter_chars(const std::string& text, const char* allowed);

// The items of the EV/CE label alignment box, by the alignment's index (0 bottom, 1 top,
// 2 centre).
inline constexpr const char* kEvCeAlignmentItems[3] = {"Bottom", "Top", "Center"};

// The sort kinds of bar charts as the "Type" box gives them: the bars within the series, or
// the series ordered by one bar.
inline constexpr long long kSortBarsWithinSeries = 2;
inline constexpr long long kSortSeriesByBar = 12;

}  // namespace jov
