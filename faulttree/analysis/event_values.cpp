#include "faulttree/analysis/event_values.h"

#include <string>

#include "core/errors.h"
#include "core/host_interface.h"
#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "faulttree/analysis/cut_set_report.h"
#include "faulttree/analysis/model_formula.h"
#include "lang/compiled_model.h"
#include "lang/expr.h"
#include "lang/program.h"
#include "lang/symbols.h"

namespace jov::ft {

namespace {

// One participating event and the model values its entries come from.
struct EventSymbols {
    BasicEvent* event;
    Symbol* probability;
    Symbol* true_cost;   // null when costs are not used or the event has none
    Symbol* false_cost;  // likewise
};

// The start of the error for a value that cannot be evaluated; the event's name follows.
constexpr char kProbabilities[] = "Cannot compute expected probabilities for ";
constexpr char kCosts[] = "Cannot compute expected costs for ";

[[noreturn]] void cannot_compute(const char* what, const BasicEvent& e) {
    raise_error_text(std::string(what) + "\"" + cut_set_display_name(e.name) + "\"");
}

// The value of a scalar, or of a series' element for the period; an error names the event.
double value_of(RunContext& context, Symbol* s, std::int32_t period, const char* what, const BasicEvent& e) {
    TaggedValue v = not_available_value();
    if (s->kind == kKwSeries) {
        if (period >= s->low_bound() && period <= s->high_bound()) {
            evaluate_series_elements(context, s, period, period);
            v = s->element_values[period - s->low_bound()];
        }
    } else if (ValueCell* cell = symbol_cell(s, 0)) {
        v = evaluate_value(context, cell);
    }
    if (is_tagged(v)) cannot_compute(what, e);
    return v;
}

// What the endpoint callback of the event-value run works with (one run at a time).
struct CollectionState {
    RunContext* context = nullptr;
    const std::vector<EventSymbols>* events = nullptr;
    std::int32_t period = kNoPeriod;
    std::vector<double> sums;  // per event: probability, true cost, false cost
    // Derivative mode: the analysis of the top event, given each endpoint's probabilities; the
    // sums are then per event the derivative and the probability.
    CutSetAnalysis* analysis = nullptr;
    std::vector<double> probabilities;
};
CollectionState* collection = nullptr;

// At each endpoint of the run: adds the endpoint's probability times each value, as the values
// are on that path, to the event's sums.
double accumulate_event_values(RunContext& context, double p, double (*)(int, double)) {
    if (!collection) return 0.0;
    double last = 0.0;
    std::size_t k = 0;
    if (collection->analysis) {
        // The top event's derivatives with the events' probabilities on this path.
        std::vector<double>& q = collection->probabilities;
        for (std::size_t i = 0; i < collection->events->size(); ++i) {
            const EventSymbols& e = (*collection->events)[i];
            q[i] = value_of(context, e.probability, collection->period, kProbabilities, *e.event);
        }
        collection->analysis->set_probabilities(q);
        const std::vector<double> d = collection->analysis->derivatives();
        for (std::size_t i = 0; i < q.size(); ++i) {
            collection->sums[2 * i] += p * d[i];
            last = collection->sums[2 * i + 1] += p * q[i];
        }
        return last;
    }
    for (const EventSymbols& e : *collection->events) {
        last = collection->sums[k] += p * value_of(context, e.probability, collection->period, kProbabilities, *e.event);
        if (e.true_cost)
            last = collection->sums[k + 1] +=
                p * value_of(context, e.true_cost, collection->period, kCosts, *e.event);
        if (e.false_cost)
            last = collection->sums[k + 2] +=
                p * value_of(context, e.false_cost, collection->period, kCosts, *e.event);
        k += 3;
    }
    return last;
}

// The settings an event-value run changes, put back on every way out: the evaluation method and
// the policy-tree level count of the run options, the distribution intervals that turn the
// collection on, and the collection flag with its callback.
class EventValueRunSettings {
public:
    EventValueRunSettings(RunContext& context, CollectionState& state)
        : context_(context),
          method_(context.run_options ? context.run_options->evaluation_method : 0),
          levels_(context.run_options ? context.run_options->policy_levels : 0),
          intervals_(context.distribution_intervals),
          mode_(collector_globals.derivatives_mode),
          services_(expected_derivative_services) {
        if (context.run_options) {
            context.run_options->evaluation_method = 1;  // full tree enumeration
            context.run_options->policy_levels = 0;      // no policy tree is recorded
        }
        if (context.distribution_intervals == 0) context.distribution_intervals = kDefaultDistributionIntervals;
        expected_derivative_services.accumulate = &accumulate_event_values;
        set_expected_derivatives_mode(true);
        collection = &state;
    }
    ~EventValueRunSettings() {
        collection = nullptr;
        set_expected_derivatives_mode(mode_);
        expected_derivative_services = services_;
        context_.distribution_intervals = intervals_;
        if (context_.run_options) {
            context_.run_options->evaluation_method = method_;
            context_.run_options->policy_levels = levels_;
        }
    }
    EventValueRunSettings(const EventValueRunSettings&) = delete;
    EventValueRunSettings& operator=(const EventValueRunSettings&) = delete;

private:
    RunContext& context_;
    std::int32_t method_;
    std::int32_t levels_;
    std::int32_t intervals_;
    bool mode_;
    ExpectedDerivativeServices services_;
};

}  // namespace

bool value_is_uncertain(const Symbol* s) { return s && (s->value_flags & kValueHasInfluences) != 0; }

namespace {

std::vector<EventSymbols> event_symbols(RunContext& context, FaultTreeFormula& formula, CostUse costs,
                                        EventValues& out) {
    std::vector<EventSymbols> events;
    for (std::int32_t i : participating_events(formula)) {
        BasicEvent& e = formula.events[static_cast<std::size_t>(i)];
        Symbol* s = find_binary(context, e.name.c_str());
        if (!s) raise_error_text("Invalid fault tree expression");
        EventSymbols symbols{&e, s, nullptr, nullptr};
        if (costs != CostUse::kNone && e.has_true_cost && s->cost_link) {
            symbols.true_cost = s->cost_link;
            if (costs == CostUse::kTrueAndFalseCosts && e.has_false_cost) symbols.false_cost = s->cost_link->cost_link;
        }
        const bool uncertain = value_is_uncertain(symbols.probability) || value_is_uncertain(symbols.true_cost) ||
                               value_is_uncertain(symbols.false_cost);
        out.event_uncertain.push_back(uncertain);
        events.push_back(symbols);
    }
    return events;
}

// Analyses the model once with the endpoint collection of the state on; the sums are filled.
void run_collection(RunContext& context, CollectionState& state) {
    if (!context.compiled_model->main_sequence &&
        !(host().can_edit_get_pay() && host().edit_get_pay(context)))
        raise_error_text("");
    EventValueRunSettings settings(context, state);
    AnalysisRequest request;
    request.method = AnalysisMethod::kFullEnumeration;
    request.outputs.risk_profile = true;
    request.outputs.policy_depth = 0;
    request.outputs.show_progress = true;
    const AnalysisResult result = run_analysis_request(context, request);
    context.ReleaseResults(false, false);
    rethrow_analysis_error(result);
}

}  // namespace

EventValues collect_event_values(RunContext& context, Symbol* top, FaultTreeFormula& formula, CostUse costs,
                                 std::int32_t period) {
    EventValues out;
    std::vector<EventSymbols> events = event_symbols(context, formula, costs, out);
    out.uncertain = value_is_uncertain(top);
    for (bool u : out.event_uncertain) out.uncertain = out.uncertain || u;

    if (!out.uncertain) {
        for (EventSymbols& s : events) {
            s.event->probability = value_of(context, s.probability, period, kProbabilities, *s.event);
            if (s.true_cost) s.event->true_cost = value_of(context, s.true_cost, period, kCosts, *s.event);
            if (s.false_cost) s.event->false_cost = value_of(context, s.false_cost, period, kCosts, *s.event);
        }
        return out;
    }

    CollectionState state;
    state.context = &context;
    state.events = &events;
    state.period = period;
    state.sums.assign(3 * events.size(), 0.0);
    run_collection(context, state);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EventSymbols& s = events[i];
        s.event->probability = state.sums[3 * i];
        if (s.true_cost) s.event->true_cost = state.sums[3 * i + 1];
        if (s.false_cost) s.event->false_cost = state.sums[3 * i + 2];
    }
    return out;
}

