// Commands of the running desktop program, offscreen: the tornado set-ups (the dialog filled
// as a user would, the chart compared with the model's results worked out by formula and with
// the same tornado run headless), the new model, program and fault tree commands, the frame's
// own control states, the selectors following document changes, and the name and get/pay
// display buttons of the expression boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListView>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QTest>
#include <QToolButton>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "app/ui/run/analysis_setup.h"
#include "app/ui/run/rainbow_setup.h"
#include "app/ui/run/run_status_dialog.h"
#include "app/ui/shell/project_tree_model.h"
#include "app/ui/shell/project_tree_view.h"
#include "core/prompt.h"
#include "framework/cell_table.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/hosts/expression_insert.h"
#include "app/ui/hosts/link_text_picker.h"
#include "framework/document.h"
#include "framework/ribbon_bar.h"
#include "framework/ribbon_model.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "core/pool.h"
#include "engine/run_context.h"
#include "engine/worker_pool.h"
#include "faulttree/model/fault_tree_doc.h"
#include "lang/compiled_model.h"
#include "lang/symbols.h"
#include "model/draw_doc.h"
#include "results/bar_graph_doc.h"
#include "results/sensitivity_document.h"
#include "runs/prepare.h"
#include "runs/tornado_run.h"
#include "runs/worker_runs.h"
#include "tests/support/desktop_app.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/invest_model.h"
#include "workspace/desktop_session.h"
#include "tests/support/workspace_holder.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

using fixture::invest_value;
using fixture::kInvest;

struct Extent {
    double low, high;
};
Extent extent_of(const BarItem& bar) {
    Extent e{1e300, -1e300};
    for (const BarPoint& p : bar.points) {
        if (!(p.flags & kPointInRange)) continue;
        e.low = std::min(e.low, p.low);
        e.high = std::max(e.high, p.high);
    }
    return e;
}
const BarItem* find_bar(const CBarGraphDoc& chart, const std::string& title) {
    for (const BarSeries& s : chart.series)
        for (const BarItem& b : s.bars)
            if (b.title == title && (b.flags & kBarCe) == 0) return &b;
    return nullptr;
}

class AnalysisSetupTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-setup-"};

    AnalysisSetupTest() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
        QApplication::processEvents();
    }
    ~AnalysisSetupTest() override {
        desktop_.Stop();
    }

    CEditTextDoc& AddInvest() {
        CEditTextDoc& p = desktop_workspace()->AddProgram("Invest");
        p.SetText(kInvest);
        p.run_options.evaluation_method = 1;
        desktop_workspace()->SetMainModel(&p);
        return p;
    }
    // Runs `act` on the set-up dialog once the command has shown it; records its title.
    void OnDialog(std::function<void(CCompileStructDlg&)> act) {
        QTimer::singleShot(0, [this, act = std::move(act)] {
            auto* dialog = qobject_cast<CCompileStructDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no set-up dialog";
                if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
                return;
            }
            titles_.push_back(dialog->windowTitle().toStdString());
            act(*dialog);
        });
    }
    // The row of the dialog's grid that holds `name`.
    static int Row(CCompileStructDlg& d, const char* name) {
        for (int r = 0; r < d.Rows()->rowCount(); ++r)
            if (d.Rows()->Text(r, CCompileStructDlg::kColumnInput) == QLatin1String(name)) return r;
        ADD_FAILURE() << "no row " << name;
        return 0;
    }
    // The names of the grid's rows.
    static std::vector<std::string> RowNames(CCompileStructDlg& d) {
        std::vector<std::string> rows;
        for (int r = 0; r < d.Rows()->rowCount(); ++r) rows.push_back(d.Rows()->Text(r, 0).toStdString());
        return rows;
    }
    // Edits a cell as the grid's editor does (a drop-down cell takes only one of its entries).
    static bool Edit(CCompileStructDlg& d, int row, int column, const char* text) {
        return d.Rows()->setData(d.Rows()->index(row, column), QString::fromUtf8(text), Qt::EditRole);
    }
    // Gives a row its low, nominal and high settings (a value row's nominal is its current
    // value, which cannot be edited).
    static void Choose(CCompileStructDlg& d, const char* name, const char* low, const char* nominal,
                       const char* high) {
        const int r = Row(d, name);
        EXPECT_TRUE(Edit(d, r, CCompileStructDlg::kColumnLow, low)) << name;
        if (d.Rows()->flags(d.Rows()->index(r, CCompileStructDlg::kColumnNominal)) & Qt::ItemIsEditable)
            EXPECT_TRUE(Edit(d, r, CCompileStructDlg::kColumnNominal, nominal)) << name;
        else
            EXPECT_EQ(d.Rows()->Text(r, CCompileStructDlg::kColumnNominal), QString::fromUtf8(nominal)) << name;
        EXPECT_TRUE(Edit(d, r, CCompileStructDlg::kColumnHigh, high)) << name;
    }
    // Removes every row but those named, as the Remove button does.
    static void KeepOnly(CCompileStructDlg& d, std::vector<std::string> names) {
        for (int r = d.Rows()->rowCount() - 1; r >= 0; --r) {
            if (std::find(names.begin(), names.end(), d.Rows()->Text(r, 0).toStdString()) != names.end()) continue;
            d.FocusRow(r);
            ASSERT_TRUE(d.RemoveButton()->isEnabled()) << d.Rows()->Text(r, 0).toStdString();
            d.RemoveButton()->click();
        }
    }
    // Runs the event loop until it has fallen idle (it blocks waiting for the timer).
    static void Idle() {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The expression box `id` of ribbon group `group`.
    QLineEdit* Box(int group, int id) {
        auto* g = desktop_.app->Frame()->Ribbon()->findChild<QWidget*>(QStringLiteral("RibbonGroup%1").arg(group));
        auto* box = g ? g->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(id)) : nullptr;
        return box ? box->lineEdit() : nullptr;
    }
    std::vector<CBarGraphDoc*> Charts() {
        std::vector<CBarGraphDoc*> out;
        for (const auto& d : desktop_workspace()->documents())
            if (auto* c = dynamic_cast<CBarGraphDoc*>(d.get())) out.push_back(c);
        return out;
    }
    // Whether the program's runs of several items (bars, inputs) go to four workers.
    static bool RunsGoToWorkers(CEditTextDoc& program) {
        RunContext& headless = program.run_contexts[0];
        if (!prepare_program_compile(program, true, headless)) return false;
        set_worker_count(4);
        const bool to_workers =
            !program_for_workers(headless, AnalysisMethod::kFullEnumeration, 2).text.empty();
        set_worker_count(0);
        return to_workers;
    }

    std::vector<std::string> boxes_;
    std::vector<std::string> titles_;

private:
};

