// Value of perfect information and of control: each figure is compared with the same figure
// worked out by direct enumeration over the model's joint distribution, in this file.
#include "runs/voi_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/pump.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/sequence.h"
#include "results/bar_graph_doc.h"
#include "runs/prepare.h"
#include "runs/run_driver.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Test or skip a market survey, then invest or not.
constexpr char kSurvey[] =
    "decision Test.{test, skip};\n"
    "decision Invest.{yes, no};\n"
    "chance Market.{good, bad} = {0.6};\n"
    "chance Signal.{pos, neg} given Market = {0.8}, {0.3};\n"
    "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
    "sequence:\n"
    "decide to Test.test then pay 5 then gamble on Signal then decide on Invest then gamble on "
    "Market then get Payoff\n"
    "       to Test.skip then decide on Invest then gamble on Market then get Payoff\n";

// The survey model by enumeration: the joint distribution of Market and Signal and the payoff.
struct Survey {
    // Index 0 is good and 1 is bad, the order of the states in kSurvey. The program text gives
    // only the first probability of each row, so the complements 0.4, 0.2 and 0.7 are written out
    // here. Change these numbers and kSurvey together, or the enumeration describes another model.
    double p_market[2] = {0.6, 0.4};
    double p_signal[2][2] = {{0.8, 0.2}, {0.3, 0.7}};  // [market][signal]
    double cost = 5.0;
    // invest 0 is yes and 1 is no. Not investing pays 0 in either market, which is why best_payoff
    // of the bad market is 0 and not -80.
    double payoff(int invest, int market) const {
        return invest == 0 ? (market == 0 ? 100.0 : -80.0) : 0.0;
    }
    // The four products are 0.48 and 0.12 for the good market and 0.12 and 0.28 for the bad one,
    // with the positive signal first in each pair.
    double joint(int m, int s) const { return p_market[m] * p_signal[m][s]; }
    // Sums the market out: 0.48 + 0.12 = 0.6 for a positive signal and 0.12 + 0.28 = 0.4 for a
    // negative one.
    double p_s(int s) const { return joint(0, s) + joint(1, s); }
    // Best expected payoff of the invest decision given the signal (-1: no signal known).
    double invest_given(int s) const {
        // The start value lies below any payoff of the model, so the first alternative always
        // replaces it, even when its expectation is negative.
        double best = -1e300;
        // With a signal, the weights are the market's posterior by Bayes. A positive signal gives
        // 0.48 / 0.6 = 0.8 for good, so investing is worth 80 - 16 = 64. A negative one gives 0.3
        // and 30 - 56 = -26, so not investing wins with 0. Without a signal investing is worth 60
        // - 32 = 28.
        for (int i = 0; i < 2; ++i) {
            double ev = 0.0;
            for (int m = 0; m < 2; ++m)
                ev += (s < 0 ? p_market[m] : joint(m, s) / p_s(s)) * payoff(i, m);
            best = std::max(best, ev);
        }
        return best;
    }
    double best_payoff(int m) const { return std::max(payoff(0, m), payoff(1, m)); }
    // The cost is paid whatever the signal says, so it stays outside the expectation: testing
    // gives -5 + 0.6 x 64 + 0.4 x 0 = 33.4 against 28 for skipping. The optimal policy therefore
    // tests, and 33.4 is the base that the value of each figure is measured from.
    double base() const {
        const double test = -cost + p_s(0) * invest_given(0) + p_s(1) * invest_given(1);
        return std::max(test, invest_given(-1));
    }
    // Market known before both decisions: in either branch the best payoff of that market.
    double with_market_known() const {
        // Gives 0.6 x 100 + 0.4 x 0 = 60. The branch that pays for the test is kept in the maximum
        // to mirror the decision tree, though it loses by 5 in either market.
        double ev = 0.0;
        for (int m = 0; m < 2; ++m) ev += p_market[m] * std::max(best_payoff(m), -cost + best_payoff(m));
        return ev;
    }
    // Signal known before the test decision.
    double with_signal_known() const {
        // Once the signal is known, paying for it gains nothing, so the free branch wins both
        // times: 0.6 x 64 + 0.4 x 0 = 38.4, exactly the cost of 5 above the base.
        double ev = 0.0;
        for (int s = 0; s < 2; ++s)
            ev += p_s(s) * std::max(-cost + invest_given(s), invest_given(s));
        return ev;
    }
    // Market chosen: the best payoff of the best market (skipping the test).
    double market_controlled() const {
        // The good market is chosen and the test skipped, which gives 100.
        return std::max(std::max(best_payoff(0), best_payoff(1)),
                        -cost + std::max(best_payoff(0), best_payoff(1)));
    }
    // Signal chosen after the test is paid for.
    double signal_controlled() const {
        // The signal exists only on the test branch, so choosing it still costs 5: -5 + 64 = 59
        // against 28 for skipping. The chosen signal keeps its evidence about the market, hence
        // the posterior payoff of 64.
        return std::max(invest_given(-1), -cost + std::max(invest_given(0), invest_given(1)));
    }
};

