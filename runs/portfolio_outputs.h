// What the charts of a portfolio are made from: the rows of the last analysis' profile table,
// its measures, its projects and the chart settings; and the documents Analyze makes after an
// analysis, as the portfolio's output options ask. The desktop's PORTFOLIO commands and the
// automation server's portfolio analysis both make them. GUI thread only.
#pragma once

#include <vector>

#include "results/portfolio_charts.h"

namespace jov {

class CJovDoc;
class CJovSubDoc;
class Portfolio;
struct ProfileTable;

// The measures of the analysis' table: no status columns; its given-success columns hold the
// profiles given success.
PortfolioMeasures portfolio_measures_of(const Portfolio& p);
// The table's rows as the chart builders take them.
std::vector<PortfolioProfileRow> portfolio_chart_rows(const ProfileTable& table);
// The projects of the portfolio in row order: every element of every group.
std::vector<PortfolioChartProject> portfolio_chart_projects(Portfolio& p);
PortfolioChartSettings portfolio_chart_settings(const Portfolio& p, CJovDoc& workspace);
// The alternatives of each project row (of the first decision) as the charts take them.
std::vector<PortfolioAlternativeRows> portfolio_chart_alternatives(const ProfileTable& table);
// Whether the portfolio holds the results of an analysis.
bool portfolio_has_results(const Portfolio& p);

// The documents of an analysis: the portfolio's risk profile, the risk/reward and productivity
// ratio charts, the decision alternatives ratio chart, the project value range and the expected/potential value charts, each when its
// output option is on (and the results hold something to chart). Returns them in that order.
std::vector<CJovSubDoc*> make_portfolio_analysis_outputs(CJovDoc& workspace, Portfolio& p);

}  // namespace jov
