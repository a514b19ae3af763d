// Portfolio runs: each project of a portfolio is one analysis of a compiled model whose
// risk-profile data is handed back to the portfolio instead of becoming documents, and the
// percentile series across the projects are computed from those profiles.
//
// A project's run differs from a decision analysis: its old results are deleted under the
// portfolio's key (not the main model's), it can be silent (no "Analyzing" and "Complete"
// lines), it shows no status window of its own and closes no window, it releases policy data
// without touching a policy window, a simulation restarts from the random-number state saved by
// the context's first run (so every project sees the same random numbers), and a recording is
// kept only when the database's keep flag asks for it. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "portfolio/portfolio.h"
#include "runs/risk_profile.h"

namespace jov {

struct RunContext;

// Which profiles of an attribute a project's run makes (into the pair's slots).
enum class ProfileForm {
    kExpectedValue = 0,        // the expected-value profile into the first slot
    kBoth = 1,                 // both profiles, each into its slot
    kExpectedValueSecond = 2,  // the expected-value profile into the second slot
};

struct EndpointExportRequest {
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    // The attributes whose profiles are made: attribute 0 is the model's overall value; the
    // attributes 1, 2, ... are its attributes.
    int first_attribute = 0;
    int attribute_count = 1;
    ProfileForm form = ProfileForm::kExpectedValue;
    bool portfolio_run = true;  // old results go under the portfolio's key
    bool silent = true;         // no "Analyzing" and "Complete" lines
    // Also the profiles of each alternative of the model's initial decision (the first step of
    // its main sequence, when that is a decision), from the one run.
    bool per_alternative = false;
};

// The alternatives of the run's initial decision: one, unnamed, when profiles are not made per
// initial alternative.
struct PortfolioAlternatives {
    int count = 0;
    std::vector<std::string> names;
    // With profiles per alternative: per alternative, one pair per attribute asked for (as
    // the run's own profiles); empty otherwise.
    std::vector<std::vector<PortfolioProfilePair>> profiles;
};

// One project's run. `profiles` (when given) receives one pair per attribute asked for, in
// order; a pair's slot stays empty when its profile is not made or the run collected nothing
// for it. With the context's distribution intervals at 0 the blocks hold no points. Errors and
// cancels are thrown on after the context has been put back.
AnalysisResult run_analysis_with_endpoint_export(RunContext& context,
                                                 const EndpointExportRequest& request,
                                                 std::vector<PortfolioProfilePair>* profiles,
                                                 PortfolioAlternatives* alternatives);

// The percentile series across projects of one alternative: for each of the ascending `levels`
// a RiskProfileData-shaped series block holding one point {x, value, x} per project (x = the
// project's position from `first_position` on), highest level first, then the series of the
// projects' expected values. A series' header holds the project count, its expected-value
// field marked as missing (top 16 bits all ones), the first and last position as its lowest and
// highest value, and its largest value in the largest-probability field. A project without a
// profile (an empty block) gets the missing mark as its value in every series.
std::vector<std::vector<std::uint8_t>> compute_fractiles(
    const std::vector<const std::vector<std::uint8_t>*>& project_profiles,
    const std::vector<double>& levels, int first_position);

// ---- Roll-up ---------------------------------------------------------------------------------
// The roll-up sums independent projects. Each project's profile is a discrete distribution:
// the midpoints of its intervals whose probability is above 1e-12, the last outcome taking
// the probability the others leave; a project without a profile counts as the value 0. The
// distribution of the running total is convolved with one project at a time and merged back to
// at most `intervals` points (equal-width bins over its range, each at its probability-weighted
// mean, so the expected value is kept exactly), so the work grows linearly with the number of
// projects and never enumerates the combinations of their outcomes.
inline constexpr int kDefaultRollupIntervals = 500;
// A profile whose intervals all have probability 1e-12 or less has no outcome: error code 3.
std::vector<ProfilePoint> rollup_profiles(const std::vector<const std::vector<std::uint8_t>*>& profiles,
                                          int intervals);
// The header value of a profile block (its expected value, or for a certain-equivalent
// profile the certain equivalent); 0 for an empty block.
double profile_header_value(const std::vector<std::uint8_t>& block);

// Fills the total row of a portfolio profile table (rows 0..projects-1 hold the projects'
// profiles): each column's expected-value profile is the roll-up of the projects' expected-
// value profiles; with `certain_equivalents`, each certain-equivalent profile is the roll-up of
// the projects' certain-equivalent profiles, its header value the sum of theirs (the certain
// equivalent of a sum of independent projects under an exponential utility).
// With `source`, each column's status text ("Analyzing portfolio ..." and its measure) is
// shown in the run status as the column is rolled up.
void run_portfolio(ProfileTable& table, bool certain_equivalents, int intervals, const Portfolio* source = nullptr);
// The run-status text of column j of a profile table of `source`'s layout.
std::string portfolio_status_text(const Portfolio& source, const ProfileTable& table, int column);

// The given-success profile of a project: the attribute's profile given that the project
// succeeds, its values divided by the project's success probability (the mean of the
// attribute flagged as the success probability); empty when that probability is 0.
std::vector<std::uint8_t> given_success_profile(const std::vector<std::uint8_t>& attribute,
                                                double success_probability);

struct PortfolioAnalysisOptions {
    bool certain_equivalents = true;
    bool silent = true;
};

// Why the portfolio cannot be analysed although its definition is valid (a group takes its
// projects from the database); empty when it can.
std::string portfolio_analysis_refusal(const Portfolio& portfolio);

// The Analyze command: validates the portfolio (with its messages), runs every element of
// every group through its group's model (with the element's program as the model's data
// when the element names one), fills the profile table (column 0 the objective, 1..A the
// attributes, then the given-success measures) and its total row, and stores the table
// (RunProfiles) and the results table (Results: per project the means of the columns, the
// given-success values already given success) in the portfolio; theRunPortfolio becomes a copy
// of the definition with SourcePortfolio pointing at it. Returns false when the portfolio is
// not valid or a project could not be compiled (shown); run errors are thrown on.
bool run_portfolio_analysis(CJovDoc& workspace, Portfolio& portfolio, const PortfolioAnalysisOptions& options = {});

}  // namespace jov