// A clock that moves a second on each reading, so that every pump of the rollback pumps.
class RacingClock : public PumpClock {
public:
    // The time is advanced before it is returned, so two readings are never equal. Sleeping does
    // nothing, which keeps the test from really waiting.
    std::uint32_t now_ms() override { return now += 1000; }
    void sleep_ms(std::uint32_t) override {}
    std::uint32_t now = 0;
};

// Each test gets a new workspace and known number settings. The number settings are global, so
// they are initialised again on the way out. Text logged during a run gathers in log, and tests
// that analyse more than once clear it so that a search can't match an earlier pass.
class VoiRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }

    void SetUp() override {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
        // value_line formats with four decimals, so the log has to be written with the same number
        // for the searched lines to match.
        number_display.decimal_places = 4;
    }
    void TearDown() override {
        init_numeric_settings(number_display);
        close_workspace();
    }

    // Compiles and analyses the program as the main model; returns its first run context.
    RunContext& analyse(const std::string& text) {
        // Each call adds another program to the current workspace and makes it the main model,
        // which is the one the command analyses. The returned context belongs to that program.
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        workspace->SetMainModel(&p);
        set_collect_mode(p.run_contexts[0].distribution_collector, 0, 0, 0);
        // Set before the command runs, so that a test can still reach the program after a later
        // command has analysed it again.
        program = &p;
        // A failure is only recorded here, because the fatal ASSERT macros need a function
        // returning void. Callers therefore check the expected value themselves where they depend
        // on it.
        EXPECT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
        return p.run_contexts[0];
    }

    // Looks only in the first series with this title and returns null if there is none, so callers
    // assert on the result before using it.
    static BarItem* bar(CBarGraphDoc& chart, const std::string& series, int id) {
        for (BarSeries& s : chart.series)
            if (s.title == series) return CBarGraphDoc::FindBarById(&s, id, false);
        return nullptr;
    }

    // Declared ahead of log_capture_, which holds on to it by reference: members are built in this
    // order and destroyed in reverse, so the string outlives the capture.
    std::string log;
    CJovDoc* workspace = nullptr;
    CEditTextDoc* program = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

// A missing label gives labels.size(), which is not a valid index. Callers must check the result
// against the size before they index a figure with it.
std::size_t index_of(const VoicResults& r, const std::string& label) {
    return static_cast<std::size_t>(std::find(r.labels.begin(), r.labels.end(), label) -
                                    r.labels.begin());
}

// Builds the line as the log has it, down to the CR LF end. A value of 26.6 gives "Value of
// perfect information: 26.6000", so the search also pins the number of decimals.
std::string value_line(const char* what, double v) {
    char text[128];
    std::snprintf(text, sizeof text, "Value of %s: %.4lf\r\n", what, v);
    return text;
}

