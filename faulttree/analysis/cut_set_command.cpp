#include "faulttree/analysis/cut_set_command.h"

#include <cstdio>

#include "core/errors.h"
#include "core/log.h"

namespace jov::ft {

namespace {

std::string format_bound(const char* fmt, double a, double b = 0.0) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

}  // namespace

CutSetOutcome generate_cut_sets(const FaultTreeFormula& formula, const std::string& top_name, CutSetRun& run,
                                int decimal_places, bool top_is_series) {
    CutSetOutcome outcome;
    if (formula.events.empty()) raise_error_text("No binary events have been defined.");
    const std::vector<std::int32_t> participants = participating_events(formula);
    if (participants.empty()) raise_error_text("No binary events can be used for cut set generation");

    // Costs: used only when every participating event has a true cost.
    bool every_cost = true, some_cost = false, some_false_cost = false, asked = false;
    for (std::int32_t i : participants) {
        const BasicEvent& e = formula.events[static_cast<std::size_t>(i)];
        if (e.has_true_cost) {
            some_cost = true;
            if (e.has_false_cost) some_false_cost = true;
            continue;
        }
        every_cost = false;
        if (run.bounds.cost_enabled) {
            if (!ask_yes_no("Basic event \"" + cut_set_display_name(e.name) +
                            "\" does not have cost data. Continue without costs?")) {
                outcome.ended = true;
                return outcome;
            }
            run.bounds.cost_enabled = false;
            asked = true;
        }
    }
    if (some_cost && !every_cost && !asked &&
        !ask_yes_no("All basic events that contribute to the top event do not have cost data. Continue without costs?")) {
        outcome.ended = true;
        return outcome;
    }
    const CostUse costs = !every_cost ? CostUse::kNone
                          : some_false_cost ? CostUse::kTrueAndFalseCosts
                                            : CostUse::kTrueCosts;
    const bool cost_bound = run.bounds.cost_enabled && costs != CostUse::kNone;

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

    CutSetBounds bounds = run.bounds;
    bounds.cost_enabled = cost_bound;
    CutSetAnalysis analysis(formula, costs);
    outcome.top_probability = analysis.top_probability();
    std::vector<FoundCutSet> sets = analysis.list(analysis.prime_implicants(bounds), bounds);
    outcome.count = static_cast<std::int32_t>(sets.size());
    session_log_line(nullptr, ("Number of cut sets = " + std::to_string(outcome.count)).c_str(), nullptr);
    for (std::int32_t i : participants)
        outcome.listing.names.push_back(formula.events[static_cast<std::size_t>(i)].name);
    outcome.listing.true_costs = costs != CostUse::kNone;
    outcome.listing.false_costs = costs == CostUse::kTrueAndFalseCosts;
    if (!sets.empty()) {
        sort_cut_sets(sets, outcome.listing.true_costs && run.sort_key == 1);
        outcome.listing.sets = std::move(sets);
        session_log_write(cut_set_report_body(outcome.listing, false, {}, decimal_places));
        for (const FoundCutSet& s : outcome.listing.sets)
            outcome.texts.push_back(CutSetText{s.probability, outcome.listing.true_costs ? s.cost : 0.0,
                                               cut_set_text(outcome.listing, s)});
    }
    session_log_line(nullptr, "Complete", nullptr);
    return outcome;
}

DerivativeOutcome generate_derivatives(const FaultTreeFormula& formula, const std::string& top_name,
                                       std::int32_t with_respect_to, bool by_impact, int decimal_places,
                                       bool top_is_series, std::int32_t period) {
    if (formula.events.empty()) raise_error_text("No binary events have been defined.");
    DerivativeOutcome outcome;
    CutSetAnalysis analysis(formula, CostUse::kNone);
    const std::vector<double> all = analysis.derivatives();
    const auto& participants = analysis.participants();
    if (with_respect_to >= 0) {
        // An event the top does not depend on has the derivative 0.
        double d = 0.0;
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
}

}  // namespace jov::ft
