// The analysis run driver: one decision analysis of the compiled model of a run context through
// the engine's analysis entry, with the document-level steps around it: the main model's old
// results, the session-log lines, the run summary and the risk profiles.
//
// A failed run has been put back by the entry (events at their defaults, results released,
// nothing running); the driver throws its error on, the message having been shown and logged
// by the error path. GUI thread only.
#pragma once

#include <string>

#include "engine/analysis.h"

namespace jov {

struct RunContext;

inline constexpr char kNoSequenceText[] = "The program has no sequence to analyze.";

// Decision analysis with every output the request and the run options ask for. Every decide
// and gamble step is evaluated again in each run. The request's own steps are replaced by the
// driver's.
AnalysisResult run_analysis(RunContext& context, AnalysisRequest request);

// The entry of the decision-analysis commands: the policy outputs are not suppressed, then
// run_analysis.
AnalysisResult run_decision_analysis(RunContext& context, AnalysisRequest request);

}  // namespace jov
