// The document windows and the workspace in the running desktop program, offscreen: a window
// closes with its document when the document leaves the workspace (Clear Mem deletes a run's
// charts) and when the workspace goes;
// the ribbon's contextual tabs go with the windows; the save question on exit names an untitled
// workspace through Save As; a run takes the document of the active window; a model that
// decides once switches its policy outputs off; the endpoint grid opens as a tab of the frame
// with its column headings above its rows, and exports from Export > Data.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "framework/document.h"
#include "framework/file_dialog.h"
#include "framework/report_ctrl.h"
#include "framework/ribbon_bar.h"
#include "model/draw_doc.h"
#include "grids/grid_doc.h"
#include "grids/ui/grid_view.h"
#include "results/bar_graph_doc.h"
#include "results/distribution_document.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/project_tree.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// Drill or skip, worked by hand: drilling is worth -70 + 0.3 * 120 + 0.2 * 270 = 20, skipping
// 0; one decision. Value of information: knowing the oil first is worth 0.3 * 50 + 0.2 * 200 =
// 55, 35 more than 20.
using fixture::kDrill;

// Launch or hold, then price high or low after the market is known; two decisions. By hand:
// launching pays -40, then strong (0.6) sells at the high price for 100 or the low one for 80,
// weak (0.4) at 20 or 30: 0.6 * 100 + 0.4 * 30 - 40 = 32; holding 0.
const std::vector<std::string> kLaunch = {
    "decision Launch.{go, hold};",
    "decision Price.{high, low};",
    "chance Market.{strong, weak} = {0.6};",
    "value Sales given Market, Price = 100, 80, 20, 30;",
    "sequence:",
    "decide to Launch.go then pay 40 then gamble on Market then decide on Price then get Sales",
    "       to Launch.hold then get 0",
};

bool has_line(const std::string& log, const std::string& line) {
    std::istringstream lines(log);
    std::string l;
    while (std::getline(lines, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0) return true;
    }
    return false;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WorkspaceWindowsTest : public ::testing::Test {
protected:
    WorkspaceWindowsTest() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned style) {
            boxes_.push_back(text);
            if (text.rfind("Save changes to", 0) == 0) return save_answer_;
            return (style & 0xFu) == 1u ? IDOK : IDYES;
        };
        saved_runner_ = fw::set_file_dialog_runner([this](const fw::FileDialogRequest&) -> std::optional<std::string> {
            ++file_dialogs_;
            if (next_file_.empty()) return std::nullopt;
            return next_file_;
        });
        Settle();
    }
    ~WorkspaceWindowsTest() override {
        fw::set_file_dialog_runner(saved_runner_);
        desktop_.Stop();
    }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    bool Checked(int id) {
        Settle();
        QAction* action = App().Action(id);
        return action != nullptr && action->isCheckable() && action->isChecked();
    }
    void Toggle(int id, bool on) {
        if (Checked(id) != on) App().RouteCommand(id);
        ASSERT_EQ(Checked(id), on) << id;
    }
    // The quick-access Run; the log of that run.
    std::string Run() { return fixture::run_shown_analysis(App()); }
    bool TabVisible(int tab) {
        QTabWidget* tabs = Frame().Ribbon()->Tabs();
        QWidget* page = Frame().Ribbon()->findChild<QWidget*>(QStringLiteral("RibbonTab%1").arg(tab));
        return page != nullptr && tabs->isTabVisible(tabs->indexOf(page));
    }
    // Every document window of the frame.
    std::vector<fw::View*> Views() {
        std::vector<fw::View*> views;
        for (QMdiSubWindow* child : Frame().MdiArea()->subWindowList())
            if (auto* view = qobject_cast<fw::View*>(child->widget())) views.push_back(view);
        return views;
    }
    // Whether `document` is one of the open workspace's documents now.
    static bool InWorkspace(const CJovSubDoc* document) {
        if (desktop_workspace() == nullptr) return false;
        for (const auto& d : desktop_workspace()->documents())
            if (d.get() == document) return true;
        return false;
    }
    // The workspace's charts of value of information and control.
    static std::vector<CBarGraphDoc*> VoicCharts() {
        std::vector<CBarGraphDoc*> charts;
        for (const auto& d : desktop_workspace()->documents())
            if (auto* chart = dynamic_cast<CBarGraphDoc*>(d.get()); chart && (chart->kind & kBarKindVoic) != 0)
                charts.push_back(chart);
        return charts;
    }

    fixture::DesktopApp desktop_{"jov-wswin-"};
    std::vector<std::string> boxes_;
    int save_answer_ = IDNO;
    std::string next_file_;
    int file_dialogs_ = 0;
    fw::FileDialogRunner saved_runner_;
};