TEST_F(VoiRunTest, SurveyFiguresMatchEnumeration) {
    const Survey s;
    RunContext& context = analyse(kSurvey);
    // Fatal, because the later comparisons mean nothing if the plain analysis already differs from
    // the 33.4 of the enumeration.
    ASSERT_NEAR(context.expected_value, s.base(), 1e-9);

    VoicSettings settings;
    settings.control_direction = kVerbMaxDecision;
    const VoicResults r = compute_value_of_information(context, settings);

    ASSERT_EQ(r.labels.size(), 2u);
    // The events are looked up by name, so the test does not depend on the order in which they are
    // reported.
    const std::size_t m = index_of(r, "Market"), g = index_of(r, "Signal");
    ASSERT_LT(m, 2u);
    ASSERT_LT(g, 2u);
    // The figures in the results are whole expected values, not gains: 60 and 38.4 for
    // information, 100 and 59 for control, beside a base of 33.4.
    EXPECT_NEAR(r.base_ev, s.base(), 1e-9);
    EXPECT_NEAR(r.ev_information[m], s.with_market_known(), 1e-9);
    EXPECT_NEAR(r.ev_information[g], s.with_signal_known(), 1e-9);
    EXPECT_NEAR(r.ev_control[m], s.market_controlled(), 1e-9);
    EXPECT_NEAR(r.ev_control[g], s.signal_controlled(), 1e-9);

    EXPECT_NE(log.find("Forming value of perfect information for event \"Market\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\tPlaced ahead of decision \"Test\" (1)\r\n"), std::string::npos) << log;
    // The log reports the gain over the base instead: 60 - 33.4 = 26.6 for Market and 38.4 - 33.4
    // = 5 for Signal.
    EXPECT_NE(log.find(value_line("perfect information", s.with_market_known() - s.base())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(value_line("perfect information", s.with_signal_known() - s.base())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(value_line("control", s.market_controlled() - s.base())),
              std::string::npos)
        << log;

    // The base analysis is untouched: the same compiled model analyses to the same value.
    AnalysisRequest again;
    again.method = AnalysisMethod::kFullEnumeration;
    // The request is run directly here and not through the command, so the context is bound first,
    // and the binding has to stay in scope for the whole run.
    RunBinding binding(context);
    const AnalysisResult rerun = run_analysis_request(context, again);
    EXPECT_EQ(rerun.status, AnalysisStatus::kComplete);
    EXPECT_NEAR(rerun.expected_value, s.base(), 1e-9);
    // Walks the model's whole list of events, since a mark left on any of them by a re-run would
    // carry over into later analyses.
    for (EventNode* n = context.compiled_model->sequence.event_nodes; n; n = n->next_in_model)
        EXPECT_EQ(n->flags & (kNodeInsertInformation | kNodeFixed), 0);
}

// The survey's certain-equivalent figures under risk tolerance r: with the exponential utility a
// lottery of sub-lotteries whose certain equivalents are c_i has the certain equivalent
// -r ln(sum p_i exp(-c_i / r)), for either sign of r, and a sure payment shifts it.
struct SurveyUnderTolerance {
    Survey s;
    // Must not be zero, as mix divides by it. A positive value is risk averse and a negative one
    // risk seeking.
    double r;
    // At r = 100 the unsurveyed investment is worth about -10.5, so not investing wins with 0. At
    // r = -100 the same lottery is worth about 59.4, above its expectation of 28. The two signs
    // thus lead to different policies.
    double mix(const double* p, const double* c) const {
        return -r * std::log(p[0] * std::exp(-c[0] / r) + p[1] * std::exp(-c[1] / r));
    }
    double invest_given(int signal) const {
        double best = -1e300;
        for (int i = 0; i < 2; ++i) {
            double p[2], c[2];
            for (int m = 0; m < 2; ++m) {
                // The same posterior as in Survey::invest_given, but here the weights go into the
                // exponential mix and not into a plain mean.
                p[m] = signal < 0 ? s.p_market[m] : s.joint(m, signal) / s.p_s(signal);
                c[m] = s.payoff(i, m);
            }
            best = std::max(best, mix(p, c));
        }
        return best;
    }
    double base() const {
        const double p[2] = {s.p_s(0), s.p_s(1)};
        const double c[2] = {invest_given(0), invest_given(1)};
        // The payment is taken off outside the mix. That is exact for the exponential utility,
        // where a sure amount moves the certain equivalent by just that amount.
        return std::max(-s.cost + mix(p, c), invest_given(-1));
    }
    double with_market_known() const {
        // The branch with the test is left out, because paying 5 for it can't beat the same best
        // payoff without the payment.
        const double c[2] = {s.best_payoff(0), s.best_payoff(1)};
        return mix(s.p_market, c);
    }
    double with_signal_known() const {
        const double p[2] = {s.p_s(0), s.p_s(1)};
        double c[2];
        for (int g = 0; g < 2; ++g) c[g] = std::max(-s.cost + invest_given(g), invest_given(g));
        return mix(p, c);
    }
    double signal_controlled() const {
        return std::max(invest_given(-1), -s.cost + std::max(invest_given(0), invest_given(1)));
    }
};

// Risk averse and risk seeking alike, the certain-equivalent figures are those of the utility
// that prefers more to less.
TEST_F(VoiRunTest, CertainEquivalentFiguresFollowTheRiskTolerance) {
    for (const double r : {100.0, -100.0}) {
        SCOPED_TRACE(r);
        workspace = &open_new_workspace();
        log.clear();
        const SurveyUnderTolerance u{Survey{}, r};
        std::string text = kSurvey;
        const std::size_t at = text.find("decide to Test.test");
        text.insert(at, "use tolerance " + std::to_string(r) + " then ");
        // Searched for after the first insertion, which has already moved this line further along
        // in the text.
        const std::size_t skip = text.find("       to Test.skip");
        // Pads the second branch by the length of the inserted phrase, so that its "to" stays in
        // the same column as the "to" of the first branch. The phrase is 30 characters for
        // 100.000000 and 31 for -100.000000, so the width is worked out from the text.
        text.insert(skip,
                    std::string(("use tolerance " + std::to_string(r) + " then ").size(), ' '));
        RunContext& context = analyse(text);
        ASSERT_NEAR(context.certain_equivalent, u.base(), 1e-9) << log;

        VoicSettings settings;
        settings.control_direction = kVerbMaxDecision;
        const VoicResults v = compute_value_of_information(context, settings);
        ASSERT_TRUE(v.certain_equivalents);
        const std::size_t m = index_of(v, "Market"), g = index_of(v, "Signal");
        ASSERT_LT(m, 2u);
        ASSERT_LT(g, 2u);
        EXPECT_NEAR(v.base_ce, u.base(), 1e-9);
        EXPECT_NEAR(v.ce_information[m], u.with_market_known(), 1e-9);
        EXPECT_NEAR(v.ce_information[g], u.with_signal_known(), 1e-9);
        EXPECT_NEAR(v.ce_control[g], u.signal_controlled(), 1e-9);
    }
}

TEST_F(VoiRunTest, ChartHoldsOneSeriesPerEventSortedByInformation) {
    const Survey s;
    RunContext& context = analyse(kSurvey);
    CBarGraphDoc* chart = run_value_of_information(context, {.control_direction = kVerbMaxDecision, .workspace = test_workspace()});
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->kind & kBarKindVoic);
    // The chart is tied to its model by key.
    EXPECT_EQ(chart->main_model_key, program->key);
    ASSERT_EQ(chart->series.size(), 2u);
    // Ranked by value of information, largest first.
    for (const BarSeries& series : chart->series)
        EXPECT_EQ(series.sort_rank, series.title == "Market" ? 0 : 1) << series.title;
    EXPECT_EQ(chart->GetTitle(3), "EV of Perfect Information/Control");
    ASSERT_EQ(chart->ev_bases.size(), 1u);
    EXPECT_NEAR(chart->ev_bases[0], s.base(), 1e-9);

    struct Case {
        const char* series;
        int bar;
        double value;
        std::int32_t colour;
    };
    const Case cases[] = {
        {"Market", 0, s.with_market_known(), kColourInformation},
        {"Market", 1, s.market_controlled(), kColourControl},
        {"Signal", 0, s.with_signal_known(), kColourInformation},
        {"Signal", 1, s.signal_controlled(), kColourControl},
    };
    // Bar 0 of a series is information and bar 1 control. Each holds one point that runs from the
    // base at the low end to the figure at the high end, for example 33.4 to 60 for the
    // information bar of Market.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.series) + " " + std::to_string(c.bar));
        BarItem* b = bar(*chart, c.series, c.bar);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->points.size(), 1u);
        EXPECT_EQ(b->title, c.bar == 0 ? "Information" : "Control");
        EXPECT_NEAR(b->points[0].high, c.value, 1e-9);
        EXPECT_NEAR(b->points[0].low, s.base(), 1e-9);
        EXPECT_NEAR(b->points[0].result, c.value, 1e-9);
        EXPECT_EQ(b->points[0].colour, c.colour);
    }

    // A second calculation reuses the chart and keeps its title.
    chart->title = "Kept";
    CBarGraphDoc* again = run_value_of_information(context, {.control_direction = kVerbMaxDecision, .workspace = test_workspace()});
    EXPECT_EQ(again, chart);
    EXPECT_EQ(again->title, "Kept");
    EXPECT_EQ(again->series.size(), 2u);
}

