// Tornado, value tornado, option value, event tornado and rainbow runs of small models whose
// results are worked out in this file by direct formulas.
#include "runs/tornado_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/pump.h"
#include "engine/collector.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/worker_pool.h"
#include "lang/compiled_model.h"
#include "lang/symbols.h"
#include "portfolio/portfolio.h"
#include "results/bar_export.h"
#include "results/bar_graph_doc.h"
#include "results/sensitivity_document.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "runs/sensitivity_run.h"
#include "runs/voi_run.h"
#include "runs/worker_runs.h"
#include "tests/support/invest_model.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using fixture::invest_value;
using fixture::kInvest;

class RunStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
        number_display.decimal_places = 2;
    }
    void TearDown() override {
        init_numeric_settings(number_display);
        close_workspace();
    }

    // Compiles the program as the main model into its first run context.
    RunContext& compile(const std::string& text) {
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        workspace->SetMainModel(&p);
        program = &p;
        RunContext& context = p.run_contexts[0];
        EXPECT_TRUE(prepare_program_compile(p, true, context)) << log;
        set_collect_mode(context.distribution_collector, 0, 0, 0);
        return context;
    }
    RunContext& context() { return program->run_contexts[0]; }

    ValueCell* cell_of(const char* name) {
        Symbol* s = context().compiled_model->FindSymbol(name);
        EXPECT_NE(s, nullptr) << name;
        return s ? static_cast<ValueCell*>(s->cells) : nullptr;
    }
    TornadoInput value_input(const char* name, double low, double nominal, double high) {
        TornadoInput in;
        in.title = in.label = name;
        in.symbol = context().compiled_model->FindSymbol(name);
        in.cell = cell_of(name);
        in.values[0] = low;
        in.values[1] = nominal;
        in.values[2] = high;
        return in;
    }
    TornadoInput event_input(const char* name, int low, int nominal, int high) {
        TornadoInput in;
        in.title = in.label = name;
        in.event = context().compiled_model->FindEvent(name);
        EXPECT_NE(in.event, nullptr) << name;
        in.states[0] = low;
        in.states[1] = nominal;
        in.states[2] = high;
        return in;
    }
    // The analysis of the main model as a user starts it.
    double analyse() {
        EXPECT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
        return context().expected_value;
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    CEditTextDoc* program = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

// The extent of a tornado bar: from the lowest to the highest of its three results.
struct Extent {
    double low, high;
};
Extent extent(const BarItem& bar) {
    Extent e{1e300, -1e300};
    for (const BarPoint& p : bar.points) {
        if (!(p.flags & kPointInRange)) continue;
        e.low = std::min(e.low, p.low);
        e.high = std::max(e.high, p.high);
    }
    return e;
}

const BarItem* find_bar(const CBarGraphDoc& chart, const std::string& title, bool ce = false) {
    for (const BarSeries& s : chart.series)
        for (const BarItem& b : s.bars)
            if (b.title == title && ((b.flags & kBarCe) != 0) == ce) return &b;
    return nullptr;
}

using TornadoRunTest = RunStateTest;

TEST_F(TornadoRunTest, BaseCaseAndProbabilisticBarsMatchTheFormula) {
    struct Case {
        bool probabilistic;
        double p_nominal;  // chance of a good market while the market input is at nominal
    };
    for (const Case c : {Case{false, 1.0}, Case{true, 0.6}}) {
        SCOPED_TRACE(c.probabilistic ? "probabilistic" : "base case");
        compile(kInvest);
        TornadoRequest request;
        request.inputs = {event_input("Market", 1, 0, 0), value_input("Gain", 50, 100, 150)};
        CBarGraphDoc chart;
        run_tornado(context(), chart, request, c.probabilistic);

        const double base = invest_value(100, c.p_nominal);
        // Progress: three runs (nominal, and one per input bar) of four endpoints each, done.
        EXPECT_EQ(pump_state.theRunStatus.range_maximum, 3 * 4.0);
        EXPECT_EQ(pump_state.theRunStatus.position, 3 * 4.0);
        ASSERT_EQ(chart.ev_bases.size(), 1u);
        EXPECT_NEAR(chart.ev_bases[0], base, 1e-9);
        EXPECT_EQ(chart.kind, c.probabilistic ? kBarKindProbabilisticBaseCase
                                              : kBarKindBaseCaseTornado);
        struct Bar {
            const char* title;
            double low, high;
        };
        const Bar bars[] = {
            {"Market", invest_value(100, 0.0), invest_value(100, 1.0)},
            {"Gain", invest_value(50, c.p_nominal), invest_value(150, c.p_nominal)},
        };
        for (const Bar& b : bars) {
            SCOPED_TRACE(b.title);
            const BarItem* bar = find_bar(chart, b.title);
            ASSERT_NE(bar, nullptr);
            const Extent e = extent(*bar);
            EXPECT_NEAR(e.low, std::min({b.low, b.high, base}), 1e-9);
            EXPECT_NEAR(e.high, std::max({b.high, b.low, base}), 1e-9);
        }
        // Widest bar first.
        const double market = std::fabs(invest_value(100, 1.0) - invest_value(100, 0.0));
        const double gain = std::fabs(invest_value(150, c.p_nominal) - invest_value(50, c.p_nominal));
        EXPECT_EQ(chart.series.front().bars.front().title, market >= gain ? "Market" : "Gain");
        EXPECT_NE(log.find("Market = bad\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Adding value bar to Base Case Tornado for: Gain"), std::string::npos);
        EXPECT_NE(log.find("Gain = 50.000000\r\n"), std::string::npos) << log;

        // Nothing of the runs stays on the model: its analysis is the model's own.
        for (EventNode* n = context().compiled_model->sequence.event_nodes; n; n = n->next_in_model)
            EXPECT_EQ(n->flags & kNodeFixed, 0);
        EXPECT_NEAR(analyse(), invest_value(100, 0.6), 1e-9);
        log.clear();
    }
}

TEST_F(TornadoRunTest, InitialAlternativesGiveOneBarPerAlternative) {
    compile(kInvest);
    TornadoRequest request;
    request.initial_alternatives = true;
    request.inputs = {value_input("Gain", 50, 100, 150), event_input("Market", 1, 0, 0)};
    CBarGraphDoc chart;
    run_tornado(context(), chart, request, false);
    EXPECT_EQ(chart.kind, kBarKindInitialAlternatives);
    EXPECT_EQ(chart.GetTitle(0), "Initial Decision Alternatives Tornado");
    // Every other chance event held at nominal: the market is good. Not investing pays 0.
    ASSERT_EQ(chart.ev_bases.size(), 2u);
    EXPECT_NEAR(chart.ev_bases[0], 100.0, 1e-9);
    EXPECT_NEAR(chart.ev_bases[1], 0.0, 1e-9);
    struct Case {
        const char* series;
        int bar;
        double low, high;
    };
    const Case cases[] = {
        {"Gain", 0, 50, 150},
        {"Gain", 1, 0, 0},
        {"Market", 0, -80, 100},
        {"Market", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.series) + " " + std::to_string(c.bar));
        BarSeries* s = nullptr;
        for (BarSeries& x : chart.series)
            if (x.title == c.series) s = &x;
        ASSERT_NE(s, nullptr);
        const BarItem* bar = CBarGraphDoc::FindBarById(s, c.bar, false);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->title, c.bar == 0 ? "Invest: yes" : "Invest: no");
        const Extent e = extent(*bar);
        EXPECT_NEAR(e.low, c.low, 1e-9);
        EXPECT_NEAR(e.high, c.high, 1e-9);
        // Ordered by the range of the best alternative's bar: the market's is wider.
        EXPECT_EQ(s->sort_rank, std::string(c.series) == "Market" ? 0 : 1);
    }
    EXPECT_NE(log.find("Invest = no\r\n"), std::string::npos) << log;
    EXPECT_NEAR(analyse(), invest_value(100, 0.6), 1e-9);
}

TEST_F(TornadoRunTest, ScaledOutputIsCarriedWithItsFactor) {
    compile(kInvest);
    number_display.scaling_exponent = 3;
    number_display.scale_factor = 1e-3;
    TornadoRequest request;
    request.inputs = {value_input("Gain", 50, 100, 150)};
    CBarGraphDoc base_case, value;
    run_tornado(context(), base_case, request, false);
    run_value_tornado(context(), value, request);
    for (const CBarGraphDoc* chart : {&base_case, &value}) {
        EXPECT_TRUE(chart->display_flags & kGraphYScaled);
        EXPECT_EQ(chart->value_scale, 1e-3);
    }
}

TEST_F(TornadoRunTest, BarsWithGapsInTheirIdsAreAllRun) {
    compile(kInvest);
    TornadoRequest request;
    request.inputs = {value_input("Gain", 50, 100, 150), value_input("Loss", 40, 80, 120)};
    request.inputs[0].id = 0;
    request.inputs[1].id = 5;
    CBarGraphDoc chart;
    run_tornado(context(), chart, request, true);
    const BarItem* loss = find_bar(chart, "Loss");
    ASSERT_NE(loss, nullptr);
    const Extent e = extent(*loss);
    EXPECT_NEAR(e.low, invest_value(100, 0.6, 120), 1e-9);
    EXPECT_NEAR(e.high, invest_value(100, 0.6, 40), 1e-9);
}

TEST_F(TornadoRunTest, ValueTornadoKeepsChanceEventsUncertain) {
    compile(kInvest);
    TornadoRequest request;
    request.inputs = {value_input("Gain", 50, 100, 150)};
    CBarGraphDoc chart;
    run_value_tornado(context(), chart, request);
    EXPECT_EQ(chart.kind, kBarKindValueTornado);
    EXPECT_NEAR(chart.ev_bases[0], invest_value(100, 0.6), 1e-9);
    const BarItem* bar = find_bar(chart, "Gain");
    ASSERT_NE(bar, nullptr);
    const Extent e = extent(*bar);
    EXPECT_NEAR(e.low, invest_value(50, 0.6), 1e-9);
    EXPECT_NEAR(e.high, invest_value(150, 0.6), 1e-9);
    EXPECT_NE(log.find("Running Value Tornado for: Gain"), std::string::npos) << log;
    // The value is back at its nominal number.
    EXPECT_NEAR(analyse(), invest_value(100, 0.6), 1e-9);
}

