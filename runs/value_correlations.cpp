/*
 * Correlates each variable of a model, a value or a chance event, with the objective over the
 * endpoints of a rollback, and charts the coefficients as signed bars. begin_correlations lists
 * the variables and installs a hook; the rollback calls it with each endpoint's probability and
 * value, and accumulate_correlations adds them to running sums. create_correlation_chart turns the
 * sums into bars and must run before end_correlations, which discards them. The variables and
 * their sums are parallel arrays in CorrelationState, with the objective at index 0.
 */
#include "runs/value_correlations.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

#include "core/errors.h"
#include "core/number_display.h"
#include "core/util.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/utility.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/expr.h"
#include "lang/symbols.h"
#include "results/bar_graph_doc.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Values that are no variable: texts, aliases and the hidden spreadsheet-channel values.
constexpr std::uint32_t kNotAVariable = kValueString | kValueAlias | kValueChannelSymbol;

constexpr std::uint32_t kCorrelationChartKind =
    kBarKindColumns | kBarKindValueCorrelations | kBarKindLinkedOutput;
constexpr std::uint32_t kCorrelationChartState =
    kBarStateHideNegligible | kBarStateHasBases | kBarStateSeriesSelected;
constexpr std::uint32_t kNewChartState = kBarStateGridValue | kBarStateValueLabels;
constexpr std::uint32_t kCorrelationPointFlags =
    kPointFromZero | kPointInRange | kPointResult;
constexpr std::int32_t kCorrelationLegendPosition = 2;
constexpr std::int32_t kNoEventTornado = -2;
// Colour-table entries of a positive, a negative and a negligible correlation.
constexpr std::int32_t kColourPositive = kColourEventUpper;
constexpr std::int32_t kColourNegative = kColourEventLower;
constexpr std::int32_t kColourNegligible = kColourNoChange;
// A variable counts when it was accumulated at every endpoint: its probabilities sum to 1.
constexpr double kWholeTree = 1e-12;
constexpr int kValueAxisTitle = 3;

bool has_utility(const RunContext& context) {
    return context.compiled_model && context.compiled_model->utility_defined != 0;
}

// Adds one endpoint of weight p. Endpoints (0.5, x 2, y 10) and (0.5, x 4, y 20) give s1 = 3, s2 =
// 10, s3 = 50 and s4 = 1. s4 is the weight seen so far, which tells later whether the variable had
// a number everywhere.
void add(CorrelationSums& s, double p, double x, double y) {
    s.s1 += p * x;
    s.s2 += p * x * x;
    s.s3 += p * x * y;
    s.s4 += p;
}

// The utility of an endpoint value, leaving the run's registers and attribute block as they
// were.
double endpoint_utility(RunContext& context, double v) {
    RollbackState& rb = context.rollback_state;
    const double ev = context.expected_value;
    const double ce = context.certain_equivalent;
    const double path = rb.buffers.path_value;
    double* const block = rb.buffers.attribute_block;
    rb.buffers.attribute_block = nullptr;
    // A destructor does the restoring so that the registers also come back when apply_utility
    // throws.
    struct Restore {
        RunContext& c;
        double ev, ce, path;
        double* block;
        ~Restore() {
            c.expected_value = ev;
            c.certain_equivalent = ce;
            c.rollback_state.buffers.path_value = path;
            c.rollback_state.buffers.attribute_block = block;
        }
    } restore{context, ev, ce, path, block};
    apply_utility(context, v, 0);
    // The result is copied out before the destructor puts the old certain equivalent back.
    return context.certain_equivalent;
}

// The value's cell for the current states of its influencing events; null when one of them
// has no state at this endpoint.
ValueCell* current_cell(const Symbol& s) {
    // Each event's state times its stride adds up to the cell index: states 1 and 2 with strides 3
    // and 1 give cell 5. A value without influencing events uses cell 0.
    std::int64_t index = 0;
    for (const InfluenceLink* l = s.influence_list; l; l = l->next_of_symbol) {
        if (l->event->current_state < 0) return nullptr;
        index += static_cast<std::int64_t>(l->event->current_state) * l->stride;
    }
    // A cell count of 0 is treated as one cell; an index past the end gives null, which the caller
    // skips.
    if (index >= std::max(s.cell_count, 1)) return nullptr;
    return symbol_cell(&s, static_cast<int>(index));
}

