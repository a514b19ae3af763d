#include "runs/tornado_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/pump.h"
#include "core/util.h"
#include "engine/collector.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/worker_model.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "portfolio/portfolio.h"
#include "results/bar_graph_doc.h"
#include "results/risk_profile_statistics.h"
#include "runs/policy_data.h"
#include "runs/risk_profile.h"
#include "runs/run_driver.h"
#include "runs/sensitivity_run.h"
#include "runs/worker_runs.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {

const char* const kTornadoRule =
    "---------------------------------------------------------------------------\r\n";

namespace {

constexpr std::uint32_t kTornadoState = kBarStateLegend | kBarStateHasBases;
constexpr std::uint32_t kTornadoNewState = kBarStateGridValue | kBarStateValueLabels;
constexpr std::uint32_t kEventPointLower = 0x62A;
constexpr std::uint32_t kEventPointUpper = 0x94A;
constexpr std::uint32_t kOptionPointFlags = 0xA;
constexpr double kPercentileLevels[3] = {0.1, 0.5, 0.9};

bool is_decide_or_gamble(const SequenceNode* n) {
    return n->verb == kVerbMaxDecision || n->verb == kVerbMinDecision || n->verb == kVerbChance;
}

std::int32_t model_key_of(const RunContext& context) {
    return context.run_document ? context.run_document->key : 0;
}

std::string state_text(const Event& e, int state) {
    if (e.state_names && state >= 0 && state < e.state_count && e.state_names[state])
        return std::string(e.state_names[state]->text, e.state_names[state]->length);
    return "s" + std::to_string(state);
}

// The number an event input's state stands for: its single dependant is a value indexed by the
// event alone whose cell for the state holds a constant.
bool numeric_setting(const Event& e, int state, double& value) {
    const InfluenceLink* link = e.dependants;
    if (!link || link->next_of_event || !link->symbol) return false;
    const Symbol* s = link->symbol;
    if (s->kind != kKwValue || !s->influence_list || s->influence_list->next_of_symbol ||
        s->influence_list->event != &e || s->cell_count != e.state_count || state < 0 ||
        state >= s->cell_count)
        return false;
    const ValueCell* cell = (s->value_flags & kValueCellPointers)
                                ? static_cast<ValueCell* const*>(s->cells)[state]
                                : static_cast<const ValueCell*>(s->cells) + state;
    if (!cell || cell->code || !(cell->flags & kCellValid)) return false;
    value = cell->value;
    return true;
}

// Takes back what the runs change in the compiled model: the fixed marks and the events'
// default and held states. A model that an error path released is left alone.
class ModelMarksGuard {
public:
    explicit ModelMarksGuard(RunContext& context)
        : context_(context), model_(*context.compiled_model),
          releases_(model_.releases) {
        for (Event* e = model_.event_list; e; e = e->next)
            saved_.push_back({e, e->default_state, e->chosen_state});
    }
    ~ModelMarksGuard() {
        if (context_.compiled_model != &model_ || model_.releases != releases_ ||
            !model_.main_sequence)
            return;
        clear_fixed_marks(model_);
        for (const Saved& s : saved_) {
            s.event->default_state = s.default_state;
            s.event->chosen_state = s.chosen_state;
        }
        context_.ResetEvents();
    }
    ModelMarksGuard(const ModelMarksGuard&) = delete;
    ModelMarksGuard& operator=(const ModelMarksGuard&) = delete;

private:
    struct Saved {
        Event* event;
        std::int32_t default_state;
        std::int32_t chosen_state;
    };
    RunContext& context_;
    CompiledModel& model_;
    std::uint32_t releases_;
    std::vector<Saved> saved_;
};

// Holds an event at a state for the next runs: the state its fixed steps take and the state
// the run starts from.
void hold_event(Event& e, int state) {
    e.default_state = state;
    e.chosen_state = state;
}

const TornadoInput* input_of(const TornadoRequest& request, std::int32_t id) {
    for (std::size_t i = 0; i < request.inputs.size(); ++i) {
        const TornadoInput& in = request.inputs[i];
        if ((in.id >= 0 ? in.id : static_cast<std::int32_t>(i)) == id) return &in;
    }
    return nullptr;
}

// The ids of a series' bars, ascending: a gap in the ids does not end the runs.
std::vector<std::int32_t> bar_ids(const BarSeries& series) {
    std::vector<std::int32_t> ids;
    for (const BarItem& b : series.bars) ids.push_back(b.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void titles_and_scaling(CBarGraphDoc& chart, const CompiledModel& model, const char* title,
                        int objective, bool rerun) {
    if (!rerun) {
        chart.state |= kTornadoNewState;
        chart.SetTitle(title, 0);
        if (model.sequence.objective_count > 1)
            chart.SetTitle("Objective Function " + std::to_string(objective + 1), 1);
    }
    if (number_display.scaling_exponent != 0) {
        chart.display_flags |= kGraphYScaled;
        chart.value_scale = number_display.scale_factor;
    }
}

void status(const std::string& text) { pump_state.theRunStatus.SetText(text.c_str()); }

// The event `e` of one model in the model `to` compiled from the same program (itself when `to`
// is its own model).
Event* event_in(const Event& e, const CompiledModel& to) {
    Event* out = to.FindEvent(std::string_view(e.name, e.name_length));
    if (!out) raise_engine_error(kErrValueNotFound);
    return out;
}

bool simulates(AnalysisMethod method) {
    return method == AnalysisMethod::kMonteCarlo || method == AnalysisMethod::kDiscreteSimulation;
}

// The units of one run: its expected sample count when it simulates, else the model's
// endpoints (cut to an integer when `cut`).
double run_units(RunContext& context, AnalysisMethod method, bool cut) {
    if (simulates(method)) return static_cast<double>(expected_sample_count(context));
    const double paths = context.compiled_model->sequence.path_count;
    return cut ? std::floor(paths) : paths;
}

// The progress range of `runs` runs.
void set_progress(RunContext& context, AnalysisMethod method, double runs) {
    pump_state.theRunStatus.SetRange(runs * run_units(context, method, true), 0.0);
}
void finish_progress() {
    pump_state.theRunStatus.SetPosition(pump_state.theRunStatus.range_maximum);
}

}  // namespace

// ---- Step marks ---------------------------------------------------------------------------------

void fix_chance_steps(CompiledModel& model) {
    for (EventNode* n = model.sequence.event_nodes; n; n = n->next_in_model)
        if (n->verb == kVerbChance && n->event && !(n->flags & kNodeDont)) n->flags |= kNodeFixed;
}

void set_event_steps_fixed(CompiledModel& model, const Event* event, bool on) {
    for (EventNode* n = model.sequence.event_nodes; n; n = n->next_in_model) {
        if (n->verb != kVerbChance || n->event != event || (n->flags & kNodeDont)) continue;
        if (on)
            n->flags |= kNodeFixed;
        else
            n->flags &= static_cast<std::uint16_t>(~kNodeFixed);
    }
}

void fix_decision_steps(CompiledModel& model) {
    for (EventNode* n = model.sequence.event_nodes; n; n = n->next_in_model)
        if (n->verb != kVerbChance && n->event) n->flags |= kNodeFixed;
}

void clear_fixed_marks(CompiledModel& model) {
    for (EventNode* n = model.sequence.event_nodes; n; n = n->next_in_model)
        n->flags &= static_cast<std::uint16_t>(~kNodeFixed);
}

// ---- Set-up -------------------------------------------------------------------------------------

void set_up_tornado_chart(CBarGraphDoc& chart, const TornadoRequest& request) {
    auto make_bar = [&](BarSeries& s, const TornadoInput& in, std::int32_t id,
                        const std::string& title) {
        BarItem bar = chart.NewBar(s, 4, id, -1, title, in.event ? kBarHasStates : 0u, in.label);
        for (int p = 0; p < 3; ++p) {
            bar.points[static_cast<std::size_t>(p)].input_state = in.event ? in.states[p] : -1;
            bar.points[static_cast<std::size_t>(p)].input_value = in.event ? -1.0 : in.values[p];
        }
        chart.InsertBar(s, std::move(bar));
    };
    for (std::size_t i = 0; i < request.inputs.size(); ++i) {
        const TornadoInput& in = request.inputs[i];
        const std::int32_t id = in.id >= 0 ? in.id : static_cast<std::int32_t>(i);
        if (request.initial_alternatives) {
            make_bar(chart.AddSeries(id, id, -1, in.title, kSeriesEv), in, 0, "");
        } else {
            if (chart.series.empty())
                chart.AddSeries(0, 0, -1, request.chance_events ? "Chance Events" : "Expected Value", kSeriesEv);
            make_bar(chart.series.front(), in, id, in.title);
        }
    }
}

namespace {

// Replays the recorded endpoints in every run of a tornado when its first run replays them; no
// run leaves the replay flag behind.
class EndpointReplay {
public:
    explicit EndpointReplay(RunContext& context)
        : db_(context.endpoint_database),
          replaying_((db_.flags & kEndpointsPlayingBack) != 0) {}
    ~EndpointReplay() { db_.flags &= ~kEndpointsPlayingBack; }
    EndpointReplay(const EndpointReplay&) = delete;
    EndpointReplay& operator=(const EndpointReplay&) = delete;

    void before_run() {
        if (!replaying_ || runs_++ == 0) return;
        db_.ResetCursor();
        db_.flags |= kEndpointsPlayingBack;
    }

private:
    EndpointDatabase& db_;
    const bool replaying_;
    int runs_ = 0;
};

// The runs of one tornado. Every run records its policy data, down to the deepest decision,
// into the context's own store (a model without decisions records nothing); afterwards the
// store is released and the context's store in use is the one it was. Recorded endpoints are
// replayed by every run when the first one replays them.
// With `value_inputs` (a value tornado: between its runs only the numbers of its inputs change)
// each run after the first takes the payoff forms the run before found, as long as every input
// so far is a table of constants holding a plain number; the first other input ends that.
class TornadoRuns {
public:
    TornadoRuns(RunContext& context, bool value_inputs)
        : context_(context),
          store_(context),
          depth_(policy_depth_for_decisions(*context.compiled_model)),
          replay_(context),
          keep_forms_(value_inputs) {}
    ~TornadoRuns() { drop_payoff_forms_request(); }
    TornadoRuns(const TornadoRuns&) = delete;
    TornadoRuns& operator=(const TornadoRuns&) = delete;

    int depth() const { return depth_; }

    // What comes before every run, those of the value sweeps included.
    void before_run() {
        store_.fresh();
        replay_.before_run();
        if (keep_forms_ && runs_ > 0) keep_payoff_forms_for_next_walk(*context_.compiled_model);
        ++runs_;
    }

    // One run with its policy data recorded.
    RunValue run(AnalysisMethod method, int objective) {
        before_run();
        return run_quiet(context_, method, objective, depth_);
    }

    // A value sweep's runs record and report their policies and replay as the others do.
    void prepare(ValueSweep& sweep) {
        sweep.policy_depth = depth_;
        sweep.before_run = [this] { before_run(); };
        keep_forms_ = keep_forms_ && number_change_keeps_payoff_forms(sweep.symbol, sweep.cell);
    }

private:
    RunContext& context_;
    OwnPolicyStore store_;
    int depth_;
    EndpointReplay replay_;
    bool keep_forms_;
    int runs_ = 0;
};

// The policy key of a run and whether its policy differs from the nominal run's.
struct RunKey {
    std::int32_t key = -1;
    int ev_changed = 0;
    int ce_changed = 0;
};

RunKey record_policy(RunContext& context, CBarGraphDoc& chart, const RunPolicy* supplied,
                     bool nominal, std::int32_t nominal_key, bool always_add,
                     bool determining = false) {
    RunKey k;
    k.key = record_run_policy(context, chart, k.ev_changed, k.ce_changed, supplied, nominal,
                              nominal_key, always_add, determining);
    return k;
}

// What the runs of a bar need of the chart, read before them: the runs themselves touch no
// chart, so that a worker can make them.
struct ChartFacts {
    const CJovDoc* workspace = nullptr;
    bool decisions = false;  // the chart keeps the policies of the runs
    bool two_value = false;
};

ChartFacts facts_of(const CBarGraphDoc& chart) {
    return {chart.workspace, !chart.decisions.empty(), chart.two_value != 0};
}

// The policy a run (not a nominal one) followed, logged as record_run_policy logs it: the
// run's summary, its decisions' policies and the rule.
RunPolicy logged_run_policy(RunContext& context, const ChartFacts& chart) {
    write_summary(chart.workspace, context, context.expected_value, context.certain_equivalent,
                  "\t", "\t");
    RunPolicy policy = report_run_policy(context, chart.two_value, true);
    session_log_write(kTornadoRule);
    return policy;
}

// The low and high runs of one input with everything else as it stands, and the policies they
// followed when the chart keeps them; the keys come when the policies are recorded.
struct InputRuns {
    RunValue low, high;
    RunKey low_key, high_key;
    double settings[3] = {-1.0, -1.0, -1.0};
    bool numeric[3] = {false, false, false};
    bool event_input = false;
    std::optional<RunPolicy> low_policy, high_policy;
};

InputRuns run_input(RunContext& context, const ChartFacts& chart, TornadoRuns& policies,
                    const TornadoRequest& request, const TornadoInput& in,
                    const std::string& bar_name, bool probabilistic, const std::string& prefix) {
    CompiledModel& model = *context.compiled_model;
    InputRuns r;
    if (in.event) {
        Event& e = *in.event;
        r.event_input = true;
        if (probabilistic) set_event_steps_fixed(model, &e, true);
        for (int side : {0, 2}) {
            hold_event(e, in.states[side]);
            status(prefix + (side == 0 ? "Low run for " : "High run for ") + e.name);
            (side == 0 ? r.low : r.high) = policies.run(request.method, request.objective);
            r.numeric[side] = numeric_setting(e, in.states[side], r.settings[side]);
            const std::string line =
                r.numeric[side]
                    ? in.label + " = " + format_setting(r.settings[side], number_display.decimal_places)
                    : in.label + " = " + state_text(e, in.states[side]);
            session_log_write(line + "\r\n");
            if (chart.decisions)
                (side == 0 ? r.low_policy : r.high_policy) = logged_run_policy(context, chart);
        }
        r.numeric[1] = numeric_setting(e, in.states[1], r.settings[1]);
        if (probabilistic) set_event_steps_fixed(model, &e, false);
        hold_event(e, in.states[1]);
        return r;
    }
    ValueSweep sweep;
    sweep.symbol = in.symbol;
    sweep.cell = in.cell;
    sweep.name = in.label;
    sweep.start = in.values[0];
    sweep.end = in.values[2];
    sweep.method = request.method;
    sweep.objective = request.objective;
    sweep.workspace = chart.workspace;
    policies.prepare(sweep);
    SweepResults runs = run_value_tornado_bar(context, sweep, bar_name, true);
    r.low = {runs.ev[0], runs.ce[0]};
    r.high = {runs.ev[1], runs.ce[1]};
    if (runs.policies.size() == 2) {
        r.low_policy = std::move(runs.policies[0]);
        r.high_policy = std::move(runs.policies[1]);
    }
    for (int p = 0; p < 3; ++p) {
        r.settings[p] = in.values[p];
        r.numeric[p] = true;
    }
    return r;
}

// The chart's value tables of an input's runs, in the order the runs are recorded: an event
// input's low run first, a value input's high run first.
void record_input_policies(RunContext& context, CBarGraphDoc& chart, InputRuns& r,
                           std::int32_t nominal_key) {
    if (r.event_input) {
        r.low_key = record_policy(context, chart, r.low_policy ? &*r.low_policy : nullptr, false,
                                  nominal_key, false);
        r.high_key = record_policy(context, chart, r.high_policy ? &*r.high_policy : nullptr, false,
                                   nominal_key, false);
    } else if (r.low_policy && r.high_policy) {
        r.high_key = record_policy(context, chart, &*r.high_policy, false, nominal_key, false);
        r.low_key = record_policy(context, chart, &*r.low_policy, false, nominal_key, false);
    }
}

void add_input_bar(CBarGraphDoc& chart, BarItem& bar, const TornadoInput& in, const InputRuns& r,
                   bool ce, double nominal, std::int32_t nominal_key, int alternative) {
    chart.AddTornadoBar(bar, r.settings[0], ce ? r.low_key.ce_changed : r.low_key.ev_changed,
                        ce ? r.low.ce : r.low.ev, r.low_key.key, r.settings[2],
                        ce ? r.high_key.ce_changed : r.high_key.ev_changed,
                        ce ? r.high.ce : r.high.ev, r.high_key.key, r.settings[1], nominal,
                        nominal_key, in.event ? 1 : 0, r.numeric[0], r.numeric[2], r.numeric[1],
                        in.states[0], in.states[2], in.states[1], alternative, in.event);
}

// ---- Bars on workers ----------------------------------------------------------------------------

// The input `in` of one model as the same input of the model `to`, compiled from the same
// program: its event, or its value and cell.
TornadoInput input_in(const TornadoInput& in, const CompiledModel& to) {
    TornadoInput out = in;
    if (in.event) {
        out.event = event_in(*in.event, to);
    } else if (in.symbol) {
        out.symbol = symbol_in(*in.symbol, to);
        out.cell = cell_in(*in.symbol, in.cell, *out.symbol);
    }
    return out;
}

// The runs of every bar of a tornado, bar(context, runs, input, index) for each, on the
// workers (runs/worker_runs.h), each worker with the tornado's runs of its own; the results in
// bar order. False, with nothing kept, when a worker failed.
template <class Result>
bool run_bars_on_workers(
    RunContext& context, const WorkerProgram& program, bool value_inputs,
    const std::vector<const TornadoInput*>& inputs,
    const std::function<Result(RunContext&, TornadoRuns&, const TornadoInput&, std::size_t)>& bar,
    std::vector<Result>& results, std::vector<KeptSessionLog>& logs) {
    results.assign(inputs.size(), Result{});
    const bool done = run_on_workers(
        context, program, inputs.size(),
        [&](RunContext& worker) {
            auto runs = std::make_shared<TornadoRuns>(worker, value_inputs);
            return std::function<void(std::size_t)>([&, runs, &worker = worker](std::size_t i) {
                const TornadoInput in = input_in(*inputs[i], *worker.compiled_model);
                results[i] = bar(worker, *runs, in, i);
            });
        },
        logs);
    if (!done) results.clear();
    return done;
}

// The decide step of the model's initial decision: the first decision step of the sequence.
EventNode* initial_decide_step(CompiledModel& model) {
    EventNode* found = nullptr;
    auto walk = [&](auto& self, SequenceNode* node) -> void {
        for (; node && !found; node = node->next) {
            if (!is_decide_or_gamble(node)) continue;
            auto* step = reinterpret_cast<EventNode*>(node);
            if (step->verb != kVerbChance && step->event) {
                found = step;
                return;
            }
            for (BranchGroup* g = step->first_group; g && !found; g = g->next_group)
                self(self, g->next);
            return;
        }
    };
    walk(walk, model.main_sequence);
    return found;
}

}  // namespace

// ---- Policies of the runs -----------------------------------------------------------------------

std::int32_t record_run_policy(RunContext& context, CBarGraphDoc& chart, int& ev_changed,
                               int& ce_changed, const RunPolicy* supplied, bool nominal,
                               std::int32_t nominal_key, bool always_add, bool determining) {
    ev_changed = ce_changed = 0;
    if (chart.decisions.empty()) return -1;
    RunPolicy read;
    const RunPolicy* policy = supplied;
    if (!policy) {
        write_summary(chart.workspace, context, context.expected_value, context.certain_equivalent, "\t", "\t");
        if (nominal) {
            session_log_write(kTornadoRule);
            if (chart.kind & kBarKindBaseCaseTornado)
                session_log_write("Nominal run for Base Case Tornado\r\n");
            else if (chart.kind & kBarKindProbabilisticBaseCase)
                session_log_write("Nominal run for Probabilistic Base Case Tornado\r\n");
            else if (chart.kind & kBarKindValueTornado)
                session_log_write("Nominal run for Value Tornado\r\n");
            else
                session_log_write(std::string(determining
                                                  ? "Run to determine optimal initial alternative"
                                                  : "Nominal run") +
                                  " for Initial Decision Alternatives Tornado\r\n");
        }
        read = report_run_policy(context, chart.two_value != 0, true);
        session_log_write(kTornadoRule);
        policy = &read;
    }
    const std::int32_t key =
        chart.AddValueTable(policy->ev, chart.two_value ? &policy->ce : nullptr, always_add);
    if (!nominal) {
        if (const PolicyValueTable* base = chart.FindValueTable(nominal_key)) {
            // The initial decision of an initial alternatives tornado is set by the run itself.
            const int skip = (chart.kind & kBarKindInitialAlternatives) ? 1 : 0;
            ev_changed = chart.CompareValueTable(*base, policy->ev, &policy->ce, 1, skip) ? 0 : 1;
            if (chart.two_value)
                ce_changed = chart.CompareValueTable(*base, policy->ev, &policy->ce, 0, skip) ? 0 : 1;
        }
    }
    return key;
}

// ---- Base case and probabilistic base case tornado ---------------------------------------------

namespace {

// The position of a decision among the model's decisions, in event-list order.
std::int32_t decision_position(const CompiledModel& model, const Event* decision) {
    std::int32_t position = 0;
    for (const Event* e = model.event_list; e; e = e->next) {
        if (e == decision) return position;
        if (e->kind == kEventDecision) ++position;
    }
    return -1;
}

}  // namespace

void run_tornado(RunContext& context, CBarGraphDoc& chart, const TornadoRequest& request,
                 bool probabilistic) {
    CompiledModel& model = *context.compiled_model;
    ModelMarksGuard guard(context);
    EventNode* initial = request.initial_alternatives && !probabilistic
                             ? initial_decide_step(model)
                             : nullptr;
    if (chart.series.empty()) {
        TornadoRequest laid_out = request;
        laid_out.initial_alternatives = initial != nullptr;
        laid_out.chance_events = true;
        set_up_tornado_chart(chart, laid_out);
    }
    chart.StoreDecisionNames(model.event_list);
    context.ResetEvents();

    const bool two = probabilistic && model.utility_defined != 0;
    BarSeries* ce_series = nullptr;
    if (two) {
        ce_series = chart.FindSeriesById(1, false);
        if (!ce_series) ce_series = &chart.AddSeries(1, 1, -1, "Certain Equivalent", kSeriesCe);
    }
    if (!probabilistic) {
        // Every chance event is held: an input at its nominal state, any other at the state
        // the run starts it in (its default, else its first).
        fix_chance_steps(model);
        for (Event* e = model.event_list; e; e = e->next)
            if (e->kind == kEventChance) hold_event(*e, e->default_state >= 0 ? e->default_state : 0);
        for (const TornadoInput& in : request.inputs)
            if (in.event) hold_event(*in.event, in.states[1]);
    }
    chart.ResetSeriesStyles();
    if (request.rerun) chart.FreeValueTables();
    TornadoRuns policies(context, false);
    const std::uint32_t kind = probabilistic ? kBarKindProbabilisticBaseCase
                               : initial     ? kBarKindInitialAlternatives
                                             : kBarKindBaseCaseTornado;
    // The policy tables of the runs follow the chart's kind and value sets.
    chart.kind = kind;
    chart.two_value = two ? 1 : 0;
    if (initial) chart.skipped_decision = decision_position(model, initial->event);

    // The initial decision's alternatives, in the order of its branch groups.
    std::vector<int> alternatives;
    if (initial)
        for (BranchGroup* g = initial->first_group; g; g = g->next_group)
            for (int i = 0; i < g->state_count; ++i) alternatives.push_back(g->states[i]);
    set_progress(context, request.method,
                 initial ? static_cast<double>(alternatives.size() * chart.series.size() + 2)
                         : static_cast<double>(chart.series.front().bars.size() + 1));
    std::vector<RunValue> nominals;
    std::size_t optimal = 0;
    if (initial) {
        Event& d = *initial->event;
        status("Run to determine optimal for IDA");
        policies.run(request.method, request.objective);
        const RunKey determined = record_policy(context, chart, nullptr, true, -1, false, true);
        // The inputs are ordered by the bar of the alternative the policy takes for certain.
        if (const PolicyValueTable* t = chart.FindValueTable(determined.key)) {
            const auto at = static_cast<std::size_t>(chart.skipped_decision);
            for (std::size_t k = 0; at < t->ev.size() && k < alternatives.size(); ++k) {
                const auto state = static_cast<std::size_t>(alternatives[k]);
                if (state < t->ev[at].size() && t->ev[at][state] == 1.0) {
                    optimal = k;
                    break;
                }
            }
        }
        chart.FreeValueTables();
        initial->flags |= kNodeFixed;
        for (int a : alternatives) {
            hold_event(d, a);
            if (d.state_names && a < d.state_count && d.state_names[a]) {
                status("Nominal Run for IDA for alternative: " + state_text(d, a));
            } else {
                char line[64];
                std::snprintf(line, sizeof line, "Nominal Run for IDA for alternative: s%d", a);
                status(line);
            }
            nominals.push_back(policies.run(request.method, request.objective));
            record_policy(context, chart, nullptr, true, -1, true);
        }
        chart.first_non_nominal_key = static_cast<std::int32_t>(alternatives.size());
    } else {
        status(probabilistic ? "Nominal Run for Probabilistic Base Case"
                             : "Nominal Run for Base Case");
        nominals.push_back(policies.run(request.method, request.objective));
        chart.first_non_nominal_key = record_policy(context, chart, nullptr, true, -1, false).key + 1;
    }
    const std::int32_t nominal_count = chart.first_non_nominal_key;
    chart.SetupChart(kind, kTornadoState | (initial ? kBarStateEvCeValues : 0u), "", two ? 1 : 0,
                     static_cast<std::int32_t>(nominals.size()), nominals[0].ev,
                     two ? nominals[0].ce : -1.0, model_key_of(context), 0, 0, 2, -2, false,
                     request.rerun);
    chart.first_non_nominal_key = nominal_count;
    for (std::size_t i = 1; i < nominals.size() && i < chart.ev_bases.size(); ++i)
        chart.ev_bases[i] = nominals[i].ev;
    chart.ResetCurrentBases();
    titles_and_scaling(chart,
                       model,
                       probabilistic ? "Probabilistic Base Case Tornado"
                       : initial     ? "Initial Decision Alternatives Tornado"
                                     : "Base Case Tornado",
                       request.objective, request.rerun);

    if (initial) {
        Event& d = *initial->event;
        std::vector<BarSeries*> inputs;
        for (BarSeries& s : chart.series) inputs.push_back(&s);
        // One item per input and alternative, in the order of the chart's bars: the input's
        // runs with the initial decision held at the alternative.
        std::vector<const TornadoInput*> item_inputs;
        std::vector<std::size_t> item_alternatives;
        std::vector<std::string> titles;
        for (BarSeries* s : inputs)
            if (const TornadoInput* in = input_of(request, s->id))
                for (std::size_t k = 0; k < alternatives.size(); ++k) {
                    item_inputs.push_back(in);
                    item_alternatives.push_back(k);
                    titles.push_back(s->title);
                }
        const ChartFacts facts = facts_of(chart);
        const std::function<InputRuns(RunContext&, TornadoRuns&, const TornadoInput&, std::size_t)>
            bar_runs = [&](RunContext& c, TornadoRuns& runs, const TornadoInput& in,
                           std::size_t i) {
                Event& held = *event_in(d, *c.compiled_model);
                const int alternative = alternatives[item_alternatives[i]];
                session_log_write(kTornadoRule);
                hold_event(held, alternative);
                const std::string prefix = std::string(held.name, held.name_length) + " = " +
                                           state_text(held, alternative) + "\r\n";
                session_log_write(prefix);
                // A value input's runs see every event input at its nominal state.
                return run_input(c, facts, runs, request, in, titles[i], false, prefix);
            };
        std::vector<InputRuns> on_workers;
        std::vector<KeptSessionLog> logs;
        const WorkerProgram program =
            program_for_workers(context, request.method, item_inputs.size());
        const bool parallel = !program.text.empty() &&
                              run_bars_on_workers(context, program, false, item_inputs, bar_runs,
                                                  on_workers, logs);
        std::size_t item = 0;
        for (BarSeries* s : inputs) {
            const TornadoInput* in = input_of(request, s->id);
            if (!in) continue;
            for (std::size_t k = 0; k < alternatives.size(); ++k, ++item) {
                const auto position = static_cast<std::int32_t>(k);
                BarItem* bar = CBarGraphDoc::FindBarById(s, position, false);
                if (!bar) {
                    BarItem made = chart.NewBar(*s, 4, position, position, "",
                                                in->event ? kBarHasStates : 0u, in->label);
                    for (int p = 0; p < 3; ++p) {
                        made.points[static_cast<std::size_t>(p)].input_state =
                            in->event ? in->states[p] : -1;
                        made.points[static_cast<std::size_t>(p)].input_value =
                            in->event ? -1.0 : in->values[p];
                    }
                    bar = &chart.InsertBar(*s, std::move(made));
                }
                InputRuns r;
                if (parallel) {
                    logs[item].write_out();
                    r = std::move(on_workers[item]);
                } else {
                    r = bar_runs(context, policies, *in, item);
                }
                record_input_policies(context, chart, r, position);
                add_input_bar(chart, *bar, *in, r, false, nominals[k].ev, position, alternatives[k]);
                const std::string alternative =
                    d.state_names ? state_text(d, alternatives[k])
                                  : "s" + std::to_string(alternatives[k] + 1);
                bar->title = std::string(d.name, d.name_length) + ": " + alternative;
            }
        }
        chart.SortSeriesByBar(static_cast<std::int32_t>(optimal), kBarStateSortDescending);
        while (!chart.labels.empty()) chart.RemoveLabel(0);
    } else {
        BarSeries& first = chart.series.front();
        std::vector<BarItem*> bars;
        std::vector<const TornadoInput*> inputs;
        std::vector<std::string> titles;
        for (std::int32_t id : bar_ids(first)) {
            BarItem* bar = CBarGraphDoc::FindBarById(&first, id, false);
            const TornadoInput* in = input_of(request, id);
            if (!bar || !in) continue;
            bars.push_back(bar);
            inputs.push_back(in);
            titles.push_back(bar->title);
        }
        const ChartFacts facts = facts_of(chart);
        const std::function<InputRuns(RunContext&, TornadoRuns&, const TornadoInput&, std::size_t)>
            bar_runs =
                [&](RunContext& c, TornadoRuns& runs, const TornadoInput& in, std::size_t i) {
                    session_log_write(kTornadoRule);
                    return run_input(c, facts, runs, request, in, titles[i], probabilistic, "");
                };
        std::vector<InputRuns> on_workers;
        std::vector<KeptSessionLog> logs;
        const WorkerProgram program = program_for_workers(context, request.method, inputs.size());
        const bool parallel =
            !program.text.empty() &&
            run_bars_on_workers(context, program, false, inputs, bar_runs, on_workers, logs);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            BarItem* bar = bars[i];
            const TornadoInput* in = inputs[i];
            InputRuns r;
            if (parallel) {
                logs[i].write_out();
                r = std::move(on_workers[i]);
            } else {
                r = bar_runs(context, policies, *in, i);
            }
            record_input_policies(context, chart, r, 0);
            add_input_bar(chart, *bar, *in, r, false, nominals[0].ev, 0, -1);
            if (ce_series) {
                BarItem& twin = chart.InsertBar(
                    *ce_series, chart.NewBar(*ce_series, 4, bar->id, bar->id, bar->title,
                                             bar->flags | kBarCe, bar->label));
                add_input_bar(chart, twin, *in, r, true, nominals[0].ce, 0, -1);
            }
        }
        chart.state |= kBarStateSeriesSelected;
        chart.SelectSeries(&chart.series.front(), 2);
    }
    chart.CalcDataRange(nullptr, nullptr);
    chart.Touch();
    finish_progress();
}

// ---- Value tornado --------------------------------------------------------------------------

void run_value_tornado(RunContext& context, CBarGraphDoc& chart, const TornadoRequest& request) {
    CompiledModel& model = *context.compiled_model;
    ModelMarksGuard guard(context);
    if (chart.series.empty()) set_up_tornado_chart(chart, request);
    chart.StoreDecisionNames(model.event_list);
    context.ResetEvents();
    if (request.rerun) chart.FreeValueTables();
    TornadoRuns policies(context, true);
    const bool two = model.utility_defined != 0;
    chart.kind = kBarKindValueTornado;
    chart.two_value = two ? 1 : 0;
    const RunValue nominal = policies.run(request.method, 0);
    chart.SetupChart(kBarKindValueTornado, kTornadoState, "", two ? 1 : 0, 1, nominal.ev,
                     nominal.ce, model_key_of(context), 0, 0, 2, -2, false, request.rerun);
    titles_and_scaling(chart, model, "Value Tornado", request.objective, request.rerun);
    chart.first_non_nominal_key = record_policy(context, chart, nullptr, true, -1, false).key + 1;
    BarSeries* ce_series = nullptr;
    if (two) {
        ce_series = chart.FindSeriesById(1, false);
        if (!ce_series) ce_series = &chart.AddSeries(1, 1, -1, "Certain Equivalent", kSeriesCe);
    }
    chart.ResetSeriesStyles();

    BarSeries& first = chart.series.front();
    std::vector<BarItem*> bars;
    std::vector<const TornadoInput*> inputs;
    std::vector<std::string> titles;
    for (BarItem& b : first.bars) {
        const TornadoInput* in = input_of(request, b.id);
        if (!in || !in->cell) continue;
        bars.push_back(&b);
        inputs.push_back(in);
        titles.push_back(b.title);
    }
    const CJovDoc* const workspace = chart.workspace;
    const std::function<SweepResults(RunContext&, TornadoRuns&, const TornadoInput&, std::size_t)>
        bar_runs = [&](RunContext& c, TornadoRuns& runs, const TornadoInput& in, std::size_t i) {
            ValueSweep sweep;
            sweep.symbol = in.symbol;
            sweep.cell = in.cell;
            sweep.name = in.label;
            sweep.start = in.values[0];
            sweep.end = in.values[2];
            sweep.method = request.method;
            sweep.objective = request.objective;
            sweep.workspace = workspace;
            runs.prepare(sweep);
            return run_value_tornado_bar(c, sweep, titles[i], false);
        };
    std::vector<SweepResults> on_workers;
    std::vector<KeptSessionLog> logs;
    const WorkerProgram program = program_for_workers(context, request.method, inputs.size());
    const bool parallel =
        !program.text.empty() &&
        run_bars_on_workers(context, program, true, inputs, bar_runs, on_workers, logs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        BarItem* bar = bars[i];
        const TornadoInput* in = inputs[i];
        SweepResults runs;
        if (parallel) {
            logs[i].write_out();
            runs = std::move(on_workers[i]);
        } else {
            runs = bar_runs(context, policies, *in, i);
        }
        RunKey high, low;
        if (runs.policies.size() == 2) {
            high = record_policy(context, chart, &runs.policies[1], false, 0, false);
            low = record_policy(context, chart, &runs.policies[0], false, 0, false);
        }
        chart.AddTornadoBar(*bar, in->values[0], low.ev_changed, runs.ev[0], low.key,
                            in->values[2], high.ev_changed, runs.ev[1], high.key, in->values[1],
                            nominal.ev, 0, 0, 1, 1, 1, -1, -1, -1, -1, nullptr);
        if (ce_series) {
            BarItem& placed = chart.InsertBar(
                *ce_series, chart.NewBar(*ce_series, 4, bar->id, bar->id, bar->title,
                                         bar->flags | kBarCe, bar->label));
            chart.AddTornadoBar(placed, in->values[0], low.ce_changed, runs.ce[0], low.key,
                                in->values[2], high.ce_changed, runs.ce[1], high.key,
                                in->values[1], nominal.ce, 0, 0, 1, 1, 1, -1, -1, -1, -1,
                                nullptr);
        }
    }
    chart.state |= kBarStateSeriesSelected;
    chart.SelectSeries(&chart.series.front(), 2);
    chart.CalcDataRange(nullptr, nullptr);
    if (!request.rerun) chart.SetTitle("Expected Value", 3);
    chart.Touch();
}

// ---- Option value chart -------------------------------------------------------------------------

namespace {

// The endpoints of an option value chart: the base run records them (or replays a complete
// earlier recording that still fits the model) and every later run replays them. A run that
// simulates neither records nor replays. The database is emptied at the end and on every way
// out, so no record or replay flag and no half-made recording stays behind.
class OptionValueEndpoints {
public:
    OptionValueEndpoints(RunContext& context, bool simulate)
        : db_(context.endpoint_database), used_(!simulate) {
        if (!used_) {
            db_.Clear();
            return;
        }
        if ((db_.flags & kEndpointsComplete) && db_.CheckReusable(false) > 0) {
            db_.ResetCursor();
            db_.flags |= kEndpointsPlayingBack;
        } else {
            db_.Clear();
            db_.flags = kEndpointsRecording;
            db_.BuildEventIndex();
        }
    }
    ~OptionValueEndpoints() { db_.Clear(); }
    OptionValueEndpoints(const OptionValueEndpoints&) = delete;
    OptionValueEndpoints& operator=(const OptionValueEndpoints&) = delete;