TEST_F(WorkspaceWindowsTest, AChartWindowClosesWhenItsChartLeavesTheWorkspace) {
    CEditTextDoc& program = fixture::type_driver_program(App(), kDrill);
    Toggle(kCommandRiskProfileOn, true);
    std::string log = Run();
    ASSERT_TRUE(has_line(log, "Expected value = 20.0")) << log;
    fixture::open_from_tree(App(), "Initial Decision Alternatives");
    fw::View* chart_view = Frame().ActiveView();
    ASSERT_NE(chart_view, nullptr);
    const CJovSubDoc* first = chart_view->GetDocument()->SubDoc();
    ASSERT_NE(first, &program);

    // The program window again, and the run again: no window is left showing a document that
    // is gone.
    Frame().ActivateDocument(&program);
    log = Run();
    ASSERT_TRUE(has_line(log, "Expected value = 20.0")) << log;
    for (fw::View* view : Views()) {
        ASSERT_NE(view->GetDocument(), nullptr);
        EXPECT_TRUE(InWorkspace(view->GetDocument()->SubDoc())) << "a window shows a document that is gone";
    }
    // Every tab clicked in turn, and the commands updated each time.
    for (QMdiSubWindow* child : Frame().MdiArea()->subWindowList()) {
        Frame().MdiArea()->setActiveSubWindow(child);
        Settle();
        EXPECT_TRUE(InWorkspace(Frame().ActiveView()->GetDocument()->SubDoc()));
    }
    // The new chart opens in a window of its own, which one more run closes in turn.
    fixture::open_from_tree(App(), "Initial Decision Alternatives");
    ASSERT_NE(Frame().ActiveView(), nullptr);
    EXPECT_NE(Frame().ActiveView()->GetDocument()->SubDoc(), &program);
    Frame().ActivateDocument(&program);
    Run();
    for (fw::View* view : Views()) EXPECT_TRUE(InWorkspace(view->GetDocument()->SubDoc()));

    // Clear Mem in the program's window deletes its results: the chart's window goes with them.
    fixture::open_from_tree(App(), "Initial Decision Alternatives");
    const CJovSubDoc* shown = Frame().ActiveView()->GetDocument()->SubDoc();
    ASSERT_NE(shown, &program);
    Frame().ActivateDocument(&program);
    Settle();
    App().RouteCommand(kClearMemory);
    Settle();
    EXPECT_FALSE(InWorkspace(shown));
    for (fw::View* view : Views()) EXPECT_TRUE(InWorkspace(view->GetDocument()->SubDoc()));
    for (QMdiSubWindow* child : Frame().MdiArea()->subWindowList()) {
        Frame().MdiArea()->setActiveSubWindow(child);
        Settle();
    }
}