// A cancel in the middle of a tornado: no step stays fixed, no event held, no value changed.
TEST_F(TornadoRunTest, CancelLeavesNothingFixedOrChanged) {
    compile(kInvest);
    TornadoRequest request;
    request.inputs = {event_input("Market", 1, 0, 0), value_input("Gain", 50, 100, 150)};
    class RacingClock : public PumpClock {
    public:
        std::uint32_t now_ms() override { return now += 1000; }
        void sleep_ms(std::uint32_t) override {}
        std::uint32_t now = 0;
    } clock;
    PumpClock* saved_clock = set_pump_clock(&clock);
    bool armed = true;
    fixture::TestHost host;
    host.pump = [this, &armed] {
        if (armed && log.find("Gain = 50.000000") != std::string::npos)
            pump_state.cancel_requested = 1;
    };
    start_long_work();
    CBarGraphDoc chart;
    fixture::ErrorHooksCleared hooks(fixture::kRunErrorHooks);
    EXPECT_THROW(run_tornado(context(), chart, request, false), JovError);
    armed = false;
    pump_state.cancel_requested = 0;
    set_pump_clock(saved_clock);

    CompiledModel& model = *context().compiled_model;
    ASSERT_NE(model.main_sequence, nullptr);
    for (EventNode* n = model.sequence.event_nodes; n; n = n->next_in_model)
        EXPECT_EQ(n->flags & kNodeFixed, 0);
    const Event* market = model.FindEvent("Market");
    EXPECT_EQ(market->default_state, -1);
    EXPECT_EQ(market->chosen_state, -1);
    EXPECT_EQ(cell_of("Gain")->value, 100.0);
    // The same compiled model runs to the model's own value.
    const RunValue v = run_quiet(context(), AnalysisMethod::kFullEnumeration);
    EXPECT_NEAR(v.ev, invest_value(100, 0.6), 1e-9);
}

// ---- Policies of the runs --------------------------------------------------------------------

// The point of a bar that carries the low or the high setting.
const BarPoint* setting_point(const BarItem& bar, std::uint32_t setting) {
    for (const BarPoint& p : bar.points)
        if (p.flags & setting) return &p;
    return nullptr;
}

// The probabilities of investing and not under the policy of the table a point names.
std::vector<double> invest_policy(const CBarGraphDoc& chart, const BarPoint& point, bool ce) {
    const PolicyValueTable* t = chart.FindValueTable(point.value_table_key);
    if (!t) return {};
    const auto& set = ce ? t->ce : t->ev;
    return set.empty() ? std::vector<double>{} : set[0];
}

// A model whose payoffs are arithmetic over tables given events and four values of constants:
// the walk computes them in their compact forms, parts that depend only on the events above a
// node once per visit (the leaf payoff's (W + B) and G / H), the rest for each branch.
std::string arithmetic_model(double a, double b, double g, double h) {
    auto number = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(text);
    };
    return "decision D.{d0, d1, d2};\n"
           "chance C1.{s0, s1, s2} = {0.2, 0.3};\n"
           "chance C2.{s0, s1, s2} = {0.5, 0.25};\n"
           "chance C3.{s0, s1, s2, s3} = {0.1, 0.2, 0.3};\n"
           "value W given D = 3, -1, 2;\n"
           "value P1 given C1 = 0.5, -2, 4;\n"
           "value P3 given C3 = 1.25, -3, 7, 0.1;\n"
           "value Q given C2, C3 = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12;\n"
           "value A = " + number(a) + ";\nvalue B = " + number(b) + ";\nvalue G = " + number(g) +
           ";\nvalue H = " + number(h) + ";\n"
           "sequence:\n"
           "decide on D then gamble on C1 then get P1 + A * W then gamble on C2 then gamble on C3 "
           "then get (W + B) * P3 - G / H + Q * A\n";
}

// Each bar of a value tornado against two separate analyses of the model written with the
// input at its low and at its high number, to the bit. The tornado's runs after the first take
// the payoff forms the first found (only numbers of tables of constants change between them);
// the separate analyses find their own.
TEST_F(TornadoRunTest, ValueTornadoBarsEqualSeparateAnalysesAtTheirSettings) {
    const double nominal[4] = {1.5, -2.0, 3.0, 0.7};
    const double low[4] = {-0.25, -5.5, 1.0, 0.3};
    const double high[4] = {4.0, 6.125, 9.0, 2.5};
    const char* const names[4] = {"A", "B", "G", "H"};
    auto separate = [&](int input, double v) {
        double values[4] = {nominal[0], nominal[1], nominal[2], nominal[3]};
        values[input] = v;
        compile(arithmetic_model(values[0], values[1], values[2], values[3]));
        return analyse();
    };
    double expected[4][2];
    for (int i = 0; i < 4; ++i) {
        expected[i][0] = separate(i, low[i]);
        expected[i][1] = separate(i, high[i]);
    }
    const double expected_nominal = separate(0, nominal[0]);
    // The numbers move the result, and some move the best alternative.
    EXPECT_NE(expected[0][0], expected[0][1]);
    EXPECT_NE(expected[1][0], expected[1][1]);

    compile(arithmetic_model(nominal[0], nominal[1], nominal[2], nominal[3]));
    TornadoRequest request;
    for (int i = 0; i < 4; ++i)
        request.inputs.push_back(value_input(names[i], low[i], nominal[i], high[i]));
    const std::uint32_t forms_before = rollback_globals().form_serial;
    CBarGraphDoc chart;
    run_value_tornado(context(), chart, request);
    // One set of forms served the nominal run and all eight others, and it holds the model's
    // arithmetic payoffs.
    EXPECT_EQ(rollback_globals().form_serial, forms_before + 1);
    int forms = 0;
    for (const CompactPayoff& form : rollback_globals().compact_payoffs)
        forms += form.walk == rollback_globals().form_serial && form.usable;
    EXPECT_EQ(forms, 2);

    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    EXPECT_EQ(bits(chart.ev_bases[0]), bits(expected_nominal));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const BarItem* bar = find_bar(chart, names[i]);
        ASSERT_NE(bar, nullptr);
        const BarPoint* at_low = setting_point(*bar, kPointLowSetting);
        const BarPoint* at_high = setting_point(*bar, kPointHighSetting);
        ASSERT_NE(at_low, nullptr);
        ASSERT_NE(at_high, nullptr);
        EXPECT_EQ(bits(at_low->result), bits(expected[i][0]));
        EXPECT_EQ(bits(at_high->result), bits(expected[i][1]));
    }
    // Every number is back: an analysis after the tornado finds its own forms and the nominal
    // result.
    EXPECT_EQ(bits(analyse()), bits(expected_nominal));
    EXPECT_EQ(rollback_globals().form_serial, forms_before + 2);
}

// An input that is not a table of constants (a value computed from others) ends the sharing:
// each run from its bar on finds its forms anew, and the bars are those of separate analyses.
TEST_F(TornadoRunTest, ValueTornadoInputOutsideTheTablesFindsItsOwnForms) {
    std::string text = arithmetic_model(1.5, -2.0, 3.0, 0.7);
    text.insert(text.find("sequence:"), "value K = A * 2;\n");
    text.replace(text.find("- G / H"), 7, "- G / H + K");
    compile(text);
    const Symbol* k = context().compiled_model->FindSymbol("K");
    ASSERT_NE(k, nullptr);
    EXPECT_FALSE(number_change_keeps_payoff_forms(k, static_cast<const ValueCell*>(k->cells)));
    const Symbol* a = context().compiled_model->FindSymbol("A");
    EXPECT_TRUE(number_change_keeps_payoff_forms(a, static_cast<const ValueCell*>(a->cells)));
    TornadoRequest request;
    request.inputs = {value_input("A", -0.25, 1.5, 4.0), value_input("K", 1.0, 3.0, 5.0)};
    const std::uint32_t forms_before = rollback_globals().form_serial;
    CBarGraphDoc chart;
    run_value_tornado(context(), chart, request);
    // The nominal run and A's two share one set; K's two runs find one each.
    EXPECT_EQ(rollback_globals().form_serial, forms_before + 3);
    const BarItem* bar = find_bar(chart, "A");
    ASSERT_NE(bar, nullptr);
    const double at_low = setting_point(*bar, kPointLowSetting)->result;

    std::string separate = text;
    separate.replace(separate.find("value A = 1.5;"), 14, "value A = -0.25;");
    compile(separate);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(analyse()), std::bit_cast<std::uint64_t>(at_low));
}

TEST_F(TornadoRunTest, BarsCarryThePolicyChangesOfTheirRuns) {
    // Probabilistic (the market stays uncertain at 0.6 unless it is the input): investing is
    // worth 0.6 x Gain - 0.4 x 80, so the policy flips to not investing where that is below 0:
    // for Gain = 50 (0.6 x 50 - 32 = -2) and for a bad market; Gain = 150 and a good market keep
    // the nominal policy of investing.
    ASSERT_LT(0.6 * 50 - 0.4 * 80, 0.0);
    ASSERT_GT(0.6 * 150 - 0.4 * 80, 0.0);
    compile(kInvest);
    TornadoRequest request;
    request.inputs = {event_input("Market", 1, 0, 0), value_input("Gain", 50, 100, 150)};
    CBarGraphDoc chart;
    run_tornado(context(), chart, request, true);

    const std::vector<double> invest{1.0, 0.0}, keep_out{0.0, 1.0};
    // One table per distinct policy: the nominal one (key 0) and not investing.
    EXPECT_EQ(chart.value_tables.size(), 2u);
    EXPECT_EQ(chart.first_non_nominal_key, 1);
    ASSERT_NE(chart.FindValueTable(0), nullptr);
    EXPECT_EQ(chart.FindValueTable(0)->ev[0], invest);
    for (const char* title : {"Market", "Gain"}) {
        SCOPED_TRACE(title);
        const BarItem* bar = find_bar(chart, title);
        ASSERT_NE(bar, nullptr);
        const BarPoint* low = setting_point(*bar, kPointLowSetting);
        const BarPoint* high = setting_point(*bar, kPointHighSetting);
        ASSERT_NE(low, nullptr);
        ASSERT_NE(high, nullptr);
        EXPECT_EQ(invest_policy(chart, *low, false), keep_out);
        EXPECT_EQ(low->colour, kColourLowPolicyChange);
        EXPECT_EQ(invest_policy(chart, *high, false), invest);
        EXPECT_EQ(high->colour, kColourNominalPolicy);
    }
    EXPECT_NE(log.find("Nominal run for Probabilistic Base Case Tornado\r\nEV:\r\n"
                       "   Invest: yes: 100%   no: 0%   (does not occur): 0%\r\n"),
              std::string::npos)
        << log;
    // The low market run: its setting, its summary and the policy it takes.
    EXPECT_NE(log.find("Market = bad\r\n\tExpected value = 0.00\r\nEV:\r\n"
                       "   Invest: yes: 0%   no: 100%   (does not occur): 0%\r\n"),
              std::string::npos)
        << log;
    // The value runs report their policies too.
    EXPECT_NE(log.find("Gain = 50.000000\r\nExpected value = 0.00\r\nEV:\r\n"
                       "   Invest: yes: 0%   no: 100%   (does not occur): 0%\r\n"),
              std::string::npos)
        << log;
    // No policy data stays with the context.
    EXPECT_EQ(context().own_policy_store.base, nullptr);
    EXPECT_EQ(context().policy_store_in_use, nullptr);
}

