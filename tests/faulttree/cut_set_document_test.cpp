// The cut-set command on a compiled model: the cut-sets document of its run document (made,
// reused, emptied, not written with the workspace, closed when the run's policy data goes, and
// no pointer left behind whichever document goes first), the expected event values of the
// report, and the partial derivatives with uncertain event values. Expected values and
// derivatives are worked by hand and by a plain enumeration of the top event's truth table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "faulttree/analysis/cut_set_command.h"
#include "faulttree/analysis/cut_set_document.h"
#include "faulttree/analysis/model_formula.h"
#include "faulttree/io/ft_data.h"
#include "lang/symbols.h"
#include "results/bar_graph_doc.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

// T1: TOP = AND(OR(A,B), OR(A,C)).
constexpr char kFixtureOne[] =
    "binary A = 0.1;\n"
    "binary B = 0.2;\n"
    "binary C = 0.3;\n"
    "binary G1 = or(A,B);\n"
    "binary G2 = or(A,C);\n"
    "binary TOP = and(G1,G2);\n";

class CutSetDocument : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    static void SetUpTestSuite() {
        install_collector_hooks();
        install_policy_store_hooks();
    }
    void SetUp() override {
        setenv("JOV_PROFILE", "/nonexistent/jov-cut-set-test.ini", 1);
        register_fault_tree_documents();
        workspace = &open_new_workspace();
        tree = &add_tree("Pumps");
    }
    void TearDown() override {
        close_workspace();
        unregister_block_kind(kBlockFaultTree);
        unsetenv("JOV_PROFILE");
    }

    CFaultTreeDoc& add_tree(const std::string& title) {
        auto& t = static_cast<CFaultTreeDoc&>(workspace->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
        t.title = title;
        t.key = workspace->NewSubDocKey();
        return t;
    }
    void compile(const std::string& text) {
        try {
            fixture::compile_program_text(model, text, "fault tree", 0);
        } catch (const JovError& error) {
            FAIL() << "compile: " << error.text() << "\n" << log;
        }
        set_collect_mode(context.distribution_collector, 0, 0, 0);
        context.ResetEvents();
    }
    CutSetOutcome generate(double bound, CJovInputDoc* run_document) {
        CutSetRun run;
        run.bounds.probability_enabled = bound > 0;
        run.bounds.probability = bound;
        log.clear();
        return generate_cut_sets(context, find_binary(context, "TOP"), run, 4, run_document);
    }
    int count_kind(CJovDoc& w, int kind) const {
        int n = 0;
        for (const auto& d : w.documents()) n += w.GetSubDocKind(d.get()) == kind;
        return n;
    }
    static std::vector<std::string> texts(const CFaultTreeDoc& d) {
        std::vector<std::string> out;
        for (const CutSetText& t : d.m_cutSetTexts) out.push_back(t.text);
        return out;
    }

    CJovDoc* workspace = nullptr;
    CFaultTreeDoc* tree = nullptr;
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log};
    fixture::TestHost host_;
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
    fixture::DisplayPlaces places_{10};
};

