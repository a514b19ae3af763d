// Runs from the real main window as a user makes them: a program typed into its window, the
// Run group's output check boxes clicked, the quick-access Run, a command program run from its
// own window, the recent workspaces across two starts, and the modified mark after a run. The
// logs are compared with batch mode's log of the same program and with values worked by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_refill.h"
#include "app/ui/shell/run_commands.h"
#include "core/errors.h"
#include "grids/grid_doc.h"
#include "grids/ui/grid_view.h"
#include "workspace/ui/program_view.h"
#include "framework/ribbon_bar.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// Drill or skip: -70 to drill, then dry 0, wet 120 or soaking 270 with 0.5, 0.3, 0.2.
// Worked by hand: drilling is worth -70 + 0.3 * 120 + 0.2 * 270 = 20, skipping 0.
using fixture::kDrill;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The lines of a log without time stamps ("hh:mm:ss  " in front), without the elapsed times
// (batch mode's "/LOG" writes 0) and without line ends.
std::vector<std::string> log_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 10 && line[2] == ':' && line[5] == ':' && line.compare(8, 2, "  ") == 0)
            line.erase(0, 10);
        if (line.rfind("Elapsed time: ", 0) == 0) line = "Elapsed time: ";
        lines.push_back(line);
        at = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The lines from the run's "Analyzing ... " line on.
std::vector<std::string> run_lines(const std::string& log) {
    std::vector<std::string> lines = log_lines(log);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("Analyzing ... ", 0) == 0)
            return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    return {};
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The log of the built program in batch mode ("jov /DA drill.jov /LOG") on `text`.
std::string batch_log(const fs::path& folder, const std::string& text) {
    const fs::path work = folder / "batch";
    fs::create_directories(work);
    EXPECT_EQ(write_file_atomic((work / "drill.jov").string(), text), 0);
    const std::string command = "cd " + shell_quote(work.string()) + " && JOV_PROFILE=" +
                                shell_quote((work / "profile.ini").string()) + " " +
                                shell_quote(std::string(JOV_BINARY_DIR) + "/app/jov") +
                                " /DA drill.jov /LOG >/dev/null 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string log;
    read_whole_file((work / "JOV.LOG").string(), log);
    return log;
}

// The lines of a program's stored text (the editor keeps the empty line after the last Return).
std::vector<std::string> text_lines(const CEditTextDoc& program) {
    std::vector<std::string> lines = log_lines(program.Text());
    return lines;
}

std::string labels_of(const std::vector<std::string>& labels) {
    std::string text;
    for (const std::string& l : labels) text += "[" + l + "] ";
    return text;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

class DesktopRunTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-deskrun-"};
    std::vector<std::string> boxes_;

    void Start() {
        desktop_.Start();
        // Questions answer Yes; every box is kept for the test to look at.
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDYES;
        };
        Settle();
    }
    ~DesktopRunTest() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    // Lets the event loop fall idle, so that the posted refills and updates run.
    void Settle() { fixture::settle(App()); }
    // A click on the ribbon control of `id` (a check box or button of the HOME tab).
    void Click(int id) {
        Settle();
        auto* button = Frame().Ribbon()->findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(id));
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }
    bool Checked(int id) {
        Settle();
        QAction* action = App().Action(id);
        return action != nullptr && action->isCheckable() && action->isChecked();
    }
    // The quick-access Run, clicked; returns the log of that run.
    std::string QuickRun() {
        Frame().OnLogClearAll();
        auto* button = Frame().Ribbon()->QuickAccess()->findChild<QToolButton*>(
            QStringLiteral("RibbonQuick%1").arg(kCommandRunShownMethod));
        EXPECT_NE(button, nullptr);
        if (button) QTest::mouseClick(button, Qt::LeftButton);
        Settle();
        return Frame().Log()->LogText();
    }
    // The items of the project tree, as labels.
    std::vector<std::string> TreeLabels() {
        Frame().RebuildProjectTree();
        std::vector<std::string> labels;
        const QAbstractItemModel& rows = *Frame().ProjectTree()->model();
        std::vector<QModelIndex> todo;
        for (int i = 0; i < rows.rowCount(); ++i) todo.push_back(rows.index(i, 0));
        while (!todo.empty()) {
            const QModelIndex item = todo.back();
            todo.pop_back();
            labels.push_back(item.data().toString().toStdString());
            for (int i = 0; i < rows.rowCount(item); ++i) todo.push_back(rows.index(i, 0, item));
        }
        return labels;
    }
    CEditTextDoc& TypeProgram(const std::vector<std::string>& lines) {
        return fixture::type_driver_program(App(), lines);
    }
};