// One infinite or NaN endpoint stays in the sums for good, so such a variable ends with
// coefficient 0 rather than a NaN bar.
bool usable(const CorrelationSums& s) {
    return std::isfinite(s.s1) && std::isfinite(s.s2) && std::isfinite(s.s3);
}

// Adds the series of one measure. Both series leave out variables by the same st.ev weights, so a
// variable has the same bar id in each.
void add_series(CBarGraphDoc& chart, const CorrelationState& st, bool ce, bool& any_correlated) {
    const std::vector<CorrelationSums>& sums = ce ? st.ce : st.ev;
    const std::int32_t id = ce ? 1 : 0;
    BarSeries& series = chart.AddSeries(id, id, -1, ce ? "Certain Equivalent" : "Expected Value",
                                        ce ? kSeriesCe : kSeriesEv);
    const double zero = number_display.zero_threshold;
    const std::uint32_t base_flags = kBarSignedValue | (ce ? kBarCe : 0u);
    std::int32_t next_id = 0;
    for (std::size_t i = 0; i < st.variables.size(); ++i) {
        // A variable skipped at an endpoint has weight below 1, say 0.7, and gets no bar: its sums
        // cover only part of the tree. The objective is exempt.
        if (i > 0 && std::fabs(1.0 - st.ev[i].s4) > kWholeTree) continue;
        // The objective against itself has covariance equal to its variance, so its bar is 1, or 0
        // when it does not vary.
        const double r = i == 0 ? correlation_coefficient(sums[0], sums[0], zero)
                                : correlation_coefficient(sums[i], sums[0], zero);
        const bool negligible = std::fabs(r) < zero;
        if (i > 0 && std::fabs(r) > zero) any_correlated = true;
        std::uint32_t flags = base_flags | (i == 0 ? kBarHidden : 0u);
        if (i > 0 && negligible) flags |= kBarHidden;
        const std::string title = i == 0 ? "Objective Function" : st.variables[i].name;
        BarItem bar = chart.NewBar(series, 1, next_id, next_id, title, flags, "");
        const std::int32_t colour = negligible ? kColourNegligible
                                    : r > 0.0  ? kColourPositive
                                               : kColourNegative;
        // The coefficient goes into one of the first two numbers by its sign, with 0 in the other:
        // -0.4 is passed as 0, -0.4 and the result -0.4.
        chart.SetBarPoint(bar, 0, -1, r > 0.0 ? r : 0.0, r <= 0.0 ? r : 0.0, r,
                          kCorrelationPointFlags, colour, "", -1.0, -1, -1);
        chart.InsertBar(series, std::move(bar));
        ++next_id;
    }
}

// The rollback's hook: the sink is the run's CorrelationState.
void accumulate_into(void* sink, RunContext& context, double p, double v) {
    accumulate_correlations(*static_cast<CorrelationState*>(sink), context, p, v);
}

}  // namespace

