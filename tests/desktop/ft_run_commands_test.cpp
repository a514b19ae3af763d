// A fault tree as the workspace's model in the running desktop program, offscreen: the tree
// TOP = AND(OR(A,B), OR(A,C)) with A, B, C at 0.1, 0.2, 0.3 is built in the workspace and chosen
// in the project tree; Minimal Cut Sets, Partial Derivatives, Program from Fault Tree, the
// cut-set export and Define Intervals run from their commands. Every number is compared with a
// plain enumeration of the eight states of A, B and C or with a value worked out by hand.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSpinBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QTableView>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/run/fault_tree_setup.h"
#include "app/ui/run/run_setup_dialogs.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/shell/ribbon_controls.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "core/prompt.h"
#include "engine/run_context.h"
#include "faulttree/analysis/cut_set_command.h"
#include "faulttree/analysis/cut_set_document.h"
#include "faulttree/analysis/model_formula.h"
#include "faulttree/io/ft_data.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/series/intervals.h"
#include "faulttree/ui/circuit_view.h"
#include "faulttree/ui/ft_canvas.h"
#include "faulttree/ui/ft_dialogs.h"
#include "faulttree/ui/ft_interval_dialog.h"
#include "faulttree/ui/ft_node_sheet.h"
#include "faulttree/ui/ft_print.h"
#include "faulttree/ui/ft_view.h"
#include "faulttree/ui/ft_view_text.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "framework/report_ctrl.h"
#include "links/ui/list_dialog.h"
#include "nodedef/ui/expert_agg_dialog.h"
#include "results/bar_export.h"
#include "results/bar_graph_doc.h"
#include "results/distribution_document.h"
#include "runs/prepare.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/get_pay_answer.h"
#include "tests/support/memory_limit.h"
#include "tests/support/print_to_pdf.h"
#include "tests/support/top_event_enumeration.h"
#include "workspace/ui/program_view.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

constexpr double kP[3] = {0.1, 0.2, 0.3};
const char* const kNames[3] = {"A", "B", "C"};

double enumerated_top(const double p[3]) { return fixture::two_gate_top_probability(p); }

std::vector<std::pair<std::string, double>> enumerated_cut_sets() { return fixture::two_gate_cut_sets(kP, 0.0); }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FtRunCommandsTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-ftrun-"};

    FtRunCommandsTest() {
        cut_set_dialog_state() = CutSetDialogState{};
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return answer_;
        };
        desktop_.host->log_pane = [this](std::string_view text, const LogCharFormat*, int) { log_ += text; };
        App().RouteCommand(kCommandNewFaultTree);
        fixture::settle(App());
        for (const auto& d : desktop_workspace()->documents())
            if (auto* t = dynamic_cast<ft::CFaultTreeDoc*>(d.get())) tree_ = t;
        BuildTree(true);
    }
    ~FtRunCommandsTest() override {
        desktop_.Stop();
        cut_set_dialog_state() = CutSetDialogState{};
    }

    CJovApp& App() { return *desktop_.app; }

    ft::FaultTreeNode* Node(std::int32_t kind, const char* name, const char* probability = nullptr) {
        ft::FaultTreeNode* n = tree_->NewNode(false, kind);
        tree_->SetShortName(n, name);
        if (probability) tree_->SetEntryData(n->slotHead[0], probability);
        n->x = next_x_;
        next_x_ += 100;
        tree_->UpdateNodeRect(n, true);
        return n;
    }
    void Connect(ft::FaultTreeNode* from, ft::FaultTreeNode* to) {
        tree_->m_pConnectFrom = from;
        ASSERT_EQ(tree_->CanConnect(to, true, false, true, true, false, nullptr), 1);
    }
    // TOP = AND(OR(A,B), OR(A,C)), the workspace's main model; the events without their
    // probabilities unless `with_probabilities`.
    void BuildTree(bool with_probabilities) {
        ASSERT_NE(tree_, nullptr);
        tree_->title = "Pumps";
        a_ = Node(ft::kBinaryEvent, "A", with_probabilities ? "0.1" : nullptr);
        b_ = Node(ft::kBinaryEvent, "B", with_probabilities ? "0.2" : nullptr);
        c_ = Node(ft::kBinaryEvent, "C", with_probabilities ? "0.3" : nullptr);
        ft::FaultTreeNode* a = a_;
        ft::FaultTreeNode* b = b_;
        ft::FaultTreeNode* c = c_;
        ft::FaultTreeNode* ab = Node(ft::kOrGate, "AB");
        ft::FaultTreeNode* ac = Node(ft::kOrGate, "AC");
        ft::FaultTreeNode* top = Node(ft::kAndGate, "TOP");
        Connect(a, ab);
        Connect(b, ab);
        Connect(a, ac);
        Connect(c, ac);
        Connect(ab, top);
        Connect(ac, top);
        desktop_workspace()->SetMainModel(tree_);
        Select(tree_);
    }
    // Chooses `document` in the project tree, as a click on its row does.
    void Select(const CJovSubDoc* document) {
        App().Frame()->RebuildProjectTree();
        fixture::settle(App());
        CProjectTreeView* view = App().Frame()->ProjectTreeView();
        const QModelIndex row = view->FindDocumentIndex(document);
        ASSERT_TRUE(row.isValid());
        view->setFocus(Qt::MouseFocusReason);
        view->setCurrentIndex(row);
        fixture::settle(App());
    }
    // Minimal Cut Sets with every set kept (no probability bound).
    void GenerateAllCutSets() {
        fixture::when_modal<CCutSetGenDlg>([this](CCutSetGenDlg* d) {
            top_items_.clear();
            for (int i = 0; i < d->TopEvent()->count(); ++i)
                top_items_.push_back(d->TopEvent()->itemText(i).toStdString());
            d->findChild<QCheckBox*>()->setChecked(false);
            d->accept();
        });
        App().RouteCommand(kCommandMinimalCutSets);
        fixture::settle(App());
    }
    std::vector<CBarGraphDoc*> Charts() {
        std::vector<CBarGraphDoc*> out;
        for (const auto& d : desktop_workspace()->documents())
            if (auto* c = dynamic_cast<CBarGraphDoc*>(d.get())) out.push_back(c);
        return out;
    }

    ft::CFaultTreeDoc* tree_ = nullptr;
    ft::FaultTreeNode* a_ = nullptr;
    ft::FaultTreeNode* b_ = nullptr;
    ft::FaultTreeNode* c_ = nullptr;
    int next_x_ = 0;
    int answer_ = IDYES;
    std::string log_;
    std::vector<std::string> boxes_;
    std::vector<std::string> top_items_;
};

// The cut sets of the tree chosen in the project tree are the enumerated minimal sets, kept in
// its cut-set document; the generation's log says how many.
TEST_F(FtRunCommandsTest, MinimalCutSetsOfTheFaultTreeAreTheEnumeratedOnes) {
    EXPECT_TRUE(App().QueryCommandState(kCommandMinimalCutSets).enabled);
    GenerateAllCutSets();
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    // The gates are the candidates, shown with their short names; TOP is the default.
    EXPECT_EQ(top_items_, (std::vector<std::string>{"AB (AB)", "AC (AC)", "TOP (TOP)"}));
    EXPECT_EQ(cut_set_dialog_state().top, "TOP");
    ft::CFaultTreeDoc* sets = ft::find_cut_set_document(*tree_);
    ASSERT_NE(sets, nullptr);
    const auto want = enumerated_cut_sets();
    ASSERT_EQ(want.size(), 2u);
    ASSERT_EQ(sets->m_cutSetTexts.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(sets->m_cutSetTexts[i].text, want[i].first);
        EXPECT_NEAR(sets->m_cutSetTexts[i].probability, want[i].second, 1e-15);
    }
    EXPECT_NE(log_.find("Generating all minimal cut sets for \"TOP\" ..."), std::string::npos) << log_;
    EXPECT_NE(log_.find("Number of cut sets = 2"), std::string::npos) << log_;
    // The run of the same tree gives the enumerated top-event probability, 0.154 by hand:
    // P(A) + P(B)P(C) - P(A)P(B)P(C) = 0.1 + 0.06 - 0.006.
    RunContext* const prepared = prepare_analysis_run(*desktop_workspace(), kFirstRunContext, false, false, kReplayNone, false);
    ASSERT_NE(prepared, nullptr);
    RunBinding binding(*prepared);
    RunContext& context = *prepared;
    ft::CutSetRun run;
    run.bounds.probability_enabled = false;
    const ft::CutSetOutcome outcome = ft::generate_cut_sets(context, ft::find_binary(context, "TOP"), run, 4);
    EXPECT_NEAR(outcome.top_probability, enumerated_top(kP), 1e-15);
    EXPECT_NEAR(outcome.top_probability, 0.154, 1e-15);
}

