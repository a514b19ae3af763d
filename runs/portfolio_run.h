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
class CBarGraphDoc;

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
    // The portfolio of a portfolio run, whose key its old results are deleted under (in the
    // portfolio's workspace); null: none are deleted.
    const Portfolio* portfolio = nullptr;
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
// The roll-up sums independent projects without an engine of its own: for each column of the
// table it writes a program in the modelling language in which every project is a value or
// chance declaration made from its profile (the midpoints of its intervals whose probability is
// above 1e-12, the last outcome's probability left implicit; no profile declares the value 0)
// and whose sequence gets every project in turn, compiles it into the roll-up's own run context
// and runs it with the portfolio's roll-up settings (Portfolio::ApplyRunSettings); the run's
// objective profile is the column's total.

// The program of one column: `pass` 0 over the projects' expected-value profiles, 1 over their
// certain-equivalent profiles. A project's identifier is its row name made into an identifier,
// else "Project<row>". `outcome_counts` (when given) receives each project's outcome count. A
// profile whose intervals all have probability 1e-12 or less raises error code 3.
std::string portfolio_rollup_program(const ProfileTable& table, int column, int pass,
                                     std::vector<int>* outcome_counts = nullptr);

// The header value of a profile block (its expected value, or for a certain-equivalent
// profile the certain equivalent); 0 for an empty block.
double profile_header_value(const std::vector<std::uint8_t>& block);

// Fills the total row of a portfolio profile table (rows 0..projects-1 hold the projects'
// profiles) with the roll-up of each column: the expected-value profiles, and with
// `certain_equivalents` a second pass over the certain-equivalent profiles whose total carries
// the sum of the projects' certain equivalents (the certain equivalent of a sum of independent
// projects under an exponential utility). `settings` gives the roll-up settings and the names
// of the run-status texts. Returns false when the run cannot start (no temporary file, shown);
// errors of a column's compile or run are thrown on after the roll-up's context is put back.
// With `tornado` given and the settings' PortfolioTornado option on, the first column's program
// also runs as an event tornado into a new "Portfolio Tornado" chart of the settings' workspace,
// which `tornado` receives.
bool run_portfolio(ProfileTable& table, bool certain_equivalents, const Portfolio& settings,
                   CBarGraphDoc** tornado = nullptr);
// The run-status text of column j of a profile table of `source`'s layout.
std::string portfolio_status_text(const Portfolio& source, const ProfileTable& table, int column);

// The given-success profile of a project: the attribute's profile given that the project
// succeeds, its values divided by the project's success probability (the mean of the
// attribute flagged as the success probability); empty when that probability is 0 or the
// attribute has no profile.
std::vector<std::uint8_t> given_success_profile(const std::vector<std::uint8_t>& attribute,
                                                double success_probability);

struct PortfolioAnalysisOptions {
    bool certain_equivalents = true;
    bool silent = true;
    // Also each project's profiles per alternative of its initial decision (the table's
    // alternatives).
    bool per_alternative = false;
    // Given: the roll-up may make the portfolio tornado, which this receives.
    CBarGraphDoc** tornado_chart = nullptr;
};

// Why the portfolio cannot be analysed although its definition is valid (a group takes its
// projects from the database, or no group has a project); empty when it can.
std::string portfolio_analysis_refusal(const Portfolio& portfolio);
inline constexpr const char* kPortfolioNoProjects =
    "The portfolio has no projects yet: add elements to its groups (Element > Add), or let a group's "
    "model alone be its project (\"The model alone\").";

// A group's model as the analysis finds it compiled: the number of attributes it gives.
struct ModelAttributes {
    const void* document = nullptr;
    std::string title;
    bool program = false;
    int count = 1;
};
// What stands between the portfolio and an analysis that gives its numbers, in one message with
// where each is set: models giving fewer attributes than the portfolio has (their columns would
// be empty), and attributes measured given success without an attribute for the success
// probability. Empty when there is nothing.
std::string portfolio_attribute_problems(const Portfolio& portfolio, const std::vector<ModelAttributes>& models);

// The Analyze command: validates the portfolio (with its messages), runs every element of
// every group through its group's model (with the element's program as the model's data
// when the element names one), fills the profile table (column 0 the objective, 1..A the
// attributes, then the given-success measures) and its total row, and stores the table
// (RunProfiles) and the results table (Results: per project the means of the columns, the
// given-success values already given success) in the portfolio; its RunDefinition becomes a copy
// of the definition with SourcePortfolio pointing at it. Returns false when the portfolio is
// not valid or a project could not be compiled (shown); run errors are thrown on.
bool run_portfolio_analysis(CJovDoc& workspace, Portfolio& portfolio, const PortfolioAnalysisOptions& options = {});

}  // namespace jov