TEST_F(AnalysisSetupTest, TornadosSetUpThroughTheDialogGiveTheBarsOfTheModel) {
    struct Bar {
        const char* title;
        double low, high;  // the results at the input's low and high setting
    };
    struct Case {
        int command;
        const char* title;
        std::uint32_t kind;
        int tornado_kind;  // the run options' tornado kind afterwards
        double base;
        std::vector<Bar> bars;
    };
    // Base case: the market held good (p 1); probabilistic and value tornados: p 0.6.
    const Case cases[] = {
        {kCommandBaseCaseTornado, "Base Case Tornado Setup - Invest", kBarKindBaseCaseTornado, 1,
         invest_value(100, 1.0), {{"Market", invest_value(100, 1.0), invest_value(100, 0.0)}}},
        {kCommandProbabilisticTornado, "Probabilistic Base Case Tornado Setup - Invest",
         kBarKindProbabilisticBaseCase, 3, invest_value(100, 0.6),
         {{"Market", invest_value(100, 1.0), invest_value(100, 0.0)}}},
        {kCommandValueTornado, "Value Tornado Setup - Invest", kBarKindValueTornado, 0,
         invest_value(100, 0.6), {{"Gain", invest_value(50, 0.6), invest_value(150, 0.6)}}},
    };
    CEditTextDoc& program = AddInvest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const bool value_tornado = c.command == kCommandValueTornado;
        TornadoRequest chosen;
        OnDialog([&](CCompileStructDlg& d) {
            // The base case tornados hold a row per chance event, the value tornado one per
            // constant value without indexing events.
            EXPECT_EQ(RowNames(d), value_tornado ? (std::vector<std::string>{"Gain", "Loss"})
                                                 : (std::vector<std::string>{"Market"}));
            if (value_tornado) {
                KeepOnly(d, {"Gain"});
                Choose(d, "Gain", "50", "100", "150");
            } else {
                Choose(d, "Market", "good", "good", "bad");
            }
            d.accept();
            chosen = d.Request();
        });
        const std::size_t before = Charts().size();
        desktop_.app->RouteCommand(c.command);
        ASSERT_EQ(titles_.size(), static_cast<std::size_t>(&c - cases + 1));
        EXPECT_EQ(titles_.back(), c.title);
        ASSERT_EQ(Charts().size(), before + 1);
        CBarGraphDoc& chart = *Charts().back();
        EXPECT_EQ(chart.kind & kBarKindTornadoMask, c.kind);
        ASSERT_FALSE(chart.ev_bases.empty());
        EXPECT_NEAR(chart.ev_bases[0], c.base, 1e-9);
        // The series of a tornado of chance events is named after them.
        ASSERT_FALSE(chart.series.empty());
        EXPECT_EQ(chart.series.front().title, value_tornado ? "Expected Value" : "Chance Events");
        for (const Bar& b : c.bars) {
            SCOPED_TRACE(b.title);
            const BarItem* bar = find_bar(chart, b.title);
            ASSERT_NE(bar, nullptr);
            const Extent e = extent_of(*bar);
            EXPECT_NEAR(e.low, std::min({b.low, b.high, c.base}), 1e-9);
            EXPECT_NEAR(e.high, std::max({b.low, b.high, c.base}), 1e-9);
        }
        EXPECT_EQ(program.run_options.tornado_kind, c.tornado_kind);
        EXPECT_EQ(bound_run_context(), nullptr);

        // The same request run headless on a fresh compile gives the same bars.
        RunContext& headless = program.run_contexts[0];
        ASSERT_TRUE(prepare_program_compile(program, true, headless));
        TornadoRequest again = chosen;
        for (TornadoInput& in : again.inputs) {
            if (in.event) in.event = headless.compiled_model->FindEvent(in.label);
            if (in.symbol) {
                in.symbol = headless.compiled_model->FindSymbol(in.label);
                in.cell = static_cast<ValueCell*>(in.symbol->cells);
            }
        }
        again.method = AnalysisMethod::kFullEnumeration;
        CBarGraphDoc direct;
        if (value_tornado)
            run_value_tornado(headless, direct, again);
        else
            run_tornado(headless, direct, again, c.command == kCommandProbabilisticTornado);
        for (const Bar& b : c.bars) {
            const Extent desk = extent_of(*find_bar(chart, b.title));
            const Extent head = extent_of(*find_bar(direct, b.title));
            EXPECT_NEAR(desk.low, head.low, 1e-9) << b.title;
            EXPECT_NEAR(desk.high, head.high, 1e-9) << b.title;
        }
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A program large enough that its bars go to the workers (16,384 paths: the invest model with
// twelve more chance events of two states, each adding a payoff of its own): the value tornado
// set up through the dialog gives on four workers the chart it gives on one, bar for bar, and
// each bar as the formula gives it.
TEST_F(AnalysisSetupTest, AValueTornadoOfALargeProgramGivesTheSameBarsOnFourWorkersAsOnOne) {
    std::string text = kInvest;
    std::string declarations, steps;
    double noise = 0.0;  // each event: k with chance 0.25, else -1
    for (int k = 1; k <= 12; ++k) {
        const std::string n = std::to_string(k);
        declarations += "chance N" + n + ".{up, down} = {0.25};\n";
        declarations += "value Noise" + n + " given N" + n + " = " + n + ", -1;\n";
        steps += " then gamble on N" + n + " then get Noise" + n;
        noise += 0.25 * k - 0.75;
    }
    text.insert(text.find("sequence:"), declarations);
    text.insert(text.size() - 1, steps);
    CEditTextDoc& program = desktop_workspace()->AddProgram("Invest");
    program.SetText(text.c_str());
    program.run_options.evaluation_method = 1;
    desktop_workspace()->SetMainModel(&program);

    struct Bar {
        const char* title;
        double low, nominal, high;
    };
    const Bar bars[] = {{"Gain", 20, 100, 180}, {"Loss", 40, 80, 160}};
    std::vector<std::vector<Extent>> charts;
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        set_worker_count(workers);
        OnDialog([&](CCompileStructDlg& d) {
            KeepOnly(d, {"Gain", "Loss"});
            for (const Bar& b : bars)
                Choose(d, b.title, std::to_string(static_cast<int>(b.low)).c_str(),
                       std::to_string(static_cast<int>(b.nominal)).c_str(),
                       std::to_string(static_cast<int>(b.high)).c_str());
            d.accept();
        });
        const std::size_t before = Charts().size();
        desktop_.app->RouteCommand(kCommandValueTornado);
        set_worker_count(0);
        ASSERT_EQ(Charts().size(), before + 1);
        CBarGraphDoc& chart = *Charts().back();
        ASSERT_FALSE(chart.ev_bases.empty());
        EXPECT_NEAR(chart.ev_bases[0], invest_value(100, 0.6) + noise, 1e-9);
        charts.emplace_back();
        for (const Bar& b : bars) {
            SCOPED_TRACE(b.title);
            const BarItem* bar = find_bar(chart, b.title);
            ASSERT_NE(bar, nullptr);
            const bool gain = b.title[0] == 'G';
            const double at_low = (gain ? invest_value(b.low, 0.6) : invest_value(100, 0.6, b.low)) + noise;
            const double at_high = (gain ? invest_value(b.high, 0.6) : invest_value(100, 0.6, b.high)) + noise;
            const double base = invest_value(100, 0.6) + noise;
            const Extent e = extent_of(*bar);
            EXPECT_NEAR(e.low, std::min({at_low, at_high, base}), 1e-9);
            EXPECT_NEAR(e.high, std::max({at_low, at_high, base}), 1e-9);
            charts.back().push_back(e);
        }
    }
    ASSERT_EQ(charts.size(), 2u);
    for (std::size_t i = 0; i < charts[0].size(); ++i) {
        EXPECT_EQ(charts[0][i].low, charts[1][i].low) << bars[i].title;
        EXPECT_EQ(charts[0][i].high, charts[1][i].high) << bars[i].title;
    }
    // The program is one whose bars go to the workers.
    EXPECT_TRUE(RunsGoToWorkers(program));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// Programs large enough that their event tornado's and option value chart's runs go to the
// workers, set up as a user does: on four workers the chart of one, bar for bar and bit for
// bit, and the bars as the formula gives them. Twelve noise events, event k adding k with 0.25
// (else nothing), follow the decisions; the event tornado's events alone give the others' mean
// M - k/4, or k more with 0.25; the option value chart holds investing at "no" and the scale at
// "large" (40 when investing), so freeing the investment is worth 0.6 x 100 - 0.4 x 80 + 40.
TEST_F(AnalysisSetupTest, EventTornadoAndOptionValueOfALargeProgramGiveTheSameBarsOnFourWorkers) {
    std::string noise_declarations, noise_steps;
    double mean = 0.0;
    for (int k = 1; k <= 12; ++k) {
        const std::string n = std::to_string(k);
        noise_declarations += "chance N" + n + ".{lo, hi} = {0.75};\n";
        noise_declarations += "value Noise" + n + " given N" + n + " = 0, " + n + ";\n";
        noise_steps += " then gamble on N" + n + " then get Noise" + n;
        mean += 0.25 * k;
    }
    const struct {
        int command;
        std::string text;
    } cases[] = {
        {kCommandDeterministicEventTornado,
         noise_declarations + "sequence:\n" + noise_steps.substr(6) + "\n"},
        {kCommandOptionValueChart,
         "decision Invest.{yes, no~};\nchance Market.{good, bad} = {0.6};\n"
         "decision Scale.{small, large~};\n"
         "value Base given Invest, Market = 100, -80, 0, 0;\n"
         "value Extra given Invest, Scale = 10, 40, 0, 0;\n" +
             noise_declarations +
             "sequence:\ndecide on Invest then gamble on Market then get Base then decide on "
             "Scale then get Extra" +
             noise_steps + "\n"},
    };
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        CEditTextDoc& p = desktop_workspace()->AddProgram("Large");
        p.SetText(c.text.c_str());
        p.run_options.evaluation_method = 1;
        p.run_options.option_value_default_states = 1;
        desktop_workspace()->SetMainModel(&p);
        std::vector<std::vector<std::uint64_t>> points;
        for (const unsigned workers : {1u, 4u}) {
            SCOPED_TRACE(workers);
            set_worker_count(workers);
            const std::size_t before = Charts().size();
            desktop_.app->RouteCommand(c.command);
            set_worker_count(0);
            ASSERT_EQ(Charts().size(), before + 1);
            const CBarGraphDoc& chart = *Charts().back();
            points.emplace_back();
            for (const BarSeries& s : chart.series)
                for (const BarItem& b : s.bars)
                    for (const BarPoint& q : b.points)
                        for (double v : {q.low, q.high, q.result}) points.back().push_back(bits(v));
            if (c.command == kCommandOptionValueChart) {
                ASSERT_EQ(chart.series.size(), 1u);
                const auto& bars = chart.series.front().bars;
                ASSERT_EQ(bars.size(), 2u);
                EXPECT_NEAR(chart.ev_bases.at(0), mean, 1e-9);
                EXPECT_NEAR(bars.front().points.at(0).result, 0.6 * 100 - 0.4 * 80 + 40, 1e-9);
                EXPECT_NEAR(bars.back().points.at(0).result, 0.0, 1e-9);
                continue;
            }
            for (int k = 1; k <= 12; ++k) {
                const BarItem* bar = find_bar(chart, "N" + std::to_string(k));
                ASSERT_NE(bar, nullptr) << k;
                ASSERT_EQ(bar->points.size(), 2u);
                EXPECT_NEAR(bar->points[0].low, mean - 0.25 * k, k / 250.0) << k;
                EXPECT_NEAR(bar->points[1].high, mean + 0.75 * k, k / 250.0) << k;
            }
        }
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0], points[1]);
        // The program is one whose runs go to the workers.
        EXPECT_TRUE(RunsGoToWorkers(p));
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A program of decisions only large enough for its bars to go to the workers (8,192 paths: D
// and twelve decisions more, decision k taking k or nothing): the value tornado by initial
// decision alternatives set up through the dialog gives on four workers the chart it gives on
// one, bit for bit, and the bars as the formula gives them: alternative a earns the gain and the
// others' 2 + ... + 13 = 90, alternative b 60 and the same 90.
TEST_F(AnalysisSetupTest, AnInitialAlternativesTornadoOfALargeProgramGivesTheSameBarsOnFourWorkers) {
    std::string text = "decision D.{a, b};\nvalue Gain = 100;\nvalue V given D = Gain, 60;\n";
    std::string steps = "decide on D then get V";
    for (int k = 2; k <= 13; ++k) {
        const std::string n = std::to_string(k);
        text += "decision D" + n + ".{yes, no};\n";
        text += "value W" + n + " given D" + n + " = " + n + ", 0;\n";
        steps += " then decide on D" + n + " then get W" + n;
    }
    CEditTextDoc& p = desktop_workspace()->AddProgram("Choices");
    p.SetText((text + "sequence:\n" + steps + "\n").c_str());
    p.run_options.evaluation_method = 1;
    desktop_workspace()->SetMainModel(&p);
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    std::vector<std::vector<std::uint64_t>> points;
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        OnDialog([&](CCompileStructDlg& d) {
            KeepOnly(d, {"Gain"});
            Choose(d, "Gain", "50", "100", "150");
            d.InitialAlternatives()->setChecked(true);
            d.accept();
        });
        set_worker_count(workers);
        const std::size_t before = Charts().size();
        desktop_.app->RouteCommand(kCommandValueTornado);
        set_worker_count(0);
        ASSERT_EQ(Charts().size(), before + 1);
        const CBarGraphDoc& chart = *Charts().back();
        EXPECT_NE(chart.kind & kBarKindInitialAlternatives, 0u);
        ASSERT_EQ(chart.ev_bases.size(), 2u);
        EXPECT_NEAR(chart.ev_bases[0], 100 + 90, 1e-9);
        EXPECT_NEAR(chart.ev_bases[1], 60 + 90, 1e-9);
        points.emplace_back();
        for (const BarSeries& s : chart.series)
            for (const BarItem& b : s.bars) {
                const Extent e = extent_of(b);
                const bool a = b.title == "D: a";
                EXPECT_NEAR(e.low, a ? 50 + 90 : 60 + 90, 1e-9) << b.title;
                EXPECT_NEAR(e.high, a ? 150 + 90 : 60 + 90, 1e-9) << b.title;
                for (const BarPoint& q : b.points)
                    for (double v : {q.low, q.high, q.result}) points.back().push_back(bits(v));
            }
        EXPECT_EQ(points.back().size(), 2u * 3u * 4u);
    }
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], points[1]);
    // The program is one whose bars go to the workers.
    EXPECT_TRUE(RunsGoToWorkers(p));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(AnalysisSetupTest, CancelOrNothingChosenLeavesNoChart) {
    AddInvest();
    OnDialog([](CCompileStructDlg& d) { d.reject(); });
    desktop_.app->RouteCommand(kCommandBaseCaseTornado);
    EXPECT_TRUE(Charts().empty());

    // OK on a grid whose rows were all removed does nothing and says nothing.
    OnDialog([this](CCompileStructDlg& d) {
        KeepOnly(d, {});
        EXPECT_EQ(d.Rows()->rowCount(), 0);
        d.accept();
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(boxes_.empty());
        d.reject();
    });
    desktop_.app->RouteCommand(kCommandValueTornado);
    EXPECT_TRUE(Charts().empty());

    // A setting that is no state of its event (a stale text) is refused with its message;
    // Cancel then ends it. Every row takes part: the grid has no boxes to leave a row out.
    OnDialog([this](CCompileStructDlg& d) {
        EXPECT_FALSE(d.Rows()->flags(d.Rows()->index(Row(d, "Market"), 0)) & Qt::ItemIsUserCheckable);
        // The drop-down cells take only the event's states.
        EXPECT_FALSE(Edit(d, Row(d, "Market"), CCompileStructDlg::kColumnNominal, "fair"));
        d.Rows()->SetText(Row(d, "Market"), CCompileStructDlg::kColumnNominal, QStringLiteral("fair"));
        d.accept();
        EXPECT_TRUE(d.isVisible());
        d.reject();
    });
    desktop_.app->RouteCommand(kCommandProbabilisticTornado);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Invalid low, nominal or high setting. Check data for: Market."});
    EXPECT_TRUE(Charts().empty());
    EXPECT_EQ(bound_run_context(), nullptr);
}

// Without chance events a base-case tornado says that only a value tornado can run, and the
// value tornado's set-up follows.
TEST_F(AnalysisSetupTest, BaseCaseTornadoOfAModelWithoutChanceEventsSetsUpAValueTornado) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Sure");
    p.SetText("decision D.{a, b};\nvalue V given D = 1, 2;\nsequence:\ndecide on D then get V\n");
    desktop_workspace()->SetMainModel(&p);
    OnDialog([](CCompileStructDlg& d) { d.reject(); });
    desktop_.app->RouteCommand(kCommandBaseCaseTornado);
    QApplication::processEvents();
    EXPECT_EQ(boxes_, std::vector<std::string>{
                          "This model does not contain any chance nodes. The only Tornado you can run is a Value Tornado."});
    ASSERT_EQ(titles_.size(), 1u);
    EXPECT_EQ(titles_[0].rfind("Value Tornado Setup", 0), 0u) << titles_[0];
    EXPECT_TRUE(Charts().empty());
}