TEST_F(DesktopRunTest, TheRunOptionBoxesSwitchTheRunModelsOutputs) {
    Start();
    CEditTextDoc& program = TypeProgram(kDrill);
    ASSERT_EQ(App().GetModelToRun(), &program);
    RunOptions& o = program.run_options;
    // A new program: risk profile and policy tree on, initial alternatives automatic.
    ASSERT_EQ(o.risk_profile, 1);
    ASSERT_EQ(o.policy_tree, 1);
    ASSERT_EQ(o.initial_alternatives_profile, 2);
    EXPECT_TRUE(Checked(kCommandRiskProfileOn));
    EXPECT_TRUE(Checked(kCommandPolicyTree));
    EXPECT_TRUE(Checked(kCommandInitDecAlts));  // automatic, with the objective as quantity

    struct Case {
        int id;
        std::int32_t RunOptions::*option;
        std::int32_t after;
    };
    const Case cases[] = {
        {kCommandInitDecAlts, &RunOptions::initial_alternatives_profile, 0},  // automatic goes off
        {kCommandInitDecAlts, &RunOptions::initial_alternatives_profile, 1},
        {kCommandValueCorrelations, &RunOptions::value_correlations, 1},
        {kCommandValueCorrelations, &RunOptions::value_correlations, 0},
        {kCommandPolicySummary, &RunOptions::policy_summary, 1},
        {kCommandPolicySummary, &RunOptions::policy_summary, 0},
        {kCommandVoic, &RunOptions::value_of_information, 1},
        {kCommandVoic, &RunOptions::value_of_information, 0},
        {kCommandRecordEndpoints, &RunOptions::record_endpoints, 1},
        {kCommandRecordEndpoints, &RunOptions::record_endpoints, 0},
        {kCommandPolicyTree, &RunOptions::policy_tree, 0},
        {kCommandPolicyTree, &RunOptions::policy_tree, 1},
        {kCommandRiskProfileOn, &RunOptions::risk_profile, 0},
        {kCommandRiskProfileOn, &RunOptions::risk_profile, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " -> " << c.after);
        const std::int32_t change_before = program.change_time;
        program.change_time = 0;
        Click(c.id);
        EXPECT_EQ(o.*(c.option), c.after);
        EXPECT_EQ(Checked(c.id), c.after != 0);
        // The option is a change of the model, which the workspace file keeps.
        EXPECT_NE(program.change_time, 0);
        if (program.change_time == 0) program.change_time = change_before;
    }

    // The selectors follow: without a risk profile the quantity shows "(none)"; with it the
    // stored quantity again.
    fw::RibbonModel& ribbon = *Frame().RibbonState();
    const fw::RibbonControl* quantity = ribbon.FindGroupControl(kRibbonGroupRun, kRibbonQuantity);
    ASSERT_NE(quantity, nullptr);
    EXPECT_EQ(quantity->current, 1);
    Click(kCommandRiskProfileOn);
    EXPECT_EQ(quantity->current, 0);
    EXPECT_EQ(quantity->text, "(none)");
    Click(kCommandRiskProfileOn);
    EXPECT_EQ(quantity->current, 1);
    EXPECT_EQ(o.risk_profile_attribute, 1);

    // All policy outputs off puts Levels at "(none)"; the policy tree back on shows all levels.
    const fw::RibbonControl* levels = ribbon.FindGroupControl(kRibbonGroupRun, kRibbonLevels);
    ASSERT_NE(levels, nullptr);
    Click(kCommandPolicyTree);
    EXPECT_EQ(o.policy_tree, 0);
    EXPECT_EQ(levels->current, 0);
    Click(kCommandPolicyTree);
    EXPECT_EQ(o.policy_tree, 1);
    ASSERT_FALSE(levels->entries.empty());
    EXPECT_EQ(levels->current, static_cast<int>(levels->entries.size()) - 1);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(DesktopRunTest, ATypedProgramRunsEachOutputAsBatchModeAndAgainAfterSaveAndReopen) {
    Start();
    const std::string batch = batch_log(desktop_.folder(), joined(kDrill));
    const std::vector<std::string> batch_run = run_lines(batch);
    ASSERT_FALSE(batch_run.empty()) << batch;
    // Batch mode profiles the objective: the summary, its expected value and percentiles.
    ASSERT_TRUE(contains(batch_run, "Expected value = 20.0")) << batch;
    ASSERT_TRUE(contains(batch_run, "EV: 20.0")) << batch;

    App().RouteCommand(kCommandFileNew);
    Settle();
    CEditTextDoc& program = TypeProgram(kDrill);
    EXPECT_EQ(text_lines(program), kDrill);
    // Everything off first: the initial alternatives, the risk profile, the policy tree.
    for (int id : {kCommandInitDecAlts, kCommandRiskProfileOn, kCommandPolicyTree}) {
        ASSERT_TRUE(Checked(id)) << id;
        Click(id);
        EXPECT_FALSE(Checked(id)) << id;
    }
    // A run that asks for nothing but the summary shows it in a box and logs it.
    std::string log = QuickRun();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("Expected value = 20.0"), std::string::npos) << boxes_[0];
    EXPECT_TRUE(contains(run_lines(log), "Expected value = 20.0")) << log;
    EXPECT_FALSE(contains(run_lines(log), "EV: 20.0")) << log;
    boxes_.clear();

    // Risk profile: the run's lines are batch mode's, and the profile is in the project tree.
    Click(kCommandRiskProfileOn);
    log = QuickRun();
    EXPECT_EQ(run_lines(log), batch_run) << log << "\n---\n" << batch;
    std::vector<std::string> tree = TreeLabels();
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "Expected Value"), 1) << labels_of(tree);
    EXPECT_TRUE(boxes_.empty());

    // Initial alternatives: one profile per alternative, worked by hand: drilling -70 (dry,
    // 0.5), 50 (wet, 0.3) or 200 (soaking, 0.2); skipping 0.
    Click(kCommandInitDecAlts);
    log = QuickRun();
    std::vector<std::string> lines = run_lines(log);
    for (const char* line : {"Expected value = 20.0", "Initial alternative: drill", "EV: 20.0",
                             "-70.0,\t-70.0,\t200.0", "Initial alternative: skip", "EV: 0.0",
                             "0.0,\t0.0,\t0.0"})
        EXPECT_TRUE(contains(lines, line)) << line << "\n" << log;
    tree = TreeLabels();
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "Initial Decision Alternatives"), 1);
    Click(kCommandInitDecAlts);

    // Value of information and control: knowing the oil first is worth 0.3 * 50 + 0.2 * 200
    // = 55, 35 more than 20; controlling it (soaking) 200, 180 more.
    Click(kCommandVoic);
    log = QuickRun();
    lines = run_lines(log);
    for (const char* line : {"Value of perfect information: 35.0", "Value of control: 180.0"})
        EXPECT_TRUE(contains(lines, line)) << line << "\n" << log;
    tree = TreeLabels();
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "Value of Info/Control"), 1) << log;
    Click(kCommandVoic);
    boxes_.clear();

    // Value correlations and endpoints need full tree enumeration, which the run chooses.
    Click(kCommandValueCorrelations);
    log = QuickRun();
    EXPECT_TRUE(contains(run_lines(log), "Analyzing ... Full tree enumeration")) << log;
    EXPECT_TRUE(contains(run_lines(log), "Expected value = 20.0")) << log;
    tree = TreeLabels();
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "Value Correlations"), 1) << log;
    Click(kCommandValueCorrelations);

    // Recording: the run shows the recorded endpoints in the program's endpoint grid, in a
    // window of its own, before its summary. The four endpoints worked by hand: drilling into
    // dry (0.5), wet (0.3) or soaking (0.2) gives -70, 50 or 200; skipping gives 0 for sure.
    Click(kCommandRecordEndpoints);
    log = QuickRun();
    lines = run_lines(log);
    EXPECT_TRUE(contains(lines, "Expected value = 20.0")) << log;
    const auto at = [&lines](const char* line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("Begin endpoint display"), at("End endpoint display")) << log;
    EXPECT_LT(at("End endpoint display"), at("Expected value = 20.0")) << log;
    auto* grid = dynamic_cast<CGridDoc*>(program.endpoint_view_doc);
    ASSERT_NE(grid, nullptr);
    // The grid has a window of its own, behind the run's chart; its tab brings it to the front.
    fw::Document* shown = App().FindDocument(grid);
    ASSERT_TRUE(shown != nullptr && shown->FirstView() != nullptr) << "the run opened no grid window";
    Frame().ActivateView(shown->FirstView());
    Settle();
    auto* grid_view = dynamic_cast<CGridView*>(Frame().ActiveView());
    ASSERT_NE(grid_view, nullptr);
    EXPECT_EQ(grid_view->GetGridDoc(), grid);
    EXPECT_EQ(grid->title, "Endpoint Database");
    EXPECT_EQ(grid->endpoint_database, &program.run_contexts[0].endpoint_database);
    // Endpoint, Drill, Oil, Probability, Objective_Function; one row per endpoint.
    ASSERT_EQ(grid->GetDataRows(0), 4);
    ASSERT_EQ(grid->GetDataCols(0), 4);
    std::vector<std::string> headings;
    for (int c = 0; c < 5; ++c) headings.push_back(grid->GetCellText(0, 0, c));
    EXPECT_EQ(headings, (std::vector<std::string>{"Endpoint", "Drill", "Oil", "Probability", "Objective_Function"}));
    // Each row as "decision/oil probability value", the oil empty where none is reached.
    std::vector<std::string> rows;
    for (int r = 1; r <= 4; ++r) {
        EXPECT_EQ(grid->CellValue(0, r, 0), r - 1);  // numbered from 0
        const auto state = [&](int column) {
            if (grid->CellFlags(0, r, column) & kCellEmpty) return std::string();
            return grid->GetColumnLabel(0, column, static_cast<int>(grid->CellValue(0, r, column)));
        };
        char text[96];
        std::snprintf(text, sizeof text, "%s/%s %.2f %.2f", state(1).c_str(), state(2).c_str(),
                      grid->CellValue(0, r, 3), grid->CellValue(0, r, 4));
        rows.push_back(text);
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"drill/dry 0.50 -70.00", "drill/soaking 0.20 200.00",
                                              "drill/wet 0.30 50.00", "skip/ 1.00 0.00"}));
    // The project tree names the grid under the program.
    tree = TreeLabels();
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "Endpoint Database"), 1) << labels_of(tree);
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "{Endpoint Database}"), 0) << labels_of(tree);
    Click(kCommandRecordEndpoints);
    // The next run clears the recorded endpoints, and their grid closes with them.
    log = QuickRun();
    EXPECT_EQ(program.endpoint_view_doc, nullptr);
    for (const auto& d : desktop_workspace()->documents())
        EXPECT_EQ(dynamic_cast<CGridDoc*>(d.get()), nullptr) << d->title;
    EXPECT_EQ(dynamic_cast<CGridView*>(Frame().ActiveView()), nullptr);

    // Policy tree and summary need two decision levels: this one-decision model runs as
    // before with either asked for.
    for (int id : {kCommandPolicyTree, kCommandPolicySummary}) {
        if (!Checked(id)) Click(id);
        ASSERT_TRUE(Checked(id));
        log = QuickRun();
        EXPECT_TRUE(contains(run_lines(log), "Expected value = 20.0")) << log;
        if (Checked(id)) Click(id);
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();

    // Saved and opened again, the program keeps its options and runs as before. Fast sequence
    // evaluation chosen again (the correlations made the model's method full tree enumeration).
    Frame().OnLogClearAll();
    App().RouteCommand(kCommandFastSequence);
    Settle();
    log = QuickRun();
    const std::vector<std::string> before = run_lines(log);
    EXPECT_EQ(before, batch_run) << log;
    const RunOptions saved = program.run_options;
    const std::string path = (desktop_.folder() / "drill.da").string();
    desktop_workspace()->pathName = path;
    App().RouteCommand(kCommandFileSave);
    Settle();
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(desktop_workspace()->IsAnythingModified());
    App().RouteCommand(kCommandFileNew);
    Settle();
    ASSERT_EQ(desktop_workspace()->FindProgramByName(program.title), nullptr);
    App().OpenDocumentFile(path);
    Settle();
    CEditTextDoc* reopened = desktop_workspace()->FindProgramByName("Program1");
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(desktop_workspace()->mainModel, reopened);
    EXPECT_EQ(text_lines(*reopened), kDrill);
    const RunOptions& options = reopened->run_options;
    EXPECT_EQ(options.risk_profile, 1);
    EXPECT_EQ(options.initial_alternatives_profile, 0);
    for (std::int32_t RunOptions::*option :
         {&RunOptions::value_correlations, &RunOptions::value_of_information,
          &RunOptions::record_endpoints, &RunOptions::evaluation_method})
        EXPECT_EQ(options.*option, saved.*option);
    log = QuickRun();
    EXPECT_EQ(run_lines(log), batch_run) << log;
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(DesktopRunTest, TheQuickAccessRunRunsTheMethodTheSplitButtonShows) {
    Start();
    CEditTextDoc& program = TypeProgram(kDrill);
    Click(kCommandPolicyTree);
    // A fresh Run group shows fast sequence evaluation.
    std::string log = QuickRun();
    EXPECT_TRUE(contains(run_lines(log), "Analyzing ... Fast sequence evaluation")) << log;
    EXPECT_TRUE(contains(run_lines(log), "Expected value = 20.0")) << log;
    // Full tree enumeration chosen from the Decision Analysis menu: the split button shows it,
    // and the quick-access Run and F10 run it whatever the model's stored method.
    Frame().OnLogClearAll();
    App().RouteCommand(kCommandFullTree);
    Settle();
    EXPECT_TRUE(contains(run_lines(Frame().Log()->LogText()), "Analyzing ... Full tree enumeration"));
    const fw::RibbonControl* split = Frame().RibbonState()->FindGroupControlAt(kRibbonGroupRun, 0);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->face, kRibbonFullTree);
    program.run_options.evaluation_method = 0;
    log = QuickRun();
    EXPECT_TRUE(contains(run_lines(log), "Analyzing ... Full tree enumeration")) << log;
    Frame().OnLogClearAll();
    QTest::keyClick(&Frame(), Qt::Key_F10);
    Settle();
    EXPECT_TRUE(contains(run_lines(Frame().Log()->LogText()), "Analyzing ... Full tree enumeration"));
}