// The derivatives of P(TOP) = P(A) + P(B)P(C) - P(A)P(B)P(C), worked by hand: 1 - P(B)P(C) =
// 0.94 for A, P(C)(1 - P(A)) = 0.27 for B, P(B)(1 - P(A)) = 0.18 for C; the chart holds them,
// and they are the slopes of the enumerated probability.
TEST_F(FtRunCommandsTest, PartialDerivativesOfTheFaultTreeAreWorkedOutByHand) {
    fixture::when_modal<CDerivativeGenDlg>([](CDerivativeGenDlg* d) {
        EXPECT_EQ(d->TopEvent()->currentText(), QStringLiteral("TOP (TOP)"));
        d->accept();
    });
    App().RouteCommand(kCommandPartialDerivatives);
    fixture::settle(App());
    EXPECT_TRUE(boxes_.empty());
    ASSERT_EQ(Charts().size(), 1u);
    const double by_hand[3] = {0.94, 0.27, 0.18};
    const CBarGraphDoc& chart = *Charts().front();
    ASSERT_EQ(chart.series.size(), 3u);
    for (const BarSeries& s : chart.series) {
        const auto at = std::find_if(std::begin(kNames), std::end(kNames), [&](const char* n) {
            return s.title == n || s.title.rfind(std::string(n) + " ", 0) == 0;
        });
        ASSERT_NE(at, std::end(kNames)) << s.title;
        const int i = static_cast<int>(at - std::begin(kNames));
        ASSERT_FALSE(s.bars.empty());
        const double got = s.bars.front().points.at(0).high;
        EXPECT_NEAR(got, by_hand[i], 1e-12) << s.title;
        double lo[3] = {kP[0], kP[1], kP[2]}, hi[3] = {kP[0], kP[1], kP[2]};
        lo[i] = 0.0;
        hi[i] = 1.0;
        EXPECT_NEAR(got, enumerated_top(hi) - enumerated_top(lo), 1e-12) << s.title;
    }
}

// Program from Fault Tree makes a program of the tree's text that opens in its window; the
// program compiles and its top event has the enumerated probability.
TEST_F(FtRunCommandsTest, ProgramFromFaultTreeCompilesToTheSameTopProbability) {
    ASSERT_TRUE(App().QueryCommandState(kCommandProgramFromFaultTree).enabled);
    App().RouteCommand(kCommandProgramFromFaultTree);
    fixture::settle(App());
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    CEditTextDoc* program = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* p = dynamic_cast<CEditTextDoc*>(d.get())) program = p;
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->title.rfind("Pumps", 0), 0u) << program->title;
    ASSERT_NE(App().Frame()->ActiveView(), nullptr);
    EXPECT_EQ(App().Frame()->ActiveView()->GetDocument()->SubDoc(), program);
    const std::string text = program_text(program->editor);
    for (const char* line : {"binary A = 0.1;\r\n", "binary B = 0.2;\r\n", "binary C = 0.3;\r\n",
                             "binary TOP = and(AB,AC);\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // With the program's window active, the tree is not what the command acts on.
    EXPECT_FALSE(App().QueryCommandState(kCommandProgramFromFaultTree).enabled);

    RunContext& context = program->run_contexts[0];
    ASSERT_TRUE(prepare_program_compile(*program, true, context));
    ft::CutSetRun run;
    run.bounds.probability_enabled = false;
    const ft::CutSetOutcome outcome = ft::generate_cut_sets(context, ft::find_binary(context, "TOP"), run, 4);
    EXPECT_NEAR(outcome.top_probability, enumerated_top(kP), 1e-15);
}

// An empty fault tree has nothing to convert: the command is greyed.
TEST_F(FtRunCommandsTest, ProgramFromFaultTreeIsGreyedForAnEmptyTree) {
    App().RouteCommand(kCommandNewFaultTree);
    fixture::settle(App());
    ft::CFaultTreeDoc* empty = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* t = dynamic_cast<ft::CFaultTreeDoc*>(d.get()); t && t != tree_) empty = t;
    ASSERT_NE(empty, nullptr);
    Select(empty);
    EXPECT_FALSE(App().QueryCommandState(kCommandProgramFromFaultTree).enabled);
    Select(tree_);
    EXPECT_TRUE(App().QueryCommandState(kCommandProgramFromFaultTree).enabled);
}

// Export Data on the cut-set document writes the sets as comma-separated text and as XML, with
// the name type the user picks; the files are the hand-checked ones in tests/data.
TEST_F(FtRunCommandsTest, ExportDataWritesTheCutSetDocumentAsCsvAndXml) {
    GenerateAllCutSets();
    ft::CFaultTreeDoc* sets = ft::find_cut_set_document(*tree_);
    ASSERT_NE(sets, nullptr);
    EXPECT_FALSE(App().QueryCommandState(kCommandExportData).enabled);  // the tree itself exports nothing
    Select(sets);
    ASSERT_TRUE(App().QueryCommandState(kCommandExportData).enabled);

    xml_banner_year() = [] { return 2026; };
    const std::filesystem::path data = std::filesystem::path(JOV_SOURCE_DIR) / "tests" / "data";
    struct Case {
        const char* file;
        int answer;
        const char* golden;
    } const cases[] = {
        {"sets.csv", kPromptYes, "ft_cut_sets.csv"},
        {"sets.XML", kPromptCancel, "ft_cut_sets.xml"},
    };
    std::vector<std::string> captions;
    for (const Case& c : cases) {
        const std::filesystem::path file = desktop_.folder() / c.file;
        desktop_.host->prompt = [&](PromptRequest& request) {
            captions.push_back(request.caption);
            return c.answer;
        };
        std::string proposed;
        const fw::FileDialogRunner before = fw::set_file_dialog_runner([&](const fw::FileDialogRequest& r) {
            proposed = r.proposed_name;
            return file.string();
        });
        App().RouteCommand(kCommandExportData);
        fw::set_file_dialog_runner(before);
        EXPECT_EQ(proposed.rfind("Export1", 0), 0u) << proposed;
        EXPECT_EQ(read_file(file), read_file(data / c.golden)) << c.file;
    }
    xml_banner_year() = nullptr;
    EXPECT_EQ(captions, (std::vector<std::string>{"Export Name Type", "Export Name Type"}));
}

// Define Intervals: rows typed into the editor become the tree's intervals (From 1, 6, 11 and a
// last To of 20 give 1-5, 6-10 and 11-20); letters are refused; a From that does not rise is
// questioned, and No leaves the intervals as they were.
TEST_F(FtRunCommandsTest, DefineIntervalsTakesTheTypedRows) {
    ASSERT_TRUE(App().QueryCommandState(kCommandDefineIntervals).enabled);
    auto type_rows = [](CReportCtrlDlg* d, std::vector<std::pair<const char*, const char*>> rows) {
        fw::ReportCtrl* grid = d->Report();
        while (grid->model()->rowCount() > 0) d->DeleteButton()->click();
        for (const auto& [from, to] : rows) {
            d->AddButton()->click();
            const int r = grid->model()->rowCount() - 1;
            EXPECT_TRUE(grid->SetCellText(r, 1, QString::fromLatin1(from)));
            if (to) {
                EXPECT_TRUE(grid->SetCellText(r, 2, QString::fromLatin1(to)));
            }
        }
    };
    fixture::when_modal<CReportCtrlDlg>([&](CReportCtrlDlg* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Define Intervals"));
        type_rows(d, {{"1", nullptr}, {"6", nullptr}, {"1x", "20"}});
        // Only the last row's To can be typed.
        fw::ReportCtrl* grid = d->Report();
        EXPECT_FALSE(grid->model()->flags(grid->model()->index(0, 2)) & Qt::ItemIsEditable);
        d->accept();
        EXPECT_TRUE(d->isVisible());  // refused: a letter in a cell
        grid->SetCellText(2, 1, QStringLiteral("11"));
        d->accept();
    });
    App().RouteCommand(kCommandDefineIntervals);
    fixture::settle(App());
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Only integer input is allowed."}));
    std::vector<std::pair<int, int>> got;
    for (ft::FaultTreeInterval* i = tree_->m_intervalHead; i; i = i->next) got.emplace_back(i->from, i->to);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 5}, {6, 10}, {11, 20}}));
    EXPECT_NE(tree_->m_flags & 0x40u, 0u);

    boxes_.clear();
    answer_ = IDNO;
    fixture::when_modal<CReportCtrlDlg>([&](CReportCtrlDlg* d) {
        EXPECT_EQ(d->Report()->CellText(2, 2), QStringLiteral("20"));
        type_rows(d, {{"10", nullptr}, {"10", "30"}});
        d->accept();
    });
    App().RouteCommand(kCommandDefineIntervals);
    fixture::settle(App());
    EXPECT_EQ(boxes_, (std::vector<std::string>{"\"From\" value of next interval must be greater than \"From\" value "
                                                "of previous interval. Edit again? (No cancels.)"}));
    got.clear();
    for (ft::FaultTreeInterval* i = tree_->m_intervalHead; i; i = i->next) got.emplace_back(i->from, i->to);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 5}, {6, 10}, {11, 20}}));
}

