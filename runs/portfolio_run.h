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

struct PortfolioProject {
    std::string name;
    RunContext* context = nullptr;  // compiled and ready to run
};

struct PortfolioRunRequest {
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    std::vector<double> levels = {0.1, 0.5, 0.9};
    bool certain_equivalent = false;  // series from the certain-equivalent profiles
    bool silent = true;
};

struct PortfolioRunResult {
    std::vector<PortfolioProfilePair> profiles;  // one per project
    PortfolioAlternatives alternatives;
    std::vector<std::vector<std::uint8_t>> fractiles;  // compute_fractiles' series
};

// Runs every project in order through run_analysis_with_endpoint_export (attribute 0, both
// profiles) and computes the percentile series across them. The profiles become the
// portfolio's risk-profile data.
PortfolioRunResult run_portfolio(Portfolio& portfolio, const std::vector<PortfolioProject>& projects,
                                 const PortfolioRunRequest& request);

}  // namespace jov