// The first generation makes the document, later ones replace its lists, and an empty result
// empties it; no document is made for an empty result.
TEST_F(CutSetDocument, MadeReusedAndEmptied) {
    compile(kFixtureOne);
    generate(0.5, tree);  // nothing reaches 0.5
    EXPECT_EQ(find_cut_set_document(*tree), nullptr);
    EXPECT_EQ(count_kind(*workspace, kKindCutSets), 0);

    const CutSetOutcome o = generate(0, tree);
    ASSERT_EQ(o.count, 2);
    auto* doc = dynamic_cast<CFaultTreeDoc*>(find_cut_set_document(*tree));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->workspace, workspace);
    EXPECT_NE(doc->m_flags & kDocCutSets, 0u);
    EXPECT_EQ(workspace->GetSubDocKind(doc), kKindCutSets);
    EXPECT_EQ(doc->title, "Cut Sets");
    EXPECT_EQ(doc->main_model_key, tree->key);
    EXPECT_NE(doc->key, tree->key);
    EXPECT_EQ(workspace->FindRunnableByKey(doc->main_model_key), tree);
    EXPECT_EQ(doc->m_cutSetEvents, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(doc->m_cutSetCount, 2);
    EXPECT_EQ(texts(*doc), (std::vector<std::string>{"A", "B,C"}));
    ASSERT_EQ(doc->m_cutSetTexts.size(), 2u);
    EXPECT_NEAR(doc->m_cutSetTexts[0].probability, 0.1, 1e-15);
    EXPECT_NEAR(doc->m_cutSetTexts[1].probability, 0.2 * 0.3, 1e-15);
    ASSERT_EQ(doc->m_cutSets.size(), 2u);
    ASSERT_EQ(doc->m_cutSets[1].literals.size(), 2u);
    EXPECT_EQ(doc->m_cutSets[1].literals[0].index, 1);  // B
    EXPECT_EQ(doc->m_cutSets[1].literals[1].index, 2);  // C

    // A second generation of the same run document: the same document, new lists.
    generate(0.08, tree);
    EXPECT_EQ(find_cut_set_document(*tree), doc);
    EXPECT_EQ(count_kind(*workspace, kKindCutSets), 1);
    EXPECT_EQ(texts(*doc), (std::vector<std::string>{"A"}));
    EXPECT_EQ(doc->m_cutSetCount, 1);

    // An empty result empties it rather than leaving the earlier sets on show.
    const CutSetOutcome none = generate(0.5, tree);
    EXPECT_EQ(none.count, 0);
    EXPECT_NE(log.find("Number of cut sets = 0"), std::string::npos) << log;
    EXPECT_EQ(find_cut_set_document(*tree), doc);
    EXPECT_EQ(doc->m_cutSetCount, 0);
    EXPECT_TRUE(doc->m_cutSetTexts.empty());
    EXPECT_TRUE(doc->m_cutSets.empty());

    // A second tree's generation gets a document of its own, titled apart.
    CFaultTreeDoc& other = add_tree("Valves");
    generate(0, &other);
    ASSERT_NE(find_cut_set_document(other), nullptr);
    EXPECT_NE(find_cut_set_document(other), doc);
    EXPECT_EQ(find_cut_set_document(other)->title, "Cut Sets1");
}