// Define Intervals shows the tree's intervals in the list dialog, rows numbered from 0 and only
// the last row's To open. Add takes the To over to the new row (the old last row's emptied and
// frozen); Delete Last gives it back, empty and white again. The dialog refuses -5 and 2.5 and
// passes an empty From, which the command then questions; Yes edits the rows as typed again.
TEST_F(FtRunCommandsTest, DefineIntervalsMovesTheLastToWithAddAndDeleteLast) {
    tree_->AddInterval(1, 5);
    tree_->AddInterval(6, 10);
    tree_->AddInterval(11, 20);
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&topics](const std::string& t) { topics.push_back(t); });
    auto column = [](CReportCtrlDlg* d, int c) {
        QStringList texts;
        for (int r = 0; r < d->Report()->model()->rowCount(); ++r) texts << d->Report()->CellText(r, c);
        return texts;
    };
    auto editable = [](CReportCtrlDlg* d, int r, int c) {
        QAbstractItemModel* m = d->Report()->model();
        return bool(m->flags(m->index(r, c)) & Qt::ItemIsEditable);
    };
    auto shaded = [](CReportCtrlDlg* d, int r, int c) {
        return d->Report()->model()->index(r, c).data(Qt::BackgroundRole).isValid();
    };
    int opened = 0;
    fixture::when_modal<CReportCtrlDlg>([&](CReportCtrlDlg* d) {
        ++opened;
        fw::ReportCtrl* grid = d->Report();
        QAbstractItemModel* m = grid->model();
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Define Intervals"));
        QStringList headings;
        for (int c = 0; c < m->columnCount(); ++c) headings << m->headerData(c, Qt::Horizontal).toString();
        EXPECT_EQ(headings, (QStringList{"Interval", "From", "To"}));
        EXPECT_EQ(column(d, 0), (QStringList{"0", "1", "2"}));
        EXPECT_EQ(column(d, 1), (QStringList{"1", "6", "11"}));
        EXPECT_EQ(column(d, 2), (QStringList{"", "", "20"}));
        EXPECT_FALSE(editable(d, 0, 0));
        EXPECT_TRUE(editable(d, 0, 1));
        EXPECT_FALSE(editable(d, 1, 2));
        EXPECT_TRUE(shaded(d, 1, 2));
        EXPECT_TRUE(editable(d, 2, 2));
        EXPECT_FALSE(shaded(d, 2, 2));
        // Whole numbers: every column right-aligned, the row numbers too.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m->index(0, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
                      Qt::AlignRight);
        EXPECT_TRUE(d->AddButton()->isVisible());
        EXPECT_EQ(d->DeleteButton()->text(), QStringLiteral("&Delete Last"));
        EXPECT_EQ(grid->FocusedCell(), QPoint(1, 0));  // the first row's From

        d->AddButton()->click();
        EXPECT_EQ(column(d, 0), (QStringList{"0", "1", "2", "3"}));
        EXPECT_EQ(column(d, 2), (QStringList{"", "", "", ""}));
        EXPECT_FALSE(editable(d, 2, 2));
        EXPECT_TRUE(shaded(d, 2, 2));
        EXPECT_TRUE(editable(d, 3, 2));
        EXPECT_FALSE(shaded(d, 3, 2));
        EXPECT_EQ(grid->FocusedCell(), QPoint(1, 3));

        d->DeleteButton()->click();
        EXPECT_EQ(column(d, 0), (QStringList{"0", "1", "2"}));
        EXPECT_EQ(column(d, 2), (QStringList{"", "", ""}));
        EXPECT_TRUE(editable(d, 2, 2));
        EXPECT_FALSE(shaded(d, 2, 2));
        EXPECT_EQ(grid->FocusedCell(), QPoint(1, 2));

        QTest::keyClick(d, Qt::Key_F1);
        // The To cell typed into: a click opens it, Enter keeps the text.
        const QModelIndex to = m->index(2, 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(to).center());
        auto* edit = qobject_cast<QLineEdit*>(grid->indexWidget(to));
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, QStringLiteral("30"));
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();  // Enter keeps the text once the edit box has had the key
        EXPECT_EQ(grid->CellText(2, 2), QStringLiteral("30"));

        for (const char* refused : {"-5", "2.5"}) {
            EXPECT_TRUE(grid->SetCellText(0, 1, QString::fromLatin1(refused)));
            d->OkButton()->click();
            EXPECT_TRUE(d->isVisible()) << refused;
        }
        EXPECT_TRUE(grid->SetCellText(0, 1, QString()));
        // Asked about the empty From, Yes brings the rows back as they were typed.
        fixture::when_modal<CReportCtrlDlg>([&](CReportCtrlDlg* again) {
            ++opened;
            EXPECT_EQ(column(again, 1), (QStringList{"", "6", "11"}));
            EXPECT_EQ(column(again, 2), (QStringList{"", "", "30"}));
            again->Report()->SetCellText(0, 1, QStringLiteral("2"));
            again->OkButton()->click();
        });
        d->OkButton()->click();
    });
    App().RouteCommand(kCommandDefineIntervals);
    fixture::settle(App());
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(topics, std::vector<std::string>{"ft_time_ser_def"});
    EXPECT_EQ(boxes_, (std::vector<std::string>{
                          "Only integer input is allowed.", "Only integer input is allowed.",
                          "\"From\" value of all intervals must be filled in. Edit again? (No cancels.)"}));
    std::vector<std::pair<int, int>> got;
    for (ft::FaultTreeInterval* i = tree_->m_intervalHead; i; i = i->next) got.emplace_back(i->from, i->to);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{2, 5}, {6, 10}, {11, 30}}));
}

// Edit on an event opens its definition sheet on the Data page; the probabilities typed there
// for A, B and C are what the cut sets then use (the enumerated sets of the same values).
TEST_F(FtRunCommandsTest, ProbabilitiesDefinedOnTheDataPageReachTheCutSets) {
    for (ft::FaultTreeNode* event : {a_, b_, c_}) tree_->SetEntryData(event->slotHead[0], nullptr);
    const char* typed[3] = {"0.1", "0.2", "0.3"};
    ft::FaultTreeNode* events[3] = {a_, b_, c_};
    std::vector<std::string> captions;
    for (int i = 0; i < 3; ++i) {
        tree_->m_pCurNode = events[i];
        ASSERT_TRUE(App().QueryCommandState(kCommandFaultTreeEdit).enabled);
        fixture::when_modal<ft::CFTNodeSheet>([&, i](ft::CFTNodeSheet* sheet) {
            captions.push_back(sheet->windowTitle().toStdString());
            ASSERT_NE(sheet->Data(), nullptr);
            EXPECT_EQ(sheet->ActivePage(), sheet->Data());
            ft::FtNodeValueModel* model = sheet->Data()->Model();
            ASSERT_EQ(model->rowCount(), 1);
            ASSERT_EQ(model->columnCount(), 6);
            EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Probability"));
            EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
            EXPECT_TRUE(model->setData(model->index(0, 3), QString::fromLatin1(typed[i])));
            sheet->accept();
        });
        App().RouteCommand(kCommandFaultTreeEdit);
        fixture::settle(App());
        ASSERT_NE(events[i]->slotHead[0]->data, nullptr);
        EXPECT_STREQ(events[i]->slotHead[0]->data, typed[i]);
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Fault Tree Node Definition: A", "Fault Tree Node Definition: B",
                                                  "Fault Tree Node Definition: C"}));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    GenerateAllCutSets();
    ft::CFaultTreeDoc* sets = ft::find_cut_set_document(*tree_);
    ASSERT_NE(sets, nullptr);
    const auto want = enumerated_cut_sets();
    ASSERT_EQ(sets->m_cutSetTexts.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(sets->m_cutSetTexts[i].text, want[i].first);
        EXPECT_NEAR(sets->m_cutSetTexts[i].probability, want[i].second, 1e-15);
    }
}

