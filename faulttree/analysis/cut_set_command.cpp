/*
 * Runs the cut set and the derivative command for a top event and writes their reports to the
 * session log. Each command comes in two forms: one takes a formula that already holds its values,
 * the other builds the formula from a model symbol and evaluates the events itself. Both cut set
 * forms first settle which events take part and whether costs are used, and only then pass to one
 * shared generation step. The model forms can also pass their results to a document or a chart.
 * All four run inside raising_memory_errors, and a cancel during generation leaves by raising, so
 * no partial outcome is returned.
 */
#include "faulttree/analysis/cut_set_command.h"

#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"
#include "faulttree/analysis/cut_set_document.h"
#include "faulttree/analysis/derivative_chart.h"
#include "faulttree/analysis/event_values.h"
#include "faulttree/analysis/model_formula.h"
#include "lang/symbols.h"
#include "workspace/workspace.h"

namespace jov::ft {

namespace {

// Formats one or two bounds into a line. A format with a single conversion can be used too, since
// snprintf ignores surplus arguments. Text beyond 511 characters is cut off.
std::string format_bound(const char* fmt, double a, double b = 0.0) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

}  // namespace

namespace {

// The answer of choose_costs. When `ended` is set the other two fields still have their defaults
// and mean nothing, so callers test it first.
struct CostChoice {
    bool ended = false;  // the user declined a question
    CostUse costs = CostUse::kNone;
    // True only when a cost bound was asked for and costs are really in use.
    bool cost_bound = false;
};

// Costs are used only when every participating event has a true cost; a missing cost is asked
// about once (batch mode answers Yes).
CostChoice choose_costs(const FaultTreeFormula& formula, const std::vector<std::int32_t>& participants,
                        CutSetRun& run) {
    // A missing cost leads to one of two questions. With a cost bound on, the first event without
    // a cost is named in the question; without one, a general question follows the loop, and only
    // if some events do have costs. For example, with no bound and true costs on two of three
    // events the general question appears; with costs on none of them, nothing is asked and the
    // result is kNone.
    CostChoice choice;
    bool every_cost = true, some_cost = false, some_false_cost = false, asked = false;
    for (std::int32_t i : participants) {
        const BasicEvent& e = formula.events[static_cast<std::size_t>(i)];
        if (e.has_true_cost) {
            // A false cost counts only on an event that also has a true cost.
            some_cost = true;
            if (e.has_false_cost) some_false_cost = true;
            continue;
        }
        every_cost = false;
        if (run.bounds.cost_enabled) {
            if (!ask_yes_no("Basic event \"" + cut_set_display_name(e.name) +
                            "\" does not have cost data. Continue without costs?")) {
                choice.ended = true;
                return choice;
            }
            // Turns the bound off in the caller's run, not in a copy. This also keeps the question
            // from coming up again for the next event without a cost, while `asked` holds back the
            // general question after the loop.
            run.bounds.cost_enabled = false;
            asked = true;
        }
    }
    if (some_cost && !every_cost && !asked &&
        !ask_yes_no("All basic events that contribute to the top event do not have cost data. Continue without costs?")) {
        choice.ended = true;
        return choice;
    }
    // One missing true cost drops costs for the whole run. Otherwise a single false cost among the
    // participants is enough to select both kinds.
    choice.costs = !every_cost ? CostUse::kNone
                   : some_false_cost ? CostUse::kTrueAndFalseCosts
                                     : CostUse::kTrueCosts;
    choice.cost_bound = run.bounds.cost_enabled && choice.costs != CostUse::kNone;
    return choice;
}

// The generation proper, its report and the texts kept, once the costs are settled and the
// events' values are in the formula. expected: per participating event, its values and whether
// one of them came from an analysis run (only with uncertain_values).
CutSetOutcome run_generation(const FaultTreeFormula& formula, const std::vector<std::int32_t>& participants,
                             const std::string& top_name, const CutSetRun& run, const CostChoice& choice,
                             int decimal_places, bool top_is_series, bool uncertain_values,
                             const std::vector<ExpectedValue>& expected,
                             std::size_t bdd_budget = CutSetAnalysis::kBddBudget) {
    CutSetOutcome outcome;
    // Clears a cancel request left over from earlier work, so that it does not end this generation
    // at the first check below.
    pump_state.cancel_requested = 0;
    const CostUse costs = choice.costs;
    const bool cost_bound = choice.cost_bound;
    const std::string top = cut_set_display_name(top_name);
    std::string line;
    if (run.bounds.probability_enabled && cost_bound)
        line = format_bound(("Generating minimal cut sets for \"" + top + "\" with probability >= %lg and cost <= %lg ...").c_str(),
                            run.bounds.probability, run.bounds.cost);
    else if (run.bounds.probability_enabled)
        line = format_bound(("Generating minimal cut sets for \"" + top + "\" with probability >= %lg ...").c_str(),
                            run.bounds.probability);
    else if (cost_bound)
        line = format_bound(("Generating minimal cut sets for \"" + top + "\" with cost <= %lg ...").c_str(),
                            run.bounds.cost);
    else
        line = "Generating all minimal cut sets for \"" + top + "\" ...";
    session_log_line("\r\n", line.c_str(), nullptr);
    if (top_is_series) session_log_write("Period = " + std::to_string(run.period) + "\r\n");

    // The analysis gets a copy of the bounds whose cost switch follows the cost choice, so a cost
    // limit is never applied to sets that carry no costs.
    CutSetBounds bounds = run.bounds;
    bounds.cost_enabled = cost_bound;
    CutSetAnalysis analysis(formula, costs, CutSetAnalysis::kCollectAt, bdd_budget);
    // The sets first: a coherent structure within a probability bound tries its BDD under the
    // budget and, when it does not fit, builds the sets gate by gate. The BDD is then not tried
    // again for the probability, which is that of the union of those sets.
    const NodeRef family = analysis.prime_implicants(bounds);
    // The top probability comes from one of three sources, best first. It is taken from the
    // analysis itself when the structure is not coherent or the BDD fitted its budget. Failing
    // that, the union of the sets found gives a lower bound, as sets outside the bounds are not in
    // it. If that union comes back as NaN, the minimal cut upper bound is used and marked as an
    // estimate. The test must follow prime_implicants, which is what tries the BDD.
    if (!analysis.coherent() || analysis.bdd_within_budget()) {
        outcome.top_probability = analysis.top_probability();
    } else {
        outcome.top_probability = analysis.union_probability(family, bounds);
        outcome.top_probability_is_lower_bound = !std::isnan(outcome.top_probability);
        if (!outcome.top_probability_is_lower_bound) {
            outcome.top_probability = analysis.min_cut_upper_bound(family, bounds);
            outcome.top_probability_is_estimate = true;
        }
    }
    std::vector<FoundCutSet> sets = analysis.list(family, bounds);
    // The count is taken before the sets are moved into the listing, after which `sets` must not
    // be read.
    outcome.count = static_cast<std::int32_t>(sets.size());
    // A cancel ends the command quietly, the log saying how far it came.
    if (pump_messages_check_cancel(0)) {
        session_log_line("\r\n", "Canceled", nullptr);
        raise_error_text(nullptr);
    }
    session_log_line(nullptr, ("Number of cut sets = " + std::to_string(outcome.count)).c_str(), nullptr);
    for (std::int32_t i : participants)
        outcome.listing.names.push_back(formula.events[static_cast<std::size_t>(i)].name);
    outcome.listing.true_costs = costs != CostUse::kNone;
    outcome.listing.false_costs = costs == CostUse::kTrueAndFalseCosts;
    if (!sets.empty()) {
        // Sort key 1 takes effect only when the sets carry costs. A failed sort is a warning, not
        // an error: the sets are still listed and reported, and `sorted` tells the caller about
        // it.
        outcome.sorted = sort_cut_sets(sets, outcome.listing.true_costs && run.sort_key == 1);
        if (!outcome.sorted) show_warning(kCutSetSortMemory);
        outcome.listing.sets = std::move(sets);
        for (const FoundCutSet& s : outcome.listing.sets) {
            // Building the texts can take long for many sets, so cancel is polled once per set.
            // The report body is written only after this loop, so a cancel here leaves no
            // half-written list in the log.
            if (pump_messages_check_cancel(0)) {
                char count[64];
                std::snprintf(count, sizeof count, "\r\nNumber of cut sets = %i", outcome.count);
                session_log_line("\r\n", "Output Canceled", count);
                raise_error_text(nullptr);
            }
            outcome.texts.push_back(CutSetText{s.probability, outcome.listing.true_costs ? s.cost : 0.0,
                                               cut_set_text(outcome.listing, s)});
        }
        session_log_write(cut_set_report_body(outcome.listing, uncertain_values, expected, decimal_places));
    }
    session_log_line(nullptr, "Complete", nullptr);
    return outcome;
}

// The events that take part in a generation and the costs chosen for them; raises when there
// are none.
struct Participation {
    // Indexes into the formula's events, in the order that the listing's names and the expected
    // values follow.
    std::vector<std::int32_t> events;
    CostChoice choice;
};

// The empty checks have to come before choose_costs: with no participants its loop would find no
// missing cost and it would answer kTrueCosts. `run` is not const because declining costs switches
// off its cost bound.
Participation participation(const FaultTreeFormula& formula, CutSetRun& run) {
    if (formula.events.empty()) raise_error_text("No binary events have been defined.");
    Participation p;
    p.events = participating_events(formula);
    if (p.events.empty()) raise_error_text("No binary events can be used for cut set generation");
    p.choice = choose_costs(formula, p.events, run);
    return p;
}

// The outcome of a generation the user ended at a question.
CutSetOutcome ended_outcome() {
    CutSetOutcome outcome;
    outcome.ended = true;
    return outcome;
}

}  // namespace

CutSetOutcome generate_cut_sets(const FaultTreeFormula& formula, const std::string& top_name, CutSetRun& run,
                                int decimal_places, bool top_is_series, std::size_t bdd_budget) {
    // Diagrams and listings grow with the tree: running out of memory is reported as
    // "Insufficient memory.", the workspace untouched.
    return raising_memory_errors([&] {
        // The formula's values are used as they stand, so no event counts as uncertain and the
        // list of expected values stays empty.
        const Participation p = participation(formula, run);
        if (p.choice.ended) return ended_outcome();
        const std::vector<std::int32_t>& participants = p.events;
        const CostChoice& choice = p.choice;
        return run_generation(formula, participants, top_name, run, choice, decimal_places, top_is_series, false, {},
                              bdd_budget);
    });
}

CutSetOutcome generate_cut_sets(RunContext& context, Symbol* top, CutSetRun& run, int decimal_places,
                                CJovInputDoc* run_document) {
    return raising_memory_errors([&] {
        const bool top_is_series = top->kind == kKwSeries;
        // A period has meaning only for a series; for any other top, the one in `run` is ignored.
        const std::int32_t period = top_is_series ? run.period : kNoPeriod;
        // The structure first; the values come once the costs are settled.
        FaultTreeFormula formula = formula_from_model(context, top, CostUse::kTrueAndFalseCosts, period, false);
        const Participation p = participation(formula, run);
        if (p.choice.ended) return ended_outcome();
        const std::vector<std::int32_t>& participants = p.events;
        const CostChoice& choice = p.choice;
        // Fills the formula's events with their values, using the costs just chosen. It must run
        // before the loop below and before run_generation, as both read probabilities and costs
        // from the formula.
        const EventValues values = collect_event_values(context, top, formula, choice.costs, period);
        link_fault_tree_code(context);
        std::vector<ExpectedValue> expected;
        for (std::size_t k = 0; k < participants.size(); ++k) {
            const BasicEvent& e = formula.events[static_cast<std::size_t>(participants[k])];
            // An event beyond the end of the uncertainty list counts as certain.
            expected.push_back(ExpectedValue{e.probability, e.true_cost, e.false_cost,
                                             k < values.event_uncertain.size() && values.event_uncertain[k],
                                             e.has_false_cost});
        }
        CutSetOutcome outcome = run_generation(formula, participants, std::string(top->name_view()), run, choice, decimal_places,
                                               top_is_series, values.uncertain, expected);
        // The document shows the sets of the last generation; an empty one empties it, but no
        // document is made for nothing.
        if (run_document) {
            // Sets that could not be sorted are reported unsorted, and make no document.
            CFaultTreeDoc* doc = outcome.count == 0 ? find_cut_set_document(*run_document)
                                 : outcome.sorted   ? cut_set_document(*run_document)
                                                    : nullptr;
            // Reached only when generation finished. A cancel raises inside run_generation, so an
            // earlier document then keeps the sets it had.
            if (doc) store_cut_sets(*doc, outcome, &formula, std::string(top->name_view()));
        }
        return outcome;
    });
}

DerivativeOutcome generate_derivatives(const FaultTreeFormula& formula, const std::string& top_name,
                                       std::int32_t with_respect_to, bool by_impact, int decimal_places,
                                       bool top_is_series, std::int32_t period) {
    return raising_memory_errors([&] {
        if (formula.events.empty()) raise_error_text("No binary events have been defined.");
        DerivativeOutcome outcome;
        CutSetAnalysis analysis(formula, CostUse::kNone);
        const std::vector<double> all = analysis.derivatives();
        const auto& participants = analysis.participants();
        // A negative index asks for all participating events; otherwise it is a position in the
        // formula's events.
        if (with_respect_to >= 0) {
            // An event the top does not depend on has the derivative 0.
            double d = 0.0;
            // Derivatives are listed by participant, not by event index, so the position has to be
            // looked up. With participants 0, 2 and 5, asking for event 2 gives all[1], while
            // asking for event 1 finds no match and leaves 0.
            for (std::size_t i = 0; i < participants.size(); ++i)
                if (participants[i] == with_respect_to) d = all[i];
            const BasicEvent& e = formula.events[static_cast<std::size_t>(with_respect_to)];
            outcome.names.push_back(e.name);
            outcome.derivatives.push_back(d);
            outcome.probabilities.push_back(e.probability);
            session_log_write(derivative_report_one(top_name, e.name, d, e.probability, top_is_series, period, decimal_places));
            show_message("Partial derivative results written to log.", MB_ICONINFORMATION);
            return outcome;
        }
        // Checked only after the single event case, which can answer 0 even when nothing
        // participates.
        if (participants.empty()) raise_error_text("No binary events can be used for derivative generation");
        for (std::size_t i = 0; i < participants.size(); ++i) {
            const BasicEvent& e = formula.events[static_cast<std::size_t>(participants[i])];
            outcome.names.push_back(e.name);
            outcome.derivatives.push_back(all[i]);
            outcome.probabilities.push_back(e.probability);
        }
        session_log_write(derivative_report_all(top_name, outcome.names, outcome.derivatives, outcome.probabilities,
                                                std::vector<bool>(participants.size(), false), by_impact, top_is_series, period,
                                                decimal_places));
        return outcome;
    });
}

DerivativeOutcome generate_derivatives(RunContext& context, Symbol* top, Symbol* with_respect_to, bool by_impact,
                                       int decimal_places, std::int32_t period, CJovInputDoc* run_document) {
    return raising_memory_errors([&] {
        const bool top_is_series = top->kind == kKwSeries;
        if (!top_is_series) period = kNoPeriod;
        FaultTreeFormula formula = formula_from_model(context, top, CostUse::kNone, period, false);
        if (formula.events.empty()) raise_error_text("No binary events have been defined.");
        const std::string top_name(top->name_view());
        const std::vector<std::int32_t> participants = participating_events(formula);
        // Raised before the events are evaluated, so a request that cannot give a result costs no
        // analysis. A single event is let through, since its derivative may simply be 0.
        if (!with_respect_to && participants.empty())
            raise_error_text("No binary events can be used for derivative generation");
        const EventDerivatives values = collect_event_derivatives(context, top, formula, period);
        link_fault_tree_code(context);

        DerivativeOutcome outcome;
        if (with_respect_to) {
            // An event the top does not depend on has the derivative 0.
            const std::string name(with_respect_to->name_view());
            double d = 0.0, p = 0.0;
            bool found = false;
            for (std::size_t i = 0; i < participants.size(); ++i)
                if (formula.events[static_cast<std::size_t>(participants[i])].name == name) {
                    // Derivatives and probabilities are both stored by position in the participant
                    // list, so the same index serves for the two.
                    d = values.derivatives[i];
                    p = values.probabilities[i];
                    found = true;
                }
            if (!found) {
                // The report also shows the event's probability, which was not collected if the
                // event takes no part in the top. A formula made of this event alone is evaluated
                // to get it; the 0.0 given to add_event only holds the place until
                // collect_event_values fills it in.
                FaultTreeFormula alone;
                alone.top = event_operand(alone.add_event(name, 0.0));
                collect_event_values(context, with_respect_to, alone, CostUse::kNone, period);
                p = alone.events[0].probability;
            }
            outcome.names.push_back(name);
            outcome.derivatives.push_back(d);
            outcome.probabilities.push_back(p);
            session_log_write(derivative_report_one(top_name, name, d, p, top_is_series, period, decimal_places));
            show_message("Partial derivative results written to log.", MB_ICONINFORMATION);
            return outcome;
        }
        for (std::size_t i = 0; i < participants.size(); ++i) {
            outcome.names.push_back(formula.events[static_cast<std::size_t>(participants[i])].name);
            outcome.derivatives.push_back(values.derivatives[i]);
            outcome.probabilities.push_back(values.probabilities[i]);
        }
        // Only the report on all events is charted; the single event case has already returned.
        if (run_document && run_document->workspace)
            chart_derivatives(*run_document->workspace, run_document->key, outcome, by_impact);
        // Unlike the form that takes a formula, this one passes on which events have uncertain
        // values.
        session_log_write(derivative_report_all(top_name, outcome.names, outcome.derivatives, outcome.probabilities,
                                                values.values.event_uncertain, by_impact, top_is_series, period,
                                                decimal_places));
        return outcome;
    });
}

}  // namespace jov::ft