// The cut-sets document holds results, not a tree: the workspace is written without it and
// reads back with the tree alone, and a cut-sets document never becomes the main model.
TEST_F(CutSetDocument, NotWrittenWithTheWorkspace) {
    compile(kFixtureOne);
    workspace->SetMainModel(tree);
    const std::vector<std::uint8_t> without = store_workspace(*workspace);
    generate(0, tree);
    ASSERT_NE(find_cut_set_document(*tree), nullptr);
    const std::vector<std::uint8_t> with = store_workspace(*workspace);
    EXPECT_EQ(with.size(), without.size());

    CJovDoc& again = open_new_workspace();
    workspace = &again;
    tree = nullptr;
    load_workspace(again, with);
    std::vector<std::string> titles;
    for (const auto& d : again.documents()) titles.push_back(d->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Pumps"}));
    EXPECT_EQ(count_kind(again, kKindCutSets), 0);
    EXPECT_EQ(count_kind(again, kKindFaultTree), 1);
}

// Releasing the policy data of the run document's run closes its cut-sets document; closing
// either document first leaves no pointer to it behind.
TEST_F(CutSetDocument, ReleasedWithThePolicyDataAndNothingDangles) {
    compile(kFixtureOne);
    // Released through the run document's own run context.
    generate(0, tree);
    ASSERT_NE(find_cut_set_document(*tree), nullptr);
    ASSERT_EQ(tree->run_contexts[0].run_document, tree);
    tree->run_contexts[0].ReleaseResults(true, false);
    EXPECT_EQ(find_cut_set_document(*tree), nullptr);
    EXPECT_EQ(count_kind(*workspace, kKindCutSets), 0);
    // Without the policy data released, nothing is closed.
    generate(0, tree);
    tree->run_contexts[0].ReleaseResults(false, false);
    EXPECT_NE(find_cut_set_document(*tree), nullptr);

    // Released directly; a second release does nothing.
    release_cut_set_document(*tree);
    EXPECT_EQ(find_cut_set_document(*tree), nullptr);
    EXPECT_EQ(count_kind(*workspace, kKindCutSets), 0);
    release_cut_set_document(*tree);

    // Closed by the user: the run document forgets it.
    generate(0, tree);
    CJovSubDoc* doc = find_cut_set_document(*tree);
    ASSERT_NE(doc, nullptr);
    workspace->CloseDocument(doc);
    EXPECT_EQ(find_cut_set_document(*tree), nullptr);

    // The run document goes first: its cut-sets document stays, finds no run document, and
    // goes later without touching it; a new tree does not take it over.
    generate(0, tree);
    doc = find_cut_set_document(*tree);
    const std::int32_t key = tree->key;
    workspace->CloseDocument(tree);
    tree = nullptr;
    EXPECT_EQ(workspace->FindRunnableByKey(key), nullptr);
    CFaultTreeDoc& next = add_tree("Next");
    workspace->CloseDocument(doc);
    EXPECT_EQ(find_cut_set_document(next), nullptr);
    EXPECT_EQ(count_kind(*workspace, kKindCutSets), 0);
}

// ---- Uncertain event values ----

// E is l with probability 0.25, else h.
constexpr char kChance[] =
    "chance E.{l, h} = {0.25};\n"
    "value QA given E = 0.04, 0.12;\n"
    "value QC given E = 0.5, 0.1;\n"
    "value K given E = 4, 0;\n";
constexpr char kSequence[] = "sequence:\ngamble on E then get 0\n";
constexpr double kStateProbability[] = {0.25, 0.75};

// The expected probabilities (and costs) that came from the run are listed before the sets:
// A 0.25·0.04 + 0.75·0.12 = 0.1, C 0.25·0.5 + 0.75·0.1 = 0.2; B's cost 0.25·4 = 1.
TEST_F(CutSetDocument, ReportListsTheExpectedEventValues) {
    compile(std::string(kChance) +
            "binary A = QA;\nbinary B = 0.2;\nbinary C = QC;\n"
            "binary G1 = or(A,B);\nbinary G2 = or(A,C);\nbinary TOP = and(G1,G2);\n" + kSequence);
    const CutSetOutcome o = generate(0, tree);
    ASSERT_EQ(o.count, 2);
    // With expected values: {A} 0.1, {B,C} 0.2·0.2 = 0.04.
    EXPECT_NEAR(o.texts[0].probability, 0.1, 1e-15);
    EXPECT_NEAR(o.texts[1].probability, 0.04, 1e-15);
    EXPECT_NE(log.find("Number of cut sets = 2\r\n"
                       "\r\nExpected basic event probabilities:\r\n"
                       "0.1  A\r\n"
                       "0.2  C\r\n"
                       "\r\nCut sets: 2\r\n"),
              std::string::npos)
        << log;

    // With true costs, the probabilities and the costs, for the events with an uncertain one.
    compile(std::string(kChance) +
            "binary A = 0.1\n\t= 5;\nbinary B = 0.2\n\t= K;\nbinary C = QC\n\t= 2;\n"
            "binary G1 = or(A,B);\nbinary G2 = or(A,C);\nbinary TOP = and(G1,G2);\n" + kSequence);
    generate(0, tree);
    EXPECT_NE(log.find("\r\nExpected basic event probabilities and costs:\r\n"
                       "0.2  1    B\r\n"
                       "0.2  2    C\r\n"
                       "\r\nCut sets: 2\r\n"),
              std::string::npos)
        << log;

    // Certain values: no such section.
    compile(kFixtureOne);
    generate(0, tree);
    EXPECT_EQ(log.find("Expected basic event"), std::string::npos) << log;
}

// The top event's probability as a plain sum over the truth table of T1.
double top_by_enumeration(const std::vector<double>& p) {
    double sum = 0.0;
    for (int bits = 0; bits < 8; ++bits) {
        const bool a = bits & 1, b = bits & 2, c = bits & 4;
        if (!((a || b) && (a || c))) continue;
        double w = 1.0;
        w *= a ? p[0] : 1 - p[0];
        w *= b ? p[1] : 1 - p[1];
        w *= c ? p[2] : 1 - p[2];
        sum += w;
    }
    return sum;
}

// With uncertain probabilities the derivatives are expected over the chance event: at each of
// its states the derivative of the top with that state's probabilities (central differences of
// the enumeration), weighted by the state's probability. This is not the derivative at the
// expected probabilities: dP/dB = (1−A)·C has 0.25·0.96·0.5 + 0.75·0.88·0.1 = 0.186, against
// 0.9·0.2 = 0.18 at the expectations.
TEST_F(CutSetDocument, DerivativesOfUncertainValuesAreExpectedOverTheRun) {
    compile(std::string(kChance) +
            "binary A = QA;\nbinary B = 0.2;\nbinary C = QC;\n"
            "binary G1 = or(A,B);\nbinary G2 = or(A,C);\nbinary TOP = and(G1,G2);\n" + kSequence);
    const std::vector<std::vector<double>> by_state = {{0.04, 0.2, 0.5}, {0.12, 0.2, 0.1}};
    std::vector<double> want_d(3, 0.0), want_p(3, 0.0);
    const double h = 1e-6;
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 3; ++i) {
            std::vector<double> up = by_state[s], down = by_state[s];
            up[i] += h;
            down[i] -= h;
            want_d[i] += kStateProbability[s] * (top_by_enumeration(up) - top_by_enumeration(down)) / (2 * h);
            want_p[i] += kStateProbability[s] * by_state[s][i];
        }
    EXPECT_NEAR(want_d[1], 0.186, 1e-9);  // the hand value

    options.evaluation_method = 3;
    log.clear();
    const DerivativeOutcome d = generate_derivatives(context, find_binary(context, "TOP"), nullptr, false, 4, kNoPeriod);
    ASSERT_EQ(d.names, (std::vector<std::string>{"A", "B", "C"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(d.derivatives[static_cast<std::size_t>(i)], want_d[static_cast<std::size_t>(i)], 1e-8) << i;
        EXPECT_NEAR(d.probabilities[static_cast<std::size_t>(i)], want_p[static_cast<std::size_t>(i)], 1e-15) << i;
    }
    EXPECT_EQ(options.evaluation_method, 3);  // the run puts it back
    // The uncertain probabilities are marked: A and C, not B.
    EXPECT_NE(log.find("0.1         *\t"), std::string::npos) << log;
    EXPECT_NE(log.find("0.2          \t"), std::string::npos) << log;
    EXPECT_NE(log.find("0.2         *\t"), std::string::npos) << log;

    // One event: the same expected derivative, reported alone.
    log.clear();
    const DerivativeOutcome one =
        generate_derivatives(context, find_binary(context, "TOP"), find_binary(context, "B"), false, 4, kNoPeriod);
    ASSERT_EQ(one.derivatives.size(), 1u);
    EXPECT_NEAR(one.derivatives[0], want_d[1], 1e-8);
    EXPECT_NE(log.find("Partial derivative of \"TOP\" with respect to \"B\""), std::string::npos) << log;

    // Certain values: the derivatives at the values themselves (T1: 0.94, 0.27, 0.18).
    compile(kFixtureOne);
    const DerivativeOutcome c = generate_derivatives(context, find_binary(context, "TOP"), nullptr, false, 4, kNoPeriod);
    ASSERT_EQ(c.derivatives.size(), 3u);
    EXPECT_NEAR(c.derivatives[0], 0.94, 1e-12);
    EXPECT_NEAR(c.derivatives[1], 0.27, 1e-12);
    EXPECT_NEAR(c.derivatives[2], 0.18, 1e-12);
}

// The chart of all derivatives, for T2 with A named Pump_A: a series per event labelled with
// blanks for '_', the derivative (0 to d) and the maximum impact (d·p) as its bars with the
// probability on both, ranked by impact C, D, B, A (0.00177, 0.001176, 0.00077, 0.000194) or
// by derivative C, B, D, A (0.059, 0.0385, 0.0294, 0.0194). One event makes no chart.
TEST_F(CutSetDocument, DerivativeChart) {
    compile(
        "binary Pump_A = 0.01;\nbinary B = 0.02;\nbinary C = 0.03;\nbinary D = 0.04;\n"
        "binary G1 = and(Pump_A,B);\nbinary G3 = or(B,D);\nbinary G2 = and(C,G3);\nbinary TOP = or(G1,G2);\n");
    auto charts = [&] {
        std::vector<CBarGraphDoc*> out;
        for (const auto& d : workspace->documents())
            if (auto* c = dynamic_cast<CBarGraphDoc*>(d.get())) out.push_back(c);
        return out;
    };
    generate_derivatives(context, find_binary(context, "TOP"), find_binary(context, "B"), true, 4, kNoPeriod, tree);
    EXPECT_TRUE(charts().empty());

    const struct {
        bool by_impact;
        std::vector<int> rank;  // by series A, B, C, D
    } cases[] = {{true, {3, 2, 0, 1}}, {false, {3, 1, 0, 2}}};
    const double d[] = {0.0194, 0.0385, 0.059, 0.0294};
    const double p[] = {0.01, 0.02, 0.03, 0.04};
    const char* labels[] = {"Pump A", "B", "C", "D"};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.by_impact);
        generate_derivatives(context, find_binary(context, "TOP"), nullptr, k.by_impact, 4, kNoPeriod, tree);
        ASSERT_FALSE(charts().empty());
        CBarGraphDoc& chart = *charts().back();
        EXPECT_EQ(chart.kind, 0x600u);
        EXPECT_EQ(chart.main_model_key, tree->key);
        EXPECT_EQ((chart.state & 0x8000) != 0, k.by_impact);
        ASSERT_EQ(chart.series.size(), 4u);
        int i = 0;
        for (const BarSeries& s : chart.series) {
            EXPECT_EQ(s.title, labels[i]);
            EXPECT_EQ(s.sort_rank, k.rank[static_cast<std::size_t>(i)]) << labels[i];
            ASSERT_EQ(s.bars.size(), 2u);
            const BarPoint& derivative = s.bars.front().points.at(0);
            const BarPoint& impact = s.bars.back().points.at(0);
            EXPECT_EQ(s.bars.front().title, "Partial Derivative");
            EXPECT_EQ(s.bars.back().title, "Maximum Impact");
            EXPECT_NEAR(derivative.result, d[i], 1e-12);
            EXPECT_NEAR(derivative.high, d[i], 1e-12);
            EXPECT_EQ(derivative.low, 0.0);
            EXPECT_EQ(derivative.colour, 45);
            EXPECT_NEAR(impact.result, d[i] * p[i], 1e-12);
            EXPECT_EQ(impact.colour, 46);
            EXPECT_NEAR(derivative.input_value, p[i], 1e-15);
            EXPECT_NEAR(impact.input_value, p[i], 1e-15);
            ++i;
        }
    }
    EXPECT_EQ(charts().size(), 2u);
}

// After a generation whose values came from a run, the binaries evaluate afresh for each state
// of the chance event: TOP = A + (1−A)·0.2·C with the state's A and C.
TEST_F(CutSetDocument, BinariesEvaluateAfreshAfterTheEventValueRun) {
    compile(std::string(kChance) +
            "binary A = QA;\nbinary B = 0.2;\nbinary C = QC;\n"
            "binary G1 = or(A,B);\nbinary G2 = or(A,C);\nbinary TOP = and(G1,G2);\n" + kSequence);
    generate(0, tree);
    Symbol* top = find_binary(context, "TOP");
    Event* e = model.event_list;
    ASSERT_NE(e, nullptr);
    const struct {
        int state;
        double a, c;
    } cases[] = {{1, 0.12, 0.1}, {0, 0.04, 0.5}, {1, 0.12, 0.1}};
    for (const auto& k : cases) {
        set_event_state(context, e, k.state);
        const TaggedValue v = evaluate_value(context, symbol_cell(top, 0));
        ASSERT_FALSE(is_tagged(v)) << k.state;
        EXPECT_NEAR(v, k.a + (1 - k.a) * 0.2 * k.c, 1e-12) << k.state;
    }
}

}  // namespace
}  // namespace jov::ft