// Select Module lists the trees by name, sorted, each once (two of one name empty the list
// with a warning) and answers the chosen tree's place among those offered. A module whose one
// top event has series below it and whose intervals differ from the tree's is embedded only
// when the user agrees.
TEST_F(FtRunCommandsTest, SelectModuleListsSortedUniqueNamesAndAsksAboutOtherIntervals) {
    {
        ft::CFTModuleDlg dialog({"Station", "Pumps", "Valves"});
        QStringList shown;
        for (int r = 0; r < dialog.List()->count(); ++r) shown << dialog.List()->item(r)->text();
        EXPECT_EQ(shown, (QStringList{"Pumps", "Station", "Valves"}));
        dialog.List()->setCurrentRow(0);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Chosen(), 1);
    }
    {
        ft::CFTModuleDlg dialog({"Pumps", "Valves", "Pumps"});
        EXPECT_EQ(dialog.List()->count(), 0);
        EXPECT_EQ(boxes_, std::vector<std::string>{"Some modules have duplicate names -- cannot present selection list"});
        boxes_.clear();
    }

    const std::string question =
        "The selected module has different series intervals from this fault tree. If you embed this module, the "
        "series intervals in it will need to be made consistent with this fault tree before running. Continue?";
    ft::CFaultTreeDoc module;
    ft::FaultTreeNode* wear = module.NewNode(false, ft::kBinaryEvent);
    module.SetShortName(wear, "W");
    // Without intervals no node is a series.
    EXPECT_TRUE(ft::accept_module_intervals(module, *tree_));
    module.AddInterval(1, 5);
    module.AddInterval(6, 10);
    EXPECT_TRUE(ft::accept_module_intervals(module, *tree_));  // a scalar top event
    wear->flags |= ft::kNodeSeries;
    // The host without intervals, or with the same ones, takes it without a question.
    EXPECT_TRUE(ft::accept_module_intervals(module, *tree_));
    tree_->AddInterval(1, 5);
    tree_->AddInterval(6, 10);
    EXPECT_TRUE(ft::accept_module_intervals(module, *tree_));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    // Another last period: asked; No refuses, Yes takes it.
    tree_->m_intervalTail->to = 12;
    answer_ = IDNO;
    EXPECT_FALSE(ft::accept_module_intervals(module, *tree_));
    answer_ = IDYES;
    EXPECT_TRUE(ft::accept_module_intervals(module, *tree_));
    EXPECT_EQ(boxes_, (std::vector<std::string>{question, question}));
}

// The Data page: a series made a scalar asks before the later intervals' values go (No keeps
// the sheet open, Yes keeps the first interval's values); a combined experts' record is
// cleared with Clear Experts, after which the cell is typed; F1 opens the page's topic.
TEST_F(FtRunCommandsTest, TheDataPageAsksBeforeASeriesBecomesAScalarAndClearsExperts) {
    tree_->AddInterval(1, 5);
    tree_->AddInterval(6, 10);
    tree_->AddInterval(11, 20);
    tree_->m_pCurNode = a_;
    const char* typed[3] = {"0.1", "0.2", "0.3"};
    fixture::when_modal<ft::CFTNodeSheet>([&](ft::CFTNodeSheet* sheet) {
        sheet->SetActivePage(0);
        sheet->SetActivePage(0);
        sheet->General()->SeriesButton()->setChecked(true);
        sheet->SetActivePage(1);
        ft::FtNodeValueModel* model = sheet->Data()->Model();
        ASSERT_EQ(model->rowCount(), 3);
        for (int r = 0; r < 3; ++r)
            EXPECT_TRUE(model->setData(model->index(r, 3), QString::fromLatin1(typed[r])));
        sheet->accept();
    });
    App().RouteCommand(kCommandFaultTreeEdit);
    fixture::settle(App());
    const auto entries = [&] {
        std::vector<std::string> out;
        for (const ft::FaultTreeInterval* e = a_->slotHead[0]; e; e = e->next) out.push_back(e->data ? e->data : "");
        return out;
    };
    ASSERT_EQ(entries(), (std::vector<std::string>{"0.1", "0.2", "0.3"}));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();

    const std::string question =
        "You are about to make a series into a scalar value which may result in data loss. Continue?";
    answer_ = IDNO;
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&](const std::string& topic) { topics.push_back(topic); });
    fixture::when_modal<ft::CFTNodeSheet>([&](ft::CFTNodeSheet* sheet) {
        QTest::keyClick(sheet, Qt::Key_F1);
        sheet->SetActivePage(0);
        sheet->General()->ScalarButton()->setChecked(true);
        sheet->SetActivePage(1);
        ASSERT_EQ(sheet->Data()->Model()->rowCount(), 1);
        sheet->accept();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(entries().size(), 3u);
        answer_ = IDYES;
        sheet->accept();
    });
    App().RouteCommand(kCommandFaultTreeEdit);
    fixture::settle(App());
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
    EXPECT_EQ(topics, std::vector<std::string>{"ft_enter_data"});
    EXPECT_EQ(boxes_, (std::vector<std::string>{question, question}));
    EXPECT_EQ(entries(), std::vector<std::string>{"0.1"});

    // A combined record: shown by its value, kept from typing until cleared.
    boxes_.clear();
    tree_->SetEntryData(b_->slotHead[0], "\x01" "0.25\x01" "2\x01" "0.2\x01" "0.3");
    tree_->m_pCurNode = b_;
    fixture::when_modal<ft::CFTNodeSheet>([&](ft::CFTNodeSheet* sheet) {
        ft::CFTNodeData* data = sheet->Data();
        ft::FtNodeValueModel* model = data->Model();
        const QModelIndex cell = model->index(0, 3);
        EXPECT_EQ(model->data(cell).toString(), QStringLiteral("Multiple Experts: 0.25"));
        EXPECT_FALSE(model->flags(cell) & Qt::ItemIsEditable);
        data->Grid()->setCurrentIndex(model->index(0, 4));
        EXPECT_FALSE(data->ClearExpertsButton()->isEnabled());
        data->Grid()->setCurrentIndex(cell);
        ASSERT_TRUE(data->ClearExpertsButton()->isEnabled());
        QTest::mouseClick(data->ClearExpertsButton(), Qt::LeftButton);
        EXPECT_EQ(model->data(cell).toString(), QString());
        EXPECT_TRUE(model->flags(cell) & Qt::ItemIsEditable);
        EXPECT_FALSE(data->ClearExpertsButton()->isEnabled());
        EXPECT_TRUE(model->setData(cell, QStringLiteral("0.4")));
        sheet->accept();
    });
    App().RouteCommand(kCommandFaultTreeEdit);
    fixture::settle(App());
    ASSERT_NE(b_->slotHead[0]->data, nullptr);
    EXPECT_STREQ(b_->slotHead[0]->data, "0.4");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// The General page: a long name gives the short name of its initials (worked by hand), the