TEST_F(VoiRunTest, AnalysisCommandFollowsTheRunOptions) {
    // The option's value doubles as the expected number of charts: 0 asks for none and 1 for
    // exactly one.
    for (int asked : {0, 1}) {
        SCOPED_TRACE(asked);
        log.clear();
        // A new workspace for each pass, so that the count below sees only the documents of this
        // pass.
        workspace = &open_new_workspace();
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(kSurvey);
        p.run_options.evaluation_method = 1;
        p.run_options.value_of_information = asked;
        workspace->SetMainModel(&p);
        ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
        const bool formed = log.find("Forming value of perfect information") != std::string::npos;
        EXPECT_EQ(formed, asked == 1) << log;
        int charts = 0;
        // The workspace holds other kinds of document too, among them the program itself, so the
        // cast picks out the bar charts and the kind bit the ones for value of information.
        for (const auto& d : workspace->documents())
            if (auto* bar = dynamic_cast<CBarGraphDoc*>(d.get()); bar && (bar->kind & kBarKindVoic))
                ++charts;
        EXPECT_EQ(charts, asked);
    }
}

TEST_F(VoiRunTest, MinimisedControlPutsTheBaseAtTheUpperEnd) {
    const Survey s;
    RunContext& context = analyse(kSurvey);
    CBarGraphDoc* chart = run_value_of_information(context, {.control_direction = kVerbMinDecision, .workspace = test_workspace()});
    ASSERT_NE(chart, nullptr);
    // Market chosen to minimise the best policy: the bad market, where not investing pays 0.
    const double controlled = std::max(s.best_payoff(1), -s.cost + s.best_payoff(1));
    BarItem* b = bar(*chart, "Market", 1);
    ASSERT_NE(b, nullptr);
    // Control now lowers the value from 33.4 to 0, so the ends swap: the base is the high end and
    // the controlled figure the low one.
    EXPECT_NEAR(b->points[0].high, s.base(), 1e-9);
    EXPECT_NEAR(b->points[0].low, controlled, 1e-9);
}

