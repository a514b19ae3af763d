// The time-series and portfolio run requests of the workspace object: the runs the desktop's
// Time Series Percentiles and Analyze commands make, with the requests' own checks and texts.
#include "automation/workspace_runs.h"

#include <functional>
#include <new>
#include <string>

#include "automation/object_support.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "portfolio/portfolio.h"
#include "runs/portfolio_outputs.h"
#include "runs/portfolio_run.h"
#include "runs/time_series_percentiles.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace {

constexpr char kInvalidWindow[] = "Invalid attributes for time series";
constexpr char kNoFractileData[] = "Fractile data is not available.";
constexpr char kPortfolioNotValid[] = "Portfolio definitions not valid.";

}  // namespace

void run_time_series_request(RunContext& context, CJovDoc& workspace, CJovInputDoc& model,
                             const TimeSeriesWindow& window) {
    const int attributes = time_series_attribute_count(*context.compiled_model);
    if (attributes < 2) fail(kTimeSeriesOneAttribute);
    context.policy_store_in_use = &context.own_policy_store;
    // The periods are the attributes from .. from + periods - 1; attribute 0 is the overall
    // value, and no attribute lies below it.
    if (window.from > attributes - 1 || window.from + window.periods > attributes + 1 || window.from < 0)
        fail(kInvalidWindow);
    // A percentile line needs two periods at least.
    if (window.periods < 2) fail(kNoFractileData);
    TimeSeriesRequest request;
    request.first_attribute = window.from;
    request.period_count = window.periods;
    request.first_position = window.initial;
    request.levels = kDefaultTimeSeriesPercentiles;
    request.kinds.assign(request.levels.size(), kPercentilePoint);
    run_time_series_charts(context, workspace, model, request, [](const std::function<void()>& run) { run(); });
}

void run_portfolio_analysis_request(CJovDoc& workspace) {
    Portfolio& portfolio = portfolio_of(workspace);
    if (!portfolio.Validate(true)) fail(kPortfolioNotValid);
    // What the analysis cannot run is said as such, not as a failed run.
    const std::string refusal = portfolio_analysis_refusal(portfolio);
    if (!refusal.empty()) fail(refusal);
    BatchGuard batch;
    bool done = false;
    try {
        // The desktop's Analyze: the same clearing, run and outputs.
        PortfolioAnalysisMade made;
        done = analyze_portfolio_with_outputs(workspace, portfolio, false,
                                              [](const std::function<void()>& work) { work(); }, made);
    } catch (const JovError&) {
        // Reported by the engine's error path.
        done = false;
    } catch (const std::bad_alloc&) {
        done = false;
    }
    if (!done) fail(kPortfolioAnalysisError);
}

}  // namespace jov::automation