// A chart the user closes by its window and one that File New closes, with the frame the active
// window and the chart holding the focus: neither comes back as the active view with its tabs.
// (On an X server Qt activates a child frame again while destroying it; offscreen it does not,
// so this guards the closing paths rather than reproducing that activation.)
TEST_F(WorkspaceWindowsTest, ClosedChartsAndFileNewTakeTheirRibbonTabsAlong) {
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    fixture::type_driver_program(App(), kDrill);
    Toggle(kCommandVoic, true);
    Run();
    fixture::open_from_tree(App(), "Value of Info/Control");
    ASSERT_TRUE(TabVisible(kTabSeries));
    ASSERT_TRUE(TabVisible(kTabFormat));

    // The user closes the chart's window, which has the focus, and deletes the chart when
    // asked.
    QMdiSubWindow* chart = Frame().MdiArea()->currentSubWindow();
    ASSERT_NE(chart, nullptr);
    chart->widget()->setFocus(Qt::MouseFocusReason);
    Settle();
    ASSERT_TRUE(chart->isActiveWindow());
    const int before = static_cast<int>(Frame().MdiArea()->subWindowList().size());
    int asked = 0;
    desktop_.host->prompt = [&asked](PromptRequest& request) {
        asked += request.style == PromptStyle::DeleteSubDoc ? 1 : 0;
        return kPromptDelete;
    };
    chart->close();
    Settle();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(static_cast<int>(Frame().MdiArea()->subWindowList().size()), before - 1);
    EXPECT_FALSE(TabVisible(kTabSeries));
    EXPECT_FALSE(TabVisible(kTabFormat));
    for (QMdiSubWindow* w : Frame().MdiArea()->subWindowList()) EXPECT_NE(w, chart);

    // Made again by a run and opened, then File New closes it without a question.
    Run();
    fixture::open_from_tree(App(), "Value of Info/Control");
    ASSERT_TRUE(TabVisible(kTabSeries));
    Frame().MdiArea()->currentSubWindow()->widget()->setFocus(Qt::MouseFocusReason);
    Settle();
    save_answer_ = IDNO;
    App().RouteCommand(kCommandFileNew);
    Settle();
    // Only the new workspace's first model is shown.
    const std::vector<fw::View*> views = Views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_TRUE(InWorkspace(views[0]->GetDocument()->SubDoc()));
    EXPECT_NE(dynamic_cast<CDrawDoc*>(views[0]->GetDocument()->SubDoc()), nullptr);
    EXPECT_EQ(Frame().ActiveView(), views[0]);
    for (int tab : {kTabSeries, kTabFormat, kTabGrid, kTabPolicy, kTabCommand})
        EXPECT_FALSE(TabVisible(tab)) << tab;
    EXPECT_EQ(asked, 1);
}

// Exit with unsaved work: Yes to "Save changes to Workspace?" on a workspace that has never
// been saved asks for its name; Cancel in that dialog keeps the program running; a name saves
// it and lets the program end.
TEST_F(WorkspaceWindowsTest, ExitOnAnUntitledWorkspaceAsksForItsNameAndSavesUnderIt) {
    CEditTextDoc& program = fixture::type_driver_program(App(), kDrill);
    const std::string text = program.Text();
    desktop_workspace()->lastFileTime = 0;  // the typing counts as unsaved whatever the clock says
    ASSERT_TRUE(desktop_workspace()->IsAnythingModified());
    ASSERT_TRUE(desktop_workspace()->pathName.empty());
    save_answer_ = IDYES;

    // Cancel in the file dialog: no save, no complaint, the program stays.
    App().RouteCommand(kCommandAppExit);
    Settle();
    EXPECT_EQ(file_dialogs_, 1);
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_EQ(std::count(boxes_.begin(), boxes_.end(), "You must specify a file with a .da extension."), 0);

    // File New asks the same way: Cancel in the dialog keeps the workspace.
    App().RouteCommand(kCommandFileNew);
    Settle();
    EXPECT_EQ(file_dialogs_, 2);
    EXPECT_TRUE(InWorkspace(&program));

    // A name: the workspace is saved under it and the program ends.
    const fs::path path = desktop_.folder() / "untitled.da";
    next_file_ = path.string();
    App().RouteCommand(kCommandAppExit);
    EXPECT_EQ(file_dialogs_, 3);
    EXPECT_FALSE(Frame().isVisible());
    EXPECT_EQ(std::count(boxes_.begin(), boxes_.end(), "You must specify a file with a .da extension."), 0);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(desktop_workspace()->pathName, path.string());
    EXPECT_FALSE(desktop_workspace()->IsAnythingModified());
    // What was saved is what was typed.
    CJovDoc* reopened = open_workspace_file(path.string());
    ASSERT_NE(reopened, nullptr);
    const CEditTextDoc* stored = nullptr;
    for (const auto& d : reopened->documents())
        if (auto* p = dynamic_cast<const CEditTextDoc*>(d.get())) stored = p;
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Text(), text);
}

