// The documents a portfolio analysis makes from its profile table: the expected-value and
// certain-equivalent data sets of projects and of the portfolio total with their risk-profile
// charts, the percentile charts of a row, the risk/reward (bubble), productivity-ratio and
// X-Y charts of the projects, the project value range and expected/potential value charts, and
// the results table.
//
// The profile table has one row per project and one more for the portfolio total. Its columns:
// 0 the objective, 1..A the value attributes, then B given-success measures, then C status
// measures (S status rows of W measures each). Every chart is filed under the portfolio's key,
// so the portfolio's clear finds them again. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace jov {

class CJovDoc;
class CDistribDoc;
class CBubbleDoc;
class CBarGraphDoc;
struct PortfolioResults;

// Attribute flag bits of a portfolio.
inline constexpr std::uint32_t kMeasureSuccessProbability = 4;
inline constexpr std::uint32_t kMeasureGivenSuccess = 8;
inline constexpr std::uint32_t kMeasurePerStatus = 16;
// The run key of the portfolio total's data sets, never a project's.
inline constexpr std::int32_t kPortfolioRowKey = 2147483647;

struct PortfolioProfileCell {
    std::vector<std::uint8_t> expected_value;  // RiskProfileData block; empty: none
    std::vector<std::uint8_t> certain_equivalent;
};
using PortfolioProfileRow = std::vector<PortfolioProfileCell>;

// The measures of the table's columns: measure i lives in column i + 1.
struct PortfolioMeasures {
    std::vector<std::string> attribute_names;
    std::vector<std::uint32_t> attribute_flags;  // parallel to the names
    std::vector<std::string> status_rows;
    int A = 0;  // value attributes
    int B = 0;  // given-success measures
    int C = 0;  // status measures (status rows x per-status attributes)
    // Whether the given-success columns hold the attribute's profile given success (as the
    // analysis makes them); otherwise they hold the attribute's own profile and a value is its
    // mean divided by the success probability's mean.
    bool given_success_conditioned = true;

    // The layout of a portfolio's attributes: every attribute a value column, one column per
    // attribute flagged given-success (attribute 0 always counts), one per status row and
    // attribute flagged per-status.
    static PortfolioMeasures Of(const std::vector<std::string>& names,
                                const std::vector<std::uint32_t>& flags,
                                const std::vector<std::string>& status_rows);
    int Columns() const { return A + B + C + 1; }
    // "NPV", "NPV given success", "NPV Launched".
    std::string Name(int measure) const;
    // Whether measure i is a given-success measure.
    bool GivenSuccess(int measure) const { return measure >= A && measure < A + B; }
    // The column of the attribute flagged as the success probability (flag 4, the first such
    // attribute); -1 when no attribute carries the flag (given-success values are then 0).
    int SuccessColumn() const;
};

// What every portfolio chart carries.
struct PortfolioChartSettings {
    std::int32_t portfolio_key = 0;
    std::int32_t project_entry_flag = 0;
    std::int32_t source_key = 0;
    int output_scaling = 0;       // the scale factor is 10^-n
    bool probs_as_percents = false;
    std::int32_t run_time = 0;    // the created time of the data sets
};