    // The base run passed every endpoint: a recording is complete.
    void base_done() {
        if (!(db_.flags & kEndpointsRecording)) return;
        db_.flags = kEndpointsComplete;
        db_.time_stamp = current_time();
    }
    void before_later_run() {
        if (!used_) return;
        db_.ResetCursor();
        db_.flags |= kEndpointsPlayingBack;
    }

private:
    EndpointDatabase& db_;
    const bool used_;
};

}  // namespace

void run_option_value_chart(RunContext& context, CBarGraphDoc& chart,
                            const OptionValueRequest& request) {
    CompiledModel& model = *context.compiled_model;
    ModelMarksGuard guard(context);
    context.ResetEvents();
    fix_decision_steps(model);
    for (Event* e = model.event_list; e; e = e->next)
        if (e->kind == kEventDecision) hold_event(*e, e->default_state < 0 ? 0 : e->default_state);

    std::size_t decisions = 0;
    for (const Event* e = model.event_list; e; e = e->next) decisions += e->kind == kEventDecision;
    set_progress(context, request.method, static_cast<double>(decisions + 1));
    OptionValueEndpoints endpoints(
        context, simulates(request.method) || model.settings.requires_monte_carlo);
    status("Base value run for Option Chart");
    RunValue previous = run_quiet(context, request.method, request.objective);
    endpoints.base_done();
    chart.SetupChart(kBarKindColumns | kBarKindOptionValues, kBarStateHasBases, "", 0, 1,
                     previous.ev, previous.ce, model_key_of(context), 0, 0, 2, -2, false, false);
    titles_and_scaling(chart, model, "Option Value", request.objective, false);
    BarSeries& series = chart.AddSeries(0, 0, -1, "Expected Value", kSeriesEv);
    chart.ResetSeriesStyles();

    // The decisions in the order the sequence first takes them.
    std::vector<Event*> order;
    std::map<const Event*, const EventNode*> last_step;
    auto walk = [&](auto& self, SequenceNode* node) -> void {
        for (; node; node = node->next) {
            if (!is_decide_or_gamble(node)) continue;
            auto* step = reinterpret_cast<EventNode*>(node);
            if (step->verb != kVerbChance && step->event &&
                std::find(order.begin(), order.end(), step->event) == order.end())
                order.push_back(step->event);
            for (BranchGroup* g = step->first_group; g; g = g->next_group) self(self, g->next);
            return;
        }
    };
    walk(walk, model.main_sequence);
    for (const EventNode* n = model.sequence.event_nodes; n; n = n->next_in_model)
        if (n->verb != kVerbChance && n->event && !last_step.count(n->event))
            last_step[n->event] = n;  // the list runs newest first: the last step in the model

    // The run of bar `index` has the decisions of the bars up to it free. Here each bar frees
    // its own decision after the bars before; a worker, whose model had every decision fixed as
    // this one had before the first bar and runs its bars in any order, sets every mark anew.
    const auto free_decision = [](CompiledModel& m, const Event* decision) {
        for (EventNode* n = m.sequence.event_nodes; n; n = n->next_in_model)
            if (n->event == decision) n->flags &= static_cast<std::uint16_t>(~kNodeFixed);
    };
    const auto free_decisions = [&order, &free_decision](CompiledModel& m, std::size_t index) {
        fix_decision_steps(m);
        for (std::size_t k = 0; k <= index; ++k) free_decision(m, event_in(*order[k], m));
    };
    std::vector<RunValue> on_workers(order.size());
    std::vector<KeptSessionLog> logs;
    const WorkerProgram program = program_for_workers(context, request.method, order.size());
    const bool parallel =
        !program.text.empty() &&
        run_on_workers(
            context, program, order.size(),
            [&](RunContext& worker) {
                return std::function<void(std::size_t)>([&, &worker = worker](std::size_t i) {
                    free_decisions(*worker.compiled_model, i);
                    on_workers[i] = run_quiet(worker, request.method, request.objective);
                });
            },
            logs);

    const double zero = number_display.zero_threshold;
    for (std::size_t index = 0; index < order.size(); ++index) {
        Event* decision = order[index];
        const std::string text = std::string("Option value run for: ") + decision->name;
        session_log_write(std::string(kTornadoRule) + text + "\r\n");
        status(text);
        RunValue now;
        if (parallel) {
            logs[index].write_out();
            now = on_workers[index];
        } else {
            free_decision(model, decision);
            endpoints.before_later_run();
            now = run_quiet(context, request.method, request.objective);
        }
        session_log_write("EV results:\r\nWithout flexibility: " +
                          format_setting(previous.ev, number_display.decimal_places) +
                          ", with flexibility: " +
                          format_setting(now.ev, number_display.decimal_places) + "\r\n");
        const bool minimised = last_step.count(decision) && last_step[decision]->verb == kVerbMinDecision;
        const auto id = static_cast<std::int32_t>(index);
        BarItem bar = chart.NewBar(series, 1, id, id, decision->name, 0, decision->name);
        const double low = minimised ? now.ev : previous.ev;
        const double high = minimised ? previous.ev : now.ev;
        chart.SetBarPoint(bar, 0, 0, high, low, std::fabs(now.ev - previous.ev), kOptionPointFlags,
                          std::fabs(now.ev - previous.ev) <= zero ? kColourNoChange : -1, "", -1.0,
                          -1, -1);
        chart.InsertBar(series, std::move(bar));
        previous = now;
    }
    chart.CalcDataRange(nullptr, nullptr);
    chart.Touch();
    finish_progress();
}

// ---- Event tornado ------------------------------------------------------------------------------

namespace {

struct Percentiles {
    bool found = false;
    double p[3] = {0.0, 0.0, 0.0};
};

Percentiles percentiles_of(const void* record) {
    Percentiles out;
    if (!record) return out;
    const std::vector<ProfilePoint> points =
        record_points(static_cast<const DistributionRecord*>(record));
    if (points.empty()) return out;
    const ProfileStatistics stats = profile_statistics(points);
    out.found = true;
    for (int i = 0; i < 3; ++i) out.p[i] = stats.percentiles[i];
    return out;
}

// The percentiles of a run that kept its raw samples: from the profile block the driver made of
// them (one point per sample, in ascending order); a level the samples never reach is missing.
Percentiles sample_percentiles(const std::vector<std::uint8_t>& block) {
    Percentiles out;
    if (block.size() < kRiskProfileHeaderBytes) return out;
    std::vector<double> values;
    if (risk_profile_percentiles(block.data(), {0.1, 0.5, 0.9}, values) != 1 || values.size() != 3)
        return out;
    out.found = true;
    for (int i = 0; i < 3; ++i) out.p[i] = values[static_cast<std::size_t>(i)];
    return out;
}

// The compiled model's gamble settings of an event tornado: when it goes, on every way out, the
// model loses them and is compiled again with its own settings.
class GambleOverride {
public:
    GambleOverride(RunContext& context, const std::function<bool(RunContext&)>& compile)
        : context_(context), compile_(compile) {}
    ~GambleOverride() {
        CompiledModel* m = context_.compiled_model;
        if (!m) return;
        m->gamble_override_event[0] = '\0';
        m->gamble_override_all = 0;
        m->gamble_override_mode = kGambleOverrideNone;
        if (!compile_) return;
        try {
            compile_(context_);
        } catch (...) {
            // The compile error has been shown; the next run compiles again.
        }
    }
    GambleOverride(const GambleOverride&) = delete;
    GambleOverride& operator=(const GambleOverride&) = delete;

private:
    RunContext& context_;
    const std::function<bool(RunContext&)>& compile_;
};

// Gives the model the gamble settings of one compile of an event tornado: `target` (empty:
// none) and, with `base`, every event.
void set_gamble_override(CompiledModel& model, const char* target, bool base, int mode) {
    std::snprintf(model.gamble_override_event, kGambleOverrideNameSize, "%s", target);
    model.gamble_override_all = base ? 1 : 0;
    model.gamble_override_mode = mode;
}

// Whether a run of a model just compiled asks the user nothing (whether fast sequence
// evaluation may go on): a compile of the program on a worker, which can ask nobody, then
// runs as the compile on the calling thread does.
bool nothing_to_ask(const CompiledModel& model) {
    return !model.fast_sequence_evaluation ||
           (model.linearity_question_asked &&
            (model.halt_question_asked || !model.settings.halt_used));
}

// The percentiles of the runs of one chance event of an event tornado.
struct EventRun {
    Percentiles ev, ce;
};

void add_event_bar(CBarGraphDoc& chart, BarSeries& series, std::int32_t id,
                   const std::string& title, std::uint32_t flags, const Percentiles& pc) {
    BarItem bar = chart.NewBar(series, 2, id, -1, title, flags, "");
    chart.SetBarPoint(bar, 0, -1, pc.p[1], pc.p[0], pc.p[0], kEventPointLower,
                      pc.p[0] == pc.p[1] ? kColourNoChange : kColourEventUpper, "", -1.0, -1, -1);
    chart.SetBarPoint(bar, 1, -1, pc.p[2], pc.p[1], pc.p[2], kEventPointUpper,
                      pc.p[1] == pc.p[2] ? kColourNoChange : kColourEventLower, "", -1.0, -1, -1);
    chart.InsertBar(series, std::move(bar));
}

}  // namespace

void run_event_tornado(RunContext& context, CBarGraphDoc& chart,
                       const EventTornadoRequest& request) {
    // The compiles and runs of the tornado work in the context.
    RunBinding binding(context);
    const bool keeps_uncertainty = request.mode != kEventTornadoDeterministic;
    GambleOverride override_guard(context, request.compile);
    // A portfolio tornado's runs are portfolio runs; the context's own flag comes back after.
    struct PortfolioFlagRestore {
        RollbackState& rollback;
        std::int32_t value;
        ~PortfolioFlagRestore() { rollback.flags.portfolio_run = value; }
    } portfolio_restore{context.rollback_state, context.rollback_state.flags.portfolio_run};
    if (request.portfolio) context.rollback_state.flags.portfolio_run = 1;
    const char* const kind = request.portfolio ? "Portfolio" : "Event";
    const std::int32_t saved_intervals = context.distribution_intervals;
    struct IntervalsRestore {
        RunContext& context;
        std::int32_t value;
        ~IntervalsRestore() { context.distribution_intervals = value; }
    } intervals_restore{context, saved_intervals};
    context.distribution_intervals = std::max(context.distribution_intervals, 500);
    session_log_line("\r\n", "Running Event Tornado", nullptr);

    // The model's own gamble settings, from the first gamble step on each chance event: listed
    // in the log, and marked on the event's bar ("**" always gambled, "*" never).
    std::map<std::string, std::string> markers;
    {
        CompiledModel& own = *context.compiled_model;
        std::string never, always;
        for (const Event* e = own.event_list; e; e = e->next) {
            if (e->kind != kEventChance) continue;
            const EventNode* first = nullptr;
            for (const EventNode* n = own.sequence.event_nodes; n; n = n->next_in_model)
                if (n->verb == kVerbChance && n->event == e) first = n;  // newest first
            if (!first) continue;
            const std::string name(e->name, e->name_length);
            if (first->flags & kNodeDont) {
                never += name + "\r\n";
                markers[name] = "*";
            } else if (first->flags & kNodeAlways) {
                always += name + "\r\n";
                markers[name] = "**";
            }
        }
        if (!never.empty())
            session_log_write("Dont Gamble set on following events in base model:\r\n" + never);
        if (!always.empty())
            session_log_write("Always Gamble set on following events in base model:\r\n" +
                              always);
    }

    auto compile = [&](const char* target, bool base) {
        CompiledModel& m = *context.compiled_model;
        set_gamble_override(m, target, base, request.mode);
        const bool ok = request.compile && request.compile(context);
        m.gamble_override_all = 0;
        if (!ok) raise_error_text(nullptr);
    };
    bool simulate = false;  // known after the base compile
    // The runs are the event tornado's: the libraries hear so, and the profile of the raw
    // samples stays with the tornado instead of being filed. The flag and the last sample
    // profile do not outlive the tornado.
    struct EventTornadoFlag {
        RollbackState& rollback;
        std::int32_t value;
        ~EventTornadoFlag() {
            rollback.flags.event_tornado = value;
            last_sample_profile.clear();
        }
    } event_tornado_flag{context.rollback_state, context.rollback_state.flags.event_tornado};
    // A run of the model compiled into `context` (the tornado's own, or a worker's).
    auto profiled_run = [&](RunContext& context, Percentiles& ev, Percentiles& ce) {
        // A simulated model whose run options keep every sample is summarised from the samples
        // themselves, with no accumulation into intervals.
        const bool raw = simulate && context.run_options && context.run_options->all_samples;
        AnalysisRequest r;
        r.method = request.method;
        r.outputs.risk_profile = true;
        r.outputs.all_samples = raw;
        r.outputs.policy_depth = 0;
        r.outputs.policy_outputs_suppressed = true;
        // The tree display depth the run status window set during an earlier run holds on.
        r.outputs.tree_display_levels = context.rollback_state.output.tree_display_levels;
        r.quiet = true;
        if (raw) context.distribution_intervals = 0;
        context.rollback_state.flags.event_tornado = 1;
        if (raw) last_sample_profile.clear();
        // The profile measures the charted objective function (the collector's mode 0 takes
        // it as its measure when the model has several).
        set_collect_mode(context.distribution_collector, 0, request.objective, 0);
        context.distribution_collector.objective_index = request.objective;
        // A model that only simulation can run is run by the Monte Carlo driver, which logs
        // its run and sample counts also for a driver.
        const AnalysisResult result = simulate ? run_analysis_quiet(chart.workspace, context, r)
                                               : run_analysis_request(context, r);
        rollback_free_arrays(context.rollback_state);
        rethrow_analysis_error(result);
        const DistributionCollector& c = context.distribution_collector;
        if (raw) {
            ev = sample_percentiles(last_sample_profile);
            ce = Percentiles{};
            last_sample_profile.clear();
        } else {
            ev = percentiles_of(c.base_record);
            ce = percentiles_of(c.base_utility_record);
        }
        const RunValue v{result.expected_value, result.certain_equivalent};
        context.distribution_collector.Release();
        return v;
    };

    compile("", true);
    CompiledModel& model = *context.compiled_model;
    simulate = model.settings.requires_monte_carlo != 0;
    const AnalysisMethod method = simulate ? AnalysisMethod::kMonteCarlo : request.method;

    // The chance events that gamble steps name, in event-list order.
    std::vector<std::string> targets;
    for (const Event* e = model.event_list; e; e = e->next) {
        if (e->kind != kEventChance) continue;
        for (const EventNode* n = model.sequence.event_nodes; n; n = n->next_in_model)
            if (n->verb == kVerbChance && n->event == e) {
                targets.emplace_back(e->name, e->name_length);
                break;
            }
    }
    // Each event's compile and run is one item for the workers, its compile writing the lines
    // the compile here writes. Asked before the base run sets the tornado's flag: these are the
    // runs that go there. Not when a compile here tells or asks the user something, nor while a
    // decision is profiled by its alternatives, which each compile finds again in the model.
    const WorkerProgram program =
        nothing_to_ask(model) && model.sequence.payoffs_used &&
                !context.rollback_state.profile.node_of_interest
            ? program_for_compiling_workers(context, method, targets.size())
            : WorkerProgram{};
    const std::string program_title =
        program.text.empty()
            ? std::string()
            : host().editor_title(dynamic_cast<const CEditTextDoc*>(context.run_document));
    {
        int chance_events = 0;
        for (const Event* e = model.event_list; e; e = e->next)
            chance_events += e->kind == kEventChance;
        pump_state.theRunStatus.SetRange(
            (chance_events + 1) * run_units(context, method, false), 0.0);
    }
    const bool two = model.utility_defined != 0;
    status(request.portfolio ? "Base Run for Portfolio Tornado" : "Base Run for Event Tornado");
    Percentiles base_ev, base_ce;
    const RunValue base = profiled_run(context, base_ev, base_ce);
    chart.SetupChart(kBarKindEventTornado, kTornadoState, "", two ? 1 : 0, 1, base.ev, base.ce,
                     request.portfolio ? request.portfolio->Key : model_key_of(context), 0,
                     request.portfolio ? request.portfolio->second_key : 0, 2, request.mode,
                     request.portfolio != nullptr, false);
    titles_and_scaling(chart, model,
                       request.portfolio    ? "Portfolio Tornado"
                       : keeps_uncertainty ? "Probabilistic Event Tornado"
                                           : "Deterministic Event Tornado",
                       request.objective, false);
    BarSeries* ev_series = &chart.AddSeries(0, 0, -1, "Expected Value", kSeriesEv);
    BarSeries* ce_series = two ? &chart.AddSeries(1, 1, -1, "Certain Equivalent", kSeriesCe) : nullptr;
    chart.ResetSeriesStyles();

    const char* variant = request.mode == kEventTornadoDeterministic   ? "Deterministic"
                          : request.mode == kEventTornadoProbabilistic ? "Probabilistic"
                                                                       : "Combination";
    std::int32_t next_id = 0;
    const double zero = number_display.zero_threshold;
    if (!keeps_uncertainty) {
        const std::int32_t id = next_id++;
        for (int side = 0; side < (two ? 2 : 1); ++side) {
            const Percentiles& pc = side ? base_ce : base_ev;
            if (pc.found) {
                const std::uint32_t hidden = std::fabs(pc.p[2] - pc.p[0]) <= zero ? kBarHidden : 0u;
                add_event_bar(chart, side ? *ce_series : *ev_series, id, "+MINIMUM MODEL RANGE+",
                              hidden | (side ? kBarCe : 0u), pc);
            } else {
                char line[160];
                std::snprintf(line, sizeof line,
                              side ? "Percentiles not found for CE base run of %s %sTornado."
                                   : "Percentiles not found for EV base run of %s %sTornado.",
                              request.portfolio ? "Portfolio" : variant,
                              request.portfolio ? "" : "Event ");
                session_log_write(std::string(line) + "\r\n");
            }
        }
    }

    // The events' runs on the workers, each compiling the program with the event's gamble
    // settings; when one fails, every event runs here, where the error is reported.
    std::vector<EventRun> on_workers(targets.size());
    std::vector<KeptSessionLog> logs;
    const bool parallel =
        !program.text.empty() &&
        run_on_workers(
            context, program, targets.size(),
            [&](RunContext& worker) {
                return std::function<void(std::size_t)>([&, &worker = worker](std::size_t i) {
                    set_gamble_override(*worker.compiled_model, targets[i].c_str(), false,
                                        request.mode);
                    compile_worker_model_again(worker, context, program.text, program.name,
                                               program_title);
                    profiled_run(worker, on_workers[i].ev, on_workers[i].ce);
                });
            },
            logs);
    // While trees are displayed, each event's run is introduced and closed in the session log.
    const auto tracing = [&context] { return context.rollback_state.output.tree_display_levels > 0; };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string& target = targets[i];
        if (tracing()) session_log_line("\r\n", "On event: ", target.c_str());
        Percentiles ev, ce;
        if (parallel) {
            status(std::string(kind) + " Tornado Run for " + target);
            logs[i].write_out();
            ev = on_workers[i].ev;
            ce = on_workers[i].ce;
        } else {
            compile(target.c_str(), false);
            status(std::string(kind) + " Tornado Run for " + target);
            profiled_run(context, ev, ce);
        }
        const std::int32_t id = next_id++;
        const std::string title = target + markers[target];
        if (ev.found)
            add_event_bar(chart, *ev_series, id, title, 0, ev);
        else
            session_log_write("EV Percentiles not found for event: " + target + ".\r\n");
        if (ce_series) {
            if (ce.found)
                add_event_bar(chart, *ce_series, id, title, kBarCe, ce);
            else
                session_log_write("CE Percentiles not found for event: " + target + ".\r\n");
        }
        if (tracing()) session_log_line(nullptr, "Complete", nullptr);
    }
    if (keeps_uncertainty) {
        const std::int32_t id = next_id++;
        if (base_ev.found) add_event_bar(chart, *ev_series, id, "+ORIGINAL MODEL RANGE+", 0, base_ev);
        if (ce_series && base_ce.found)
            add_event_bar(chart, *ce_series, id, "+ORIGINAL MODEL RANGE+", kBarCe, base_ce);
    }
    chart.state |= kBarStateSeriesSelected;
    chart.SelectSeries(ev_series, keeps_uncertainty ? 1 : 2);
    chart.CalcDataRange(nullptr, nullptr);
    chart.SetTitle("Expected Value", 3);
    chart.Touch();
    finish_progress();
    session_log_line(nullptr, "Complete", nullptr);
}

}  // namespace jov