TEST_F(AnalysisSetupTest, NewDocumentCommandsAddTitledDocumentsToTheWorkspace) {
    const std::size_t before = desktop_workspace()->documents().size();
    for (int id : {kCommandNewProgram, kCommandNewProgram, kCommandNewModel, kCommandNewFaultTree})
        desktop_.app->RouteCommand(id);
    const auto& docs = desktop_workspace()->documents();
    ASSERT_EQ(docs.size(), before + 4);
    EXPECT_EQ(docs[before]->title, "Program1");
    EXPECT_EQ(docs[before + 1]->title, "Program2");
    EXPECT_NE(dynamic_cast<CEditTextDoc*>(docs[before].get()), nullptr);
    EXPECT_NE(dynamic_cast<CDrawDoc*>(docs[before + 2].get()), nullptr);
    EXPECT_NE(dynamic_cast<ft::CFaultTreeDoc*>(docs[before + 3].get()), nullptr);
    std::vector<std::string> keys;
    for (std::size_t i = before; i < docs.size(); ++i) {
        EXPECT_FALSE(docs[i]->title.empty());
        EXPECT_EQ(docs[i]->workspace, desktop_workspace());
        keys.push_back(std::to_string(docs[i]->key));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());  // every key its own
    // The project tree lists them.
    const QAbstractItemModel& tree = *desktop_.app->Frame()->ProjectTree()->model();
    ASSERT_GT(tree.rowCount(), 0);
    for (std::size_t i = before; i < docs.size(); ++i) {
        const auto found = tree.match(tree.index(0, 0), Qt::DisplayRole,
                                      QString::fromStdString(docs[i]->title), 1,
                                      Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_FALSE(found.isEmpty()) << docs[i]->title;
    }
}

// invest_value with the loss as a setting too.
double invest_value_loss(double gain, double loss) { return std::max(0.6 * gain - 0.4 * loss, 0.0); }

// Picks `value` in the value dialog that clicking `select` opens, with `states` chosen for
// its indexing events (by event name), and presses its OK.
void PickValue(QPushButton* select, const char* value,
               std::vector<std::pair<std::string, std::string>> states = {}) {
    QTimer::singleShot(0, [value, states] {
        auto* v = qobject_cast<CSensitivityValueDlg*>(QApplication::activeModalWidget());
        if (v == nullptr) {
            ADD_FAILURE() << "no value dialog";
            return;
        }
        v->Values()->setCurrentIndex(v->Values()->findText(QString::fromUtf8(value)));
        for (const auto& [event, state] : states)
            for (int i = 0; i < 6; ++i)
                if (v->StateLabel(i)->text().endsWith(QString::fromStdString(" " + event)))
                    v->StateList(i)->setCurrentText(QString::fromStdString(state));
        v->OkButton()->click();
        if (v->isVisible()) v->reject();
    });
    QTest::mouseClick(select, Qt::LeftButton);
}

std::vector<CSensDoc*> SensDocs() {
    std::vector<CSensDoc*> out;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* c = dynamic_cast<CSensDoc*>(d.get())) out.push_back(c);
    return out;
}

// A rainbow set up through the dialog: Gain over a range of steps, then of a step size, then
// Gain against Loss; every run's expected value is the better of investing and not, worked
// out by formula.
TEST_F(AnalysisSetupTest, RainbowsSetUpThroughTheDialogGiveTheModelsValues) {
    CEditTextDoc& program = AddInvest();
    struct OneWay {
        const char* from;
        const char* to;
        const char* steps;      // the number of steps form, or
        const char* step_size;  // the step size form
        std::vector<double> gains;
    };
    const OneWay one_ways[] = {
        {"0", "150", "4", nullptr, {0, 50, 100, 150}},
        // 0 to 170 by 40: five whole steps, the range ends at 160.
        {"0", "170", nullptr, "40", {0, 40, 80, 120, 160}},
    };
    for (const OneWay& c : one_ways) {
        SCOPED_TRACE(c.to);
        QTimer::singleShot(0, [&c] {
            auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
            if (d == nullptr) {
                ADD_FAILURE() << "no rainbow dialog";
                return;
            }
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Rainbow Diagram - Invest"));
            EXPECT_FALSE(d->AxisGroup(1)->isVisibleTo(d));
            EXPECT_EQ(d->AxisGroup(0)->title(), QStringLiteral("Variable"));
            // The first opening has no value yet: OK waits for one.
            if (d->Name(0)->text().isEmpty()) {
                EXPECT_FALSE(d->OkButton()->isEnabled());
            }
            PickValue(d->Select(0), "Gain");
            EXPECT_EQ(d->Name(0)->text(), QStringLiteral("Gain"));
            EXPECT_EQ(d->Current(0)->text(), QStringLiteral("100"));
            d->From(0)->setText(QString::fromUtf8(c.from));
            d->To(0)->setText(QString::fromUtf8(c.to));
            if (c.steps) d->Steps(0)->setText(QString::fromUtf8(c.steps));
            if (c.step_size) d->StepSize(0)->setText(QString::fromUtf8(c.step_size));
            EXPECT_TRUE(d->OkButton()->isEnabled());
            d->OkButton()->click();
        });
        const std::size_t before = SensDocs().size();
        desktop_.app->RouteCommand(kCommandOneWayRainbow);
        ASSERT_EQ(SensDocs().size(), before + 1);
        CSensDoc& one = *SensDocs().back();
        EXPECT_FALSE(one.IsTwoWay());
        for (std::size_t i = 0; i < c.gains.size(); ++i)
            EXPECT_NEAR(one.Cell(static_cast<int>(i), 0).ev, invest_value(c.gains[i], 0.6), 1e-9) << i;
        EXPECT_EQ(program.run_options.rainbow_kind, 0);
    }

    // Two-way: Gain 50..150 in 3 steps against Loss 40..120 in 2. The opening offers the last
    // request again.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            ADD_FAILURE() << "no rainbow dialog";
            return;
        }
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Two-Way Rainbow Diagram - Invest"));
        EXPECT_EQ(d->Name(0)->text(), QStringLiteral("Gain"));
        EXPECT_EQ(d->From(0)->text(), QStringLiteral("0"));
        EXPECT_EQ(d->To(0)->text(), QStringLiteral("160"));
        EXPECT_EQ(d->Steps(0)->text(), QStringLiteral("5"));
        EXPECT_EQ(d->StepSize(0)->text(), QStringLiteral("40"));
        EXPECT_TRUE(d->ByCount(0)->isChecked());
        EXPECT_FALSE(d->OkButton()->isEnabled());  // no second value yet
        PickValue(d->Select(1), "Loss");
        d->From(0)->setText(QStringLiteral("50"));
        d->To(0)->setText(QStringLiteral("150"));
        d->Steps(0)->setText(QStringLiteral("3"));
        d->From(1)->setText(QStringLiteral("40"));
        d->To(1)->setText(QStringLiteral("120"));
        d->Steps(1)->setText(QStringLiteral("2"));
        d->OkButton()->click();
    });
    // The run's status dialog names the analysis while the run writes the log.
    std::set<std::string> status_seen;
    {
        fixture::TestHost spy;
        spy.log_pane = [&](std::string_view text, const LogCharFormat* format, int flag) {
            if (auto* dialog = dynamic_cast<CRunStatusDlg*>(current_run_status_window()))
                status_seen.insert(std::string(dialog->caption ? dialog->caption : "") + "|" +
                                   (dialog->initial_text ? dialog->initial_text : ""));
            desktop_.app->Frame()->AppendSessionLog(text, format, flag);
        };
        desktop_.app->RouteCommand(kCommandTwoWayRainbow);
    }
    EXPECT_EQ(status_seen, std::set<std::string>{"Two-Way Sensitivity|Performing sensitivity analysis ..."});
    ASSERT_EQ(SensDocs().size(), 3u);
    CSensDoc& two = *SensDocs().back();
    EXPECT_TRUE(two.IsTwoWay());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(two.Cell(i, j).ev, invest_value_loss(50.0 + 50 * i, 40.0 + 80 * j), 1e-9) << i << j;
    EXPECT_EQ(program.run_options.rainbow_kind, 1);
    EXPECT_TRUE(boxes_.empty());

    // Cancelled: no document.
    QTimer::singleShot(0, [] {
        if (QWidget* w = QApplication::activeModalWidget()) static_cast<QDialog*>(w)->reject();
    });
    desktop_.app->RouteCommand(kCommandOneWayRainbow);
    EXPECT_EQ(SensDocs().size(), 3u);
    EXPECT_EQ(bound_run_context(), nullptr);
}

// The two forms of an axis's steps follow each other as the user types, and OK's checks: a
// step that leaves the range, and the question before many runs (none once the model says
// not to warn).
TEST_F(AnalysisSetupTest, RainbowStepFormsAndChecks) {
    CEditTextDoc& program = AddInvest();
    std::vector<std::string> questions;
    int answer = kPromptNo;
    int check = 0;
    desktop_.host->prompt = [&](PromptRequest& r) {
        questions.push_back(r.question);
        EXPECT_EQ(r.check_text, "Don't warn again if number of runs is large.");
        r.check_state = check;
        return answer;
    };
    struct Sync {
        const char* from;
        const char* to;
        const char* step_size;  // typed: the number of steps follows, or
        const char* steps;      // typed: the step size follows
        const char* shown;
    };
    const Sync syncs[] = {
        {"0", "10", "3", nullptr, "4"},
        {"0", "0.3", "0.1", nullptr, "4"},  // 0.3/0.1 rounds below 3: the tolerance keeps 4
        {"0", "10", nullptr, "5", "2.5"},
        {"0", "10", nullptr, "1", ""},
        {"0", "10", "0", nullptr, ""},
    };
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            ADD_FAILURE() << "no rainbow dialog";
            return;
        }
        PickValue(d->Select(0), "Gain");
        PickValue(d->Select(1), "Loss");
        d->From(1)->setText(QStringLiteral("0"));
        d->To(1)->setText(QStringLiteral("100"));
        d->Steps(1)->setText(QStringLiteral("3"));
        for (const Sync& c : syncs) {
            SCOPED_TRACE(std::string(c.to) + (c.step_size ? c.step_size : c.steps));
            d->From(0)->setText(QString::fromUtf8(c.from));
            d->To(0)->setText(QString::fromUtf8(c.to));
            if (c.step_size) {
                d->StepSize(0)->setText(QString::fromUtf8(c.step_size));
                EXPECT_TRUE(d->ByStep(0)->isChecked());
                EXPECT_EQ(d->Steps(0)->text(), QString::fromUtf8(c.shown));
            } else {
                d->Steps(0)->setText(QString::fromUtf8(c.steps));
                EXPECT_TRUE(d->ByCount(0)->isChecked());
                EXPECT_EQ(d->StepSize(0)->text(), QString::fromUtf8(c.shown));
            }
        }
        // A zero step and a single step leave OK disabled.
        EXPECT_FALSE(d->OkButton()->isEnabled());
        d->Steps(0)->setText(QStringLiteral("1"));
        EXPECT_FALSE(d->OkButton()->isEnabled());
        // A step beyond the range: OK says so and stays open.
        d->StepSize(0)->setText(QStringLiteral("20"));
        d->accept();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(boxes_, std::vector<std::string>{
                              "Step size is too large. Please adjust it to be smaller or increase \"To\"."});
        // 22 by 3: 66 runs asked about; No closes the dialog as cancelled.
        d->Steps(0)->setText(QStringLiteral("22"));
        EXPECT_TRUE(d->OkButton()->isEnabled());
        d->OkButton()->click();
        EXPECT_FALSE(d->isVisible());
    });
    desktop_.app->RouteCommand(kCommandTwoWayRainbow);
    EXPECT_EQ(questions, std::vector<std::string>{"The rainbow diagram you are requesting requires 66 runs of the "
                                                  "model. Are you sure you wish to continue?"});
    EXPECT_TRUE(SensDocs().empty());

    // Yes with "Don't warn again": the rainbow runs, and the next large one asks nothing.
    answer = kPromptDefaultYes;
    check = 1;
    for (int round = 0; round < 2; ++round) {
        QTimer::singleShot(0, [] {
            auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
            if (d == nullptr) {
                ADD_FAILURE() << "no rainbow dialog";
                return;
            }
            PickValue(d->Select(0), "Gain");
            d->From(0)->setText(QStringLiteral("0"));
            d->To(0)->setText(QStringLiteral("210"));
            d->Steps(0)->setText(QStringLiteral("22"));
            d->OkButton()->click();
        });
        desktop_.app->RouteCommand(kCommandOneWayRainbow);
    }
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_NE(questions[1].find(" 22 runs "), std::string::npos);
    EXPECT_NE(program.advanced_flags & 0x10, 0);
    ASSERT_EQ(SensDocs().size(), 2u);
    for (int i = 0; i < 22; ++i) EXPECT_NEAR(SensDocs()[1]->Cell(i, 0).ev, invest_value(10.0 * i, 0.6), 1e-9) << i;
}

