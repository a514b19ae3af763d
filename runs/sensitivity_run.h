// Sensitivity runs: one constant value of the compiled model set to a sequence of numbers, one
// analysis run per number, collecting each run's expected value and certain equivalent. The
// value tornado bar runs a value at its low and high setting for the tornado drivers; the
// rainbow steps one value over a range (or two over a grid) and fills a sensitivity document.
//
// The runs work on a run context whose model is compiled; each run is an ordinary quiet
// analysis. The varied cells get their values before the runs back on every way out, an error
// or a cancel included, so a stopped sweep never leaves the model changed. GUI thread only; the
// points of a rainbow of a large enough program go to the workers (runs/worker_runs.h), and the
// document and the session log are written on the calling thread in point order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "lang/program.h"
#include "runs/policy_data.h"

namespace jov {

struct RunContext;
struct Symbol;
class CJovDoc;
class CSensDoc;

// The expected value and certain equivalent of one run, of the objective the caller chose.
struct RunValue {
    double ev = 0.0;
    double ce = 0.0;
};

// One quiet analysis of the context's compiled model (no log lines, outputs or risk profile);
// errors pass on after the analysis entry has put the context back. `objective` 1 .. count-1
// takes that objective function's value, else the run's own. A `policy_depth` above 0 records
// the run's policy data to that many tree levels into the context's policy store in use.
RunValue run_quiet(RunContext& context, AnalysisMethod method, int objective = 0,
                   int policy_depth = 0);

// The text of a number of a run setting: "%.*lf" with `places` decimals.
std::string format_setting(double value, int places);

// Sets a value's cell to a number as a run does: the cached value, the symbol's dependants
// invalidated, the cell marked evaluated.
void set_value_cell(RunContext& context, Symbol* symbol, ValueCell* cell, double value);

// One value varied from `start` towards `end` in `run_count` runs of step end - start.
struct ValueSweep {
    Symbol* symbol = nullptr;
    ValueCell* cell = nullptr;
    std::string name;  // as the log shows it
    double start = 0.0;
    double end = 0.0;
    int run_count = 2;
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    int objective = 0;
    // Above 0: each run records its policy data to this depth (into the context's policy store
    // in use) and reports its decisions' policies.
    int policy_depth = 0;
    // Called before each run when set.
    std::function<void()> before_run;
    // The workspace whose main model the runs' summaries describe; null: none.
    const CJovDoc* workspace = nullptr;
};

struct SweepResults {
    std::vector<double> settings;  // the number of each run
    std::vector<double> ev;
    std::vector<double> ce;
    std::vector<RunPolicy> policies;  // of each run, when the sweep reports them
};

// The runs of one value bar of a tornado: logs "Adding value bar to Base Case Tornado for: "
// (adding) or "Running Value Tornado for: " with `bar_name`, then each run's rule, setting line,
// summary and, with a policy depth, "EV:" (and for a model with a utility "CE:") and the
// decisions' policies; the cell's value goes back afterwards.
SweepResults run_value_tornado_bar(RunContext& context, const ValueSweep& sweep,
                                   const std::string& bar_name, bool adding);

// What the rainbow set-up asks for: axis 0 (the x axis, the only one of a one-way rainbow)
// and axis 1; a rainbow is two-way when count[1] is 2 or more.
struct RainbowRequest {
    Symbol* symbol[2] = {nullptr, nullptr};
    ValueCell* cell[2] = {nullptr, nullptr};
    double from[2] = {-1.0, -1.0};
    double to[2] = {-1.0, -1.0};
    double step[2] = {0.0, 0.0};
    int count[2] = {0, 1};
    std::string name[2];
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    int objective = 0;
};

// Runs the rainbow and adds its new document (a CTwoWaySensDoc when two-way) to the
// workspace. The varied cells get their values back afterwards, also after an error, which
// closes the half-made document and passes on.
CSensDoc& run_rainbow(RunContext& context, const RainbowRequest& request, CJovDoc& workspace);

}  // namespace jov