// One project row of the charts.
struct PortfolioChartProject {
    std::string name;
    bool skipped = false;        // counted in the row numbering, never charted
    bool database = false;       // its group takes projects from the database link
    std::int32_t model_id = -1;
    std::string project_ids;
    std::array<std::int32_t, 12> codes{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// A risk profile's mean; 0 without a profile.
double portfolio_profile_mean(const std::vector<std::uint8_t>& block);
// The mean of column `column` divided by the mean of the success column; 0 when that is 0.
double given_success_mean(const PortfolioProfileRow& row, int column, int success_column);
// The value of measure i of a row: the mean of its column; a given-success measure of
// unconditioned columns divided by the success probability.
double portfolio_measure_value(const PortfolioMeasures& m, const PortfolioProfileRow& row, int measure);

// "90th Percentile": the level's whole percent, cut (0.999 is the 99th), with its ordinal, after
// `prefix` and before `suffix`.
std::string portfolio_percentile_name(const std::string& prefix, double level, const std::string& suffix);

// The EV and CE data sets of the selected columns of each row, filed in the workspace's list
// under the portfolio key (kinds 13 and 14), and a risk-profile chart of the portfolio row's
// columns. A column selection E: 0 column 1; 1 columns 1..A+B+C; 2 columns 2..A+B+C; 3 or more
// column E-1. Returns the charts made.
std::vector<CDistribDoc*> report_ev_ce(CJovDoc& workspace, const std::vector<PortfolioProfileRow>& rows,
                                       const std::vector<std::string>& row_names,
                                       const std::vector<std::int32_t>& row_keys, int n,
                                       const PortfolioMeasures& measures, bool portfolio_only,
                                       int project_selection, bool include_portfolio,
                                       int portfolio_selection, bool certain_equivalents,
                                       const PortfolioChartSettings& settings);

// The percentile lines of one row: per group g and line s (s < L: the s-th highest level, s = L
// the expected value) a series block, EV and CE.
struct PortfolioPercentileRow {
    std::vector<std::vector<std::uint8_t>> ev;
    std::vector<std::vector<std::uint8_t>> ce;
};

// The percentile charts of rows 0..n-1 (with project rows) and row n (with the total row), or
// of the one row in time-series mode (n = 0): an EV chart, and a CE chart with
// `certain_equivalents`. Levels ascending; `level_flags` per level.
std::vector<CDistribDoc*> build_portfolio_percentile_charts(
    CJovDoc& workspace, const std::vector<PortfolioPercentileRow>& rows,
    const std::vector<std::string>& row_names, int n, bool include_projects, bool include_total,
    bool certain_equivalents, const std::vector<double>& levels,
    const std::vector<std::int32_t>& level_flags, bool show_ev_ce_only,
    const std::vector<std::string>& alternative_names, const PortfolioChartSettings& settings);

// Chart kind words of the ratio charts.
inline constexpr std::uint32_t kPortfolioBubbleChart = 0;
inline constexpr std::uint32_t kPortfolioRatioChart = 1;
inline constexpr std::uint32_t kPortfolioXYChart = 4;

// The risk/reward bubble chart (kind 0), the productivity-ratio chart (1) or the X-Y chart (4)
// of the project rows. Null when no project has a profile in column 1.
CBubbleDoc* build_portfolio_ratio_chart(CJovDoc& workspace, const std::vector<PortfolioProfileRow>& rows,
                                        const PortfolioMeasures& measures,
                                        const std::vector<PortfolioChartProject>& projects,
                                        std::uint32_t kind, const PortfolioChartSettings& settings);

// The profiles of each alternative of a project's initial decision: per alternative one row of
// the table's columns, with the alternatives' names (one alternative: the project's run).
struct PortfolioAlternativeRows {
    std::vector<std::string> names;
    std::vector<PortfolioProfileRow> rows;
};

// The decision alternatives ratio chart: per project the alternative with the best ratio of
// measure 0 to measure 1 (only ratios above 0 count, ties keep the earlier) at its own means,
// and every alternative at least as large on both measures as differences from it; a project
// without a best alternative shows its alternatives of non-negative means as they are. Null
// when no project has a point.
CBubbleDoc* build_portfolio_alternatives_ratio_chart(CJovDoc& workspace,
                                                     const std::vector<PortfolioAlternativeRows>& projects_alternatives,
                                                     const PortfolioMeasures& measures,
                                                     const std::vector<PortfolioChartProject>& projects,
                                                     const PortfolioChartSettings& settings);

// One expected/potential value bar: its three bounds and which segment comes first.
struct ValueSegments {
    double bounds[3] = {0.0, 0.0, 0.0};
    bool given_success_first = false;  // segment 0 is the given-success segment
};
ValueSegments expected_potential_segments(double ev, double ev_given_success);

// The project value range chart (P10-P50-P90 and the EV marker of each project's objective),
// or with `potential` the expected/potential value chart (EV and EV given success). Display
// flags: 0x200 sorted, 0x400 base value 0. Null when no project has a profile.
CBarGraphDoc* build_portfolio_value_chart(CJovDoc& workspace, const std::vector<PortfolioProfileRow>& rows,
                                          const PortfolioMeasures& measures,
                                          const std::vector<PortfolioChartProject>& projects,
                                          bool potential, std::uint32_t display_flags,
                                          const PortfolioChartSettings& settings);

// The results table of the project rows (and the total row's value columns): the means of the
// value columns, the given-success means, the status means and the productivity ratio
// (value 0 / value 1). A row without a profile in column 0 is marked as having no values.
PortfolioResults portfolio_results_table(const std::vector<PortfolioProfileRow>& rows, int projects,
                                         const PortfolioMeasures& measures,
                                         const std::vector<PortfolioChartProject>& names,
                                         const std::vector<std::string>& category_names,
                                         const std::vector<std::vector<std::string>>& category_labels);

}  // namespace jov