// With two objective functions the dialog lists them; the rainbow charts the one chosen and
// says which in its title.
TEST_F(AnalysisSetupTest, RainbowOfTheChosenObjective) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Objectives");
    p.SetText(
        "chance A.{lo, hi} = {0.5};\n"
        "value X = 10;\n"
        "value VA given A = 0, 10;\n"
        "value VB given A = X, 2 * X;\n"
        "sequence(attributes = 2, objective = {$1, $2}):\n"
        "gamble on A then get VB, VA\n");
    desktop_workspace()->SetMainModel(&p);
    for (const int chosen : {0, 1}) {
        QTimer::singleShot(0, [chosen] {
            auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
            if (d == nullptr) {
                ADD_FAILURE() << "no rainbow dialog";
                return;
            }
            ASSERT_TRUE(d->Objectives()->isVisibleTo(d));
            EXPECT_EQ(d->Objectives()->count(), 2);
            EXPECT_EQ(d->Objectives()->itemText(1), QStringLiteral("Objective Function 2"));
            d->Objectives()->setCurrentIndex(chosen);
            PickValue(d->Select(0), "X");
            d->From(0)->setText(QStringLiteral("1"));
            d->To(0)->setText(QStringLiteral("3"));
            d->Steps(0)->setText(QStringLiteral("3"));
            d->OkButton()->click();
        });
        desktop_.app->RouteCommand(kCommandOneWayRainbow);
        ASSERT_EQ(SensDocs().size(), static_cast<std::size_t>(chosen + 1));
        CSensDoc& doc = *SensDocs().back();
        EXPECT_EQ(doc.GetTitle(0), "Objective Function " + std::to_string(chosen + 1));
        // The first objective is VB: X or 2 X at even odds, 1.5 X; the second is VA: 0 or 10
        // at even odds, 5 whatever X is.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(doc.Cell(i, 0).ev, chosen == 0 ? 1.5 * (1 + i) : 5.0, 1e-9) << chosen << " " << i;
    }
}

// The value dialog: the constant values in name order, the middle state of each indexing
// event, the chosen cell's path, index and number, and "(Not constant)" with OK disabled for
// a cell that computes.
TEST_F(AnalysisSetupTest, SensitivityValueDialogChoosesACell) {
    AddInvest();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            ADD_FAILURE() << "no rainbow dialog";
            return;
        }
        QTimer::singleShot(0, [&] {
            auto* v = qobject_cast<CSensitivityValueDlg*>(QApplication::activeModalWidget());
            if (v == nullptr) {
                ADD_FAILURE() << "no value dialog";
                return;
            }
            checked = true;
            EXPECT_EQ(v->windowTitle(), QStringLiteral("Select Value for Rainbow Diagram"));
            QStringList values;
            for (int i = 0; i < v->Values()->count(); ++i) values << v->Values()->itemText(i);
            EXPECT_EQ(values, (QStringList{"Gain", "Loss", "Payoff"}));
            // The last value without indexing events is chosen first.
            EXPECT_EQ(v->Values()->currentText(), QStringLiteral("Loss"));
            EXPECT_FALSE(v->ConditioningGroup()->isVisibleTo(v));
            EXPECT_EQ(v->CurrentValue()->text(), QStringLiteral("80"));
            EXPECT_EQ(v->value_path, "Loss");
            const int short_height = v->sizeHint().height();
            v->Values()->setCurrentText(QStringLiteral("Payoff"));
            EXPECT_TRUE(v->ConditioningGroup()->isVisibleTo(v));
            EXPECT_GT(v->sizeHint().height(), short_height);
            EXPECT_EQ(v->row_count, 2);
            // Two states each: the first is the middle one. Invest yes is the cell "Gain":
            // it computes, so it cannot be chosen.
            EXPECT_EQ(v->CurrentValue()->text(), QStringLiteral("(Not constant)"));
            EXPECT_FALSE(v->OkButton()->isEnabled());
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(v->StateList(i)->currentIndex(), 0);
                if (v->StateLabel(i)->text().endsWith(QStringLiteral(" Invest"))) {
                    EXPECT_EQ(v->StateLabel(i)->text(), QStringLiteral("&%1. Invest").arg(i + 1));
                    v->StateList(i)->setCurrentText(QStringLiteral("no"));
                }
            }
            // Cells in the order (yes, good), (yes, bad), (no, good), (no, bad): "no" and
            // "good" is cell 2, the constant 0.
            EXPECT_EQ(v->cell_index, 2);
            EXPECT_EQ(v->CurrentValue()->text(), QStringLiteral("0"));
            EXPECT_TRUE(v->OkButton()->isEnabled());
            EXPECT_NE(v->value_path.find("Invest.no"), std::string::npos);
            EXPECT_NE(v->value_path.find("Market.good"), std::string::npos);
            EXPECT_EQ(v->value_path.substr(0, 7), "Payoff|");
            v->OkButton()->click();
        });
        QTest::mouseClick(d->Select(0), Qt::LeftButton);
        EXPECT_EQ(d->Current(0)->text(), QStringLiteral("0"));
        EXPECT_EQ(d->Name(0)->text().left(7), QStringLiteral("Payoff|"));
        d->reject();
    });
    desktop_.app->RouteCommand(kCommandOneWayRainbow);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(SensDocs().empty());
}

// ---- The frame's own controls --------------------------------------------------------------

TEST(UndoButtonTest, TheTooltipNamesTheStepAFaultTreeWouldUndo) {
    CEditTextDoc program;
    CDrawDoc model;
    CDrawDoc policy;
    policy.kind_flags = 1;
    ft::CFaultTreeDoc no_undo;
    no_undo.m_flags &= ~ft::kDocUndo;
    ft::CFaultTreeDoc tree;
    ASSERT_TRUE(tree.MakeUndoBuffer(4));
    ft::CFaultTreeDoc stepped;
    ASSERT_TRUE(stepped.MakeUndoBuffer(4));
    ASSERT_TRUE(stepped.SaveUndo("Add Gate"));
    struct Case {
        const char* what;
        const CJovSubDoc* active;
        bool enabled;
        const char* tooltip;
    };
    const Case cases[] = {
        {"none", nullptr, false, "Undo last action"},
        {"program", &program, true, "Undo last action"},
        {"model", &model, true, "Undo last action"},
        {"policy view", &policy, false, "Undo last action"},
        {"tree without undo", &no_undo, true, "Undo last action"},
        {"tree with no step", &tree, true, "Undo last action"},
        {"tree after a step", &stepped, true, "Undo Add Gate"},
    };
    for (const Case& c : cases) {
        const UndoButtonState s = UndoStateOf(c.active);
        EXPECT_EQ(s.enabled, c.enabled) << c.what;
        EXPECT_EQ(s.tooltip, c.tooltip) << c.what;
    }
}

// Two chance events with their own values: gambled alone, A gives 25 or 35 at even odds and B
// 5 (0.75) or 105 (0.25), the other one averaged.
constexpr char kTwoEvents[] =
    "chance A.{lo, hi} = {0.5};\n"
    "chance B.{lo, hi} = {0.75};\n"
    "value VA given A = 0, 10;\n"
    "value VB given B = 0, 100;\n"
    "sequence:\n";

// The event tornados run from the Tornado button give the bars of the same run made headless,
// and the bars the model's values give by hand.
TEST_F(AnalysisSetupTest, EventTornadosMatchTheHeadlessRun) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Events");
    p.SetText(std::string(kTwoEvents) + "gamble on A then gamble on B then get VA + VB\n");
    desktop_workspace()->SetMainModel(&p);
    const struct {
        int command;
        int mode;
        int tornado_kind;
        std::uint32_t chart_kind;
    } cases[] = {{kCommandDeterministicEventTornado, kEventTornadoDeterministic, 4, kBarKindEventTornado},
                 {kCommandProbabilisticEventTornado, kEventTornadoProbabilistic, 5, kBarKindEventTornado}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t before = Charts().size();
        desktop_.app->RouteCommand(c.command);
        ASSERT_EQ(Charts().size(), before + 1);
        EXPECT_EQ(bound_run_context(), nullptr);
        EXPECT_EQ(p.run_options.tornado_kind, c.tornado_kind);
        CBarGraphDoc& chart = *Charts().back();
        EXPECT_EQ(chart.kind & kBarKindTornadoMask, c.chart_kind & kBarKindTornadoMask);
        if (c.mode == kEventTornadoDeterministic) {
            for (const auto& [title, p10, p90] : {std::tuple{"A", 25.0, 35.0}, std::tuple{"B", 5.0, 105.0}}) {
                const BarItem* bar = find_bar(chart, title);
                ASSERT_NE(bar, nullptr) << title;
                ASSERT_EQ(bar->points.size(), 2u);
                EXPECT_NEAR(bar->points[0].low, p10, 0.5) << title;
                EXPECT_NEAR(bar->points[1].high, p90, 0.5) << title;
            }
        }
        RunContext& headless = p.run_contexts[0];
        ASSERT_TRUE(prepare_program_compile(p, true, headless));
        EventTornadoRequest request;
        request.mode = c.mode;
        request.method = apply_evaluation_method(headless);
        request.compile = [&p](RunContext& ctx) { return prepare_program_compile(p, true, ctx); };
        CBarGraphDoc direct;
        run_event_tornado(headless, direct, request);
        for (const char* title : {"A", "B"}) {
            const BarItem* desk = find_bar(chart, title);
            const BarItem* head = find_bar(direct, title);
            ASSERT_TRUE(desk != nullptr && head != nullptr) << title;
            ASSERT_EQ(desk->points.size(), head->points.size());
            for (std::size_t i = 0; i < desk->points.size(); ++i) {
                EXPECT_DOUBLE_EQ(desk->points[i].low, head->points[i].low) << title;
                EXPECT_DOUBLE_EQ(desk->points[i].high, head->points[i].high) << title;
            }
        }
    }
}