EventDerivatives collect_event_derivatives(RunContext& context, Symbol* top, FaultTreeFormula& formula,
                                           std::int32_t period) {
    EventDerivatives out;
    std::vector<EventSymbols> events = event_symbols(context, formula, CostUse::kNone, out.values);
    out.values.uncertain = value_is_uncertain(top);
    if (!out.values.uncertain) {
        for (EventSymbols& s : events)
            s.event->probability = value_of(context, s.probability, period, kProbabilities, *s.event);
        CutSetAnalysis analysis(formula, CostUse::kNone);
        out.derivatives = analysis.derivatives();
        for (EventSymbols& s : events) out.probabilities.push_back(s.event->probability);
        return out;
    }

    CutSetAnalysis analysis(formula, CostUse::kNone);
    CollectionState state;
    state.context = &context;
    state.events = &events;
    state.period = period;
    state.sums.assign(2 * events.size(), 0.0);
    state.analysis = &analysis;
    state.probabilities.assign(events.size(), 0.0);
    run_collection(context, state);
    for (std::size_t i = 0; i < events.size(); ++i) {
        out.derivatives.push_back(state.sums[2 * i]);
        out.probabilities.push_back(state.sums[2 * i + 1]);
        events[i].event->probability = state.sums[2 * i + 1];
    }
    return out;
}

}  // namespace jov::ft
