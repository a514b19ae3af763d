/*
 * Turns the profile table of a finished portfolio analysis into chart input, and drives the
 * analysis from clearing old results to making new documents. The converters copy the table and
 * the portfolio's elements into the plain rows the chart builders take. The driver clears, runs,
 * checks that the run left a total, and only then has the charts made. The run and the charts meet
 * in `RunProfiles`, which the run replaces only when it succeeds.
 */
#include "runs/portfolio_outputs.h"

#include <algorithm>

#include "core/errors.h"
#include "core/number_display.h"
#include "portfolio/portfolio.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "runs/portfolio_run.h"
#include "workspace/workspace.h"

namespace jov {

PortfolioMeasures portfolio_measures_of(const Portfolio& p) {
    PortfolioMeasures m = PortfolioMeasures::Of(p.AttributeNames, p.AttributeFlags, {});
    m.given_success_conditioned = true;
    return m;
}

std::vector<PortfolioProfileRow> portfolio_chart_rows(const ProfileTable& table) {
    std::vector<PortfolioProfileRow> rows;
    for (const std::vector<ProfileCell>& r : table.rows) {
        PortfolioProfileRow row;
        for (const ProfileCell& c : r) row.push_back({c.ev, c.ce});
        // The order of rows is kept, so after a completed run the projects come first and the
        // portfolio's total is last.
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<PortfolioChartProject> portfolio_chart_projects(Portfolio& p) {
    std::vector<PortfolioChartProject> out;
    for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g))
        for (PortfolioElement* e = p.FirstElement(g); e != nullptr; e = p.NextElement(e, false)) {
            PortfolioChartProject c;
            // An unnamed element shows its group's name, as in the run's row names, but without
            // the number the run appends to tell equal names apart.
            c.name = e->Name.empty() ? g->Name : e->Name;
            c.skipped = e->RunValue1 != 0;
            c.database = Portfolio::IsDatabaseGroup(g);
            c.model_id = g->ModelID;
            c.project_ids = e->ProjectIDs;
            std::copy(e->CategoryCodes.begin(), e->CategoryCodes.end(), c.codes.begin());
            out.push_back(c);
        }
    return out;
}

PortfolioChartSettings portfolio_chart_settings(const Portfolio& p, CJovDoc& workspace) {
    PortfolioChartSettings s;
    s.portfolio_key = p.Key;
    s.project_entry_flag = p.ProjectEntryFlag;
    s.output_scaling = number_display.scaling_exponent;
    s.probs_as_percents = number_display.probabilities_as_percents != 0;
    // A `lastRunTime` of 0 means no run has stamped the workspace, so the present time stands in.
    s.run_time = workspace.lastRunTime != 0 ? workspace.lastRunTime : stored_now();
    return s;
}

bool portfolio_has_results(const Portfolio& p) { return p.RunProfiles.projects > 0 && !p.RunProfiles.rows.empty(); }

std::vector<PortfolioAlternativeRows> portfolio_chart_alternatives(const ProfileTable& table) {
    std::vector<PortfolioAlternativeRows> out;
    // The run adds one set per project, in the same order as the project rows. A model without an
    // initial decision has a set of one alternative, the project's own row.
    for (const AlternativeSet& set : table.alternatives) {
        PortfolioAlternativeRows rows;
        rows.names = set.names;
        for (const std::vector<ProfileCell>& r : set.rows) {
            PortfolioProfileRow row;
            for (const ProfileCell& c : r) row.push_back({c.ev, c.ce});
            rows.rows.push_back(std::move(row));
        }
        out.push_back(std::move(rows));
    }
    return out;
}

bool analyze_portfolio_with_outputs(CJovDoc& workspace, Portfolio& p, bool ask,
                                    const std::function<void(const std::function<void()>&)>& wrap,
                                    PortfolioAnalysisMade& made) {
    if (!p.ClearRiskProfileData(workspace, ask)) return false;
    PortfolioAnalysisOptions options;
    options.per_alternative = p.InitialDecisionProductivityRatio != 0;
    // The run fills this while it totals the first column, so `made.tornado` can be set even when
    // a later column fails and this function returns false.
    options.tornado_chart = &made.tornado;
    // `wrap` returns nothing, so the outcome comes back through this captured flag; it stays false
    // if `wrap` does not call the function.
    bool completed = false;
    wrap([&] { completed = run_portfolio_analysis(workspace, p, options); });
    // Noted before the outcome is tested, because the clearing above has already taken old results
    // away even when the run does not complete.
    workspace.NoteDocumentChange();
    if (!completed || !portfolio_has_results(p)) return false;
    // A roll-up that produced no total says so and charts nothing.
    const ProfileTable& table = p.RunProfiles;
    // The total's row follows the projects: with 3 projects they are rows 0 to 2 and the total is
    // row 3. One column with an expected-value profile is enough, since the roll-up skips columns
    // in which no project has a profile.
    bool total = false;
    if (static_cast<std::size_t>(table.projects) < table.rows.size())
        for (const ProfileCell& cell : table.rows[static_cast<std::size_t>(table.projects)])
            total = total || !cell.ev.empty();
    if (!total) {
        show_warning(kNoPortfolioTotal);
        return false;
    }
    made.outputs = make_portfolio_analysis_outputs(workspace, p);
    return true;
}

std::vector<CJovSubDoc*> make_portfolio_analysis_outputs(CJovDoc& ws, Portfolio& p) {
    const std::vector<PortfolioProfileRow> rows = portfolio_chart_rows(p.RunProfiles);
    const PortfolioMeasures m = portfolio_measures_of(p);
    const std::vector<PortfolioChartProject> projects = portfolio_chart_projects(p);
    const PortfolioChartSettings s = portfolio_chart_settings(p, ws);
    const int n = p.RunProfiles.projects;
    // One certain-equivalent profile anywhere in the table is enough to turn this on; a run whose
    // models have no utility function leaves them all empty.
    bool ce = false;
    for (const PortfolioProfileRow& r : rows)
        for (const PortfolioProfileCell& c : r) ce = ce || !c.certain_equivalent.empty();
    std::vector<CJovSubDoc*> made;
    if (p.PortfolioDistribution)
        for (CDistribDoc* d : report_ev_ce(ws, rows, p.RunProfiles.row_names, {}, n, m, true, 0, true,
                                           p.PortfolioDistributionIndex, ce, s))
            made.push_back(d);
    // A builder that returns null has nothing to chart, and the test keeps null out of the
    // returned list.
    if (p.RiskReward)
        if (CJovSubDoc* d = build_portfolio_ratio_chart(ws, rows, m, projects, kPortfolioBubbleChart, s)) made.push_back(d);
    if (p.ProductivityRatio)
        if (CJovSubDoc* d = build_portfolio_ratio_chart(ws, rows, m, projects, kPortfolioRatioChart, s)) made.push_back(d);
    // The alternatives exist only if this option was already on when the analysis ran, so
    // switching it on afterwards gives no chart until the next run.
    if (p.InitialDecisionProductivityRatio && !p.RunProfiles.alternatives.empty())
        if (CJovSubDoc* d = build_portfolio_alternatives_ratio_chart(ws, portfolio_chart_alternatives(p.RunProfiles), m,
                                                                     projects, s))
            made.push_back(d);
    if (p.ProjectValueRange)
        if (CJovSubDoc* d = build_portfolio_value_chart(ws, rows, m, projects, false, 0, s)) made.push_back(d);
    if (p.ExpectedPotentialValue)
        if (CJovSubDoc* d = build_portfolio_value_chart(ws, rows, m, projects, true, 0, s)) made.push_back(d);
    return made;
}

}  // namespace jov