// Two driver programs: the run takes the one whose window is active, also when it became a
// driver program after its window was activated.
TEST_F(WorkspaceWindowsTest, DecisionAnalysisRunsTheDriverProgramOfTheActiveWindow) {
    CEditTextDoc& drill = fixture::type_driver_program(App(), kDrill);
    std::string log = Run();
    ASSERT_TRUE(has_line(log, "Expected value = 20.0")) << log;
    ASSERT_EQ(desktop_workspace()->mainModel, &drill);

    CEditTextDoc& launch = fixture::type_driver_program(App(), kLaunch);
    ASSERT_EQ(Frame().ActiveView()->GetDocument()->SubDoc(), &launch);
    ASSERT_TRUE(launch.IsDriverProgram());
    EXPECT_EQ(App().GetModelToRun(), &launch);
    log = Run();
    EXPECT_TRUE(has_line(log, "Expected value = 32.0")) << log;
    EXPECT_FALSE(has_line(log, "Expected value = 20.0")) << log;
    EXPECT_EQ(desktop_workspace()->mainModel, &launch);

    // The first program's window: its own run again.
    Frame().ActivateDocument(&drill);
    log = Run();
    EXPECT_TRUE(has_line(log, "Expected value = 20.0")) << log;
    EXPECT_EQ(desktop_workspace()->mainModel, &drill);
}

// The policy tree and summary show the later decisions of a policy: a model that decides once
// has none, and its run switches both check boxes off; a model with two decision levels keeps
// them and gets its policy tree.
TEST_F(WorkspaceWindowsTest, AOneDecisionModelSwitchesPolicyTreeAndSummaryOff) {
    CEditTextDoc& drill = fixture::type_driver_program(App(), kDrill);
    Toggle(kCommandPolicyTree, true);
    Toggle(kCommandPolicySummary, true);
    std::string log = Run();
    ASSERT_TRUE(has_line(log, "Expected value = 20.0")) << log;
    EXPECT_FALSE(Checked(kCommandPolicyTree));
    EXPECT_FALSE(Checked(kCommandPolicySummary));
    EXPECT_EQ(drill.run_options.policy_tree, 0);
    EXPECT_EQ(drill.run_options.policy_summary, 0);
    EXPECT_EQ(drill.policy_tree_doc, nullptr);

    CEditTextDoc& launch = fixture::type_driver_program(App(), kLaunch);
    Toggle(kCommandPolicyTree, true);
    Toggle(kCommandPolicySummary, true);
    log = Run();
    ASSERT_TRUE(has_line(log, "Expected value = 32.0")) << log;
    EXPECT_TRUE(Checked(kCommandPolicyTree));
    EXPECT_TRUE(Checked(kCommandPolicySummary));
    EXPECT_EQ(launch.run_options.policy_tree, 1);
    EXPECT_EQ(launch.run_options.policy_summary, 1);
    EXPECT_NE(launch.policy_tree_doc, nullptr);
}