// A deeper invest model: after the market, a second decision (scale), then demand and price.
// Its policy data covers the levels down to demand; the price below is rolled back by the
// plain walk.
constexpr char kInvestAndScale[] =
    "decision Invest.{yes, no};\n"
    "chance Market.{good, bad} = {0.6};\n"
    "decision Scale.{small, large};\n"
    "chance Demand.{high, low} = {0.5};\n"
    "chance Price.{up, down} = {0.3};\n"
    "value Gain = 100;\n"
    "value Loss = 80;\n"
    "value Base given Invest, Market = Gain, -Loss, 0, 0;\n"
    "value Extra given Invest, Scale, Demand = 10, -5, 40, -30, 0, 0, 0, 0;\n"
    "value Swing given Price = 4, -2;\n"
    "sequence:\n"
    "use tolerance 150 then decide on Invest then gamble on Market then get Base then decide on "
    "Scale then gamble on Demand then get Extra then gamble on Price then get Swing\n";

// The expected value of kInvestAndScale: investing gains 0.6 x Gain - 0.4 x Loss and the
// better scale (large: 0.5 x 40 - 0.5 x 30 = 5 against small's 2.5); the price adds
// 0.3 x 4 - 0.7 x 2 either way.
double invest_and_scale_value(double gain, double loss) {
    const double price = 0.3 * 4 - 0.7 * 2;
    return std::max(0.6 * gain - 0.4 * loss + 5.0, 0.0) + price;
}

// Every field of every bar and value table of two charts, numbers bit for bit.
void expect_same_charts(const CBarGraphDoc& a, const CBarGraphDoc& b) {
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    auto all_bits = [&](const std::vector<double>& v) {
        std::vector<std::uint64_t> out;
        for (double d : v) out.push_back(bits(d));
        return out;
    };
    EXPECT_EQ(all_bits(a.ev_bases), all_bits(b.ev_bases));
    EXPECT_EQ(all_bits(a.ce_bases), all_bits(b.ce_bases));
    EXPECT_EQ(a.first_non_nominal_key, b.first_non_nominal_key);
    ASSERT_EQ(a.value_tables.size(), b.value_tables.size());
    for (auto t = a.value_tables.begin(), u = b.value_tables.begin(); t != a.value_tables.end();
         ++t, ++u) {
        EXPECT_EQ(t->key, u->key);
        EXPECT_EQ(t->ev, u->ev);
        EXPECT_EQ(t->ce, u->ce);
    }
    ASSERT_EQ(a.series.size(), b.series.size());
    for (auto s = a.series.begin(), r = b.series.begin(); s != a.series.end(); ++s, ++r) {
        ASSERT_EQ(s->bars.size(), r->bars.size());
        for (auto bx = s->bars.begin(), by = r->bars.begin(); bx != s->bars.end(); ++bx, ++by) {
            const BarItem& x = *bx;
            const BarItem& y = *by;
            SCOPED_TRACE(x.title);
            EXPECT_EQ(x.title, y.title);
            EXPECT_EQ(x.id, y.id);
            EXPECT_EQ(x.flags, y.flags);
            ASSERT_EQ(x.points.size(), y.points.size());
            for (std::size_t k = 0; k < x.points.size(); ++k) {
                const BarPoint& p = x.points[k];
                const BarPoint& q = y.points[k];
                EXPECT_EQ(p.colour, q.colour) << k;  // the policy-change flags
                EXPECT_EQ(p.value_table_key, q.value_table_key) << k;
                EXPECT_EQ(p.flags, q.flags) << k;
                EXPECT_EQ(p.input_state, q.input_state) << k;
                EXPECT_EQ(bits(p.input_value), bits(q.input_value)) << k;
                EXPECT_EQ(bits(p.low), bits(q.low)) << k;
                EXPECT_EQ(bits(p.high), bits(q.high)) << k;
                EXPECT_EQ(bits(p.result), bits(q.result)) << k;
                EXPECT_EQ(p.label, q.label) << k;
            }
        }
    }
}

TEST_F(TornadoRunTest, BarsAndPolicyFlagsAreTheSameWithAndWithoutThePlainWalk) {
    // Gain 0 makes investing lose (0.6 x 0 - 32 + 5 < 0): the low Gain run changes the policy.
    ASSERT_LT(invest_and_scale_value(0, 80), invest_and_scale_value(100, 80));
    enum Kind { kBaseCase, kProbabilistic, kValue };
    for (const Kind kind : {kBaseCase, kProbabilistic, kValue}) {
        SCOPED_TRACE(kind);
        CBarGraphDoc charts[2];
        std::string logs[2];
        for (const bool plain : {false, true}) {
            compile(kInvestAndScale);
            TornadoRequest request;
            request.inputs = {value_input("Gain", 0, 100, 200), value_input("Loss", 40, 80, 120)};
            if (kind != kValue) request.inputs.push_back(event_input("Demand", 1, 0, 0));
            rollback_globals().plain_walk_allowed = plain;
            const std::size_t from = log.size();
            if (kind == kValue)
                run_value_tornado(context(), charts[plain], request);
            else
                run_tornado(context(), charts[plain], request, kind == kProbabilistic);
            rollback_globals().plain_walk_allowed = true;
            logs[plain] = log.substr(from);
            // The runs record four levels; the plain walk took those below (or none).
            EXPECT_EQ(rollback_globals().rollback_walk.plain_depth,
                      plain ? 5 : RollbackWalk::kNoPlainDepth);
        }
        expect_same_charts(charts[0], charts[1]);
        EXPECT_EQ(logs[0], logs[1]);
        if (kind != kValue) continue;
        // The value tornado's bars by formula, and the low Gain run's changed policy.
        EXPECT_NEAR(charts[1].ev_bases[0], invest_and_scale_value(100, 80), 1e-9);
        const BarItem* gain = find_bar(charts[1], "Gain");
        ASSERT_NE(gain, nullptr);
        EXPECT_NEAR(extent(*gain).low, invest_and_scale_value(0, 80), 1e-9);
        EXPECT_NEAR(extent(*gain).high, invest_and_scale_value(200, 80), 1e-9);
        const BarPoint* low = setting_point(*gain, kPointLowSetting);
        ASSERT_NE(low, nullptr);
        EXPECT_EQ(low->colour, kColourLowPolicyChange);
        // The decisions newest first: Scale (small, as the first of equal alternatives when
        // nothing is invested), then Invest.
        const PolicyValueTable* table = charts[1].FindValueTable(low->value_table_key);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->ev.size(), 2u);
        EXPECT_EQ(table->ev[0], (std::vector<double>{1.0, 0.0}));
        EXPECT_EQ(table->ev[1], (std::vector<double>{0.0, 1.0}));
    }
}

// Sets the worker count for a scope; the machine's count comes back after.
struct Workers {
    explicit Workers(unsigned n) { set_worker_count(n); }
    ~Workers() { set_worker_count(0); }
};

// kInvestAndScale with twelve more chance events of two states after the price, each adding a
// payoff of its own: a tree of 131,072 paths, large enough for its bars to go to workers.
std::string invest_and_scale_with_noise() {
    std::string text = kInvestAndScale;
    const std::size_t sequence = text.find("sequence:");
    std::string declarations, steps;
    for (int k = 1; k <= 12; ++k) {
        const std::string n = std::to_string(k);
        declarations += "chance N" + n + ".{up, down} = {0.25};\n";
        declarations += "value Noise" + n + " given N" + n + " = " + std::to_string(k) + ", -1;\n";
        steps += " then gamble on N" + n + " then get Noise" + n;
    }
    text.insert(sequence, declarations);
    text.insert(text.size() - 1, steps);
    return text;
}

// The noise's part of the value: held at their first states (up, k each), else 0.25 x k - 0.75.
double noise_value(bool held) {
    double sum = 0.0;
    for (int k = 1; k <= 12; ++k) sum += held ? k : 0.25 * k - 0.75;
    return sum;
}