// Needs a compiled model in the context. Any earlier contents of the state are dropped.
void begin_correlations(CorrelationState& st, RunContext& context) {
    st = CorrelationState{};
    CompiledModel& model = *context.compiled_model;
    // Entry 0 has neither symbol nor event, which is why the loops over real variables start at 1.
    st.variables.push_back({"Objective Function", nullptr, nullptr});
    for (Symbol* s = model.symbol_list; s; s = s->next) {
        if (s->kind != kKindValue || (s->value_flags & kNotAVariable) || !s->cells ||
            s->name_length == 0)
            continue;
        CorrelationVariable v;
        v.name = std::string(s->name_view());
        v.symbol = s;
        st.variables.push_back(std::move(v));
    }
    for (Event* e = model.event_list; e; e = e->next) {
        // An event that shares its name with a symbol is left out, so that a name does not stand
        // for two variables.
        if (model.FindSymbol(std::string_view(e->name, e->name_length))) continue;
        CorrelationVariable v;
        v.name = std::string(e->name, e->name_length);
        v.event = e;
        st.variables.push_back(std::move(v));
    }
    // With only the objective listed there is nothing to correlate: the profile's switch goes off,
    // no hook is installed, and the empty sums make the later calls return early.
    if (st.variables.size() == 1) {
        st = CorrelationState{};
        context.rollback_state.profile.correlations = 0;
        return;
    }
    st.context = &context;
    st.ev.assign(st.variables.size(), CorrelationSums{});
    // An empty ce array is the sign, here and in the functions below, that the run has no utility.
    if (has_utility(context)) st.ce.assign(st.variables.size(), CorrelationSums{});
    collector_globals.correlation_hook = &accumulate_into;
    collector_globals.correlation_sink = &st;
    // The rollback keeps copies of the sums at its decisions, so that they follow the policy.
    static_assert(std::is_trivially_copyable_v<CorrelationSums>);
    // These are raw pointers into the state's vectors, so neither the vectors may be resized nor
    // the state moved until end_correlations clears them.
    collector_globals.correlation_sums[0] = st.ev.data();
    collector_globals.correlation_sums[1] = st.ce.empty() ? nullptr : st.ce.data();
    collector_globals.correlation_copies_used = 0;
    // The size of one whole array of sums, ev or ce, and not of both together.
    context.distribution_collector.correlation_bytes =
        static_cast<std::int32_t>(sizeof(CorrelationSums) * st.variables.size());
}

void accumulate_correlations(CorrelationState& st, RunContext& context, double p, double v) {
    // Endpoints of any other context are ignored, as are calls after the state was emptied.
    if (st.context != &context || st.ev.empty()) return;
    const bool ce = !st.ce.empty();
    const double u = ce ? endpoint_utility(context, v) : 0.0;
    add(st.ev[0], p, v, v);
    if (ce) add(st.ce[0], p, u, u);
    CompiledModel& model = *context.compiled_model;
    for (std::size_t i = 1; i < st.variables.size(); ++i) {
        CorrelationVariable& var = st.variables[i];
        double x = 0.0;
        if (var.symbol) {
            ValueCell* cell = current_cell(*var.symbol);
            // Skipping adds no weight, so the variable falls short of 1 and loses its bar unless
            // the endpoint had no probability.
            if (!cell) continue;
            // A cell that cannot be computed at one endpoint is left out from then on; the
            // value's other cells still count, so a value that the chosen policy computes
            // everywhere keeps its bar.
            if (!st.failed_cells.empty() && st.failed_cells.count(cell)) continue;
            if (!check_expression_states(model, cell, kCheckRun)) {
                st.failed_cells.insert(cell);
                continue;
            }
            x = evaluate_value(context, cell);
        } else {
            if (var.event->current_state < 0) continue;
            // An event counts by its state index, so the sign and size of its coefficient depend
            // on the order of its states.
            x = var.event->current_state;
        }
        add(st.ev[i], p, x, v);
        if (ce) add(st.ce[i], p, x, u);
    }
}

// Covariance over the product of the standard deviations, taking the weights to sum to 1. With x
// of 2 and 4 and an objective of 10 and 20, each at 0.5, the covariance is 50 - 3 * 15 = 5, the
// variances are 1 and 25, and the result is 5 / 5 = 1.
double correlation_coefficient(const CorrelationSums& x, const CorrelationSums& objective,
                               double zero) {
    if (!usable(x) || !usable(objective)) return 0.0;
    const double cov = x.s3 - x.s1 * objective.s1;
    // Rounding can leave a variance slightly below 0 for a constant variable; the clamp keeps the
    // square root from giving NaN.
    const double var_x = std::max(x.s2 - x.s1 * x.s1, 0.0);
    const double var_o = std::max(objective.s2 - objective.s1 * objective.s1, 0.0);
    const double spread = std::sqrt(var_x * var_o);
    // Also keeps a variable or objective that does not vary from dividing by zero.
    if (spread <= zero || std::fabs(cov) <= zero) return 0.0;
    return cov / spread;
}