// caption and variable name follow it, an empty short name of an event is refused, and Cancel
// leaves the node as it was.
TEST_F(FtRunCommandsTest, TheGeneralPageNamesTheNodeAndRefusesAMissingShortName) {
    ft::FaultTreeNode* pump = Node(ft::kBinaryEvent, "");
    tree_->m_pCurNode = pump;
    fixture::when_modal<ft::CFTNodeSheet>([&](ft::CFTNodeSheet* sheet) {
        ft::CFTNodeDef* general = sheet->General();
        sheet->SetActivePage(0);
        // An unnamed event gets the first free default name.
        EXPECT_EQ(general->LongName()->text(), QStringLiteral("Binary 1"));
        EXPECT_EQ(general->ShortName()->text(), QStringLiteral("B1"));
        general->LongName()->setText(QStringLiteral("Pump fails to start"));
        EXPECT_EQ(general->ShortName()->text(), QStringLiteral("Pfts"));
        EXPECT_EQ(general->VariableName()->text(), QStringLiteral("Pump_fails_to_start"));
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Fault Tree Node Definition: Pump fails to start"));
        // Without intervals the node cannot be a series.
        EXPECT_FALSE(general->SeriesButton()->isEnabled());
        general->ShortName()->setText(QString());
        sheet->accept();
        EXPECT_TRUE(sheet->isVisible());
        general->ShortName()->setText(QStringLiteral("A"));
        sheet->accept();
        EXPECT_TRUE(sheet->isVisible());
        general->ShortName()->setText(QStringLiteral("Pfts"));
        general->Annotation()->setPlainText(QStringLiteral("first stage"));
        sheet->accept();
    });
    App().RouteCommand(kCommandFaultTreeEdit);
    fixture::settle(App());
    EXPECT_EQ(boxes_, (std::vector<std::string>{"A short name is required.", "Duplicate short names not allowed."}));
    ASSERT_NE(pump->longName, nullptr);
    EXPECT_STREQ(pump->longName, "Pump fails to start");
    EXPECT_EQ(std::string(pump->shortName, static_cast<std::size_t>(pump->shortNameLen)), "Pfts");
    ASSERT_NE(pump->annotation, nullptr);
    EXPECT_STREQ(pump->annotation, "first stage");

    fixture::when_modal<ft::CFTNodeSheet>([](ft::CFTNodeSheet* sheet) {
        sheet->General()->LongName()->setText(QStringLiteral("Something else"));
        sheet->reject();
    });
    App().RouteCommand(kCommandFaultTreeEdit);
    fixture::settle(App());
    // The undo of the edit rebuilt the records: the node is found again by its short name.
    std::string identifier;
    const ft::FaultTreeNode* again = tree_->FindNodeByIdentifier("Pfts", identifier, false);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->longName, nullptr);
    EXPECT_STREQ(again->longName, "Pump fails to start");
}

// The fault tree as the workspace's main model runs from the HOME tab's Decision Analysis and
// from Calc Prob: each run calculates the top event (the program has no sequence), reports its
// probability in the session log and makes no risk profile; that probability is the
// enumerated one (0.154 by hand) and the probability of the union of the cut sets Minimal Cut
// Sets keeps for the same tree.
TEST_F(FtRunCommandsTest, RunningTheFaultTreeGivesTheProbabilityOfItsCutSets) {
    GenerateAllCutSets();
    ft::CFaultTreeDoc* sets = ft::find_cut_set_document(*tree_);
    ASSERT_NE(sets, nullptr);
    std::vector<std::string> texts;
    for (const ft::CutSetText& t : sets->m_cutSetTexts) texts.push_back(t.text);
    const double from_cut_sets = fixture::union_of_cut_sets(texts, {{"A", kP[0]}, {"B", kP[1]}, {"C", kP[2]}});
    EXPECT_NEAR(from_cut_sets, enumerated_top(kP), 1e-15);
    EXPECT_NEAR(from_cut_sets, 0.154, 1e-15);

    struct Places {
        int saved = number_display.decimal_places;
        ~Places() { number_display.decimal_places = saved; }
    } places;
    number_display.decimal_places = 6;
    auto profiles = [] {
        int n = 0;
        for (const auto& d : desktop_workspace()->documents()) n += dynamic_cast<CDistribDoc*>(d.get()) != nullptr;
        return n;
    };
    const int profiles_before = profiles();
    for (int command : {kCommandDecisionAnalysis, kCommandCalcProb}) {
        SCOPED_TRACE(command);
        boxes_.clear();
        log_.clear();
        ASSERT_TRUE(App().QueryCommandState(command).enabled);
        // The tree's program has no sequence: with no node selected the run calculates the top
        // event without asking.
        App().RouteCommand(command);
        fixture::settle(App());
        EXPECT_NE(log_.find("\r\nProbability = 0.154000\r\n"), std::string::npos) << log_;
        for (const std::string& box : boxes_) EXPECT_EQ(box.find("rror"), std::string::npos) << box;
        EXPECT_NEAR(tree_->run_contexts[0].expected_value, from_cut_sets, 1e-12);
        EXPECT_EQ(profiles(), profiles_before);
        EXPECT_EQ(bound_run_context(), nullptr);
    }
}

// Calc Prob runs a fault tree or a program; a model is run for its value, so there the
// command is greyed and says why.
TEST_F(FtRunCommandsTest, CalcProbIsForFaultTreesAndPrograms) {
    EXPECT_TRUE(App().QueryCommandState(kCommandCalcProb).enabled);
    CJovInputDoc* model = dynamic_cast<CJovInputDoc*>(App().NewModel());
    ASSERT_NE(model, nullptr);
    desktop_workspace()->SetMainModel(model);
    Select(model);
    const fw::CommandState state = App().QueryCommandState(kCommandCalcProb);
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(state.reason.isEmpty());
}

// From Formulas in the tree's window connects a value node to the event whose probability
// text names it; with nothing left to connect it takes no undo step, so one Undo brings back
// the records from before.
TEST_F(FtRunCommandsTest, FromFormulasConnectsTheNodesThatValueTextsName) {
    ft::FaultTreeNode* v = Node(ft::kValueNode, "V", "0.5");
    ft::FaultTreeNode* x = Node(ft::kBinaryEvent, "X", "V*0.2");
    ASSERT_NE(ft::show_fault_tree_view(*App().Frame(), *tree_), nullptr);
    fixture::settle(App());
    auto connections = [this] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const ft::FaultTreeConnection* c = tree_->m_connHead; c; c = c->next)
            out.emplace_back(c->source->shortName, c->dest->shortName);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto before = connections();
    const std::vector<std::uint8_t> bytes = ft::ft_write_file_form(*tree_, kWorkspaceVersion);
    ASSERT_TRUE(App().QueryCommandState(kCommandConnectionsFromFormulas).enabled);
    App().RouteCommand(kCommandConnectionsFromFormulas);
    fixture::settle(App());
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    auto want = before;
    want.emplace_back("V", "X");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(connections(), want);
    ASSERT_NE(x->inHead, nullptr);
    EXPECT_EQ(x->inHead->source, v);
    App().RouteCommand(kCommandConnectionsFromFormulas);
    fixture::settle(App());
    EXPECT_EQ(connections(), want);
    App().RouteCommand(kCommandUndo);
    fixture::settle(App());
    EXPECT_EQ(ft::ft_write_file_form(*tree_, kWorkspaceVersion), bytes);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// The tree's window follows the status bar: the zoom pane reads the tree's zoom, a step of the
