// The minimal cut set and partial derivative commands of the running desktop program,
// offscreen: their set-up dialogs filled as a user would, the choices kept for the next
// command, the bound checks, and the results compared with sets and derivatives worked out by a
// plain enumeration of the top event and with the same generation run headless.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/run/fault_tree_setup.h"
#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "engine/run_context.h"
#include "faulttree/analysis/cut_set_command.h"
#include "faulttree/analysis/cut_set_document.h"
#include "faulttree/analysis/model_formula.h"
#include "results/bar_graph_doc.h"
#include "runs/prepare.h"
#include "tests/support/desktop_app.h"
#include "tests/support/test_host.h"
#include "tests/support/top_event_enumeration.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

// TOP = AND(OR(A,B), OR(A,C)); S is a series gate over periods 1 to 3.
constexpr char kTree[] =
    "binary A = 0.1;\n"
    "binary B = 0.2;\n"
    "binary C = 0.3;\n"
    "binary G1 = or(A,B);\n"
    "binary G2 = or(A,C);\n"
    "binary TOP = and(G1,G2);\n";
constexpr double kP[] = {0.1, 0.2, 0.3};
const char* const kNames[] = {"A", "B", "C"};

class FaultTreeSetupTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-ftsetup-"};

    FaultTreeSetupTest() {
        cut_set_dialog_state() = CutSetDialogState{};
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDYES;
        };
        QApplication::processEvents();
    }
    ~FaultTreeSetupTest() override {
        desktop_.Stop();
        cut_set_dialog_state() = CutSetDialogState{};
    }

    CEditTextDoc& AddTree(const char* text = kTree) {
        CEditTextDoc& p = desktop_workspace()->AddProgram("Tree");
        p.SetText(text);
        desktop_workspace()->SetMainModel(&p);
        return p;
    }
    // Runs `act` on the dialog of type D once the command has shown it.
    template <typename D>
    void OnDialog(std::function<void(D&)> act) {
        QTimer::singleShot(0, [this, act = std::move(act)] {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no set-up dialog";
                if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
                return;
            }
            titles_.push_back(dialog->windowTitle().toStdString());
            act(*dialog);
        });
    }
    static std::vector<std::string> Items(QComboBox* box) {
        std::vector<std::string> out;
        for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
        return out;
    }
    static void Choose(QComboBox* box, const char* text) {
        const int i = box->findText(QString::fromUtf8(text));
        ASSERT_GE(i, 0) << text;
        box->setCurrentIndex(i);
    }
    std::vector<CBarGraphDoc*> Charts() {
        std::vector<CBarGraphDoc*> out;
        for (const auto& d : desktop_workspace()->documents())
            if (auto* c = dynamic_cast<CBarGraphDoc*>(d.get())) out.push_back(c);
        return out;
    }

    std::vector<std::string> boxes_;
    std::vector<std::string> titles_;

private:
};

std::vector<std::pair<std::string, double>> document_sets(const ft::CFaultTreeDoc& d) {
    std::vector<std::pair<std::string, double>> out;
    for (const ft::CutSetText& t : d.m_cutSetTexts) out.emplace_back(t.text, t.probability);
    return out;
}

void expect_same_sets(const std::vector<std::pair<std::string, double>>& got,
                      const std::vector<std::pair<std::string, double>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first);
        EXPECT_NEAR(got[i].second, want[i].second, 1e-12);
    }
}