// The model's own gamble settings: all "dont" refuses the event tornado, a setting against the
// mode asks first, and a No leaves no chart.
TEST_F(AnalysisSetupTest, EventTornadoChecksTheModelsGambleSettings) {
    const struct {
        const char* sequence;
        int command;
        const char* message;  // the box shown, or none
        int answer;           // to the question
        bool chart;
    } cases[] = {
        {"dont gamble on A then dont gamble on B then get VA + VB\n", kCommandDeterministicEventTornado,
         kAllDontGamble, IDOK, false},
        {"always gamble on A then gamble on B then get VA + VB\n", kCommandDeterministicEventTornado,
         "always", IDNO, false},
        {"always gamble on A then gamble on B then get VA + VB\n", kCommandDeterministicEventTornado,
         "always", IDYES, true},
        {"dont gamble on A then gamble on B then get VA + VB\n", kCommandProbabilisticEventTornado, "don't",
         IDYES, true},
        // A "dont" on one event is what a deterministic tornado does anyway: no question.
        {"dont gamble on A then gamble on B then get VA + VB\n", kCommandDeterministicEventTornado, nullptr,
         IDYES, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        CEditTextDoc& p = desktop_workspace()->AddProgram("Events" + std::to_string(++n));
        p.SetText(std::string(kTwoEvents) + c.sequence);
        desktop_workspace()->SetMainModel(&p);
        boxes_.clear();
        desktop_.host->box = [this, &c](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return c.answer;
        };
        const std::size_t before = Charts().size();
        desktop_.app->RouteCommand(c.command);
        EXPECT_EQ(Charts().size(), before + (c.chart ? 1 : 0));
        EXPECT_EQ(bound_run_context(), nullptr);
        if (c.message == nullptr) {
            EXPECT_TRUE(boxes_.empty());
        } else if (std::string(c.message) == kAllDontGamble) {
            EXPECT_EQ(boxes_, std::vector<std::string>{kAllDontGamble});
        } else {
            const std::string asked = std::string("Some chance events have \"") + c.message +
                                      " gamble\" specified. This setting will be preserved during the tornado "
                                      "runs and may impact the results from the tornado. Continue?";
            EXPECT_EQ(boxes_, std::vector<std::string>{asked});
        }
    }
}

// With two objective functions the user picks the one the tornado charts; Cancel runs nothing.
TEST_F(AnalysisSetupTest, EventTornadoOffersTheObjectiveFunctions) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Objectives");
    p.SetText(
        "chance A.{lo, hi} = {0.5};\n"
        "chance B.{lo, hi} = {0.75};\n"
        "value VA given A = 0, 10;\n"
        "value VB given B = 0, 100;\n"
        "sequence(attributes = 2, objective = {$1, $2}):\n"
        "gamble on A then gamble on B then get VA, VB\n");
    desktop_workspace()->SetMainModel(&p);
    for (const int row : {-1, 1}) {
        SCOPED_TRACE(row);
        std::vector<std::string> lines;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<CSelectFromListDlg*>(QApplication::activeModalWidget());
            if (d == nullptr) {
                ADD_FAILURE() << "no objective list";
                return;
            }
            // The list is a view over a model: its lines are asked of the model.
            const QAbstractItemModel& offered = *d->List()->model();
            for (int i = 0; i < offered.rowCount(); ++i)
                lines.push_back(offered.index(i, 0).data().toString().toStdString());
            if (row < 0) {
                d->reject();
            } else {
                d->List()->setCurrentIndex(offered.index(row, 0));
                d->accept();
            }
        });
        const std::size_t before = Charts().size();
        desktop_.app->RouteCommand(kCommandDeterministicEventTornado);
        EXPECT_EQ(lines, (std::vector<std::string>{"Objective Function 1", "Objective Function 2"}));
        EXPECT_EQ(bound_run_context(), nullptr);
        if (row < 0) {
            EXPECT_EQ(Charts().size(), before);
            continue;
        }
        ASSERT_EQ(Charts().size(), before + 1);
        // The second objective (VB): B alone gives 0 (0.75) or 100; A alone leaves it at 25.
        const BarItem* b = find_bar(*Charts().back(), "B");
        ASSERT_NE(b, nullptr);
        EXPECT_NEAR(b->points[0].low, 0.0, 0.5);
        EXPECT_NEAR(b->points[1].high, 100.0, 0.5);
        const BarItem* a = find_bar(*Charts().back(), "A");
        ASSERT_NE(a, nullptr);
        EXPECT_NEAR(a->points[0].low, 25.0, 0.5);
        EXPECT_NEAR(a->points[1].high, 25.0, 0.5);
    }
}

// The option value chart's set-up: each decision's default alternative typed into the list
// (empty or unknown alternatives refused with their messages) holds the decision in the base run;
// the bar is what freeing it adds, by formula and as the headless run gives it.
TEST_F(AnalysisSetupTest, OptionValueChartHoldsTheTypedDefaultAlternatives) {
    CEditTextDoc& program = AddInvest();
    const struct {
        const char* alternative;
        double base;  // Invest held at the alternative
    } cases[] = {{"no", 0.0}, {"yes", invest_value(100, 0.6)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alternative);
        boxes_.clear();
        QTimer::singleShot(0, [this, &c] {
            auto* d = qobject_cast<CCompileStructDlg*>(QApplication::activeModalWidget());
            if (d == nullptr) {
                ADD_FAILURE() << "no set-up dialog";
                return;
            }
            titles_.push_back(d->windowTitle().toStdString());
            EXPECT_EQ(d->Rows()->columnCount(), 2);
            EXPECT_EQ(d->Rows()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Decision"));
            EXPECT_EQ(d->Rows()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Default Alternative"));
            ASSERT_EQ(d->Rows()->rowCount(), 1);
            EXPECT_EQ(d->Rows()->Text(0, 0), "Invest");
            EXPECT_EQ(d->EvaluationMethod()->text(), "Full tree enumeration");
            EXPECT_FALSE(d->SaveDefaults()->isVisibleTo(d));  // a program has no model nodes
            // An empty cell, and a stale text that is no alternative (the drop-down offers
            // only the alternatives), are refused.
            for (const char* bad : {"", "maybe"}) {
                d->Rows()->SetText(0, 1, QString::fromUtf8(bad));
                d->accept();
                EXPECT_TRUE(d->isVisible()) << bad;
            }
            EXPECT_TRUE(Edit(*d, 0, 1, c.alternative));
            d->accept();
        });
        const std::size_t before = Charts().size();
        desktop_.app->RouteCommand(kCommandOptionValueChart);
        EXPECT_EQ(titles_.back(), "Option Value Chart Setup - Invest");
        EXPECT_EQ(boxes_, (std::vector<std::string>{"Default alternative not set for decision: Invest. Please specify.",
                                                    "Invalid default alternative for decision: Invest. Please re-specify."}));
        EXPECT_EQ(bound_run_context(), nullptr);
        ASSERT_EQ(Charts().size(), before + 1);
        CBarGraphDoc& chart = *Charts().back();
        EXPECT_EQ(chart.kind, kBarKindColumns | kBarKindOptionValues);
        ASSERT_EQ(chart.ev_bases.size(), 1u);
        EXPECT_NEAR(chart.ev_bases[0], c.base, 1e-9);
        ASSERT_EQ(chart.series.size(), 1u);
        ASSERT_EQ(chart.series.front().bars.size(), 1u);
        const BarPoint& bar = chart.series.front().bars.front().points.at(0);
        EXPECT_NEAR(bar.high, invest_value(100, 0.6), 1e-9);
        EXPECT_NEAR(bar.result, invest_value(100, 0.6) - c.base, 1e-9);

        // Headless: the same default on a fresh compile.
        RunContext& headless = program.run_contexts[0];
        ASSERT_TRUE(prepare_program_compile(program, true, headless));
        for (Event* e = headless.compiled_model->event_list; e; e = e->next)
            if (e->kind == kEventDecision) e->default_state = std::string(c.alternative) == "yes" ? 0 : 1;
        CBarGraphDoc direct;
        OptionValueRequest request;
        request.method = apply_evaluation_method(headless);
        run_option_value_chart(headless, direct, request);
        EXPECT_DOUBLE_EQ(direct.ev_bases[0], chart.ev_bases[0]);
        EXPECT_DOUBLE_EQ(direct.series.front().bars.front().points.at(0).result, bar.result);
    }
}

// With "don't show dialog again" stored and every decision given a default, the chart runs
// without the dialog; a model with both minimising and maximising decisions is refused.
TEST_F(AnalysisSetupTest, OptionValueChartSkipsTheDialogOrRefuses) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Defaults");
    p.SetText(
        "decision Invest.{yes, no~};\n"
        "chance Market.{good, bad} = {0.6};\n"
        "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
        "sequence:\n"
        "decide on Invest then gamble on Market then get Payoff\n");
    p.run_options.evaluation_method = 1;
    p.run_options.option_value_default_states = 1;
    desktop_workspace()->SetMainModel(&p);
    QTimer::singleShot(0, [] {
        if (QWidget* w = qobject_cast<CCompileStructDlg*>(QApplication::activeModalWidget())) {
            ADD_FAILURE() << "a dialog was shown";
            w->close();
        }
    });
    desktop_.app->RouteCommand(kCommandOptionValueChart);
    ASSERT_EQ(Charts().size(), 1u);
    EXPECT_NEAR(Charts().back()->ev_bases.at(0), 0.0, 1e-9);  // held at "no"
    EXPECT_TRUE(titles_.empty());

    CEditTextDoc& mixed = desktop_workspace()->AddProgram("Mixed");
    mixed.SetText(
        "decision A.{a1, a2};\n"
        "decision B.{b1, b2};\n"
        "value V given A, B = 1, 2, 3, 4;\n"
        "sequence:\n"
        "decide on A then make a min decision on B then get V\n");
    desktop_workspace()->SetMainModel(&mixed);
    boxes_.clear();
    desktop_.app->RouteCommand(kCommandOptionValueChart);
    EXPECT_EQ(boxes_, std::vector<std::string>{kOptionValueMixedDecisions});
    EXPECT_EQ(Charts().size(), 1u);
    EXPECT_EQ(bound_run_context(), nullptr);
}

// A value tornado of a model of decisions only offers the tornado by initial decision
// alternatives; ticked, it runs one value tornado per alternative, as headless.
TEST_F(AnalysisSetupTest, ValueTornadoByInitialDecisionAlternatives) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Choice");
    p.SetText(
        "decision D.{a, b};\n"
        "value Gain = 100;\n"
        "value V given D = Gain, 60;\n"
        "sequence:\n"
        "decide on D then get V\n");
    p.run_options.evaluation_method = 1;
    desktop_workspace()->SetMainModel(&p);
    TornadoRequest chosen;
    OnDialog([&](CCompileStructDlg& d) {
        ASSERT_NE(d.InitialAlternatives(), nullptr);
        EXPECT_TRUE(d.InitialAlternatives()->isVisibleTo(&d));
        EXPECT_TRUE(d.InitialAlternatives()->isEnabled());
        Choose(d, "Gain", "50", "100", "150");
        d.InitialAlternatives()->setChecked(true);
        d.accept();
        chosen = d.Request();
    });
    desktop_.app->RouteCommand(kCommandValueTornado);
    EXPECT_TRUE(chosen.initial_alternatives);
    ASSERT_EQ(Charts().size(), 1u);
    CBarGraphDoc& chart = *Charts().back();
    EXPECT_NE(chart.kind & kBarKindInitialAlternatives, 0u);

    RunContext& headless = p.run_contexts[0];
    ASSERT_TRUE(prepare_program_compile(p, true, headless));
    TornadoRequest again = chosen;
    for (TornadoInput& in : again.inputs) {
        in.symbol = headless.compiled_model->FindSymbol(in.label);
        ASSERT_NE(in.symbol, nullptr);
        in.cell = static_cast<ValueCell*>(in.symbol->cells);
    }
    again.method = apply_evaluation_method(headless);
    CBarGraphDoc direct;
    run_tornado(headless, direct, again, false);
    ASSERT_EQ(direct.series.size(), chart.series.size());
    for (auto s = chart.series.begin(), t = direct.series.begin(); s != chart.series.end(); ++s, ++t) {
        ASSERT_EQ(s->bars.size(), t->bars.size());
        for (auto a = s->bars.begin(), b = t->bars.begin(); a != s->bars.end(); ++a, ++b) {
            EXPECT_DOUBLE_EQ(extent_of(*a).low, extent_of(*b).low);
            EXPECT_DOUBLE_EQ(extent_of(*a).high, extent_of(*b).high);
        }
    }
    // Alternative a spans Gain 50..150, b stays at 60.
    bool spans = false;
    for (const BarSeries& s : chart.series)
        for (const BarItem& b : s.bars) {
            const Extent e = extent_of(b);
            spans = spans || (std::abs(e.low - 50) < 1e-9 && std::abs(e.high - 150) < 1e-9);
        }
    EXPECT_TRUE(spans);

    // The model begins with a gamble now: Modify and Refresh warn that the initial decision is
    // gone, open no set-up and leave the chart's bars as they were.
    std::vector<Extent> before;
    for (const BarSeries& s : chart.series)
        for (const BarItem& b : s.bars) before.push_back(extent_of(b));
    fw::Document document(&chart, nullptr);
    std::unique_ptr<QMdiSubWindow> window(
        desktop_.app->Frame()->AddChildFrame(new fw::View(&document), QStringLiteral("Tornado")));
    p.SetText(
        "chance M.{good, bad} = {0.5};\n"
        "value Gain = 100;\n"
        "value V given M = Gain, 60;\n"
        "sequence:\n"
        "gamble on M then get V\n");
    for (int command : {kCommandModify, kCommandRefresh}) {
        SCOPED_TRACE(command);
        boxes_.clear();
        bool opened = false;
        QTimer::singleShot(0, [&opened] {
            if (auto* d = qobject_cast<CCompileStructDlg*>(QApplication::activeModalWidget())) {
                opened = true;
                d->reject();
            }
        });
        desktop_.app->RouteCommand(command);
        QApplication::processEvents();
        EXPECT_EQ(boxes_, std::vector<std::string>{"Unable to update tornado. Initial decision no longer exists."});
        EXPECT_FALSE(opened);
        EXPECT_EQ(bound_run_context(), nullptr);
        std::vector<Extent> after;
        for (const BarSeries& s : chart.series)
            for (const BarItem& b : s.bars) after.push_back(extent_of(b));
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_DOUBLE_EQ(after[i].low, before[i].low);
            EXPECT_DOUBLE_EQ(after[i].high, before[i].high);
        }
    }
    window.reset();

    // With chance events the box is not offered.
    AddInvest();
    OnDialog([](CCompileStructDlg& d) {
        EXPECT_FALSE(d.InitialAlternatives()->isVisibleTo(&d));
        d.reject();
    });
    desktop_.app->RouteCommand(kCommandValueTornado);
}

