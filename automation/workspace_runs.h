// The bodies of the workspace object's time-series and portfolio run requests, and the result
// object's reduction of a risk profile. Internal to automation/: the objects call them from
// their member switches.
#pragma once

#include <cstdint>
#include <string>

namespace jov {
class CJovDoc;
class CJovInputDoc;
struct RunContext;
}  // namespace jov

namespace jov::automation {

inline constexpr char kTimeSeriesError[] = "Error running time series.";
inline constexpr char kPortfolioAnalysisError[] = "Error running portfolio analysis.";
inline constexpr char kDataReportError[] = "Error running portfolio data report.";

// The workspace object's time-series settings: the first attribute (1-based), the number of
// periods and the number shown for the first period.
struct TimeSeriesWindow {
    int from = 0;
    int periods = 0;
    int initial = 0;
};

// The time-series request inside the run frame, on the prepared second run context of the
// main model: the attribute checks, then the run and its percentile chart(s).
void run_time_series_request(RunContext& context, CJovDoc& workspace, CJovInputDoc& model,
                             const TimeSeriesWindow& window);

// The portfolio analysis of the workspace's portfolio and the documents its output options
// ask for; fails with its text when the definition is not valid or the analysis fails.
void run_portfolio_analysis_request(CJovDoc& workspace);

// ReduceDist on the profile `block` of a risk profile chart: the reduction to `states` points
// under `name`, written to the session log (format bit 0) and put on the clipboard (bit 1).
void reduce_result_profile(const std::uint8_t* block, const std::string& name, int states, int format);

}  // namespace jov::automation
