// What the charts of a portfolio are made from: the rows of the last analysis' profile table,
// its measures, its projects and the chart settings; and the documents Analyze makes after an
// analysis, as the portfolio's output options ask. The desktop's PORTFOLIO commands and the
// automation server's portfolio analysis both make them. GUI thread only.
#pragma once

#include <functional>
#include <vector>

#include "results/portfolio_charts.h"

namespace jov {

class CBarGraphDoc;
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

inline constexpr char kNoPortfolioTotal[] =
    "The portfolio analysis produced no total: no project gave values for the portfolio's attributes. Check "
    "that each group's model gives one value per attribute (PORTFOLIO > Attributes).";

// What Analyze made: the output documents in order, and the portfolio tornado when its option
// asked for one.
struct PortfolioAnalysisMade {
    std::vector<CJovSubDoc*> outputs;
    CBarGraphDoc* tornado = nullptr;
};

// Analyze, the one path of the desktop command and the automation request: the old outputs of
// the portfolio and the unsaved results of its models go first (asked about with `ask`), then
// the run as the portfolio's output options ask (profiles per alternative of the initial
// decision for the decision alternatives ratio chart, the portfolio tornado), through `wrap`
// (which the desktop runs under its status window), then the outputs. False when nothing was
// cleared (declined), the run did not complete or it produced no results; run errors are thrown
// on. A roll-up that produced no total says so and charts nothing.
bool analyze_portfolio_with_outputs(CJovDoc& workspace, Portfolio& p, bool ask,
                                    const std::function<void(const std::function<void()>&)>& wrap,
                                    PortfolioAnalysisMade& made);

// The documents of an analysis: the portfolio's risk profile, the risk/reward and productivity
// ratio charts, the decision alternatives ratio chart, the project value range and the expected/potential value charts, each when its
// output option is on (and the results hold something to chart). Returns them in that order.
std::vector<CJovSubDoc*> make_portfolio_analysis_outputs(CJovDoc& workspace, Portfolio& p);

}  // namespace jov