// Returns the chart, which the workspace owns, or null when there are no sums for this context, no
// workspace or no variable covering the whole tree.
CBarGraphDoc* create_correlation_chart(CJovDoc* open_workspace, const CorrelationState& st,
                                       RunContext& context) {
    if (st.context != &context || st.ev.empty() || !open_workspace) return nullptr;
    bool any_shown = false;
    for (std::size_t i = 1; i < st.variables.size(); ++i)
        any_shown |= std::fabs(1.0 - st.ev[i].s4) <= kWholeTree;
    if (!any_shown) {
        show_warning(kNoCorrelationVariables);
        return nullptr;
    }
    CJovDoc& workspace = *open_workspace;
    const std::int32_t model_key = workspace.mainModel ? workspace.mainModel->key : 0;
    CBarGraphDoc* chart = nullptr;
    for (const auto& d : workspace.documents()) {
        auto* bar = dynamic_cast<CBarGraphDoc*>(d.get());
        // The first correlation chart of the same main model is refilled, so repeated runs do not
        // pile up charts.
        if (bar && (bar->kind & kBarKindValueCorrelations) && bar->main_model_key == model_key) {
            chart = bar;
            break;
        }
    }
    const bool reused = chart != nullptr;
    std::uint32_t state = kCorrelationChartState | kBarStateLegend;
    std::int32_t legend = kCorrelationLegendPosition;
    std::string old_title;
    if (reused) {
        while (!chart->series.empty()) chart->DeleteSeries(&chart->series.front());
        while (!chart->labels.empty()) chart->RemoveLabel(0);
        // A reused chart keeps its legend setting, legend position and title; its series and
        // labels are rebuilt.
        state = kCorrelationChartState | (chart->state & kBarStateLegend);
        legend = chart->legend_position;
        old_title = chart->title;
    } else {
        auto made = make_document<CBarGraphDoc>(&workspace);
        made->workspace = &workspace;
        chart = static_cast<CBarGraphDoc*>(&workspace.AddDocument(std::move(made)));
    }
    const bool ce = !st.ce.empty();
    chart->SetupChart(kCorrelationChartKind, state, "", ce ? 1 : 0, 1, 0.0, 0.0, model_key, 0, 0,
                      legend, kNoEventTornado, false, false);
    // SetupChart was given an empty title, so the kept one is put back afterwards.
    if (reused)
        chart->title = old_title;
    else
        chart->state |= kNewChartState;

    bool any_correlated = false;
    add_series(*chart, st, false, any_correlated);
    if (ce) add_series(*chart, st, true, any_correlated);
    chart->ResetSeriesStyles();
    // The chart was set up to hide negligible bars. When no variable is correlated that would
    // leave nothing to see, so the setting is flipped.
    if (!any_correlated) chart->ToggleHideNegligible();
    chart->CalcDataRange(nullptr, nullptr);
    if (!reused) {
        chart->SetTitle("Correlation Coefficient", kValueAxisTitle);
        // Coefficients lie between -1 and 1, so a new chart gets that fixed axis with steps of
        // 0.25.
        chart->y_scale[0] = -1.0;
        chart->y_scale[1] = 1.0;
        chart->y_scale[2] = 0.25;
    }
    chart->Touch();
    return chart;
}

void end_correlations(CorrelationState& st, RunContext& context) {
    // The hook and pointers are cleared together with the sums they refer to, but a state begun
    // for another context is left running. The context's own switches below are reset either way.
    if (st.context == &context || st.context == nullptr) {
        st = CorrelationState{};
        collector_globals.correlation_hook = nullptr;
        collector_globals.correlation_sink = nullptr;
        collector_globals.correlation_sums[0] = collector_globals.correlation_sums[1] = nullptr;
        collector_globals.correlation_copies_used = 0;
    }
    context.distribution_collector.correlation_bytes = 0;
    context.rollback_state.profile.correlations = 0;
}

}  // namespace jov