TEST_F(TornadoRunTest, BarsOnFourWorkersEqualTheBarsOfOne) {
    // Each bar's runs on a worker of its own, against the same runs one after another: every
    // bar, value table and policy flag the same bit for bit, the same session log; and the value
    // inputs' bars as the formulas give them.
    enum Kind { kBaseCase, kProbabilistic, kValue };
    for (const Kind kind : {kBaseCase, kProbabilistic, kValue}) {
        SCOPED_TRACE(kind);
        CBarGraphDoc charts[2];
        std::string logs[2];
        for (const unsigned workers : {1u, 4u}) {
            const Workers count(workers);
            compile(invest_and_scale_with_noise());
            ASSERT_EQ(context().compiled_model->sequence.path_count, 131072.0);
            TornadoRequest request;
            request.inputs = {value_input("Gain", 0, 100, 200), value_input("Loss", 40, 80, 120)};
            if (kind != kValue) {
                request.inputs.push_back(event_input("Demand", 1, 0, 0));
                request.inputs.push_back(event_input("Price", 1, 0, 0));
                request.inputs.push_back(event_input("N3", 1, 0, 0));
            }
            CBarGraphDoc& chart = charts[workers == 4];
            const std::size_t from = log.size();
            if (kind == kValue)
                run_value_tornado(context(), chart, request);
            else
                run_tornado(context(), chart, request, kind == kProbabilistic);
            logs[workers == 4] = log.substr(from);
        }
        expect_same_charts(charts[0], charts[1]);
        EXPECT_EQ(logs[0], logs[1]);
        // The base case holds every chance event at its first state: a good market, high demand
        // (the large scale gains 40), a rising price (4) and the noise up; the loss never comes.
        auto value = [kind](double gain, double loss) {
            return kind == kBaseCase ? std::max(gain + 40.0, 0.0) + 4.0 + noise_value(true)
                                     : invest_and_scale_value(gain, loss) + noise_value(false);
        };
        EXPECT_NEAR(charts[1].ev_bases[0], value(100, 80), 1e-9);
        struct Bar {
            const char* title;
            double low, high;
        };
        for (const Bar& b : {Bar{"Gain", value(0, 80), value(200, 80)},
                             Bar{"Loss", value(100, 120), value(100, 40)}}) {
            SCOPED_TRACE(b.title);
            const BarItem* bar = find_bar(charts[1], b.title);
            ASSERT_NE(bar, nullptr);
            EXPECT_NEAR(extent(*bar).low, std::min(b.low, value(100, 80)), 1e-9);
            EXPECT_NEAR(extent(*bar).high, std::max(b.high, value(100, 80)), 1e-9);
        }
        // Where the market stays uncertain, the low Gain run gives up investing: its policy
        // differs from the nominal one.
        if (kind == kBaseCase) continue;
        const BarPoint* low = setting_point(*find_bar(charts[1], "Gain"), kPointLowSetting);
        ASSERT_NE(low, nullptr);
        EXPECT_EQ(low->colour, kColourLowPolicyChange);
    }
}

// A bar whose run fails on a worker (a gain so large a loss that the utility overflows): the
// tornado ends with the error the bars of one worker end with, logged the same, and the model's
// analysis afterwards is its own.
TEST_F(TornadoRunTest, AFailingBarOnAWorkerEndsTheTornadoAsOnOneWorker) {
    std::string errors[2], logs[2];
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        const Workers count(workers);
        compile(invest_and_scale_with_noise());
        TornadoRequest request;
        request.inputs = {value_input("Loss", 40, 80, 120), value_input("Gain", -1e308, 100, 200),
                          value_input("Loss", 40, 80, 120)};
        request.inputs[2].id = 2;
        CBarGraphDoc chart;
        const std::size_t from = log.size();
        try {
            run_value_tornado(context(), chart, request);
            ADD_FAILURE() << "no error on " << workers << " workers";
        } catch (const JovError& e) {
            errors[workers == 4] = e.text();
        }
        logs[workers == 4] = log.substr(from);
        EXPECT_NEAR(analyse(), invest_and_scale_value(100, 80) + noise_value(false), 1e-9)
            << workers;
    }
    // Logged once, as the batch session logs an error (the error thrown then carries no text).
    const std::string logged = "*** ERROR *** Exponential utility function range error";
    EXPECT_NE(logs[0].find(logged), std::string::npos) << logs[0];
    EXPECT_EQ(logs[1].find(logged), logs[1].rfind(logged));
    EXPECT_EQ(errors[0], errors[1]);
    EXPECT_EQ(logs[0], logs[1]);
}

TEST_F(TornadoRunTest, SimulatedRunsCarryTheirPoliciesToo) {
    // A bad market makes investing lose 80 for certain; a good one gain 100. The nominal run
    // (good with 0.6) invests: 28 on average, far above the sampling noise of 1000 samples.
    for (const AnalysisMethod method :
         {AnalysisMethod::kMonteCarlo, AnalysisMethod::kDiscreteSimulation}) {
        SCOPED_TRACE(analysis_method_name(method));
        compile(kInvest);
        program->run_options.samples_initial = 1000;
        TornadoRequest request;
        request.method = method;
        request.inputs = {event_input("Market", 1, 0, 0)};
        CBarGraphDoc chart;
        run_tornado(context(), chart, request, true);
        ASSERT_NE(chart.FindValueTable(0), nullptr);
        EXPECT_EQ(chart.FindValueTable(0)->ev[0], (std::vector<double>{1.0, 0.0}));
        const BarItem* bar = find_bar(chart, "Market");
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(invest_policy(chart, *setting_point(*bar, kPointLowSetting), false),
                  (std::vector<double>{0.0, 1.0}));
        EXPECT_EQ(invest_policy(chart, *setting_point(*bar, kPointHighSetting), false),
                  (std::vector<double>{1.0, 0.0}));
        close_workspace();
        workspace = &open_new_workspace();
    }
}

TEST_F(TornadoRunTest, CertainEquivalentBarsCompareCertainEquivalentPolicies) {
    // Under tolerance 100 not investing is the certain-equivalent policy for Gain from 50 to
    // 150 (the certain equivalent of investing stays negative), while the expected-value
    // policy flips at Gain = 50 as above.
    auto ce_invest = [](double gain) {
        return -100 * std::log(0.6 * std::exp(-gain / 100) + 0.4 * std::exp(80.0 / 100));
    };
    for (const double gain : {50.0, 100.0, 150.0}) ASSERT_LT(ce_invest(gain), 0.0);
    compile(
        "decision Invest.{yes, no};\n"
        "chance Market.{good, bad} = {0.6};\n"
        "value Gain = 100;\n"
        "value Payoff given Invest, Market = Gain, -80, 0, 0;\n"
        "sequence:\n"
        "use tolerance 100 then decide on Invest then gamble on Market then get Payoff\n");
    TornadoRequest request;
    request.inputs = {value_input("Gain", 50, 100, 150)};
    CBarGraphDoc chart;
    run_tornado(context(), chart, request, true);
    ASSERT_EQ(chart.two_value, 1);
    const BarItem* ev = find_bar(chart, "Gain");
    const BarItem* ce = find_bar(chart, "Gain", true);
    ASSERT_NE(ev, nullptr);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(setting_point(*ev, kPointLowSetting)->colour, kColourLowPolicyChange);
    for (std::uint32_t setting : {kPointLowSetting, kPointHighSetting}) {
        const BarPoint* p = setting_point(*ce, setting);
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p->colour, setting == kPointLowSetting ? kColourLowPolicyChange
                                                          : kColourHighPolicyChange);
        EXPECT_EQ(invest_policy(chart, *p, true), (std::vector<double>{0.0, 1.0}));
    }
    EXPECT_NE(log.find("CE:\r\n   Invest: yes: 0%   no: 100%   (does not occur): 0%\r\n"),
              std::string::npos)
        << log;
}

TEST_F(TornadoRunTest, ModelWithoutDecisionsGetsBarsAndNoPolicies) {
    compile(
        "chance Market.{good, bad} = {0.6};\n"
        "value Gain = 100;\n"
        "value Payoff given Market = Gain, -80;\n"
        "sequence:\n"
        "gamble on Market then get Payoff\n");
    TornadoRequest request;
    request.inputs = {value_input("Gain", 50, 100, 150)};
    CBarGraphDoc chart;
    run_tornado(context(), chart, request, true);
    const BarItem* bar = find_bar(chart, "Gain");
    ASSERT_NE(bar, nullptr);
    const Extent e = extent(*bar);
    EXPECT_NEAR(e.low, 0.6 * 50 - 0.4 * 80, 1e-9);
    EXPECT_NEAR(e.high, 0.6 * 150 - 0.4 * 80, 1e-9);
    EXPECT_TRUE(chart.value_tables.empty());
    EXPECT_EQ(chart.first_non_nominal_key, 0);
    EXPECT_EQ(log.find("EV:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Nominal run"), std::string::npos) << log;
}