// slider zooms every node about the window's centre by the percentage it shows, and a line of
// the horizontal scroll bar moves every node left by one grid step (the grid is shown).
TEST_F(FtRunCommandsTest, TheWindowFollowsTheZoomSliderAndScrollBars) {
    ASSERT_NE(ft::show_fault_tree_view(*App().Frame(), *tree_), nullptr);
    fixture::settle(App());
    ft::CFaultTreeView* view = ft::ActiveFaultTreeView(*App().Frame());
    ASSERT_NE(view, nullptr);
    auto* pane = App().Frame()->statusBar()->findChild<QToolButton*>(QStringLiteral("StatusPane%1").arg(kCommandZoomTo));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->text(), QStringLiteral("100%"));

    std::vector<std::pair<double, double>> at;
    for (const ft::FaultTreeNode* n = tree_->m_nodeHead; n; n = n->next) at.emplace_back(n->xPos, n->yPos);
    auto* slider = qobject_cast<CJovZoomSlider*>(App().Frame()->ZoomSlider());
    ASSERT_NE(slider, nullptr);
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    fixture::settle(App());
    const int shown = slider->Zoom();
    EXPECT_GT(shown, 100);
    EXPECT_EQ(pane->text(), QStringLiteral("%1%").arg(shown));
    EXPECT_NEAR(tree_->m_zoom, shown / 100.0, 1e-12);
    std::size_t k = 0;
    for (const ft::FaultTreeNode* n = tree_->m_nodeHead; n; n = n->next, ++k) {
        EXPECT_NEAR(n->xPos, at[k].first * shown / 100.0, 1e-6);
        EXPECT_NEAR(n->yPos, at[k].second * shown / 100.0, 1e-6);
    }

    auto* bar = view->findChild<QScrollBar*>(QStringLiteral("FaultTreeHScroll"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(tree_->m_visFlags & 0x1, 0);
    const int step = static_cast<int>(std::abs(tree_->m_gridSize * tree_->m_treeFontHeight));
    ASSERT_GT(step, 0);
    std::vector<int> xs;
    for (const ft::FaultTreeNode* n = tree_->m_nodeHead; n; n = n->next) xs.push_back(n->x);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    fixture::settle(App());
    k = 0;
    for (const ft::FaultTreeNode* n = tree_->m_nodeHead; n; n = n->next, ++k) EXPECT_EQ(n->x, xs[k] - step);
}

// Print draws the tree on PDF pages whose text holds every node's name.
TEST_F(FtRunCommandsTest, PrintPutsTheTreeOnPdfPages) {
    ASSERT_NE(ft::show_fault_tree_view(*App().Frame(), *tree_), nullptr);
    fixture::settle(App());
    const std::filesystem::path pdf = desktop_.folder() / "tree.pdf";
    {
        fixture::PrintToPdf printer(pdf);
        EXPECT_TRUE(App().RouteCommand(kFilePrint));
    }
    ASSERT_TRUE(std::filesystem::exists(pdf));
    const std::filesystem::path text = desktop_.folder() / "tree.txt";
    ASSERT_EQ(std::system(("pdftotext '" + pdf.string() + "' '" + text.string() + "'").c_str()), 0);
    std::set<std::string> words;
    std::stringstream in(read_file(text));
    for (std::string w; in >> w;) words.insert(w);
    for (const char* name : {"A", "B", "C", "AB", "AC", "TOP"}) EXPECT_TRUE(words.count(name)) << name;
}

// With two or more nodes selected the print dialog offers the selection: chosen, the pages hold
// only the selected nodes (A and TOP, picked with the mouse), and the next print offers it
// chosen again. With one node selected the selection is not offered and the whole tree prints.
TEST_F(FtRunCommandsTest, PrintingTheSelectionPutsOnlyTheSelectedNodesOnThePages) {
    auto* view = dynamic_cast<ft::CFaultTreeView*>(ft::show_fault_tree_view(*App().Frame(), *tree_));
    ASSERT_NE(view, nullptr);
    fixture::settle(App());
    ft::FaultTreeCanvas& canvas = *view->Canvas();
    auto click = [&](const ft::FaultTreeNode* n, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(&canvas, Qt::LeftButton, modifiers, canvas.ToPixel(QPoint(n->x, n->y)));
        fixture::settle(App());
    };
    const ft::FaultTreeNode* top = nullptr;
    for (const ft::FaultTreeNode* n = tree_->m_nodeHead; n; n = n->next)
        if (n->shortName && std::string(n->shortName, static_cast<std::size_t>(n->shortNameLen)) == "TOP") top = n;
    ASSERT_NE(top, nullptr);

    // Prints into a PDF, taking the selection when `take`; the words of its text and whether
    // the selection came chosen beforehand.
    auto print = [&](const std::string& name, bool take, bool& preselected) {
        const std::filesystem::path pdf = desktop_.folder() / (name + ".pdf");
        const fw::PrintDialogRunner before = fw::set_print_dialog_runner(
            [&](QPrinter& printer, bool, const fw::PagePrinter& pages, QWidget*) {
                preselected = printer.printRange() == QPrinter::Selection;
                printer.setPrintRange(take ? QPrinter::Selection : QPrinter::AllPages);
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(QString::fromStdString(pdf.string()));
                pages(printer);
                return true;
            });
        EXPECT_TRUE(App().RouteCommand(kFilePrint));
        fw::set_print_dialog_runner(before);
        const std::filesystem::path text = desktop_.folder() / (name + ".txt");
        EXPECT_EQ(std::system(("pdftotext '" + pdf.string() + "' '" + text.string() + "'").c_str()), 0);
        std::set<std::string> words;
        std::stringstream in(read_file(text));
        for (std::string w; in >> w;) words.insert(w);
        return words;
    };

    click(a_, Qt::NoModifier);
    click(top, Qt::ControlModifier);
    ASSERT_TRUE(a_->flags & ft::kNodeSelected);
    ASSERT_TRUE(top->flags & ft::kNodeSelected);
    ASSERT_TRUE(tree_->m_flags & ft::kDocMultiSelect);
    bool preselected = true;
    std::set<std::string> words = print("selection", true, preselected);
    EXPECT_FALSE(preselected);
    for (const char* name : {"A", "TOP"}) EXPECT_TRUE(words.count(name)) << name;
    for (const char* name : {"B", "C", "AB", "AC"}) EXPECT_FALSE(words.count(name)) << name;

    // The last choice comes chosen; declined, the whole tree prints.
    words = print("all", false, preselected);
    EXPECT_TRUE(preselected);
    for (const char* name : {"A", "B", "C", "AB", "AC", "TOP"}) EXPECT_TRUE(words.count(name)) << name;

    // One node selected: no selection to print, whatever the printer is told.
    click(b_, Qt::NoModifier);
    ASSERT_FALSE(tree_->m_flags & ft::kDocMultiSelect);
    words = print("one", true, preselected);
    EXPECT_FALSE(preselected);
    for (const char* name : {"A", "B", "C", "AB", "AC", "TOP"}) EXPECT_TRUE(words.count(name)) << name;
}

// A drawing 2.5 pages wide and 1.2 pages high spreads over 3 x 2 pages about its centre; an
// empty drawing, or a page without room, prints one page about the window's centre.
TEST(FaultTreePrintPlan, PagesFollowTheDrawingsSize) {
    const struct {
        QRect drawing;
        QSizeF page;
        int across, down;
        QPoint origin;
    } cases[] = {
        {QRect(-250, -60, 500, 120), QSizeF(200, 100), 3, 2, QPoint(0, 0)},
        {QRect(100, 0, 100, 50), QSizeF(200, 100), 1, 1, QPoint(150, 25)},
        {QRect(), QSizeF(200, 100), 1, 1, QPoint(0, 0)},
        {QRect(-250, -60, 500, 120), QSizeF(0, 100), 1, 1, QPoint(0, 0)},
    };
    for (const auto& c : cases) {
        const ft::FtPrintPlan plan = ft::ft_print_plan(c.drawing, c.page);
        EXPECT_EQ(plan.across, c.across);
        EXPECT_EQ(plan.down, c.down);
        EXPECT_EQ(plan.origin, c.origin);
    }
}

// A connection into a module node asks which input of the embedded tree it feeds: the dialog
// offers the embedded tree's nodes without data that feed something (X, not Y with its
// probability nor the gate G), and the connection's input link reaches the chosen node.
TEST_F(FtRunCommandsTest, AConnectionIntoAModuleFeedsTheInputChosenInTheDialog) {
    App().RouteCommand(kCommandNewFaultTree);
    fixture::settle(App());
    ft::CFaultTreeDoc* inner = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* t = dynamic_cast<ft::CFaultTreeDoc*>(d.get()); t && t != tree_) inner = t;
    ASSERT_NE(inner, nullptr);
    inner->title = "Pump";
    ft::FaultTreeNode* x = inner->NewNode(false, ft::kBinaryEvent);
    inner->SetShortName(x, "X");
    ft::FaultTreeNode* y = inner->NewNode(false, ft::kBinaryEvent);
    inner->SetShortName(y, "Y");
    inner->SetEntryData(y->slotHead[0], "0.2");
    ft::FaultTreeNode* g = inner->NewNode(false, ft::kOrGate);
    inner->SetShortName(g, "G");
    for (ft::FaultTreeNode* input : {x, y}) {
        inner->m_pConnectFrom = input;
        ASSERT_EQ(inner->CanConnect(g, true, false, true, true, false, nullptr), 1);
    }
    ASSERT_NE(ft::show_fault_tree_view(*App().Frame(), *tree_), nullptr);
    fixture::settle(App());
    ft::FaultTreeNode* e = Node(ft::kBinaryEvent, "E", "0.4");
    tree_->m_pAddModule = inner;
    ft::FaultTreeNode* m = tree_->NewNode(false, ft::kModuleNode);
    tree_->SetShortName(m, "M");
    tree_->m_pAddModule = nullptr;

    std::vector<std::string> offered;
    fixture::when_modal<ft::CFTSelectModuleInput>([&](ft::CFTSelectModuleInput* d) {
        for (int i = 0; i < d->List()->count(); ++i) offered.push_back(d->List()->item(i)->text().toStdString());
        d->List()->setCurrentRow(0);
        d->accept();
    });
    tree_->m_pConnectFrom = e;
    EXPECT_EQ(tree_->CanConnect(m, true, false, true, true, false, nullptr), 1);
    fixture::settle(App());
    EXPECT_EQ(offered, (std::vector<std::string>{"X"}));
    ASSERT_NE(x->inputLinkHead, nullptr);
    EXPECT_EQ(x->inputLinkHead->targetNode, x);
    EXPECT_EQ(y->inputLinkHead, nullptr);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// An input name the list has no memory for (far larger than the memory left) ends the listing
// of the module's inputs with "All input nodes could not be listed"; the names before it stay.
TEST_F(FtRunCommandsTest, ModuleInputListStopsAtANameItCannotAdd) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    App().RouteCommand(kCommandNewFaultTree);
    fixture::settle(App());
    ft::CFaultTreeDoc* inner = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* t = dynamic_cast<ft::CFaultTreeDoc*>(d.get()); t && t != tree_) inner = t;
    ASSERT_NE(inner, nullptr);
    inner->title = "Pump";
    ft::FaultTreeNode* g = inner->NewNode(false, ft::kOrGate);
    inner->SetShortName(g, "G");
    std::vector<ft::FaultTreeNode*> inputs;
    for (const char* name : {"A", "B", "C"}) {
        ft::FaultTreeNode* n = inner->NewNode(false, ft::kBinaryEvent);
        inner->SetShortName(n, name);
        inner->m_pConnectFrom = n;
        ASSERT_EQ(inner->CanConnect(g, true, false, true, true, false, nullptr), 1);
        n->marks |= 1u;
        inputs.push_back(n);
    }
    tree_->m_pAddModule = inner;
    ft::FaultTreeNode* m = tree_->NewNode(false, ft::kModuleNode);
    tree_->m_pAddModule = nullptr;
    ASSERT_NE(m->moduleLink, nullptr);

    // The second input's name: 48 MB, which the list cannot take within 64 MB.
    std::string huge(std::size_t{48} << 20, 'V');
    char* const kept = inputs[1]->longName;
    inputs[1]->longName = huge.data();
    boxes_.clear();
    const int status = test::exit_status_with_memory_headroom(std::uint64_t{64} << 20, [&] {
        ft::CFTSelectModuleInput dialog(*m, nullptr, nullptr);
        if (boxes_ != std::vector<std::string>{"All input nodes could not be listed"}) return 1;
        const auto* list = dialog.List();
        if (list->count() != 1) return 2;
        return list->item(0)->text() == QStringLiteral("A") ? 0 : 3;
    });
    inputs[1]->longName = kept;
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(boxes_.empty());
}