// Bad bounds keep the dialog open with their message; the typed bound and sort order reach the
// generation, whose sets are the enumerated ones within the bound, and a headless generation
// with the same settings finds the same sets.
TEST_F(FaultTreeSetupTest, CutSetsFollowTheBoundsTypedIntoTheDialog) {
    CEditTextDoc& program = AddTree();
    const struct {
        const char* probability;  // typed into the dialog
        bool bounded;
        double bound;
    } cases[] = {{"0.07", true, 0.07}, {"1e-06", false, 0.0}, {"0.05", true, 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probability);
        boxes_.clear();
        OnDialog<CCutSetGenDlg>([&](CCutSetGenDlg& d) {
            // The gates are offered, the highest one chosen; no costs, so no cost bound.
            EXPECT_EQ(Items(d.TopEvent()), (std::vector<std::string>{"G1", "G2", "TOP"}));
            EXPECT_EQ(d.TopEvent()->currentText(), "TOP");
            EXPECT_FALSE(d.MaxCost()->isEnabled());
            EXPECT_FALSE(d.SortBy()->button(1)->isEnabled());
            EXPECT_FALSE(d.Period()->isEnabled());
            for (const char* bad : {"1.5", "-0.1", "often", "0.5x"}) {
                d.Probability()->setText(QString::fromUtf8(bad));
                d.accept();
                EXPECT_TRUE(d.isVisible()) << bad;
            }
            d.MinProbability()->setChecked(c.bounded);
            d.Probability()->setText(QString::fromUtf8(c.probability));
            d.accept();
            EXPECT_FALSE(d.isVisible());
        });
        desktop_.app->RouteCommand(kCommandMinimalCutSets);
        EXPECT_EQ(titles_.back(), "Minimal Cut Sets");
        EXPECT_EQ(boxes_, (std::vector<std::string>(4, kInvalidProbability)));
        EXPECT_EQ(bound_run_context(), nullptr);
        const ft::CutSetRun& run = cut_set_dialog_state().run;
        EXPECT_EQ(run.bounds.probability_enabled, c.bounded);
        EXPECT_DOUBLE_EQ(run.bounds.probability, std::strtod(c.probability, nullptr));
        EXPECT_EQ(cut_set_dialog_state().top, "TOP");

        const auto want = fixture::two_gate_cut_sets(kP, c.bounded ? c.bound : 0.0);
        auto* sets = ft::find_cut_set_document(program);
        ASSERT_NE(sets, nullptr);
        expect_same_sets(document_sets(*sets), want);

        // Headless, the same settings on a fresh compile.
        RunContext& headless = program.run_contexts[0];
        ASSERT_TRUE(prepare_program_compile(program, true, headless));
        ft::CutSetRun again = run;
        const ft::CutSetOutcome o = ft::generate_cut_sets(headless, ft::find_binary(headless, "TOP"), again, 4);
        std::vector<std::pair<std::string, double>> texts;
        for (const ft::CutSetText& t : o.texts) texts.emplace_back(t.text, t.probability);
        expect_same_sets(texts, want);
    }
}

// The next command starts from the choices of the last: the top event and the bound; Cancel
// forgets the top event and generates nothing.
TEST_F(FaultTreeSetupTest, CutSetDialogRemembersItsChoicesAndCancelGeneratesNothing) {
    CEditTextDoc& program = AddTree();
    OnDialog<CCutSetGenDlg>([](CCutSetGenDlg& d) {
        d.TopEvent()->setCurrentIndex(d.TopEvent()->findText(QStringLiteral("G1")));
        d.Probability()->setText(QStringLiteral("0.15"));
        d.accept();
    });
    desktop_.app->RouteCommand(kCommandMinimalCutSets);
    auto* sets = ft::find_cut_set_document(program);
    ASSERT_NE(sets, nullptr);
    // G1 = or(A,B): sets {A} 0.1 and {B} 0.2; only B reaches 0.15.
    expect_same_sets(document_sets(*sets), {{"B", 0.2}});

    OnDialog<CCutSetGenDlg>([](CCutSetGenDlg& d) {
        EXPECT_EQ(d.TopEvent()->currentText(), "G1");
        EXPECT_EQ(d.Probability()->text(), "1.500000e-01");
        d.reject();
    });
    desktop_.app->RouteCommand(kCommandMinimalCutSets);
    EXPECT_EQ(titles_.size(), 2u);
    EXPECT_TRUE(cut_set_dialog_state().top.empty());
    expect_same_sets(document_sets(*sets), {{"B", 0.2}});
    EXPECT_EQ(bound_run_context(), nullptr);
}

// A model with cost data enables the cost bound; a cost that is no number is refused.
TEST_F(FaultTreeSetupTest, CostBoundNeedsANumber) {
    AddTree(
        "binary A = 0.1\n\t= 5;\n"
        "binary B = 0.2\n\t= 1;\n"
        "binary TOP = or(A,B);\n");
    OnDialog<CCutSetGenDlg>([](CCutSetGenDlg& d) {
        EXPECT_TRUE(d.MaxCost()->isEnabled());
        EXPECT_TRUE(d.SortBy()->button(1)->isEnabled());
        EXPECT_EQ(d.Cost()->text(), "1.000000e+06");
        d.MaxCost()->setChecked(true);
        d.Cost()->setText(QStringLiteral("cheap"));
        d.accept();
        EXPECT_TRUE(d.isVisible());
        d.Cost()->setText(QStringLiteral("-3"));
        d.SortBy()->button(1)->setChecked(true);
        d.accept();
        EXPECT_FALSE(d.isVisible());
    });
    desktop_.app->RouteCommand(kCommandMinimalCutSets);
    EXPECT_EQ(boxes_.front(), kInvalidCost);
    const ft::CutSetRun& run = cut_set_dialog_state().run;
    EXPECT_TRUE(run.bounds.cost_enabled);
    EXPECT_EQ(run.bounds.cost, -3.0);
    EXPECT_EQ(run.sort_key, 1);
}