// Record Endpoints: the run shows the endpoints in a grid that opens as a tab of the frame,
// filling it like every other document window, and Export > Data writes them. The endpoints by
// hand: drilling into dry (0.5), wet (0.3) or soaking (0.2) gives -70, 50 or 200; skipping 0.
TEST_F(WorkspaceWindowsTest, TheEndpointGridOpensAsATabAndExportsItsEndpoints) {
    CEditTextDoc& program = fixture::type_driver_program(App(), kDrill);
    ASSERT_TRUE(Frame().MdiArea()->currentSubWindow()->isMaximized());
    Toggle(kCommandRecordEndpoints, true);
    // The run itself, not the helper that goes back to the program's window afterwards.
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    ASSERT_NE(program.endpoint_view_doc, nullptr);
    // The run's chart came in front of the grid; the grid's tab brings it back.
    Frame().ActivateDocument(program.endpoint_view_doc);
    Settle();
    auto* view = dynamic_cast<CGridView*>(Frame().ActiveView());
    ASSERT_NE(view, nullptr) << (Frame().ActiveView() ? Frame().ActiveView()->GetDocument()->SubDoc()->title : "no view");
    EXPECT_EQ(view->GetGridDoc(), program.endpoint_view_doc);
    QMdiSubWindow* child = Frame().MdiArea()->currentSubWindow();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->widget(), view);
    EXPECT_TRUE(child->isMaximized());
    EXPECT_EQ(child->size(), Frame().MdiArea()->viewport()->size());

    Settle();
    ASSERT_TRUE(App().QueryCommandState(kCommandExportData).enabled);
    const fs::path path = desktop_.folder() / "endpoints.csv";
    next_file_ = path.string();
    App().RouteCommand(kCommandExportData);
    next_file_.clear();
    const std::string text = read_file(path);
    ASSERT_FALSE(text.empty());
    std::vector<std::string> rows;
    bool data = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "Drill,Oil,Probability,Objective_Function") {
            data = true;
            continue;
        }
        if (!data || line.empty()) continue;
        // Decision, oil, probability, value.
        std::vector<std::string> cells;
        std::istringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, ',')) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 4u) << line;
        char row[96];
        std::snprintf(row, sizeof row, "%s/%s %.2f %.2f", cells[0].c_str(), cells[1].c_str(),
                      std::stod(cells[2]), std::stod(cells[3]));
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"drill/dry 0.50 -70.00", "drill/soaking 0.20 200.00",
                                              "drill/wet 0.30 50.00", "skip/ 1.00 0.00"}))
        << text;
}

// A run shows the chart it makes at once, in front. The workspace saved then keeps which
// documents had windows: opened again, the program and the chart are shown again, and a
// document that had no window (the run's stored profiles) gets none.
TEST_F(WorkspaceWindowsTest, ARunShowsItsChartAndAReopenedWorkspaceShowsItsWindowsAgain) {
    CEditTextDoc& program = fixture::type_driver_program(App(), kDrill);
    Toggle(kCommandRiskProfileOn, true);
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    fw::View* front = Frame().ActiveView();
    ASSERT_NE(front, nullptr);
    auto* chart = dynamic_cast<CDistribDoc*>(front->GetDocument()->SubDoc());
    ASSERT_NE(chart, nullptr) << "the run's chart is not in front";
    EXPECT_EQ(chart->title, "Initial Decision Alternatives");
    const std::string program_title = program.title;
    ASSERT_EQ(Views().size(), 2u);

    const fs::path path = desktop_.folder() / "windows.da";
    ASSERT_TRUE(fixture::save_workspace(App(), path));
    fixture::new_workspace(App());
    App().OpenDocumentFile(path.string());
    Settle();
    std::vector<std::string> shown;
    for (fw::View* view : Views()) shown.push_back(view->GetDocument()->SubDoc()->title);
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> expected = {program_title, "Initial Decision Alternatives"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);

    // The run again from the chart's window: the program's window comes forward for the run and
    // the chart takes the new profiles. The window that shows is the one whose tab is active,
    // never another one stacked over it.
    for (fw::View* view : Views())
        if (dynamic_cast<CDistribDoc*>(view->GetDocument()->SubDoc())) Frame().ActivateView(view);
    Settle();
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    ASSERT_NE(Frame().ActiveView(), nullptr);
    QWidget* area = Frame().MdiArea()->viewport();
    QWidget* on_top = area->childAt(area->rect().center());
    ASSERT_NE(on_top, nullptr);
    EXPECT_TRUE(Frame().MdiArea()->currentSubWindow()->isAncestorOf(on_top)) << "another window shows over the active one";

    // Saved again with the chart's window closed, the chart comes back without one.
    for (fw::View* view : Views())
        if (dynamic_cast<CDistribDoc*>(view->GetDocument()->SubDoc())) Frame().CloseView(view);
    Settle();
    ASSERT_EQ(Views().size(), 1u);
    ASSERT_TRUE(fixture::save_workspace(App(), path));
    fixture::new_workspace(App());
    App().OpenDocumentFile(path.string());
    Settle();
    ASSERT_EQ(Views().size(), 1u);
    EXPECT_EQ(Views()[0]->GetDocument()->SubDoc()->title, program_title);
}

}  // namespace
}  // namespace jov