// In the first case Market is already known when Invest is decided, so perfect information adds
// nothing. In the second the event is never gambled, so there is no outcome to control. Each case
// must log its reason and still give a usable figure.
TEST_F(VoiRunTest, EventsWithoutFiguresGetTheBaseValue) {
    struct Case {
        const char* name;
        const char* sequence;
        const char* message;
    };
    const Case cases[] = {
        {"no decision before the event",
         "gamble on Market then decide on Invest then get Payoff\n",
         "No decisions precede event \"Market\". Value of perfect information is zero."},
        {"only a dont lottery",
         "dont gamble on Market then decide on Invest then get Payoff\n",
         "Event \"Market\" set to don't gamble. Value of control is zero."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        RunContext& context = analyse(std::string("decision Invest.{yes, no};\n"
                                                  "chance Market.{good, bad} = {0.6};\n"
                                                  "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
                                                  "sequence:\n") +
                                      c.sequence);
        // Taken from the analysis itself, because the point is that the figures fall back to the
        // base, whatever it is.
        const double base = context.expected_value;
        const VoicResults r = compute_value_of_information(context, {.control_direction = kVerbMaxDecision});
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        ASSERT_EQ(r.labels.size(), 1u);
        EXPECT_NEAR(r.ev_information[0], base, 1e-9);
        // True only when the sequence starts with "dont". In the other case control is left out of
        // the check, as choosing the good market could still raise the value to 100.
        if (std::string(c.sequence).rfind("dont", 0) == 0) {
            EXPECT_NEAR(r.ev_control[0], base, 1e-9);
        }
    }
}

// Market is gambled on one branch and not on the other. Rain is only ever gambled, yet it gets the
// same message and the base value, because one mixed event stops the figures for the whole model.
TEST_F(VoiRunTest, GambledAndDontGambledEventIsReportedForEveryEvent) {
    RunContext& context = analyse(
        "decision Invest.{yes, no};\n"
        "chance Market.{good, bad} = {0.6};\n"
        "chance Rain.{wet, dry} = {0.5};\n"
        "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
        "sequence:\n"
        "decide to Invest.yes then gamble on Rain then gamble on Market then get Payoff\n"
        "       to Invest.no then dont gamble on Market then get Payoff\n");
    const double base = context.expected_value;
    const VoicResults r = compute_value_of_information(context, {.control_direction = kVerbMaxDecision});
    for (const char* name : {"Market", "Rain"}) {
        const std::string text = std::string("Event \"") + name +
                                 "\" is both gambled and don't gambled. Unable to calculate "
                                 "value of perfect information and control.";
        EXPECT_NE(log.find(text), std::string::npos) << name << "\n" << log;
    }
    for (double v : r.ev_information) EXPECT_NEAR(v, base, 1e-9);
    for (double v : r.ev_control) EXPECT_NEAR(v, base, 1e-9);
}

// A cancel inside a re-run: the error passes on, nothing re-laid or marked stays behind, and
// the model analyses to the same base value afterwards.
TEST_F(VoiRunTest, CancelInsideReRunLeavesTheModelRunnable) {
    // The first pass runs with the error hooks in place and the second with them cleared, so that
    // the unwinding alone has to restore the model.
    const Survey s;
    for (bool error_path_resets : {true, false}) {
        SCOPED_TRACE(error_path_resets ? "context reset by the error path" : "error only unwinds");
        log.clear();
        RunContext& context = analyse(kSurvey);
        // Kept to compare addresses later: after the unwinding the model must point at these same
        // nodes again and not at an equal copy.
        SequenceNode* const main = context.compiled_model->main_sequence;
        EventNode* const nodes = context.compiled_model->sequence.event_nodes;

        // Held by pointer because only one pass needs it, and because it has to be dropped before
        // the command further down and not at the end of the scope.
        std::unique_ptr<fixture::ErrorHooksCleared> hooks;
        if (!error_path_resets) hooks = std::make_unique<fixture::ErrorHooksCleared>(fixture::kRunErrorHooks);
        RacingClock clock;
        PumpClock* saved_clock = set_pump_clock(&clock);
        fixture::TestHost host;
        // Captured by reference in the pump below, so that clearing it after the run stops further
        // cancel requests while the host is still alive.
        bool armed = true;
        // The cancel is timed by the log: it is requested only once the control re-run for Market
        // has been announced, which puts it inside a re-run and after a finished information
        // figure.
        host.pump = [this, &armed] {
            if (armed && log.find("Forming value of control for event \"Market\"") != std::string::npos)
                pump_state.cancel_requested = 1;
        };
        start_long_work();
        bool failed = false;
        try {
            compute_value_of_information(context, {.control_direction = kVerbMaxDecision});
        } catch (const JovError&) {
            failed = true;
        }
        // Disarm, put the old clock back and clear the request before anything else runs. A
        // request left standing could cancel the analyses that follow, and the clock is a local
        // that must not stay installed.
        armed = false;
        set_pump_clock(saved_clock);
        pump_state.cancel_requested = 0;
        EXPECT_TRUE(failed);
        // The information figure of Market was done; the control re-run was cancelled.
        EXPECT_NE(log.find("Value of perfect information"), std::string::npos) << log;

        // Checked in both passes: neither way out of the error may leave an event selected for a
        // variant, or the next plain analysis would start as one.
        const RollbackState& rb = context.rollback_state;
        EXPECT_EQ(rb.information.information_event, nullptr);
        EXPECT_EQ(rb.information.control_event, nullptr);
        EXPECT_EQ(rb.information.information_mode, 0);
        // Only for the pass without the hooks. The reset on the error path may release the
        // compiled model, and then the saved pointers no longer refer to anything that can be
        // compared or walked.
        if (!error_path_resets) {
            EXPECT_EQ(context.compiled_model->main_sequence, main);
            EXPECT_EQ(context.compiled_model->sequence.event_nodes, nodes);
            EXPECT_NEAR(context.expected_value, s.base(), 1e-9);
            for (EventNode* n = nodes; n; n = n->next_in_model)
                EXPECT_EQ(n->flags & (kNodeInsertInformation | kNodeFixed), 0);
            AnalysisRequest again;
            RunBinding binding(context);
            const AnalysisResult rerun = run_analysis_request(context, again);
            EXPECT_EQ(rerun.status, AnalysisStatus::kComplete);
            EXPECT_NEAR(rerun.expected_value, s.base(), 1e-9);
        }
        hooks.reset();
        // The command compiles afresh where the reset released the model.
        ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
        EXPECT_NEAR(program->run_contexts[0].expected_value, s.base(), 1e-9);
        // Works out the figures once more from the start, including the control figure that was
        // cancelled, and expects 60 and 100 as if nothing had happened.
        const VoicResults r =
            compute_value_of_information(program->run_contexts[0], {.control_direction = kVerbMaxDecision});
        const std::size_t m = index_of(r, "Market");
        ASSERT_LT(m, r.labels.size());
        EXPECT_NEAR(r.ev_information[m], s.with_market_known(), 1e-9);
        EXPECT_NEAR(r.ev_control[m], s.market_controlled(), 1e-9);
    }
}

// Every variant lays out a fresh copy of the sequence in the compiled model's pool, so a long
// sequence soon needs new pool blocks there; every variant must still start from the model as
// compiled. Only the first chance event bears on the payoff: knowing or choosing it before the
// decision is worth something, every other event is worth nothing.
TEST_F(VoiRunTest, LongSequenceKeepsTheModelAcrossVariants) {
    constexpr int kEvents = 14;
    std::string text = "decision Invest.{yes, no};\n";
    // The decision comes first and the events after it, so each of them has a decision that it can
    // be placed ahead of.
    std::string sequence = "sequence:\n  decide on Invest";
    for (int k = 1; k <= kEvents; ++k) {
        const std::string c = "C" + std::to_string(k);
        text += "chance " + c + ".{up, down} = {0.3};\n";
        sequence += " then gamble on " + c;
    }
    text += "value Payoff given Invest, C1 = 100, -60, 10, 10;\n";
    RunContext& context = analyse(text + sequence + " then get Payoff\n");
    // Invest: 0.3 x 100 - 0.7 x 60 = -12 against 10 for not investing.
    const double base = 10.0;
    ASSERT_NEAR(context.expected_value, base, 1e-9);
    // Read after the analysis and before the variants, so that a later difference can come only
    // from the variants.
    const PoolBlock* first_block = context.compiled_model->compile_pool.first_block;

    const VoicResults r = compute_value_of_information(context, {.control_direction = kVerbMaxDecision});
    ASSERT_EQ(r.labels.size(), static_cast<std::size_t>(kEvents)) << log;
    // C1 known: invest when it is up, 0.3 x 100 + 0.7 x 10; C1 chosen: up, 100.
    const std::size_t c1 = index_of(r, "C1");
    ASSERT_LT(c1, r.labels.size());
    // Comes to 30 + 7 = 37 against the base of 10.
    EXPECT_NEAR(r.ev_information[c1], 0.3 * 100 + 0.7 * 10, 1e-9);
    EXPECT_NEAR(r.ev_control[c1], 100.0, 1e-9);
    for (std::size_t k = 0; k < r.labels.size(); ++k) {
        if (k == c1) continue;
        SCOPED_TRACE(r.labels[k]);
        EXPECT_NEAR(r.ev_information[k], base, 1e-9);
        EXPECT_NEAR(r.ev_control[k], base, 1e-9);
    }
    // The copies did take new blocks, which is what this test is about.
    EXPECT_NE(context.compiled_model->compile_pool.first_block, first_block);
    // The figures alone could still come out right after an internal error had been logged, so the
    // log is searched as well.
    EXPECT_EQ(log.find("Internal error"), std::string::npos) << log;
}

// Runs without the fixture, so it sets up the global number settings for each case and initialises
// them again at the end.
TEST(VoicFormat, ScalesAndZeroesTheThreeNumbers) {
    struct Case {
        int scaling;
        double current, base;
        const char* expected;
    };
    // The second case holds the amounts of the first in thousands and must print the same text. In
    // the third the two values differ by about 1e-14, which must show as 0.00.
    const Case cases[] = {
        {0, 38.4, 33.4,
         "\r\nCurrent expected value: 38.40\r\nOriginal expected value: 33.40\r\nValue of perfect "
         "information: 5.00\r\n"},
        {3, 38400.0, 33400.0,
         "\r\nCurrent expected value: 38.40\r\nOriginal expected value: 33.40\r\nValue of perfect "
         "information: 5.00\r\n"},
        {0, 1.0 + 1e-14, 1.0,
         "\r\nCurrent expected value: 1.00\r\nOriginal expected value: 1.00\r\nValue of perfect "
         "information: 0.00\r\n"},
    };
    for (const Case& c : cases) {
        init_numeric_settings(number_display);
        number_display.decimal_places = 2;
        number_display.scaling_exponent = c.scaling;
        // The factor goes with the exponent and both have to be set: an exponent of 3 gives 0.001,
        // which turns 38400 into 38.40.
        number_display.scale_factor = std::pow(10.0, -c.scaling);
        EXPECT_EQ(format_voic_result(c.current, c.base, "expected value", false), c.expected);
    }
    init_numeric_settings(number_display);
    number_display.decimal_places = 1;
    // The current value is below the original, as with minimised control, and the value is still
    // printed as the positive difference 2.5. The last argument selects the wording for control.
    EXPECT_EQ(format_voic_result(10.0, 12.5, "certain equivalent", true),
              "\r\nCurrent certain equivalent: 10.0\r\nOriginal certain equivalent: 12.5\r\nValue "
              "of control: 2.5\r\n");
    init_numeric_settings(number_display);
}

}  // namespace
}  // namespace jov