// A program without gates offers no top event: the warning, and no dialog.
TEST_F(FaultTreeSetupTest, NoTopEventNoDialog) {
    AddTree("binary A = 0.1;\nbinary B = 0.2;\n");
    desktop_.app->RouteCommand(kCommandMinimalCutSets);
    desktop_.app->RouteCommand(kCommandPartialDerivatives);
    EXPECT_TRUE(titles_.empty());
    EXPECT_EQ(boxes_, (std::vector<std::string>(2, kNoTopEvent)));
    EXPECT_EQ(bound_run_context(), nullptr);
}

// The derivative dialog offers the basic events of the chosen top event; with none chosen the
// chart holds every event's derivative, which matches the derivative of the enumerated top
// probability and the headless generation.
TEST_F(FaultTreeSetupTest, DerivativesOfTheChosenTopEvent) {
    CEditTextDoc& program = AddTree();
    OnDialog<CDerivativeGenDlg>([](CDerivativeGenDlg& d) {
        EXPECT_EQ(Items(d.TopEvent()), (std::vector<std::string>{"G1", "G2", "TOP"}));
        Choose(d.TopEvent(), "G1");
        EXPECT_EQ(Items(d.WithRespectTo()), (std::vector<std::string>{"", "A", "B"}));
        Choose(d.TopEvent(), "TOP");
        EXPECT_EQ(Items(d.WithRespectTo()), (std::vector<std::string>{"", "A", "B", "C"}));
        d.SortBy()->button(0)->setChecked(true);
        d.accept();
        EXPECT_EQ(d.WithRespectToEvent(), nullptr);
    });
    desktop_.app->RouteCommand(kCommandPartialDerivatives);
    EXPECT_EQ(titles_.back(), "Partial Derivatives");
    EXPECT_EQ(bound_run_context(), nullptr);
    EXPECT_EQ(program.run_options.evaluation_method, 1);
    ASSERT_EQ(Charts().size(), 1u);
    const CBarGraphDoc& chart = *Charts().back();
    ASSERT_EQ(chart.series.size(), 3u);
    for (const BarSeries& s : chart.series) {
        const int i = static_cast<int>(std::find(std::begin(kNames), std::end(kNames), s.title) - std::begin(kNames));
        ASSERT_LT(i, 3) << s.title;
        // dP/dp_i by a central difference of the enumerated probability (exact: P is linear in p_i).
        double lo[3] = {kP[0], kP[1], kP[2]}, hi[3] = {kP[0], kP[1], kP[2]};
        lo[i] -= 0.01;
        hi[i] += 0.01;
        const double want = (fixture::two_gate_top_probability(hi) - fixture::two_gate_top_probability(lo)) / 0.02;
        ASSERT_FALSE(s.bars.empty());
        EXPECT_NEAR(s.bars.front().points.at(0).high, want, 1e-9) << s.title;
    }

    // One event chosen: the headless generation for it gives the same derivative as the chart.
    OnDialog<CDerivativeGenDlg>([](CDerivativeGenDlg& d) {
        EXPECT_EQ(d.TopEvent()->currentText(), "TOP");
        Choose(d.WithRespectTo(), "C");
        d.accept();
    });
    desktop_.app->RouteCommand(kCommandPartialDerivatives);
    EXPECT_EQ(cut_set_dialog_state().with_respect_to, "C");
    RunContext& headless = program.run_contexts[0];
    ASSERT_TRUE(prepare_program_compile(program, true, headless));
    const ft::DerivativeOutcome one = ft::generate_derivatives(
        headless, ft::find_binary(headless, "TOP"), ft::find_binary(headless, "C"), false, 4, ft::kNoPeriod);
    ASSERT_EQ(one.derivatives.size(), 1u);
    EXPECT_NEAR(one.derivatives[0], (1.0 - kP[0]) * kP[1], 1e-12);
    // No chart for one event.
    EXPECT_EQ(Charts().size(), 1u);
}

}  // namespace
}  // namespace jov
