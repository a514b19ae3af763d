// The analysis run driver: one decision analysis or Monte Carlo simulation of the compiled
// model of a run context through the engine's analysis entry, with the document-level steps
// around it: the main model's old results, the session-log lines, endpoint recording, the run
// summary and the risk profiles. The driver reports the run from the result the entry returns
// and returns that result (its profile handle null once the profiles went to the workspace).
//
// A failed or cancelled run has been put back by the entry (events at their defaults, results
// released, nothing running) and by the driver's guard (no endpoint recording or replay under
// way, no half-recorded set, no event held at a fixed state); the driver throws its error on,
// the message having been shown and logged by the error path. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/analysis.h"
#include "runs/endpoint_display.h"

namespace jov {

class CJovDoc;

struct RunContext;
struct CompiledModel;

inline constexpr char kNoSequenceText[] = "The program has no sequence to analyze.";

// Writes the session-log line "Analyzing ... " with the method's name, ", playing endpoints" when
// the run replays recorded endpoints and the sample counts of a simulation.
void log_analyzing(RunContext& context, AnalysisMethod method);

// Decision analysis with every output the request and the run options ask for. With `force`
// every decide and gamble step is evaluated again; without it only the steps whose subtree
// changed since the context's last run (mark_changed_steps), unless the run needs every
// endpoint anyway (risk profiles, policy data recorded under fast sequence evaluation or into
// an empty store), no results of an earlier run stand, it simulates, or the objective or
// constraint function changed. The request's own steps are replaced by the driver's. A
// context whose endpoint database has its record flag records every endpoint and ends with
// the set complete; one with its replay flag reads the payoffs from the set.
// Unless it is a subtree run, the policy data of the last run is kept only when this run
// records the same levels, is no simulation, reuses no step caches for risk profiles, the model
// uses no "halt" and the data came from the same kind of endpoints (replayed or not); else the
// store is released with its policy windows. Outside driver mode, a run that left policy data
// and whose run options ask for it computes the value of information and control of every
// chance event (a model without chance nodes gets a warning instead). A recording run shows
// its endpoints with `display` (see display_recorded_endpoints).
// `workspace` is the one whose main model is run (its risk profiles, charts and policy windows);
// null: none.
AnalysisResult run_analysis(CJovDoc* workspace, RunContext& context, AnalysisRequest request,
                            bool force = false, const EndpointDisplay& display = {});

// The entry of the decision-analysis commands: the policy outputs are not suppressed, then
// run_analysis.
AnalysisResult run_decision_analysis(CJovDoc* workspace, RunContext& context,
                                     AnalysisRequest request, const EndpointDisplay& display = {});

// The Monte Carlo driver: forces Monte Carlo simulation (pure Monte Carlo, a branch selected
// at random, no distributed sampling; these stay in the run options) and always logs its
// "Analyzing ... Monte Carlo simulation" line with the sample counts, also for a driver's run.
AnalysisResult run_analysis_quiet(CJovDoc* workspace, RunContext& context, AnalysisRequest request);

// The entry of the simulation commands: the policy outputs are not suppressed, then
// run_analysis_quiet.
AnalysisResult run_simulation(CJovDoc* workspace, RunContext& context, AnalysisRequest request);

// The progress range of a simulation: the initial samples, times the state count of every
// decision event and, for each decision event other than that of the first decide or gamble
// step, the samples at decisions. Held at INT32_MAX when larger.
std::int32_t expected_sample_count(RunContext& context);

// Marks the decide and gamble steps of the main sequence that the next rollback evaluates
// again: with `force` all of them; otherwise those with a payoff, utility or risk-tolerance
// cell below them that was compiled since (its compiled mark, which is cleared) or that were
// not rolled back since their compile. Every step is made cacheable or not by the rollback
// state's fast sequence flag.
void mark_changed_steps(RunContext& context, bool force);

// Lets go of every event held at a fixed state for a run.
void clear_tree_node_state_marks(CompiledModel& model);

}  // namespace jov