TEST_F(TornadoRunTest, InitialAlternativesKeepOneNominalPolicyPerAlternative) {
    compile(kInvest);
    TornadoRequest request;
    request.initial_alternatives = true;
    request.inputs = {value_input("Gain", 50, 100, 150)};
    CBarGraphDoc chart;
    run_tornado(context(), chart, request, false);
    EXPECT_NE(log.find("Run to determine optimal initial alternative for Initial Decision "
                       "Alternatives Tornado\r\nEV:\r\n"),
              std::string::npos)
        << log;
    // The determining run's table is dropped; then one table per alternative, in order.
    EXPECT_EQ(chart.first_non_nominal_key, 2);
    ASSERT_EQ(chart.value_tables.size(), 2u);
    EXPECT_EQ(chart.FindValueTable(0)->ev[0], (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(chart.FindValueTable(1)->ev[0], (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(chart.skipped_decision, 0);
    // The market, not an input, is held at its first state: investing earns the gain.
    ASSERT_EQ(chart.ev_bases.size(), 2u);
    EXPECT_NEAR(chart.ev_bases[0], 100.0, 1e-9);
    EXPECT_NEAR(chart.ev_bases[1], 0.0, 1e-9);
    // The initial decision is set by the runs themselves: no bar shows a policy change.
    for (const BarSeries& s : chart.series)
        for (const BarItem& b : s.bars)
            for (const BarPoint& p : b.points) {
                EXPECT_NE(p.colour, kColourLowPolicyChange) << b.title;
                EXPECT_NE(p.colour, kColourHighPolicyChange) << b.title;
            }
}

// ---- Option value ---------------------------------------------------------------------------

TEST_F(TornadoRunTest, OptionValueBarsAddOneFreeDecisionAtATime) {
    // Test and invest, both defaulting to doing nothing.
    compile(
        "decision Test.{test, skip~};\n"
        "decision Invest.{yes, no~};\n"
        "chance Market.{good, bad} = {0.6};\n"
        "chance Signal.{pos, neg} given Market = {0.8}, {0.3};\n"
        "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
        "sequence:\n"
        "decide to Test.test then pay 5 then gamble on Signal then decide on Invest then gamble "
        "on Market then get Payoff\n"
        "       to Test.skip then decide on Invest then gamble on Market then get Payoff\n");
    // By formula: nothing free 0; test free (invest held at no) max(-5, 0) = 0; both free: the
    // better of testing (-5 + P(pos) x 64) and investing blind (28).
    const double p_pos = 0.6 * 0.8 + 0.4 * 0.3;
    const double after_pos = (0.6 * 0.8 * 100 - 0.4 * 0.3 * 80) / p_pos;
    const double both = std::max(-5 + p_pos * std::max(after_pos, 0.0), 0.6 * 100 - 0.4 * 80);
    CBarGraphDoc chart;
    run_option_value_chart(context(), chart, {});
    EXPECT_EQ(chart.kind, kBarKindColumns | kBarKindOptionValues);
    ASSERT_EQ(chart.ev_bases.size(), 1u);
    EXPECT_NEAR(chart.ev_bases[0], 0.0, 1e-9);
    ASSERT_EQ(chart.series.size(), 1u);
    const auto& bars = chart.series.front().bars;
    ASSERT_EQ(bars.size(), 2u);
    const BarItem& test = bars.front();
    const BarItem& invest = bars.back();
    EXPECT_EQ(test.title, "Test");
    EXPECT_NEAR(test.points[0].result, 0.0, 1e-9);
    EXPECT_EQ(test.points[0].colour, kColourNoChange);
    EXPECT_EQ(invest.title, "Invest");
    EXPECT_NEAR(invest.points[0].low, 0.0, 1e-9);
    EXPECT_NEAR(invest.points[0].high, both, 1e-9);
    EXPECT_NEAR(invest.points[0].result, both, 1e-9);
    EXPECT_NE(log.find("Option value run for: Invest\r\n"), std::string::npos) << log;
    // The decisions are free again.
    EXPECT_NEAR(analyse(), both, 1e-9);
}

// ---- Recorded endpoints -------------------------------------------------------------------------

// The endpoint database's flags as the runs see them: the pump runs at every step of a run, and
// each change of the flags from one pump to the next is noted.
class EndpointFlagsProbe {
public:
    explicit EndpointFlagsProbe(const EndpointDatabase& db) : saved_(set_pump_clock(&clock_)) {
        host_.pump = [this, &db] {
            if (seen.empty() || seen.back() != db.flags) seen.push_back(db.flags);
        };
        start_long_work();
    }
    ~EndpointFlagsProbe() { set_pump_clock(saved_); }
    std::vector<std::uint32_t> seen;

private:
    class RacingClock : public PumpClock {
    public:
        std::uint32_t now_ms() override { return now += 1000; }
        void sleep_ms(std::uint32_t) override {}
        std::uint32_t now = 0;
    } clock_;
    PumpClock* saved_;
    fixture::TestHost host_;
};

TEST_F(TornadoRunTest, ReplayedEndpointsAreReplayedByEveryRun) {
    compile(kInvest);
    EndpointDatabase& db = context().endpoint_database;
    db.flags = kEndpointsRecording;
    run_quiet(context(), AnalysisMethod::kFullEnumeration);
    db.flags = kEndpointsComplete;
    db.ResetCursor();
    db.flags |= kEndpointsPlayingBack;

    TornadoRequest request;
    request.inputs = {event_input("Market", 1, 0, 0)};
    CBarGraphDoc chart;
    {
        EndpointFlagsProbe probe(db);
        run_tornado(context(), chart, request, true);
        // Three runs (nominal, low, high), every one replaying.
        EXPECT_EQ(probe.seen, (std::vector<std::uint32_t>{kEndpointsComplete |
                                                           kEndpointsPlayingBack}));
    }
    EXPECT_NEAR(chart.ev_bases[0], invest_value(100, 0.6), 1e-9);
    const Extent e = extent(*find_bar(chart, "Market"));
    EXPECT_NEAR(e.low, invest_value(100, 0.0), 1e-9);
    EXPECT_NEAR(e.high, invest_value(100, 1.0), 1e-9);
    EXPECT_EQ(db.flags, kEndpointsComplete);
}

TEST_F(TornadoRunTest, OptionValueRunsReplayWhatTheBaseRunRecorded) {
    compile(kInvest);
    EndpointDatabase& db = context().endpoint_database;
    CBarGraphDoc chart;
    {
        EndpointFlagsProbe probe(db);
        run_option_value_chart(context(), chart, {});
        EXPECT_EQ(probe.seen, (std::vector<std::uint32_t>{
                                  kEndpointsRecording, kEndpointsComplete | kEndpointsPlayingBack}));
    }
    // Investing held at its first alternative (yes) is worth 28; freeing it keeps 28.
    ASSERT_EQ(chart.series.front().bars.size(), 1u);
    EXPECT_NEAR(chart.ev_bases[0], invest_value(100, 0.6), 1e-9);
    EXPECT_NEAR(chart.series.front().bars.front().points[0].result, 0.0, 1e-9);
    // The database is empty afterwards.
    EXPECT_EQ(db.flags, 0u);
    EXPECT_EQ(db.endpoint_count, 0u);
}

// ---- Event tornado --------------------------------------------------------------------------

TEST_F(TornadoRunTest, DeterministicEventTornadoGamblesOneEventAtATime) {
    compile(
        "chance A.{lo, hi} = {0.5};\n"
        "chance B.{lo, hi} = {0.75};\n"
        "value VA given A = 0, 10;\n"
        "value VB given B = 0, 100;\n"
        "sequence:\n"
        "gamble on A then gamble on B then get VA + VB\n");
    EventTornadoRequest request;
    request.compile = [this](RunContext& c) { return prepare_program_compile(*program, true, c); };
    CBarGraphDoc chart;
    run_event_tornado(context(), chart, request);
    EXPECT_EQ(chart.kind, kBarKindEventTornado);
    EXPECT_EQ(chart.GetTitle(0), "Deterministic Event Tornado");

    // Base: both averaged, a single outcome 5 + 25 = 30: a hidden minimum range bar.
    const BarItem* minimum = find_bar(chart, "+MINIMUM MODEL RANGE+");
    ASSERT_NE(minimum, nullptr);
    EXPECT_TRUE(minimum->flags & kBarHidden);
    EXPECT_NEAR(minimum->points[0].low, 30.0, 0.5);
    // A alone: 25 or 35, even odds. B alone: 5 (0.75) or 105 (0.25).
    struct Case {
        const char* title;
        double p10, p50, p90;
    };
    for (const Case c : {Case{"A", 25, 25, 35}, Case{"B", 5, 5, 105}}) {
        SCOPED_TRACE(c.title);
        const BarItem* bar = find_bar(chart, c.title);
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->points.size(), 2u);
        const double tolerance = 0.5;  // one interval of the collected profile
        EXPECT_NEAR(bar->points[0].low, c.p10, tolerance);
        EXPECT_NEAR(bar->points[0].high, c.p50, tolerance);
        EXPECT_NEAR(bar->points[1].high, c.p90, tolerance);
    }
    // The model is compiled with its own gamble settings again.
    EXPECT_NEAR(analyse(), 0.5 * 10 + 0.25 * 100, 1e-9);
    EXPECT_EQ(context().compiled_model->gamble_override_mode, kGambleOverrideNone);
}

// While the rollback displays trees (a depth the run status window sets), each event's run is
// introduced by "On event: " and its name and closed by "Complete"; without it neither is
// written, and the bars are the same either way.
TEST_F(TornadoRunTest, EventTornadoIntroducesEachEventRunWhileTreesAreDisplayed) {
    compile(
        "chance A.{lo, hi} = {0.5};\n"
        "chance B.{lo, hi} = {0.75};\n"
        "value VA given A = 0, 10;\n"
        "value VB given B = 0, 100;\n"
        "sequence:\n"
        "gamble on A then gamble on B then get VA + VB\n");
    EventTornadoRequest request;
    request.compile = [this](RunContext& c) { return prepare_program_compile(*program, true, c); };
    log.clear();
    CBarGraphDoc plain;
    run_event_tornado(context(), plain, request);
    EXPECT_EQ(log.find("On event: "), std::string::npos) << log;
    const std::string plain_log = log;

    context().rollback_state.output.tree_display_levels = 1;
    log.clear();
    CBarGraphDoc traced;
    run_event_tornado(context(), traced, request);
    context().rollback_state.output.tree_display_levels = 0;
    const std::size_t a = log.find("\r\nOn event: A\r\n");
    const std::size_t b = log.find("\r\nOn event: B\r\n");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    // Each of the two event runs is closed by one more "Complete" line than the plain tornado
    // writes, the first before the second event is introduced.
    const auto completes = [](const std::string& text, std::size_t from, std::size_t to) {
        int n = 0;
        for (std::size_t at = text.find("Complete\r\n", from); at < to; at = text.find("Complete\r\n", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(completes(log, 0, std::string::npos), completes(plain_log, 0, std::string::npos) + 2) << plain_log << "\n--\n" << log;
    const std::size_t first = std::min(a, b), second = std::max(a, b);
    // Between the two introductions: the first event's compile line, its run's "Complete" and
    // the closing one.
    EXPECT_EQ(completes(log, first, second), 2) << log;
    for (const char* title : {"A", "B"}) {
        const BarItem* p = find_bar(plain, title);
        const BarItem* t = find_bar(traced, title);
        ASSERT_TRUE(p && t) << title;
        EXPECT_DOUBLE_EQ(p->points[0].low, t->points[0].low) << title;
        EXPECT_DOUBLE_EQ(p->points[1].high, t->points[1].high) << title;
    }
}

// The event tornado charts the objective function the request names: with VA and VB as the two
// objectives, the second one's bars are B alone 0 (0.75) or 100 and A alone a steady 25.
TEST_F(TornadoRunTest, EventTornadoChartsTheChosenObjectiveFunction) {
    compile(
        "chance A.{lo, hi} = {0.5};\n"
        "chance B.{lo, hi} = {0.75};\n"
        "value VA given A = 0, 10;\n"
        "value VB given B = 0, 100;\n"
        "sequence(attributes = 2, objective = {$1, $2}):\n"
        "gamble on A then gamble on B then get VA, VB\n");
    struct Case {
        int objective;
        double a10, a90, b10, b90;
    };
    for (const Case c : {Case{0, 0, 10, 5, 5}, Case{1, 25, 25, 0, 100}}) {
        SCOPED_TRACE(c.objective);
        EventTornadoRequest request;
        request.objective = c.objective;
        request.compile = [this](RunContext& ctx) { return prepare_program_compile(*program, true, ctx); };
        CBarGraphDoc chart;
        run_event_tornado(context(), chart, request);
        const BarItem* a = find_bar(chart, "A");
        const BarItem* b = find_bar(chart, "B");
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_NEAR(a->points[0].low, c.a10, 0.5);
        EXPECT_NEAR(a->points[1].high, c.a90, 0.5);
        EXPECT_NEAR(b->points[0].low, c.b10, 0.5);
        EXPECT_NEAR(b->points[1].high, c.b90, 0.5);
    }
}

TEST_F(TornadoRunTest, PortfolioTornadoIsNamedForThePortfolioAndCarriesItsKeys) {
    compile(
        "chance A.{lo, hi} = {0.5};\n"
        "chance B.{lo, hi} = {0.75};\n"
        "value VA given A = 0, 10;\n"
        "value VB given B = 0, 100;\n"
        "sequence:\n"
        "gamble on A then gamble on B then get VA + VB\n");
    portfolio_of(*workspace).Key = 900;
    portfolio_of(*workspace).second_key = 901;
    EventTornadoRequest request;
    request.portfolio = &portfolio_of(*workspace);
    request.compile = [this](RunContext& c) { return prepare_program_compile(*program, true, c); };
    CBarGraphDoc chart;
    // The portfolio run's program-text capture stays open across the tornado.
    text_capture_begin(0x1000, 0x1000);
    const int captures = text_sink.text_capture_count;
    run_event_tornado(context(), chart, request);
    EXPECT_EQ(text_sink.text_capture_count, captures);
    text_capture_end();
    portfolio_of(*workspace).Reset();

    EXPECT_EQ(chart.title, "Portfolio Tornado");
    EXPECT_EQ(chart.GetTitle(0), "Portfolio Tornado");
    EXPECT_EQ(chart.main_model_key, 900);
    EXPECT_EQ(chart.second_model_key, 901);
    EXPECT_EQ(context().rollback_state.flags.portfolio_run, 0);
    // The bars of a deterministic event tornado: A alone gives 25 or 35 at even odds, B alone
    // 5 (0.75) or 105 (0.25); the base has no spread.
    const BarItem* minimum = find_bar(chart, "+MINIMUM MODEL RANGE+");
    ASSERT_NE(minimum, nullptr);
    EXPECT_TRUE(minimum->flags & kBarHidden);
    struct Case {
        const char* title;
        double p10, p50, p90;
    };
    for (const Case c : {Case{"A", 25, 25, 35}, Case{"B", 5, 5, 105}}) {
        SCOPED_TRACE(c.title);
        const BarItem* bar = find_bar(chart, c.title);
        ASSERT_NE(bar, nullptr);
        const double tolerance = 0.5;  // one interval of the collected profile
        EXPECT_NEAR(bar->points[0].low, c.p10, tolerance);
        EXPECT_NEAR(bar->points[0].high, c.p50, tolerance);
        EXPECT_NEAR(bar->points[1].high, c.p90, tolerance);
    }
}

TEST_F(TornadoRunTest, ProbabilisticEventTornadoHoldsOneEventAtATime) {
    compile(
        "chance A.{lo, hi} = {0.5};\n"
        "chance B.{lo, hi} = {0.75};\n"
        "value VA given A = 0, 10;\n"
        "value VB given B = 0, 100;\n"
        "sequence:\n"
        "gamble on A then gamble on B then get VA + VB\n");
    EventTornadoRequest request;
    request.mode = kEventTornadoProbabilistic;
    request.compile = [this](RunContext& c) { return prepare_program_compile(*program, true, c); };
    CBarGraphDoc chart;
    run_event_tornado(context(), chart, request);
    EXPECT_EQ(chart.GetTitle(0), "Probabilistic Event Tornado");
    EXPECT_EQ(find_bar(chart, "+MINIMUM MODEL RANGE+"), nullptr);
    // Base: 0, 10, 100, 110 with 3/8, 3/8, 1/8, 1/8. A held (averaged to 5): 5 or 105 at
    // 3/4 and 1/4. B held (averaged to 25): 25 or 35, even odds.
    struct Case {
        const char* title;
        double p10, p50, p90;
    };
    for (const Case c : {Case{"+ORIGINAL MODEL RANGE+", 0, 10, 110}, Case{"A", 5, 5, 105},
                         Case{"B", 25, 25, 35}}) {
        SCOPED_TRACE(c.title);
        const BarItem* bar = find_bar(chart, c.title);
        ASSERT_NE(bar, nullptr);
        EXPECT_NEAR(bar->points[0].low, c.p10, 0.5);
        EXPECT_NEAR(bar->points[0].high, c.p50, 0.5);
        EXPECT_NEAR(bar->points[1].high, c.p90, 0.5);
    }
}

TEST_F(TornadoRunTest, EventTornadoOfAModelThatOnlySimulationRunsIsSimulated) {
    // The continuous event X makes the model a Monte Carlo model (X itself is always 0).
    // By hand: A is high with 0.3 (adds 10), B with 0.25 (adds 100). Averaged, A gives 3 and B
    // 25. A alone: 25 (0.7) or 35 (0.3); B alone: 3 (0.75) or 103 (0.25). Each level of the
    // percentiles lies well inside one outcome's share, so 1000 samples give them exactly.
    compile(
        "#options -e\n"
        "chance X.{1} = ;\n"
        "value X = 0;\n"
        "chance A.{lo, hi} = {0.7};\n"
        "chance B.{lo, hi} = {0.75};\n"
        "value VA given A = 0, 10;\n"
        "value VB given B = 0, 100;\n"
        "sequence:\n"
        "gamble on X then gamble on A then gamble on B then get X + VA + VB\n");
    ASSERT_TRUE(context().compiled_model->settings.requires_monte_carlo);
    program->run_options.samples_initial = 1000;
    EventTornadoRequest request;
    request.compile = [this](RunContext& c) { return prepare_program_compile(*program, true, c); };
    CBarGraphDoc chart;
    run_event_tornado(context(), chart, request);

    // The base run and one run per event, each a Monte Carlo simulation of 1000 samples.
    std::size_t runs = 0;
    for (std::size_t at = 0;
         (at = log.find("Analyzing ... Monte Carlo simulation\r\nInitial samples 1000", at)) !=
         std::string::npos;
         ++at)
        ++runs;
    EXPECT_EQ(runs, 4u) << log;
    EXPECT_EQ(program->run_options.pure_monte_carlo, 1);
    // Progress: four runs of the expected sample count.
    EXPECT_EQ(pump_state.theRunStatus.range_maximum, 4 * 1000.0);
    struct Case {
        const char* title;
        double p10, p50, p90;
    };
    for (const Case c : {Case{"A", 25, 25, 35}, Case{"B", 3, 3, 103}, Case{"X", 28, 28, 28},
                         Case{"+MINIMUM MODEL RANGE+", 28, 28, 28}}) {
        SCOPED_TRACE(c.title);
        const BarItem* bar = find_bar(chart, c.title);
        ASSERT_NE(bar, nullptr);
        EXPECT_NEAR(bar->points[0].low, c.p10, 0.5);
        EXPECT_NEAR(bar->points[0].high, c.p50, 0.5);
        EXPECT_NEAR(bar->points[1].high, c.p90, 0.5);
    }
    EXPECT_TRUE(find_bar(chart, "+MINIMUM MODEL RANGE+")->flags & kBarHidden);
}

// A simulated model whose run options keep every sample: each run's percentiles are read from
// its samples, not from intervals. The samples of every run are taken from the collector when
// the run logs its sample profile, sorted here and walked to each level; the bars must carry
// exactly those values (an interval's midpoint would miss them).
TEST_F(TornadoRunTest, EventTornadoOfRawSamplesTakesThePercentilesOfTheSortedSamples) {
    // By hand: A is 1.5, 7.25 or 13 (0.3, 0.4, 0.3), B is 0 or 40 (0.8, 0.2); averaged, A gives
    // 7.25 and B 8. A alone: 9.5, 15.25, 21; B alone: 7.25, 7.25, 47.25; every level lies at
    // least 0.1 inside one outcome's share, far beyond the noise of 1000 samples.
    compile(
        "#options -e\n"
        "chance X.{1} = ;\n"
        "value X = 0;\n"
        "chance A.{lo, mid, hi} = {0.3, 0.4};\n"
        "chance B.{lo, hi} = {0.8};\n"
        "value VA given A = 1.5, 7.25, 13;\n"
        "value VB given B = 0, 40;\n"
        "sequence:\n"
        "gamble on X then gamble on A then gamble on B then get X + VA + VB\n");
    ASSERT_TRUE(context().compiled_model->settings.requires_monte_carlo);
    program->run_options.samples_initial = 1000;
    program->run_options.all_samples = 1;
    const std::int32_t intervals = context().distribution_intervals;

    struct Sorted {
        double p[3];
        std::uint32_t count;
        std::int32_t intervals;  // of the run context while the run kept its samples
    };
    std::vector<Sorted> runs;
    fixture::TestHost sniff;
    sniff.log_pane = [&](std::string_view text, const LogCharFormat*, int) {
        log.append(text);
        if (text.find("Percentiles 10/50/90:") == std::string_view::npos) return;
        const DistributionCollector& c = context().distribution_collector;
        const std::uint32_t n = collector_sample_count();
        const double* values = collector_sample_values(c, 0);
        const double* weights = collector_sample_probabilities(c, 0);
        ASSERT_TRUE(values && weights && n > 0);
        std::vector<std::pair<double, double>> samples;
        for (std::uint32_t i = 0; i < n; ++i) samples.emplace_back(values[i], weights[i]);
        std::sort(samples.begin(), samples.end());
        Sorted s{{0.0, 0.0, 0.0}, n, context().distribution_intervals};
        const double levels[3] = {0.1, 0.5, 0.9};
        double sum = 0.0;
        int k = 0;
        for (const auto& [v, w] : samples) {
            sum += w;
            while (k < 3 && sum >= levels[k]) s.p[k++] = v;
        }
        ASSERT_EQ(k, 3);
        runs.push_back(s);
    };

    EventTornadoRequest request;
    request.compile = [this](RunContext& c) { return prepare_program_compile(*program, true, c); };
    CBarGraphDoc chart;
    run_event_tornado(context(), chart, request);

    // The base run, then one run per event in the order of the event list; bar n is the
    // chart's bar of run n.
    ASSERT_EQ(runs.size(), 4u) << log;
    for (const Sorted& s : runs) {
        EXPECT_EQ(s.count, 1000u);
        EXPECT_EQ(s.intervals, 0);
    }
    struct Case {
        const char* title;
        double p10, p50, p90;
    };
    for (const Case c : {Case{"+MINIMUM MODEL RANGE+", 15.25, 15.25, 15.25},
                         Case{"X", 15.25, 15.25, 15.25}, Case{"A", 9.5, 15.25, 21},
                         Case{"B", 7.25, 7.25, 47.25}}) {
        SCOPED_TRACE(c.title);
        const BarItem* bar = find_bar(chart, c.title);
        ASSERT_NE(bar, nullptr);
        ASSERT_GE(bar->id, 0);
        ASSERT_LT(bar->id, 4);
        const Sorted& s = runs[static_cast<std::size_t>(bar->id)];
        EXPECT_EQ(bar->points[0].low, s.p[0]);
        EXPECT_EQ(bar->points[0].high, s.p[1]);
        EXPECT_EQ(bar->points[1].high, s.p[2]);
        EXPECT_DOUBLE_EQ(s.p[0], c.p10);
        EXPECT_DOUBLE_EQ(s.p[1], c.p50);
        EXPECT_DOUBLE_EQ(s.p[2], c.p90);
    }
    EXPECT_EQ(find_bar(chart, "A", true), nullptr);
    // The sample profiles stayed with the tornado: none was filed, none is left behind, and
    // the context is no longer an event tornado's.
    EXPECT_TRUE(workspace->distribList.entries().empty());
    EXPECT_TRUE(last_sample_profile.empty());
    EXPECT_EQ(context().rollback_state.flags.event_tornado, 0);
    EXPECT_EQ(context().distribution_intervals, intervals);
}

TEST_F(TornadoRunTest, EventTornadoNamesTheModelsOwnGambleSettings) {
    compile(
        "chance A.{lo, hi} = {0.5};\n"
        "chance B.{lo, hi} = {0.75};\n"
        "value VA given A = 0, 10;\n"
        "value VB given B = 0, 100;\n"
        "sequence:\n"
        "gamble on A then dont gamble on B then get VA + VB\n");
    EventTornadoRequest request;
    request.compile = [this](RunContext& c) { return prepare_program_compile(*program, true, c); };
    CBarGraphDoc chart;
    run_event_tornado(context(), chart, request);
    EXPECT_NE(log.find("Dont Gamble set on following events in base model:\r\nB\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(find_bar(chart, "B*"), nullptr);
    EXPECT_NE(find_bar(chart, "A"), nullptr);
}

// ---- Rainbow --------------------------------------------------------------------------------

TEST_F(TornadoRunTest, OneWayRainbowStepsAndClampsToTheEnd) {
    compile(kInvest);
    RainbowRequest request;
    request.symbol[0] = context().compiled_model->FindSymbol("Gain");
    request.cell[0] = cell_of("Gain");
    request.name[0] = "Gain";
    request.from[0] = 0;
    request.to[0] = 120;
    request.step[0] = 50;
    request.count[0] = 4;  // 0, 50, 100 and 150 clamped to 120
    CSensDoc& doc = run_rainbow(context(), request, *workspace);
    EXPECT_FALSE(doc.IsTwoWay());
    const double settings[4] = {0, 50, 100, 120};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(doc.Cell(i, 0).ev, invest_value(settings[i], 0.6), 1e-9);
        // Each grid point keeps its run's policy: invest where 0.6 x Gain exceeds 0.4 x 80.
        const SensPolicy* policy = doc.Cell(i, 0).policy;
        ASSERT_NE(policy, nullptr);
        ASSERT_EQ(policy->ev.size(), 1u);
        const bool invest = 0.6 * settings[i] > 0.4 * 80;
        EXPECT_EQ(policy->ev[0], (std::vector<double>{invest ? 1.0 : 0.0, invest ? 0.0 : 1.0}));
    }
    EXPECT_EQ(doc.distinct_policy_count, 2);
    EXPECT_NE(log.find("Gain = 50.00   Expected value = 0.00\r\nEV:\r\n"
                       "   Invest: yes: 0%   no: 100%   (does not occur): 0%\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Gain = 120.00   "), std::string::npos) << log;
    EXPECT_EQ(doc.GetTitle(2), "Gain");
    EXPECT_NEAR(analyse(), invest_value(100, 0.6), 1e-9);
}

TEST_F(TornadoRunTest, TwoWayRainbowFillsTheGrid) {
    compile(kInvest);
    RainbowRequest request;
    for (int a = 0; a < 2; ++a) {
        const char* name = a ? "Loss" : "Gain";
        request.symbol[a] = context().compiled_model->FindSymbol(name);
        request.cell[a] = cell_of(name);
        request.name[a] = name;
    }
    request.from[0] = 50, request.to[0] = 150, request.step[0] = 50, request.count[0] = 3;
    request.from[1] = 40, request.to[1] = 120, request.step[1] = 80, request.count[1] = 2;
    CSensDoc& doc = run_rainbow(context(), request, *workspace);
    EXPECT_TRUE(doc.IsTwoWay());
    EXPECT_NE(dynamic_cast<CTwoWaySensDoc*>(&doc), nullptr);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(doc.Cell(i, j).ev, invest_value(50 + 50 * i, 0.6, 40 + 80 * j), 1e-9)
                << i << "," << j;
    EXPECT_NE(log.find("Running Two-Way Rainbow for: Gain vs. Loss"), std::string::npos) << log;
    EXPECT_NEAR(analyse(), invest_value(100, 0.6), 1e-9);
}

// The points of one-way and two-way rainbows on four workers against one: every point's expected
// value, certain equivalent and policy number the same bit for bit, the same policies and the
// same session log; and the points as the formula gives them.
TEST_F(TornadoRunTest, RainbowPointsOnFourWorkersEqualThePointsOfOne) {
    for (const bool two_way : {false, true}) {
        SCOPED_TRACE(two_way ? "two-way" : "one-way");
        const CSensDoc* docs[2] = {nullptr, nullptr};
        std::string logs[2];
        for (const unsigned workers : {1u, 4u}) {
            const Workers count(workers);
            compile(invest_and_scale_with_noise());
            RainbowRequest request;
            for (int a = 0; a < (two_way ? 2 : 1); ++a) {
                const char* name = a ? "Loss" : "Gain";
                request.symbol[a] = context().compiled_model->FindSymbol(name);
                request.cell[a] = cell_of(name);
                request.name[a] = name;
            }
            request.from[0] = -20, request.to[0] = 150, request.step[0] = 25, request.count[0] = 8;
            if (two_way)
                request.from[1] = 40, request.to[1] = 120, request.step[1] = 40,
                request.count[1] = 3;
            const std::size_t from = log.size();
            docs[workers == 4] = &run_rainbow(context(), request, *workspace);
            logs[workers == 4] = log.substr(from);
        }
        auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
        const int columns = two_way ? 3 : 1;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < columns; ++j) {
                const SensCell& a = docs[0]->Cell(i, j);
                const SensCell& b = docs[1]->Cell(i, j);
                EXPECT_EQ(bits(a.ev), bits(b.ev)) << i << "," << j;
                EXPECT_EQ(bits(a.ce), bits(b.ce)) << i << "," << j;
                EXPECT_EQ(a.number, b.number) << i << "," << j;
                // The last step stops at the end of the axis.
                const double gain = std::min(-20.0 + 25.0 * i, 150.0);
                const double loss = two_way ? 40.0 + 40.0 * j : 80.0;
                EXPECT_NEAR(b.ev, invest_and_scale_value(gain, loss) + noise_value(false), 1e-9)
                    << i << "," << j;
            }
        EXPECT_EQ(docs[0]->policies.size(), docs[1]->policies.size());
        EXPECT_EQ(docs[0]->distinct_policy_count, docs[1]->distinct_policy_count);
        EXPECT_GE(docs[1]->distinct_policy_count, 2);
        EXPECT_EQ(logs[0], logs[1]);
    }
}

// Thirteen chance events of two states, event k low (0) with 0.75 and else k: a tree of 8,192
// paths, large enough for an event tornado's runs to go to workers. `extra` goes before the
// sequence and `step` after the last gamble.
std::string thirteen_events(const std::string& extra = "", const std::string& step = "") {
    std::string text, steps, sum;
    for (int k = 1; k <= 13; ++k) {
        const std::string n = std::to_string(k);
        text += "chance E" + n + ".{lo, hi} = {0.75};\n";
        text += "value V" + n + " given E" + n + " = 0, " + n + ";\n";
        steps += std::string(k == 1 ? "" : " then ") + "gamble on E" + n;
        sum += std::string(k == 1 ? "" : " + ") + "V" + n;
    }
    return text + extra + "sequence:\n" + steps + step + " then get " + sum + "\n";
}

// The events' runs on workers, each compiling the program with its own gamble settings, against
// the same runs one after another: every bar the same bit for bit, the same session log; the
// event tornado compiles the model here only for its base and to restore it. The deterministic
// bars as the formula gives them: event k alone gives the others' mean M - k/4, or k more with
// 0.25.
TEST_F(TornadoRunTest, EventTornadoOnFourWorkersEqualsTheTornadoOfOne) {
    double mean = 0.0;
    for (int k = 1; k <= 13; ++k) mean += 0.25 * k;
    for (const int mode :
         {kEventTornadoDeterministic, kEventTornadoProbabilistic, kEventTornadoCombination}) {
        SCOPED_TRACE(mode);
        CBarGraphDoc charts[2];
        std::string logs[2];
        compile(thirteen_events());
        ASSERT_EQ(context().compiled_model->sequence.path_count, 8192.0);
        for (const unsigned workers : {1u, 4u}) {
            const Workers count(workers);
            if (workers == 4) {
                ASSERT_FALSE(program_for_workers(context(), AnalysisMethod::kFullEnumeration, 13)
                                 .text.empty());
            }
            int compiles = 0;
            EventTornadoRequest request;
            request.mode = mode;
            request.compile = [this, &compiles](RunContext& c) {
                ++compiles;
                return prepare_program_compile(*program, true, c);
            };
            const std::size_t from = log.size();
            run_event_tornado(context(), charts[workers == 4], request);
            logs[workers == 4] = log.substr(from);
            EXPECT_EQ(compiles, workers == 4 ? 2 : 13 + 2);
            EXPECT_NEAR(analyse(), mean, 1e-9);
        }
        expect_same_charts(charts[0], charts[1]);
        EXPECT_EQ(logs[0], logs[1]);
        EXPECT_NE(logs[1].find("Compiling: "), std::string::npos) << logs[1];
        if (mode != kEventTornadoDeterministic) continue;
        for (int k = 1; k <= 13; ++k) {
            SCOPED_TRACE(k);
            const BarItem* bar = find_bar(charts[1], "E" + std::to_string(k));
            ASSERT_NE(bar, nullptr);
            ASSERT_EQ(bar->points.size(), 2u);
            const double tolerance = k / 250.0;  // an interval or two of the collected profile
            EXPECT_NEAR(bar->points[0].low, mean - 0.25 * k, tolerance);
            EXPECT_NEAR(bar->points[0].high, mean - 0.25 * k, tolerance);
            EXPECT_NEAR(bar->points[1].high, mean + 0.75 * k, tolerance);
        }
    }
}

// An event whose own run fails (its gamble makes a divisor 0; averaged it is 0.75): the tornado
// ends with the error of the tornado on one worker, logged the same, and the model is compiled
// with its own settings again.
TEST_F(TornadoRunTest, AFailingEventRunOnAWorkerEndsTheEventTornadoAsOnOneWorker) {
    std::string errors[2], logs[2];
    compile(thirteen_events("chance F.{lo, hi} = {0.75};\nvalue W given F = 1, 0;\n",
                            " then gamble on F then get 1 / W"));
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        const Workers count(workers);
        EventTornadoRequest request;
        request.compile = [this](RunContext& c) { return prepare_program_compile(*program, true, c); };
        CBarGraphDoc chart;
        const std::size_t from = log.size();
        try {
            run_event_tornado(context(), chart, request);
            ADD_FAILURE() << "no error on " << workers << " workers";
        } catch (const JovError& e) {
            errors[workers == 4] = e.text();
        }
        logs[workers == 4] = log.substr(from);
        EXPECT_EQ(context().compiled_model->gamble_override_mode, kGambleOverrideNone);
    }
    EXPECT_NE(logs[0].find("*** ERROR ***"), std::string::npos) << logs[0];
    EXPECT_EQ(errors[0], errors[1]);
    EXPECT_EQ(logs[0], logs[1]);
}

// The option value chart's runs on workers, each freeing the decisions up to its bar, against
// the same runs one after another: every bar the same bit for bit, the same session log; and the
// bars as the formula gives them. Held at their first alternatives, the decisions invest small
// (2.5 more); investing free keeps that, the scale free takes the large one (5).
TEST_F(TornadoRunTest, OptionValueBarsOnFourWorkersEqualTheBarsOfOne) {
    CBarGraphDoc charts[2];
    std::string logs[2];
    for (const unsigned workers : {1u, 4u}) {
        const Workers count(workers);
        compile(invest_and_scale_with_noise());
        if (workers == 4) {
            ASSERT_FALSE(
                program_for_workers(context(), AnalysisMethod::kFullEnumeration, 2).text.empty());
        }
        const std::size_t from = log.size();
        run_option_value_chart(context(), charts[workers == 4], {});
        logs[workers == 4] = log.substr(from);
        EXPECT_NEAR(analyse(), invest_and_scale_value(100, 80) + noise_value(false), 1e-9);
    }
    expect_same_charts(charts[0], charts[1]);
    EXPECT_EQ(logs[0], logs[1]);
    const double held = 0.6 * 100 - 0.4 * 80 + 2.5 + (0.3 * 4 - 0.7 * 2) + noise_value(false);
    const double free = invest_and_scale_value(100, 80) + noise_value(false);
    ASSERT_EQ(charts[1].ev_bases.size(), 1u);
    EXPECT_NEAR(charts[1].ev_bases[0], held, 1e-9);
    ASSERT_EQ(charts[1].series.size(), 1u);
    const auto& bars = charts[1].series.front().bars;
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars.front().title, "Invest");
    EXPECT_NEAR(bars.front().points[0].result, 0.0, 1e-9);
    EXPECT_EQ(bars.back().title, "Scale");
    EXPECT_NEAR(bars.back().points[0].low, held, 1e-9);
    EXPECT_NEAR(bars.back().points[0].high, free, 1e-9);
    EXPECT_NEAR(bars.back().points[0].result, free - held, 1e-9);
}

// The tornado by initial decision alternatives on workers, one item per input and alternative,
// against the same runs one after another: every bar, value table and policy flag the same bit
// for bit, the same session log; and the bars as the formula gives them. Every chance event is
// held at its first state: investing earns the gain, the large scale's 40, the price's 4 and the
// noise's 78; not investing only the last two.
TEST_F(TornadoRunTest, InitialAlternativesOnFourWorkersEqualTheTornadoOfOne) {
    CBarGraphDoc charts[2];
    std::string logs[2];
    for (const unsigned workers : {1u, 4u}) {
        const Workers count(workers);
        compile(invest_and_scale_with_noise());
        if (workers == 4) {
            ASSERT_FALSE(
                program_for_workers(context(), AnalysisMethod::kFullEnumeration, 6).text.empty());
        }
        TornadoRequest request;
        request.initial_alternatives = true;
        request.inputs = {value_input("Gain", 0, 100, 200), event_input("Demand", 1, 0, 0),
                          event_input("N3", 1, 0, 0)};
        const std::size_t from = log.size();
        run_tornado(context(), charts[workers == 4], request, false);
        logs[workers == 4] = log.substr(from);
        EXPECT_NEAR(analyse(), invest_and_scale_value(100, 80) + noise_value(false), 1e-9);
    }
    expect_same_charts(charts[0], charts[1]);
    EXPECT_EQ(logs[0], logs[1]);
    const double rest = 4.0 + noise_value(true);
    const CBarGraphDoc& chart = charts[1];
    ASSERT_EQ(chart.ev_bases.size(), 2u);
    EXPECT_NEAR(chart.ev_bases[0], 100 + 40 + rest, 1e-9);
    EXPECT_NEAR(chart.ev_bases[1], rest, 1e-9);
    struct Case {
        const char* series;
        int bar;
        double low, high;
    };
    // Low demand makes the small scale the better (-5); N3 down takes 4 from the noise.
    const Case cases[] = {
        {"Gain", 0, 40 + rest, 240 + rest}, {"Gain", 1, rest, rest},
        {"Demand", 0, 95 + rest, 140 + rest}, {"Demand", 1, rest, rest},
        {"N3", 0, 136 + rest, 140 + rest}, {"N3", 1, rest - 4, rest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.series) + " " + std::to_string(c.bar));
        BarSeries* s = nullptr;
        for (BarSeries& x : charts[1].series)
            if (x.title == c.series) s = &x;
        ASSERT_NE(s, nullptr);
        const BarItem* bar = CBarGraphDoc::FindBarById(s, c.bar, false);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->title, c.bar == 0 ? "Invest: yes" : "Invest: no");
        EXPECT_NEAR(extent(*bar).low, c.low, 1e-9);
        EXPECT_NEAR(extent(*bar).high, c.high, 1e-9);
    }
}

// ---- Exports of the run charts ----------------------------------------------------------------

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The XML and CSV exports of each run's chart, compared byte for byte with tests/data/runs
// (JOV_UPDATE_GOLDEN=1 rewrites them). The numbers in them are those the tests above check
// against the formulas.
class RunExportsTest : public RunStateTest {
protected:
    void SetUp() override {
        RunStateTest::SetUp();
        xml_banner_year() = [] { return 2026; };
    }
    void TearDown() override {
        xml_banner_year() = nullptr;
        RunStateTest::TearDown();
    }
    void expect_golden(const std::string& name, const std::string& xml, const std::string& csv) {
        for (const auto& [ext, text] : {std::pair{".xml", xml}, std::pair{".csv", csv}}) {
            const std::string golden = std::string(JOV_TEST_DATA) + "/runs/" + name + ext;
            if (std::getenv("JOV_UPDATE_GOLDEN")) {
                std::ofstream(golden, std::ios::binary) << text;
                continue;
            }
            EXPECT_EQ(text, read_text(golden)) << golden;
        }
    }
    void expect_golden(const std::string& name, CBarGraphDoc& chart) {
        std::string texts[2];
        for (int i = 0; i < 2; ++i) {
            const std::string path =
                testing::TempDir() + "run_export_" + name + (i == 0 ? ".xml" : ".csv");
            EXPECT_TRUE(chart.Export(path));
            texts[i] = read_text(path);
            std::remove(path.c_str());
        }
        expect_golden(name, texts[0], texts[1]);
    }
};

TEST_F(RunExportsTest, ChartsOfTheRunsExportAsBefore) {
    compile(kInvest);
    {
        TornadoRequest request;
        request.inputs = {event_input("Market", 1, 0, 0), value_input("Gain", 50, 100, 150)};
        CBarGraphDoc chart;
        run_tornado(context(), chart, request, false);
        expect_golden("base_case_tornado", chart);
    }
    {
        TornadoRequest request;
        request.initial_alternatives = true;
        request.inputs = {value_input("Gain", 50, 100, 150), event_input("Market", 1, 0, 0)};
        CBarGraphDoc chart;
        run_tornado(context(), chart, request, false);
        expect_golden("initial_alternatives_tornado", chart);
    }
    {
        TornadoRequest request;
        request.inputs = {value_input("Gain", 50, 100, 150), value_input("Loss", 40, 80, 120)};
        CBarGraphDoc chart;
        run_value_tornado(context(), chart, request);
        expect_golden("value_tornado", chart);
    }
    {
        CBarGraphDoc chart;
        run_option_value_chart(context(), chart, {});
        expect_golden("option_value", chart);
    }
    {
        EventTornadoRequest request;
        request.compile = [this](RunContext& c) { return prepare_program_compile(*program, true, c); };
        CBarGraphDoc chart;
        run_event_tornado(context(), chart, request);
        expect_golden("event_tornado", chart);
    }
    {
        ASSERT_GT(analyse(), 0.0);
        CBarGraphDoc* chart =
            run_value_of_information(context(), {.control_direction = kVerbMaxDecision, .workspace = test_workspace()});
        ASSERT_NE(chart, nullptr);
        expect_golden("voic", *chart);
    }
    {
        RainbowRequest request;
        request.symbol[0] = context().compiled_model->FindSymbol("Gain");
        request.cell[0] = cell_of("Gain");
        request.name[0] = "Gain";
        request.from[0] = 0, request.to[0] = 150, request.step[0] = 50, request.count[0] = 4;
        CSensDoc& doc = run_rainbow(context(), request, *workspace);
        expect_golden("rainbow", doc.ExportText(true, 2026), doc.ExportText(false, 2026));
    }
}

}  // namespace
}  // namespace jov