TEST_F(DesktopRunTest, ARunThatStoresNothingLeavesTheWorkspaceUnmodified) {
    Start();
    TypeProgram(kDrill);
    for (int id : {kCommandInitDecAlts, kCommandRiskProfileOn, kCommandPolicyTree}) Click(id);
    const std::string path = (desktop_.folder() / "plain.da").string();
    desktop_workspace()->pathName = path;
    App().RouteCommand(kCommandFileSave);
    Settle();
    ASSERT_FALSE(desktop_workspace()->IsAnythingModified());
    // Change times are in whole seconds: the run comes in a later second than the save.
    QTest::qWait(1100);
    QuickRun();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_FALSE(desktop_workspace()->IsAnythingModified());
    // A run that makes a risk profile stores it in the workspace: that is a change.
    Click(kCommandRiskProfileOn);
    App().RouteCommand(kCommandFileSave);
    Settle();
    ASSERT_FALSE(desktop_workspace()->IsAnythingModified());
    QTest::qWait(1100);
    QuickRun();
    EXPECT_TRUE(desktop_workspace()->IsAnythingModified());
}

TEST_F(DesktopRunTest, RunAndF5InACommandProgramsWindowRunItAgainstItsParent) {
    Start();
    CEditTextDoc& model = TypeProgram(kDrill);
    CEditTextDoc& command = desktop_workspace()->AddProgram("Check");
    command.status = kProgramCommand | kEditEcho | kEditClearLog;
    command.main_model_key = model.key;
    fw::View* view = show_program_view(Frame(), command);
    ASSERT_NE(dynamic_cast<CEditTextView*>(view), nullptr);
    Settle();
    ASSERT_EQ(Frame().ActiveView(), view);
    // Typed in: the value of the oil's outcome when it soaks, and a drilling's payoff.
    auto* editor = static_cast<CEditTextView*>(view)->Editor();
    QTest::keyClicks(editor, "270 - 70;");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_EQ(model.compiled_time, 0);

    // Run on the COMMAND tab: the parent is compiled, the log cleared (Clear is on), then the
    // statement is echoed with its value.
    Frame().Log()->append(QStringLiteral("before the run"));
    App().RouteCommand(kCommandRun);
    Settle();
    std::string log = Frame().Log()->LogText();
    EXPECT_EQ(log.find("before the run"), std::string::npos) << log;
    EXPECT_NE(log.find("Compiling: Program1"), std::string::npos) << log;
    EXPECT_NE(log.find("270 - 70; = 200.0"), std::string::npos) << log;
    EXPECT_NE(model.compiled_time, 0);

    // F5 in the window runs it again; the parent is current and not compiled again.
    Frame().OnLogClearAll();
    command.status &= ~kEditClearLog;
    QTest::keyClick(editor, Qt::Key_F5);
    Settle();
    log = Frame().Log()->LogText();
    EXPECT_EQ(log.find("Compiling: "), std::string::npos) << log;
    EXPECT_NE(log.find("270 - 70; = 200.0"), std::string::npos) << log;
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// Decision Analysis with a driver program's window active runs that program; with the window of
// a program that is no driver active, it runs the workspace's main model, whose window comes to
// the front.
TEST_F(DesktopRunTest, ARunTakesTheActiveDriverProgramAndBringsTheMainModelForward) {
    Start();
    CEditTextDoc& drill = TypeProgram(kDrill);
    auto active_program = [this]() -> CEditTextDoc* {
        auto* view = dynamic_cast<CEditTextView*>(Frame().ActiveView());
        return view ? &view->Doc() : nullptr;
    };
    ASSERT_EQ(active_program(), &drill);
    Frame().OnLogClearAll();
    App().RouteCommand(kCommandDecisionAnalysis);
    Settle();
    EXPECT_EQ(desktop_workspace()->mainModel, &drill);
    EXPECT_TRUE(contains(run_lines(Frame().Log()->LogText()), "Expected value = 20.0")) << Frame().Log()->LogText();

    // A second program, not a driver, in front: the run is the main model's.
    App().RouteCommand(kCommandNewProgram);
    Settle();
    CEditTextDoc* notes = active_program();
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(notes, &drill);
    ASSERT_FALSE(notes->IsDriverProgram());
    drill.run_options.risk_profile = 0;
    boxes_.clear();
    Frame().OnLogClearAll();
    App().RouteCommand(kCommandDecisionAnalysis);
    Settle();
    EXPECT_EQ(desktop_workspace()->mainModel, &drill);
    EXPECT_TRUE(contains(run_lines(Frame().Log()->LogText()), "Expected value = 20.0")) << Frame().Log()->LogText();
    // Without a chart to open, the main model's window is the one in front after the run.
    EXPECT_EQ(active_program(), &drill);
}

TEST_F(DesktopRunTest, RecentWorkspacesAreKeptAcrossStarts) {
    Start();
    TypeProgram(kDrill);
    const std::string first = (desktop_.folder() / "first.da").string();
    const std::string second = (desktop_.folder() / "second.da").string();
    for (const std::string& path : {first, second}) {
        desktop_workspace()->pathName = path;
        App().RouteCommand(kCommandFileSave);
        Settle();
        ASSERT_TRUE(fs::exists(path));
    }
    EXPECT_EQ(profile_get_string("File1", ""), second);
    EXPECT_EQ(profile_get_string("File2", ""), first);
    desktop_.Stop();

    // The next start lists them in the File menu, newest first, and opens one from there.
    Start();
    auto* recent = Frame().Ribbon()->findChild<QMenu*>(QStringLiteral("RibbonRecentMenu"));
    ASSERT_NE(recent, nullptr);
    EXPECT_TRUE(recent->isEnabled());
    const QList<QAction*> entries = recent->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[0]->text().endsWith(QString::fromStdString(second)));
    EXPECT_TRUE(entries[1]->text().endsWith(QString::fromStdString(first)));
    entries[1]->trigger();
    Settle();
    EXPECT_EQ(desktop_workspace()->pathName, first);
    EXPECT_NE(desktop_workspace()->FindProgramByName("Program1"), nullptr);
    // Opened again, the first is now the newest.
    EXPECT_EQ(profile_get_string("File1", ""), first);
    EXPECT_EQ(profile_get_string("File2", ""), second);
}

}  // namespace
}  // namespace jov
