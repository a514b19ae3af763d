// The tornado runs: the base case, probabilistic base case and value tornados (one input at a
// time at its low and high setting, the others at nominal), the event tornado (each chance event
// gambled alone, or held, and the spread of the result summarised by its 10th, 50th and 90th
// percentiles) and the option value chart (decisions held at their defaults, then freed one at
// a time in sequence order). Each fills a bar chart document; the set-up dialogs describe the
// inputs in the plain records below.
//
// Every run of a base case, probabilistic, initial alternatives or value tornado records its
// policy data; the policy it followed (the probability with which each decision takes each
// alternative) becomes one of the chart's value tables, and a bar's low and high segments carry
// whether their run's policy differs from the nominal one. When the first run replays recorded
// endpoints, every run does.
//
// The runs change the compiled model only through fixed marks on its decide and gamble steps,
// the events' default and held states and the value cells of value inputs; guards take every
// one of them back on every way out, so after an error or a cancel no event stays fixed and
// no input stays changed. GUI thread only; one tornado at a time. The bars of a base case,
// probabilistic, initial alternatives or value tornado and of an option value chart of a large
// enough program go to the workers, each compiling the program once (runs/worker_runs.h); the
// events of an event tornado of a program of any size go there too, each event compiled on its
// worker with its own gamble settings. The chart, its policies and the session log are written
// on the calling thread in bar order, the same as when the bars run there one after another.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "lang/program.h"
#include "runs/policy_data.h"

namespace jov {

struct RunContext;
struct CompiledModel;
struct Symbol;
class CBarGraphDoc;
class Portfolio;

// The separator line of the runs' session-log output (75 hyphens).
extern const char* const kTornadoRule;

// One input of a tornado: a chance event varied by state, or a value varied by number.
struct TornadoInput {
    std::int32_t id = -1;  // the bar id; -1: the input's position in the request
    std::string title;     // display text
    std::string label;     // name text
    Event* event = nullptr;
    int states[3] = {-1, -1, -1};  // low, nominal, high state of an event input
    Symbol* symbol = nullptr;
    ValueCell* cell = nullptr;
    double values[3] = {0.0, 0.0, 0.0};  // low, nominal, high number of a value input
};

struct TornadoRequest {
    std::vector<TornadoInput> inputs;
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    int objective = 0;  // index of the objective function charted
    bool rerun = false;  // an existing chart is modified: its name and titles stay
    // One tornado per alternative of the model's initial decision (a base case tornado when
    // the model has none); the chart then holds one series per input.
    bool initial_alternatives = false;
    // The inputs are chance events (a base case tornado): the first series is titled "Chance
    // Events" rather than "Expected Value".
    bool chance_events = false;
};

// The chart as the set-up leaves it: the first series holds one bar per input (bar flag 8 for
// an event input), points 0, 1 and 2 carrying the low, nominal and high state or number; for
// initial alternatives, one series per input titled with it, holding that bar as bar 0.
void set_up_tornado_chart(CBarGraphDoc& chart, const TornadoRequest& request);

// The base case tornado (every other chance event held at its nominal state), with
// `probabilistic` the probabilistic base case tornado (the others stay uncertain), or with the
// request's initial alternatives one base case tornado per alternative of the initial decision
// (its inputs ordered by the range of the best alternative's bar). Bars whose ids have gaps
// are all run.
void run_tornado(RunContext& context, CBarGraphDoc& chart, const TornadoRequest& request,
                 bool probabilistic);

// The value tornado: value inputs only, every chance event uncertain.
void run_value_tornado(RunContext& context, CBarGraphDoc& chart, const TornadoRequest& request);

// The option value chart: one bar per decision of the sequence.
struct OptionValueRequest {
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    int objective = 0;
};
void run_option_value_chart(RunContext& context, CBarGraphDoc& chart,
                            const OptionValueRequest& request);

// The event tornado: mode 0 deterministic (only the target gambled), 64 probabilistic (all but
// the target gambled), -1 combination (the target's gamble setting reversed). `compile`
// compiles the model into the context again (the gamble settings apply at compile time); it
// returns false when the compile failed.
inline constexpr int kEventTornadoDeterministic = 0;
inline constexpr int kEventTornadoProbabilistic = 64;
inline constexpr int kEventTornadoCombination = -1;
struct EventTornadoRequest {
    int mode = kEventTornadoDeterministic;
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    int objective = 0;
    std::function<bool(RunContext&)> compile;
    // The portfolio tornado of a portfolio run: named and titled "Portfolio Tornado", it
    // carries the portfolio's keys, its runs count as portfolio runs, and it leaves the
    // program-text capture of the portfolio run open. Null: an event tornado.
    const Portfolio* portfolio = nullptr;
};
void run_event_tornado(RunContext& context, CBarGraphDoc& chart,
                       const EventTornadoRequest& request);

// The policy of the last run as a value table of the chart; returns its key, or -1 (both flags
// 0, nothing written) when the chart has no decisions. Without `supplied` policies it writes the
// run's summary ("\tExpected value = ..."), for a nominal run a rule and the heading of the
// chart's kind, the "EV:" block (and in a two-valued chart the "CE:" block) and a rule. A run
// that is not nominal sets the flags when its policy differs from the table of `nominal_key`
// within the chart's zero tolerance (the initial decision of an initial alternatives tornado
// left out). An equal table already in the chart gives its key unless `always_add`.
std::int32_t record_run_policy(RunContext& context, CBarGraphDoc& chart, int& ev_changed,
                               int& ce_changed, const RunPolicy* supplied, bool nominal,
                               std::int32_t nominal_key, bool always_add, bool determining);

// ---- Step marks -----------------------------------------------------------------------------
// Every gamble step that names an event and is not a "dont" lottery gets the fixed mark.
void fix_chance_steps(CompiledModel& model);
// Sets or clears the fixed mark of the gamble steps on `event` (not "dont" lotteries).
void set_event_steps_fixed(CompiledModel& model, const Event* event, bool on);
// Every decide step gets the fixed mark.
void fix_decision_steps(CompiledModel& model);
// Clears the fixed mark of every step.
void clear_fixed_marks(CompiledModel& model);

}  // namespace jov