// Circuit Diagram on a tree with series data asks for the period to show, offering the
// intervals' periods from the first From to the last To; Cancel ends the command with no
// window and no message, OK keeps the period chosen for the drawing.
TEST_F(FtRunCommandsTest, CircuitDiagramOfASeriesTreeAsksForThePeriod) {
    ft::apply_interval_rows(*tree_, {{"1", ""}, {"6", ""}, {"11", "20"}});
    ft::FaultTreeNode* s = tree_->NewNode(true, ft::kBinaryEvent);
    tree_->SetShortName(s, "S");
    ASSERT_TRUE(tree_->HasSeriesNodes());
    ASSERT_NE(ft::show_fault_tree_view(*App().Frame(), *tree_), nullptr);
    fixture::settle(App());
    ASSERT_TRUE(App().QueryCommandState(kCommandCircuitDiagram).enabled);
    const int windows = static_cast<int>(App().Frame()->findChildren<ft::CCircuitView*>().size());
    for (const bool ok : {false, true}) {
        std::pair<int, int> range{0, 0};
        fixture::when_modal<ft::CFTSelectPeriod>([&range, ok](ft::CFTSelectPeriod* d) {
            range = {d->Spin()->minimum(), d->Spin()->maximum()};
            EXPECT_EQ(d->Period(), 1);
            d->Spin()->setValue(7);
            if (ok)
                d->accept();
            else
                d->reject();
        });
        App().RouteCommand(kCommandCircuitDiagram);
        fixture::settle(App());
        EXPECT_EQ(range, std::make_pair(1, 20));
        if (!ok) {
            EXPECT_TRUE(boxes_.empty()) << boxes_.front();
            EXPECT_EQ(static_cast<int>(App().Frame()->findChildren<ft::CCircuitView*>().size()), windows);
        }
    }
    EXPECT_EQ(ft::ft_selected_period(), 7);
    ft::ft_selected_period() = ft::kNoPeriod;
}

// Multiple Experts on the Data page: a typed probability is replaced only after the question;
// one expert with fractiles 0.2, 0.3 and 0.5 gives 0.325 (worked by hand), which becomes the
// event's stored record and the probability the run uses.
TEST_F(FtRunCommandsTest, MultipleExpertsCombineTheProbabilityOfAnEvent) {
    struct Places {
        int saved = number_display.decimal_places;
        ~Places() { number_display.decimal_places = saved; }
    } places;
    number_display.decimal_places = 4;
    const std::string question = "This will overwrite existing probability data. Continue?";
    tree_->m_pCurNode = a_;
    answer_ = IDNO;
    bool combined = false;
    fixture::when_modal<ft::CFTNodeSheet>([&](ft::CFTNodeSheet* sheet) {
        sheet->SetActivePage(1);
        ft::CFTNodeData* data = sheet->Data();
        ft::FtNodeValueModel* model = data->Model();
        const QModelIndex cell = model->index(0, 3);
        data->Grid()->setCurrentIndex(model->index(0, 4));
        EXPECT_FALSE(data->MultipleExpertsButton()->isEnabled());
        data->Grid()->setCurrentIndex(cell);
        ASSERT_TRUE(data->MultipleExpertsButton()->isEnabled());
        QTest::mouseClick(data->MultipleExpertsButton(), Qt::LeftButton);
        EXPECT_EQ(boxes_, std::vector<std::string>{question});
        EXPECT_EQ(model->data(cell).toString(), QStringLiteral("0.1"));
        answer_ = IDYES;
        fixture::when_modal<CExpertAggDlg>([&](CExpertAggDlg* d) {
            const char* texts[] = {"1", "Ann", "0.2", "0.3", "0.5", "0.9"};
            for (int c = CExpertAggDlg::kRank; c <= CExpertAggDlg::kOverlap; ++c) {
                QLineEdit* edit = d->Edit(static_cast<CExpertAggDlg::Column>(c));
                edit->clear();
                QTest::keyClicks(edit, QString::fromLatin1(texts[c]));
            }
            combined = d->OnAdd();
            d->accept();
        });
        QTest::mouseClick(data->MultipleExpertsButton(), Qt::LeftButton);
        EXPECT_EQ(model->data(cell).toString(), QStringLiteral("Multiple Experts: 0.3250"));
        EXPECT_FALSE(model->flags(cell) & Qt::ItemIsEditable);
        EXPECT_TRUE(data->ClearExpertsButton()->isEnabled());
        sheet->accept();
    });
    App().RouteCommand(kCommandFaultTreeEdit);
    fixture::settle(App());
    EXPECT_TRUE(combined);
    EXPECT_EQ(boxes_, (std::vector<std::string>{question, question}));
    ASSERT_NE(a_->slotHead[0]->data, nullptr);
    EXPECT_EQ(std::string(a_->slotHead[0]->data).substr(0, 8), std::string("\x01" "0.3250\x01"));

    // The run takes the combined value: TOP with A = 0.325. With no node selected the run is
    // the whole tree's (a selected event would be run alone).
    for (ft::FaultTreeNode* n = tree_->m_nodeHead; n; n = n->next) n->flags &= ~ft::kNodeSelected;
    tree_->m_pCurNode = nullptr;
    number_display.decimal_places = 6;
    boxes_.clear();
    log_.clear();
    const std::shared_ptr<QString> proposed = fixture::take_proposed_get_pay();
    App().RouteCommand(kCommandCalcProb);
    fixture::settle(App());
    const double p[3] = {0.325, kP[1], kP[2]};
    char expected[64];
    std::snprintf(expected, sizeof expected, "\r\nProbability = %.6f\r\n", enumerated_top(p));
    EXPECT_NE(log_.find(expected), std::string::npos) << log_;
}