// The option value rows follow the order in which the sequence takes the decisions, whatever
// the order of their declarations; a decision the sequence never takes has no row.
TEST_F(AnalysisSetupTest, OptionValueRowsFollowTheSequence) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Order");
    p.SetText(
        "decision Unused.{u1, u2};\n"
        "decision Second.{s1, s2~};\n"
        "decision First.{f1~, f2};\n"
        "value V given First, Second = 1, 2, 3, 4;\n"
        "sequence:\n"
        "decide on First then decide on Second then get V\n");
    desktop_workspace()->SetMainModel(&p);
    std::vector<std::string> rows;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CCompileStructDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            ADD_FAILURE() << "no set-up dialog";
            return;
        }
        for (int r = 0; r < d->Rows()->rowCount(); ++r)
            rows.push_back(d->Rows()->Text(r, 0).toStdString() + "=" + d->Rows()->Text(r, 1).toStdString());
        d->reject();
    });
    desktop_.app->RouteCommand(kCommandOptionValueChart);
    EXPECT_EQ(rows, (std::vector<std::string>{"First=f1", "Second=s2"}));
    EXPECT_TRUE(Charts().empty());
}

// "Save above settings as Default Alternatives", offered for model documents, gives each
// decision's node the chosen alternative as its default; unticked, the nodes keep theirs. The
// compiled decisions hold the chosen alternatives either way.
TEST_F(AnalysisSetupTest, OptionValueSaveDefaultsWritesTheModelNodes) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Two");
    p.SetText(
        "decision A.{a1, a2};\n"
        "decision B.{b1, b2, b3};\n"
        "value V given A, B = 1, 2, 3, 4, 5, 6;\n"
        "sequence:\n"
        "decide on A then decide on B then get V\n");
    RunContext& context = p.run_contexts[0];
    ASSERT_TRUE(prepare_program_compile(p, true, context));
    CDrawDoc drawing;
    ModelNode* a = drawing.AddNode(kDecisionNode, "A");
    ModelNode* b = drawing.AddNode(kDecisionNode, "B");
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save);
        a->default_state = b->default_state = -1;
        DesktopSession session{workspace_place()};
        CCompileStructDlg d(session, context);
        d.option_value_mode = true;
        d.fixed_rows = true;
        d.model_doc = &drawing;
        ASSERT_EQ(d.InitDialog(), CCompileStructDlg::Start::kShow);
        ASSERT_TRUE(d.SaveDefaults()->isVisibleTo(&d));
        d.SaveDefaults()->setChecked(save);
        EXPECT_TRUE(Edit(d, 0, 1, "a2"));
        EXPECT_TRUE(Edit(d, 1, 1, "b3"));
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(a->default_state, save ? 1 : -1);
        EXPECT_EQ(b->default_state, save ? 2 : -1);
        for (Event* e = context.compiled_model->event_list; e; e = e->next)
            if (e->kind == kEventDecision) {
                EXPECT_EQ(e->default_state, e->name[0] == 'A' ? 1 : 2);
            }
    }
}

// A market of three states sets the price; the units sold are a value of their own.
constexpr char kPrices[] =
    "chance Market.{good, fair, bad} = {0.5, 0.3};\n"
    "value Price given Market = 10, 6, 2;\n"
    "value Units = 100;\n"
    "sequence:\n"
    "gamble on Market then get Price * Units\n";

// The expected profit with the price of one market state and the units set.
double profit(double good, double fair, double units, double p_good = 0.5, double p_fair = 0.3) {
    return units * (p_good * good + p_fair * fair + (1 - p_good - p_fair) * 2.0);
}

