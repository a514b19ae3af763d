// The analysis run driver: one decision analysis of the compiled model of a run context, with
// its library notifications, session-log lines, rollback and outputs (run summary and risk
// profiles).
//
// A driver catches every engine error of its run, puts the events back to their defaults,
// releases the run's results and throws the same int on; the message has already been shown
// and logged by the error path. GUI thread only.
#pragma once

#include <string>

namespace jov {

struct RunContext;

// What the driver asks of higher layers; each may be null.
struct RunDriverServices {
    // Asks for the get/pay expression of a model without a main sequence and compiles it.
    // Returns false when the user cancels. Null: nobody can supply one, and the run fails with
    // "The program has no sequence to analyze.".
    bool (*edit_get_pay)(RunContext& context) = nullptr;
};
extern RunDriverServices run_driver_services;

inline constexpr char kNoSequenceText[] = "The program has no sequence to analyze.";

// The name of the evaluation method the run context is set to ("Full tree enumeration",
// "Fast sequence evaluation", "Discrete tree simulation", "Monte Carlo simulation").
const char* evaluation_method_name(const RunContext& context);

// Decision analysis with every output the run options ask for. Every decide and gamble step
// is evaluated again in each run, so `force` (evaluate everything again) is always met.
void run_analysis(RunContext& context, int force);

// The entry of the decision-analysis commands: releases stale policy data, clears the
// policy-output suppression, then run_analysis without force.
void run_decision_analysis(RunContext& context);

}  // namespace jov