// The periods of a series' rows are checked when the Data page is applied: intervals whose
// starts do not rise are refused with the rows named, and the sheet stays open.
TEST_F(FtRunCommandsTest, TheDataPageRefusesPeriodsThatDoNotRise) {
    using Row = ft::FtNodeValueModel::Row;
    const auto rows = [](std::vector<std::pair<const char*, const char*>> periods) {
        std::vector<Row> out;
        for (const auto& [from, to] : periods) out.push_back(Row{from, to, {}});
        return out;
    };
    const struct {
        std::vector<Row> rows;
        const char* message;
    } cases[] = {
        {rows({{"1", "4"}, {"5", "10"}}), ""},
        {rows({{"", "4"}, {"5", "10"}}), "Missing \"From \"value for interval 0."},
        {rows({{"1", "4"}, {"5", "3"}}), "\"From\" value greater than \"To\" value for interval 1."},
        {rows({{"1", "4"}, {"5", "0"}}), ""},
        {rows({{"3", "2"}, {"3", "10"}}), "\"From\" value greater than \"To\" value for interval 0."},
        {rows({{"3", "4"}, {"3", "10"}}),
         "\"From\" value of next interval must be greater than \"From\" value of previous interval (intervals 1 and 0)."},
        {rows({{"1", "4"}, {"5", ""}}), "Final interval requires \"To\" value to be specified."},
    };
    for (const auto& c : cases) EXPECT_EQ(ft::check_interval_rows(c.rows), c.message);

    // Intervals 3-5 and 3-10 from a damaged file: the first row would end at 2.
    tree_->AddInterval(3, 5);
    tree_->AddInterval(3, 10);
    tree_->m_pCurNode = a_;
    bool stayed_open = false;
    fixture::when_modal<ft::CFTNodeSheet>([&](ft::CFTNodeSheet* sheet) {
        sheet->SetActivePage(0);
        sheet->General()->SeriesButton()->setChecked(true);
        sheet->SetActivePage(1);
        ASSERT_EQ(sheet->Data()->Model()->rowCount(), 2);
        sheet->accept();
        stayed_open = sheet->isVisible();
        sheet->reject();
    });
    App().RouteCommand(kCommandFaultTreeEdit);
    fixture::settle(App());
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(boxes_, std::vector<std::string>{"\"From\" value greater than \"To\" value for interval 0."});
    ASSERT_NE(a_->slotHead[0], nullptr);
    EXPECT_EQ(a_->slotHead[0]->next, nullptr);
}

// Comments with the tree's window active: the user chooses the tree's comments or the
// workspace's; the tree's are kept in the tree.
TEST_F(FtRunCommandsTest, CommentsOfTheActiveFaultTree) {
    App().Frame()->ActivateDocument(tree_);
    fixture::settle(App());
    std::vector<std::string> questions;
    int answer = kPromptFirstOption;
    desktop_.host->prompt = [&](PromptRequest& request) {
        questions.push_back(request.question + "|" + request.caption + "|" + request.first_option + "|" +
                            request.yes_text);
        return answer;
    };
    std::vector<std::string> titles;
    const auto edit = [&](const char* text) {
        QTimer::singleShot(0, [&, text] {
            auto* dialog = qobject_cast<CCommentsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            titles.push_back(dialog->windowTitle().toStdString());
            dialog->Edit()->setPlainText(QString::fromLatin1(text));
            dialog->accept();
        });
        App().RouteCommand(kCommandComments);
        fixture::settle(App());
    };
    edit("pumps are checked weekly");
    ASSERT_NE(tree_->m_text, nullptr);
    EXPECT_STREQ(tree_->m_text, "pumps are checked weekly");
    answer = kPromptYes;
    edit("workspace note");
    EXPECT_EQ(desktop_workspace()->comments, "workspace note");
    EXPECT_STREQ(tree_->m_text, "pumps are checked weekly");
    const std::string asked =
        "Would you like to edit the Workspace comments or this fault tree's comments?|Edit Comments|&Fault Tree|&Workspace";
    EXPECT_EQ(questions, (std::vector<std::string>{asked, asked}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Comments for: Pumps", "Workspace Comments"}));
}

// The hover tip of a series event defined on the Data page names each interval with its
// probability and true cost.
TEST_F(FtRunCommandsTest, TheTipOfASeriesEventListsItsIntervals) {
    tree_->AddInterval(1, 4);
    tree_->AddInterval(5, 10);
    tree_->m_pCurNode = a_;
    fixture::when_modal<ft::CFTNodeSheet>([&](ft::CFTNodeSheet* sheet) {
        sheet->SetActivePage(0);
        sheet->General()->SeriesButton()->setChecked(true);
        sheet->SetActivePage(1);
        ft::FtNodeValueModel* model = sheet->Data()->Model();
        ASSERT_EQ(model->rowCount(), 2);
        const char* cells[2][2] = {{"0.1", "5"}, {"0.2", "6"}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE(model->setData(model->index(r, 3 + c), QString::fromLatin1(cells[r][c])));
        sheet->accept();
    });
    App().RouteCommand(kCommandFaultTreeEdit);
    fixture::settle(App());
    const std::string tip = ft::ft_node_tip(*tree_, *a_);
    EXPECT_NE(tip.find("Interval (1 - 4): 0.1 (prob), 5 (true)\n"), std::string::npos) << tip;
    EXPECT_NE(tip.find("Interval (5 - 10): 0.2 (prob), 6 (true)"), std::string::npos) << tip;
}

// A node in error before a run: the message names the tree, the node is selected and brought
// from outside the window to its centre, and its definition is offered. A node hidden under a
// collapsed gate is named in the message and the gate that hides it is selected.
TEST_F(FtRunCommandsTest, AnErrorOnANodeNamesTheTreeAndShowsTheNode) {
    auto* canvas = dynamic_cast<ft::FaultTreeCanvas*>(tree_->m_pView);
    ASSERT_NE(canvas, nullptr);
    const auto node_named = [this](const char* name) -> ft::FaultTreeNode* {
        for (ft::FaultTreeNode* n = tree_->m_nodeHead; n; n = n->next)
            if (!n->IsReference() && n->shortName && std::string(n->shortName) == name) return n;
        return nullptr;
    };
    tree_->SetEntryData(b_->slotHead[0], nullptr);
    canvas->ZoomBy(-6000, 0, 1);  // the drawing moved far to the right
    const QRect visible(-canvas->width() / 2, -canvas->height() / 2, canvas->width(), canvas->height());
    ASSERT_FALSE(visible.contains(b_->x, b_->y));
    // What the window shows when the definition is offered, the error box having been shown.
    bool definition_offered = false;
    bool shown_in_window = false;
    bool selected = false;
    fixture::when_modal<ft::CFTNodeSheet>([&](ft::CFTNodeSheet* sheet) {
        definition_offered = true;
        ft::FaultTreeNode* b = node_named("B");
        shown_in_window = b && visible.contains(b->x, b->y);
        selected = b && tree_->m_pCurNode == b && (b->flags & ft::kNodeSelected);
        sheet->accept();
    });
    App().RouteCommand(kCommandCalcProb);
    fixture::settle(App());
    EXPECT_EQ(boxes_, std::vector<std::string>{"Error in Fault Tree: \"Pumps\"; error: Node must have a value: \"B\"."});
    EXPECT_TRUE(definition_offered);
    EXPECT_TRUE(shown_in_window);
    EXPECT_TRUE(selected);

    // AB collapsed hides A's first use and B.
    App().Frame()->ActivateDocument(tree_);
    tree_->m_pCurNode = node_named("AB");
    ASSERT_NE(tree_->m_pCurNode, nullptr);
    App().RouteCommand(kCommandCollapseNode);
    fixture::settle(App());
    ASSERT_NE(node_named("B"), nullptr);
    ASSERT_TRUE(node_named("B")->flags & ft::kNodeHidden);
    boxes_.clear();
    App().RouteCommand(kCommandCalcProb);
    fixture::settle(App());
    EXPECT_EQ(boxes_, std::vector<std::string>{"Error in Fault Tree: \"Pumps\"; error: Error in hidden node: B\r\n\r\n"
                                               "Node must have a value: \"B\"."});
    EXPECT_EQ(tree_->m_pCurNode, node_named("AB"));
    EXPECT_FALSE(node_named("B")->flags & ft::kNodeSelected);
}

// With a program active that has no binary events, both commands say why they do nothing.
TEST_F(FtRunCommandsTest, ACommandOnAProgramWithoutBinaryEventsSaysWhy) {
    CEditTextDoc& program = desktop_workspace()->AddProgram("Plain");
    program.SetText("value V = 1;\r\n");
    desktop_workspace()->SetMainModel(&program);
    App().Frame()->RebuildProjectTree();
    show_program_view(*App().Frame(), program);
    fixture::settle(App());
    for (int id : {kCommandMinimalCutSets, kCommandPartialDerivatives}) {
        ASSERT_TRUE(App().QueryCommandState(id).enabled) << id;
        App().RouteCommand(id);
        fixture::settle(App());
    }
    EXPECT_EQ(boxes_, (std::vector<std::string>(2, "No binary events have been defined.")));
    EXPECT_EQ(bound_run_context(), nullptr);
}

}  // namespace
}  // namespace jov