// The value tornado's picker: a cell of a value indexed by an event is chosen through its
// conditioning list, added, replaced and removed; OK checks the rows with the messages of the
// set-up; the chart's bars are the expected profits worked out by formula.
TEST_F(AnalysisSetupTest, ValueTornadoPickerAddsCellsOfIndexedValues) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Prices");
    p.SetText(kPrices);
    p.run_options.evaluation_method = 1;
    desktop_workspace()->SetMainModel(&p);
    OnDialog([this](CCompileStructDlg& d) {
        EXPECT_EQ(d.Rows()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Value"));
        EXPECT_EQ(d.Rows()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Current"));
        // At opening: a row per constant value without indexing events, Units, with its
        // number as the current value; the picker starts at that value.
        EXPECT_EQ(RowNames(d), std::vector<std::string>{"Units"});
        EXPECT_EQ(d.Rows()->Text(0, CCompileStructDlg::kColumnNominal), QStringLiteral("100"));
        EXPECT_EQ(d.Values()->currentText(), QStringLiteral("Units"));
        EXPECT_FALSE(d.ConditioningGroup()->isEnabled());
        EXPECT_EQ(d.conditioning_count, 0);
        EXPECT_EQ(d.value_path, "Units");
        // Price: one list, the middle state of three chosen.
        d.Values()->setCurrentText(QStringLiteral("Price"));
        EXPECT_TRUE(d.ConditioningGroup()->isEnabled());
        EXPECT_EQ(d.ConditioningLabel(0)->text(), QStringLiteral("&1. Market"));
        EXPECT_EQ(d.Conditioning(0)->currentText(), QStringLiteral("fair"));
        EXPECT_FALSE(d.Conditioning(1)->isEnabled());
        EXPECT_EQ(d.value_path, "Price|Market.fair");
        EXPECT_EQ(d.value_cell, 1);
        EXPECT_EQ(d.CurrentValue()->text(), QStringLiteral("6"));
        QTest::mouseClick(d.AddButton(), Qt::LeftButton);
        EXPECT_EQ(RowNames(d), (std::vector<std::string>{"Units", "Price|Market.fair"}));
        EXPECT_EQ(d.FocusedRow(), 1);
        EXPECT_TRUE(d.RemoveButton()->isEnabled());
        EXPECT_EQ(d.Values()->currentText(), QStringLiteral("Units"));  // Add walks on
        // Replace: the focused row becomes Price in a good market.
        d.Values()->setCurrentText(QStringLiteral("Price"));
        d.Conditioning(0)->setCurrentText(QStringLiteral("good"));
        EXPECT_EQ(d.CurrentValue()->text(), QStringLiteral("10"));
        QTest::mouseClick(d.ReplaceButton(), Qt::LeftButton);
        EXPECT_EQ(RowNames(d), (std::vector<std::string>{"Units", "Price|Market.good"}));
        EXPECT_EQ(d.Rows()->Text(1, CCompileStructDlg::kColumnNominal), QStringLiteral("10"));
        // A third row, removed again: the focus goes to the new last row.
        QTest::mouseClick(d.AddButton(), Qt::LeftButton);
        ASSERT_EQ(d.row_count, 3);
        QTest::mouseClick(d.RemoveButton(), Qt::LeftButton);
        EXPECT_EQ(d.row_count, 2);
        EXPECT_EQ(d.FocusedRow(), 1);
        EXPECT_EQ(d.Values()->currentText(), QStringLiteral("Price"));
        EXPECT_EQ(d.Conditioning(0)->currentText(), QStringLiteral("good"));

        // OK's checks, in order, with their messages; the dialog stays open.
        d.accept();
        Edit(d, 0, CCompileStructDlg::kColumnLow, "50");
        Edit(d, 0, CCompileStructDlg::kColumnHigh, "150");
        Edit(d, 1, CCompileStructDlg::kColumnLow, "12");
        Edit(d, 1, CCompileStructDlg::kColumnHigh, "8");
        d.accept();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(boxes_, (std::vector<std::string>{
                              "Low and high value must be specified. Check data for: Units.",
                              "High value must be greater than low value. Check data for: Price|Market.good."}));
        Edit(d, 1, CCompileStructDlg::kColumnLow, "8");
        Edit(d, 1, CCompileStructDlg::kColumnHigh, "12");
        d.accept();
    });
    desktop_.app->RouteCommand(kCommandValueTornado);
    ASSERT_EQ(Charts().size(), 1u);
    CBarGraphDoc& chart = *Charts().back();
    EXPECT_NEAR(chart.ev_bases.at(0), profit(10, 6, 100), 1e-9);
    const struct {
        const char* title;
        double low, high;
    } bars[] = {{"Units", profit(10, 6, 50), profit(10, 6, 150)},
                {"Price|Market.good", profit(8, 6, 100), profit(12, 6, 100)}};
    for (const auto& b : bars) {
        const BarItem* bar = find_bar(chart, b.title);
        ASSERT_NE(bar, nullptr) << b.title;
        const Extent e = extent_of(*bar);
        EXPECT_NEAR(e.low, b.low, 1e-9) << b.title;
        EXPECT_NEAR(e.high, b.high, 1e-9) << b.title;
    }

    // Modify, with the chart's window active: the stored rows come back with their settings;
    // a value gone from the model is dropped with a warning, and the chart is run again
    // without it.
    EXPECT_FALSE(desktop_.app->QueryCommandState(kCommandModify).enabled);
    fw::Document document(&chart, nullptr);
    std::unique_ptr<QMdiSubWindow> window(
        desktop_.app->Frame()->AddChildFrame(new fw::View(&document), QStringLiteral("Tornado")));
    EXPECT_TRUE(desktop_.app->QueryCommandState(kCommandModify).enabled);
    EXPECT_TRUE(desktop_.app->QueryCommandState(kCommandRefresh).enabled);
    p.SetText(
        "chance Market.{good, fair, bad} = {0.5, 0.3};\n"
        "value Price given Market = 10, 6, 2;\n"
        "sequence:\n"
        "gamble on Market then get Price * 100\n");
    boxes_.clear();
    OnDialog([](CCompileStructDlg& d) {
        EXPECT_EQ(RowNames(d), std::vector<std::string>{"Price|Market.good"});
        EXPECT_EQ(d.Rows()->Text(0, CCompileStructDlg::kColumnLow), QStringLiteral("8"));
        EXPECT_EQ(d.Rows()->Text(0, CCompileStructDlg::kColumnNominal), QStringLiteral("10"));
        EXPECT_EQ(d.Rows()->Text(0, CCompileStructDlg::kColumnHigh), QStringLiteral("12"));
        d.accept();
    });
    desktop_.app->RouteCommand(kCommandModify);
    EXPECT_EQ(titles_.back(), "Modify Tornado - Prices");
    EXPECT_EQ(boxes_, std::vector<std::string>{"Value: Units not found. It will be removed from the Tornado."});
    ASSERT_EQ(Charts().size(), 1u);
    EXPECT_EQ(find_bar(chart, "Units"), nullptr);
    ASSERT_NE(find_bar(chart, "Price|Market.good"), nullptr);
    EXPECT_NEAR(extent_of(*find_bar(chart, "Price|Market.good")).low, profit(8, 6, 100), 1e-9);

    // Refresh runs again at once: the chart follows the model's new odds.
    p.SetText(
        "chance Market.{good, fair, bad} = {0.4, 0.4};\n"
        "value Price given Market = 10, 6, 2;\n"
        "sequence:\n"
        "gamble on Market then get Price * 100\n");
    const std::size_t dialogs = titles_.size();
    desktop_.app->RouteCommand(kCommandRefresh);
    EXPECT_EQ(titles_.size(), dialogs);
    const Extent e = extent_of(*find_bar(chart, "Price|Market.good"));
    EXPECT_NEAR(e.low, profit(8, 6, 100, 0.4, 0.4), 1e-9);
    EXPECT_NEAR(e.high, profit(12, 6, 100, 0.4, 0.4), 1e-9);
    EXPECT_EQ(bound_run_context(), nullptr);
    window.reset();
}

// The chance rows of a base case tornado: low the first state, nominal the default when it
// lies strictly inside, else the middle state, high the last; the question about repeated
// settings of an event of three states or more, whose "Yes All" stops it for later rows.
TEST_F(AnalysisSetupTest, ChanceRowsAndTheRepeatedSettingsQuestion) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Odds");
    p.SetText(
        "chance Two.{x, y} = {0.5};\n"
        "chance Three.{a, b, c} = {0.2, 0.3};\n"
        "chance Inner.{p, q, r~, s} = {0.25, 0.25, 0.25};\n"
        "chance Edge.{k, l, m, n~} = {0.25, 0.25, 0.25};\n"
        "value V given Two, Three = 1, 2, 3, 4, 5, 6;\n"
        "sequence:\n"
        "gamble on Two then gamble on Three then gamble on Inner then gamble on Edge then get V\n");
    p.run_options.evaluation_method = 1;
    desktop_workspace()->SetMainModel(&p);
    std::vector<std::string> questions;
    int answer = kPromptFirstOption;
    desktop_.host->prompt = [&](PromptRequest& r) {
        questions.push_back(r.question);
        EXPECT_EQ(r.caption, "Low, Nominal, High Definition");
        EXPECT_EQ(r.first_option, "Yes &All");
        EXPECT_EQ(r.button_count, 3);
        return answer;
    };
    std::vector<std::string> settings;
    OnDialog([&](CCompileStructDlg& d) {
        EXPECT_EQ(d.Rows()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Low State"));
        EXPECT_FALSE(d.ValueGroup()->isVisibleTo(&d));
        for (int r = 0; r < d.Rows()->rowCount(); ++r)
            settings.push_back(d.Rows()->Text(r, 0).toStdString() + ":" + d.Rows()->Text(r, 1).toStdString() + "," +
                               d.Rows()->Text(r, 2).toStdString() + "," + d.Rows()->Text(r, 3).toStdString());
        // Cancel at the question keeps the dialog open.
        answer = kPromptCancel;
        Edit(d, Row(d, "Three"), CCompileStructDlg::kColumnNominal, "a");
        d.accept();
        EXPECT_TRUE(d.isVisible());
        // "Yes All" at the first repeat (Edge now) and Three's is not asked about.
        answer = kPromptFirstOption;
        Edit(d, Row(d, "Edge"), CCompileStructDlg::kColumnHigh, "l");
        d.accept();
    });
    desktop_.app->RouteCommand(kCommandBaseCaseTornado);
    // The rows follow the model's event list, newest declaration first.
    EXPECT_EQ(settings, (std::vector<std::string>{"Edge:k,l,n", "Inner:p,r,s", "Three:a,b,c", "Two:x,x,y"}));
    const auto asked = [](const char* event) {
        return std::string("The chance: ") + event +
               " has 3 or more states yet the low, nominal and high settings are not all different. Continue as "
               "defined?";
    };
    EXPECT_EQ(questions, (std::vector<std::string>{asked("Three"), asked("Edge")}));
    ASSERT_EQ(Charts().size(), 1u);
    // Three varied from a to c with Two held at x: V is 1 or 3 (nominal a).
    const BarItem* three = find_bar(*Charts().back(), "Three");
    ASSERT_NE(three, nullptr);
    EXPECT_NEAR(extent_of(*three).low, 1.0, 1e-9);
    EXPECT_NEAR(extent_of(*three).high, 3.0, 1e-9);
}

// The subtree risk profile's set-up: one row per event with the state it is fixed to or
// "*(All)*"; OK fixes the chosen states and leaves the others free.
TEST_F(AnalysisSetupTest, SubtreeSetUpFixesTheChosenStates) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Tree");
    p.SetText(std::string(kInvest));
    RunContext& context = p.run_contexts[0];
    ASSERT_TRUE(prepare_program_compile(p, true, context));
    Event* market = context.compiled_model->FindEvent("Market");
    Event* invest = context.compiled_model->FindEvent("Invest");
    ASSERT_TRUE(market != nullptr && invest != nullptr);
    market->chosen_state = 1;
    invest->chosen_state = -1;
    DesktopSession session{workspace_place()};
    CCompileStructDlg d(session, context);
    d.conditional_mode = true;
    d.fixed_rows = true;
    d.model_doc = &p;
    d.caption = "Subtree Risk Profile - Tree";
    ASSERT_EQ(d.InitDialog(), CCompileStructDlg::Start::kShow);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Subtree Risk Profile - Tree"));
    EXPECT_EQ(d.BarsGroup()->title(), QStringLiteral("Events"));
    EXPECT_EQ(d.Rows()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Event"));
    EXPECT_EQ(RowNames(d), (std::vector<std::string>{"Invest", "Market"}));
    EXPECT_EQ(d.Rows()->Text(0, 1), QStringLiteral("*(All)*"));
    EXPECT_EQ(d.Rows()->Text(1, 1), QStringLiteral("bad"));
    EXPECT_EQ(d.ObjectiveLabel()->text(), QStringLiteral("Distribution:"));
    EXPECT_EQ(d.Objectives()->currentText(), QStringLiteral("Objective Function"));
    EXPECT_EQ(d.DontShowAgain()->text(),
              QStringLiteral("&Use defaults based on Policy Tree selection; don't show dialog again"));
    d.Rows()->SetText(0, 1, QString());
    d.accept();
    d.Rows()->SetText(0, 1, QStringLiteral("perhaps"));
    d.accept();
    EXPECT_EQ(boxes_, (std::vector<std::string>{"No state setting set for event: Invest. Please specify.",
                                                "Invalid state setting for event: Invest. Please re-specify."}));
    EXPECT_TRUE(Edit(d, 0, 1, "yes"));
    EXPECT_TRUE(Edit(d, 1, 1, "*(All)*"));
    d.DontShowAgain()->setChecked(true);
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(invest->chosen_state, 0);
    EXPECT_EQ(market->chosen_state, -1);
    EXPECT_EQ(p.run_options.subtree_profile_from_policy_tree, 1);
    EXPECT_EQ(d.CollectMode(), 0);
}

// F1 opens the topic of the dialog's mode; the dialogs of a model without constant values
// close at once and say why.
TEST_F(AnalysisSetupTest, SetUpHelpTopicsAndModelsWithoutConstantValues) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Plain");
    p.SetText(std::string(kInvest));
    RunContext& context = p.run_contexts[0];
    ASSERT_TRUE(prepare_program_compile(p, true, context));
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&](const std::string& t) { topics.push_back(t); });
    const struct {
        bool option_value, subtree;
    } modes[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& m : modes) {
        DesktopSession session{workspace_place()};
        CCompileStructDlg d(session, context);
        d.option_value_mode = m.option_value;
        d.conditional_mode = m.subtree;
        d.fixed_rows = true;
        QTest::keyClick(&d, Qt::Key_F1);
    }
    CSensitivityValueDlg value(context);
    QTest::keyClick(&value, Qt::Key_F1);
    DesktopSession session{workspace_place()};
    CRBSensitivityAnalysisDlg rainbow(session, context, p, false);
    QTest::keyClick(&rainbow, Qt::Key_F1);
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
    // Both modes on (no caller does this): no topic.
    EXPECT_EQ(topics, (std::vector<std::string>{"IDD_COMPILE_STRUCT", "ID_RUN_OPTION_VALUE", "ID_COND_DISTRIBUTION",
                                                "IDD_SENSITIVITY_VALUE", "IDD_RB_SENSITIVITY_ANALYSIS"}));

    // A model without values: the value tornado and the value dialog refuse.
    CEditTextDoc& computed = desktop_workspace()->AddProgram("Computed");
    computed.SetText(
        "chance Market.{good, bad} = {0.6};\n"
        "sequence:\n"
        "gamble on Market then get 100\n");
    computed.run_options.evaluation_method = 1;
    desktop_workspace()->SetMainModel(&computed);
    QTimer::singleShot(0, [] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a dialog was shown";
            w->close();
        }
    });
    desktop_.app->RouteCommand(kCommandValueTornado);
    QApplication::processEvents();  // the watch for a dialog ends
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            ADD_FAILURE() << "no rainbow dialog";
            return;
        }
        QTest::mouseClick(d->Select(0), Qt::LeftButton);  // the value dialog closes at once
        EXPECT_EQ(d->Name(0)->text(), QString());
        d->reject();
    });
    desktop_.app->RouteCommand(kCommandOneWayRainbow);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"There are no constant values for the Tornado diagram.",
                                                "There are no constant values for sensitivity analysis."}));
    EXPECT_TRUE(Charts().empty());
    EXPECT_TRUE(SensDocs().empty());
}

// A model's tornado chart in the project tree offers Modify and Refresh on its menu, enabled
// while it is the selected row; other rows do not offer them.
TEST_F(AnalysisSetupTest, ProjectTreeOffersModifyOnTornadoCharts) {
    auto drawing = make_document<CDrawDoc>(test_workspace());
    drawing->key = desktop_workspace()->NewSubDocKey();
    drawing->title = "Plan";
    auto& plan = static_cast<CDrawDoc&>(desktop_workspace()->AddDocument(std::move(drawing)));
    desktop_workspace()->SetMainModel(&plan);
    auto made = make_document<CBarGraphDoc>(test_workspace());
    made->key = desktop_workspace()->NewSubDocKey();
    made->main_model_key = plan.key;
    made->kind = kBarKindValueTornado;
    CJovSubDoc& chart = desktop_workspace()->AddDocument(std::move(made));
    desktop_.app->Frame()->RebuildProjectTree();
    auto* tree = dynamic_cast<CProjectTreeView*>(desktop_.app->Frame()->ProjectTree());
    ASSERT_NE(tree, nullptr);
    const auto entries = [&](const QModelIndex& row) {
        std::vector<std::string> out;
        std::unique_ptr<QMenu> menu = tree->MakeContextMenu(row);
        for (QAction* a : menu->actions())
            if (a->text().contains(QStringLiteral("Tornado")))
                out.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
        return out;
    };
    const QModelIndex chart_row = tree->TreeModel()->IndexOfDocument(&chart);
    ASSERT_TRUE(chart_row.isValid());
    tree->setCurrentIndex(chart_row);
    EXPECT_EQ(entries(chart_row), (std::vector<std::string>{"&Modify Tornado...", "Re&fresh Tornado"}));
    EXPECT_TRUE(entries(tree->TreeModel()->IndexOfDocument(&plan)).empty());
}

// A value node's range record for a cell fills the Low and High of the value's row, and OK
// stores the row's low, current and high back into it; a record never set leaves them empty.
TEST_F(AnalysisSetupTest, ValueRowsReadAndWriteTheNodesRangeRecords) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Ranges");
    p.SetText(std::string(kInvest));
    RunContext& context = p.run_contexts[0];
    ASSERT_TRUE(prepare_program_compile(p, true, context));
    CDrawDoc drawing;
    ModelNode* gain = drawing.AddNode(kValueNode, "Gain");
    // One record of low, high and nominal; Loss's node has its record unset (all ones).
    const double set[3] = {70.0, 130.0, 100.0};
    gain->tables[2] = static_cast<char*>(pool_alloc(drawing.pool, 24));
    std::memcpy(gain->tables[2], set, sizeof set);
    gain->table_entries[1] = 1;
    ModelNode* loss = drawing.AddNode(kValueNode, "Loss");
    loss->tables[2] = static_cast<char*>(pool_alloc(drawing.pool, 24));
    std::memset(loss->tables[2], 0xFF, 24);
    loss->table_entries[1] = 1;
    DesktopSession session{workspace_place()};
    CCompileStructDlg d(session, context);
    d.tornado_kind = kSetupValueTornado;
    d.model_doc = &drawing;
    ASSERT_EQ(d.InitDialog(), CCompileStructDlg::Start::kShow);
    ASSERT_EQ(RowNames(d), (std::vector<std::string>{"Gain", "Loss"}));
    EXPECT_EQ(d.Rows()->Text(0, CCompileStructDlg::kColumnLow), QStringLiteral("70"));
    EXPECT_EQ(d.Rows()->Text(0, CCompileStructDlg::kColumnHigh), QStringLiteral("130"));
    EXPECT_EQ(d.Rows()->Text(1, CCompileStructDlg::kColumnLow), QString());
    Edit(d, 0, CCompileStructDlg::kColumnLow, "60.5");
    Edit(d, 1, CCompileStructDlg::kColumnLow, "40");
    Edit(d, 1, CCompileStructDlg::kColumnHigh, "120");
    d.accept();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    double stored[3];
    std::memcpy(stored, gain->tables[2], sizeof stored);
    EXPECT_EQ(stored[0], 60.5);
    EXPECT_EQ(stored[1], 130.0);
    EXPECT_EQ(stored[2], 100.0);
    std::memcpy(stored, loss->tables[2], sizeof stored);
    EXPECT_EQ(stored[0], 40.0);
    EXPECT_EQ(stored[1], 120.0);
    EXPECT_EQ(stored[2], 80.0);
    // The request carries both rows with their numbers.
    ASSERT_EQ(d.Request().inputs.size(), 2u);
    EXPECT_EQ(d.Request().inputs[0].values[0], 60.5);
    EXPECT_EQ(d.Request().inputs[1].values[1], 80.0);
}

using FrameUpdateTest = AnalysisSetupTest;

TEST_F(FrameUpdateTest, FrameControlsFollowTheActiveDocument) {
    CEditTextDoc program;
    program.title = "P";
    CEditTextDoc command;
    command.status |= kProgramCommand;
    CDrawDoc model;
    struct Case {
        const char* what;
        CJovSubDoc* doc;
        bool undo, highlight;
    };
    const Case cases[] = {
        {"program", &program, true, false},
        {"command program", &command, true, true},
        {"model", &model, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fw::Document document(c.doc, nullptr);
        std::unique_ptr<QMdiSubWindow> window(
            desktop_.app->Frame()->AddChildFrame(new fw::View(&document), QStringLiteral("doc")));
        ASSERT_NE(desktop_.app->Frame()->ActiveView(), nullptr);
        EXPECT_EQ(desktop_.app->QueryCommandState(kCommandUndo).enabled, c.undo);
        EXPECT_EQ(desktop_.app->QueryCommandState(kCommandHighlightItem).enabled, c.highlight);
        EXPECT_EQ(desktop_.app->QueryCommandState(kCommandSelectParameter).enabled, c.highlight);
        // No chart is active: the more-colours button waits for one.
        EXPECT_FALSE(desktop_.app->QueryCommandState(kCommandMoreColours).enabled);
        for (int id : kFrameWorkspaceControls) EXPECT_TRUE(desktop_.app->QueryCommandState(id).enabled) << id;
        window.reset();
    }
    // The Undo buttons carry the tooltip.
    desktop_.app->QueryCommandState(kCommandUndo);
    auto* quick = desktop_.app->Frame()->Ribbon()->QuickAccess()->findChild<QToolButton*>(
        QStringLiteral("RibbonQuick%1").arg(kCommandUndo));
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->toolTip(), QStringLiteral("Undo last action"));
}

TEST_F(FrameUpdateTest, SelectorsFollowEveryDocumentChange) {
    CEditTextDoc& program = AddInvest();
    const auto levels = [&] {
        std::vector<std::string> out;
        for (const auto& e : desktop_.app->Frame()->RibbonState()->FindGroupControl(kRibbonGroupRun, kRibbonLevels)->entries)
            out.push_back(e.text);
        return out;
    };
    Idle();  // the new program is a change of the workspace
    EXPECT_EQ(levels(), (std::vector<std::string>{"(none)", "2", "3 (all)"}));
    // An edit of the program's text (three events now) refills the Levels list at the next idle.
    program.SetText("chance Extra.{a, b} = {0.5};\n" + std::string(kInvest));
    program.UpdateStatusFlags(0, 0, 1, 0);
    Idle();
    EXPECT_EQ(levels(), (std::vector<std::string>{"(none)", "2", "3", "4 (all)"}));
    // Nothing changed since: no refill.
    EXPECT_FALSE(desktop_.app->RefreshOnDocumentChange());
    program.UpdateStatusFlags(0, 0, 1, 0);
    EXPECT_TRUE(desktop_.app->RefreshOnDocumentChange());
    Idle();
    EXPECT_FALSE(desktop_.app->RefreshOnDocumentChange());
}

// ---- Names into the expression boxes; get/pay display -------------------------------------

TEST(ExpressionInsertTest, NamesReplaceTheSelectionOrAnEmptyBox) {
    struct Case {
        const char* text;
        int start, end;
        const char* name;
        const char* result;
        int caret;
    };
    const Case cases[] = {
        {"0", 1, 1, "Cost", "Cost", 4},
        {"(none)", 0, 6, "R", "R", 1},
        {"a+b", 2, 3, "Cost", "a+Cost", 6},
        {"a+b", 3, 3, "*2", "a+b*2", 5},
        {"", 0, 0, "X", "X", 1},
        {"a+b", 9, 12, "X", "a+bX", 4},  // past the end: at the end
    };
    for (const Case& c : cases) {
        int caret = -1;
        EXPECT_EQ(InsertName(c.text, c.start, c.end, c.name, caret), c.result) << c.text;
        EXPECT_EQ(caret, c.caret) << c.text;
    }
    struct Sel {
        const char* text;
        int start;
        bool found;
        int from, to;
    };
    const Sel sels[] = {
        {"Max(a, b)", 0, true, 4, 4},     // a one-letter parameter: the caret after "("
        {"x+Max(ab, c)", 2, true, 6, 7},
        {"Abs(x)", 0, false, 0, 0},       // no ","
        {"Pi", 0, false, 0, 0},
        {"f(a,b)+g(c,d)", 6, true, 9, 9},  // the "(" at or after the start
    };
    for (const Sel& s : sels) {
        int from = 0, to = 0;
        EXPECT_EQ(FunctionParameterSelection(s.text, s.start, from, to), s.found) << s.text;
        if (s.found) {
            EXPECT_EQ(from, s.from) << s.text;
            EXPECT_EQ(to, s.to) << s.text;
        }
    }
    struct Display {
        int id;
        std::uint32_t flags;
        const char* one;
    };
    for (const Display d : {Display{kGetPayShow, 0u, "Show Get/Pay"}, Display{kGetPayHide, 0x800u, "Hide Get/Pay"},
                            Display{kGetPayIndicator, 0x20000u, "Show Get/Pay Indicator"}}) {
        EXPECT_EQ(GetPayDisplayFlags(d.id), d.flags);
        EXPECT_EQ(GetPayDisplayCaption(d.id, false), d.one);
        EXPECT_EQ(GetPayDisplayCaption(d.id, true), std::string(d.one) + "s");
        EXPECT_EQ(GetPayDisplayCommand(d.flags), d.id);
    }
}

using ExpressionButtonsTest = AnalysisSetupTest;

TEST_F(ExpressionButtonsTest, NameButtonsWriteTheBoxesIntoTheActiveModel) {
    CDrawDoc model;
    model.title = "Plan";
    model.attribute_count = 2;
    model.attribute_names = "cost now\ntime";
    ModelNode* d = model.AddNode(kDecisionNode, "D");
    d->SetStateNames({"go", "hold"}, model.pool);
    ModelNode* v = model.AddNode(kValueNode, "Price");
    model.NewArc(kArcValues, d, v);
    model.GenerateDefaultTree(false);
    TreeNode* branch = model.tree_first ? model.tree_first->first_child : nullptr;
    ASSERT_NE(branch, nullptr);
    fw::Document document(&model, nullptr);
    std::unique_ptr<QMdiSubWindow> window(
        desktop_.app->Frame()->AddChildFrame(new fw::View(&document), QStringLiteral("Plan")));
    model.last_tree_node = model.last_tree_branch = branch;
    desktop_.app->RefreshRibbonControls(0);
    QApplication::processEvents();

    std::vector<std::pair<NameKind, std::vector<std::string>>> asked;
    std::vector<std::string> answers;
    set_name_picker([&](NameKind kind, CDrawDoc& picked,
                        const std::vector<std::string>& offers) -> std::optional<std::string> {
        EXPECT_EQ(&picked, &model);
        asked.push_back({kind, offers});
        if (answers.empty()) return std::nullopt;
        std::string a = answers.front();
        answers.erase(answers.begin());
        return a;
    });

    // The attribute button offers the attributes as identifiers; the name replaces the text
    // selected in the box (all of it here).
    const int objective_group = desktop_.app->Frame()->Ribbon()->SelectedTab() == kTabDecisionTree ? kRibbonGroupObjectiveTree : kRibbonGroupObjectiveDiagram;
    QLineEdit* objective = Box(objective_group, kRibbonObjective);
    ASSERT_NE(objective, nullptr);
    objective->selectAll();
    answers = {"time"};
    desktop_.app->RouteCommand(kInsertObjectiveAttribute);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, NameKind::kAttribute);
    EXPECT_EQ(asked[0].second, (std::vector<std::string>{"cost_now", "time"}));
    EXPECT_EQ(model.objective_text, "time");
    // A variable goes in at the caret.
    objective->setCursorPosition(4);
    answers = {"Price"};
    desktop_.app->RouteCommand(kInsertObjectiveVariable);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].first, NameKind::kVariable);
    EXPECT_EQ(asked[1].second, (std::vector<std::string>{"D", "Price"}));
    EXPECT_EQ(model.objective_text, "timePrice");
    // Cancelled: nothing changes.
    desktop_.app->RouteCommand(kInsertObjectiveVariable);
    EXPECT_EQ(model.objective_text, "timePrice");

    // The branch's get/pay box: a box showing "0" is replaced whole; the function's first
    // parameter is selected.
    QApplication::processEvents();
    QLineEdit* edit = Box(kRibbonGroupGetPay, kRibbonGetPay);
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("0"));
    edit->setCursorPosition(1);
    answers = {"Max(ab, 2)"};
    desktop_.app->RouteCommand(kInsertGetPayFunction);
    ASSERT_NE(branch->get_pay, nullptr);
    EXPECT_STREQ(branch->get_pay, "Max(ab, 2),0");
    QApplication::processEvents();
    EXPECT_EQ(edit->selectionStart(), 4);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("a"));

    // Get/pay display of the selected branch's parent: Hide, then Indicator, each with its radio.
    TreeNode* parent = branch->parent;
    ASSERT_NE(parent, nullptr);
    model.Select(kSelTreeBranch, branch, false);
    desktop_.app->RouteCommand(kGetPayHide);
    EXPECT_EQ(parent->flags & (0x800u | 0x20000u), 0x800u);
    EXPECT_EQ(desktop_.app->QueryCommandState(kGetPayHide).checked, std::optional<bool>(true));
    EXPECT_EQ(desktop_.app->QueryCommandState(kGetPayShow).checked, std::optional<bool>(false));
    desktop_.app->RouteCommand(kGetPayIndicator);
    EXPECT_EQ(parent->flags & (0x800u | 0x20000u), 0x20000u);
    EXPECT_EQ(desktop_.app->QueryCommandState(kGetPayIndicator).checked, std::optional<bool>(true));
    desktop_.app->RouteCommand(kGetPayShow);
    EXPECT_EQ(parent->flags & (0x800u | 0x20000u), 0u);
    set_name_picker({});
    window.reset();
    // Without an active model the radios are off and disabled.
    EXPECT_FALSE(desktop_.app->QueryCommandState(kGetPayShow).enabled);
}

}  // namespace
}  // namespace jov
