// The desktop program after start-up: the frame, its panes and status bar, the session log
// pane, a run from the frame under the run-status dialog (also cancelled), and the placement
// and pane layout that shut-down stores and the next start restores.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QUrlQuery>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/hosts/program_sheets.h"
#include "app/ui/options/layout_settings.h"
#include "app/ui/options/options_pages_sheet.h"
#include "app/ui/options/options_run_page.h"
#include "app/ui/run/run_setup_dialogs.h"
#include "app/ui/run/run_status_dialog.h"
#include "app/ui/run/time_series_fractiles.h"
#include "app/ui/shell/about_splash.h"
#include "app/ui/shell/cancel_dialog.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_controls.h"
#include "app/ui/shell/run_commands.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/prompt.h"
#include "core/pump.h"
#include "engine/run_context.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_dialogs.h"
#include "framework/dialogs.h"
#include "framework/flyover_tip.h"
#include "platform/profile.h"
#include "results/bar_graph_doc.h"
#include "runs/prepare.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/pdf_viewer.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Reads in binary mode, so "\r" characters stay in the text and callers have to strip them. A file
// that cannot be opened gives an empty string instead of an error; profile_value then returns ""
// and ProjectVersion returns "?".
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of `key` in the profile file, or "" when it is not there.
std::string profile_value(const std::string& path, const std::string& key) {
    // Sections are ignored: the first line that starts with the key counts, whichever section it
    // stands in. An absent key and a key with an empty value both give "", so a test that must
    // tell them apart cannot use this.
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        // The file is read in binary and getline splits at "\n", so a file with "\r\n" line ends
        // leaves a "\r" that would otherwise end up in the returned value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The "=" belongs to the match, so a key that is the beginning of a longer key does not
        // match it. For "MainFrameLeft=100" the key has 13 characters and substr(14) gives "100".
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

// The version the top-level build file gives the project ("project(Jov VERSION x.y ...").
std::string ProjectVersion() {
    const std::string cmake = read_file(std::string(JOV_SOURCE_DIR) + "/CMakeLists.txt");
    const std::string key = "VERSION ";
    // The search starts at "project(" because a VERSION word may stand earlier in a CMake file, as
    // in cmake_minimum_required. Without "project(" the inner find gives npos, the outer one then
    // finds nothing either, and the result is "?".
    const std::size_t at = cmake.find(key, cmake.find("project("));
    if (at == std::string::npos) return "?";
    std::size_t end = at + key.size();
    // Takes digits and dots and stops at the first other character, so "VERSION 1.2 LANGUAGES"
    // gives "1.2". The cast is needed because std::isdigit is undefined for negative char values.
    while (end < cmake.size() && (std::isdigit(static_cast<unsigned char>(cmake[end])) || cmake[end] == '.'))
        ++end;
    return cmake.substr(at + key.size(), end - at - key.size());
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test starts the desktop program with its own profile file.
class DesktopTest : public ::testing::Test {
protected:
    // The profile variable has to be set before a test starts the application, so it is done here
    // and not in Start. The process id and the test name in the folder name keep test processes
    // that run side by side out of each other's profile.
    DesktopTest() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("jov-desktop-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        profile_ = (folder_ / "Jov.ini").string();
        const char* saved = std::getenv("JOV_PROFILE");
        had_profile_ = saved != nullptr;
        // Copied into a string at once: the pointer from getenv may no longer be valid after the
        // setenv below.
        if (saved) saved_profile_ = saved;
        setenv("JOV_PROFILE", profile_.c_str(), 1);
    }
    // Cleans up for tests that return without Stop, including those a failed ASSERT ends early.
    // The order is that of Stop, host before application, but ExitInstance is not called. After
    // Stop both pointers are null already and the resets do nothing.
    ~DesktopTest() override {
        guard_.reset();
        ForgetChanges();
        app_.reset();
        if (had_profile_) {
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        } else {
            unsetenv("JOV_PROFILE");
        }
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not end the test program from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Call Stop before a second Start: the assignment constructs the new application before it
    // destroys the one app_ still holds. A workspace named in the arguments keeps its documents,
    // while a start without a file has its first model closed, so such tests begin with an empty
    // workspace.
    CJovApp& Start(std::vector<std::string> arguments = {}) {
        app_ = std::make_unique<CJovApp>(parse_command_line(std::move(arguments)), &workspace_place());
        // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void and
        // this one returns the application.
        EXPECT_TRUE(app_->InitInstance());
        // The runs here take their own programs: the session's first model goes.
        if (desktop_workspace() != nullptr && app_->FileToOpen().empty()) desktop_workspace()->CloseAllSubDocuments();
        // No box may wait for a user here: one that comes fails the test and is answered.
        guard_ = std::make_unique<fixture::TestHost>();
        // The guard is installed after InitInstance, so it covers boxes from here on. A test that
        // expects boxes either assigns its own handler to guard_->box or puts a local TestHost on
        // top, which gives way to this one again when it is destroyed.
        guard_->box = [](const std::string& text, unsigned) {
            ADD_FAILURE() << "unexpected box: " << text;
            return IDOK;
        };
        QApplication::processEvents();
        return *app_;
    }
    // Needs a started application, as app_ is used without a check. The steps depend on their
    // order: the test host goes while the application is still alive, the changes are forgotten
    // before ExitInstance could ask about them, and ExitInstance writes the profile that tests
    // read after this call.
    void Stop() {
        guard_.reset();
        ForgetChanges();
        app_->ExitInstance();
        app_.reset();
    }
    // Shut-down asks to save a workspace changed after it was last stored, which a test's
    // changes are once the clock has passed a second; the tests keep nothing.
    static void ForgetChanges() {
        // The destructor calls this too, even after Stop or when a test started nothing, so there
        // may be no workspace; then nothing happens.
        if (desktop_workspace() != nullptr) desktop_workspace()->lastFileTime = -1;
    }
    CMainFrame& Frame() { return *app_->Frame(); }

    // A program in the workspace, made the main model, analysed by full enumeration.
    CEditTextDoc& AddMainProgram(const std::string& text) {
        // Each call adds another program and makes that one the main model, so a loop over cases
        // gets a fresh model every time while the earlier ones stay in the workspace. The driver
        // bit is added to the status without touching its other bits.
        CEditTextDoc& program = desktop_workspace()->AddProgram("program");
        program.SetText(text);
        program.status |= kProgramDriver;
        desktop_workspace()->SetMainModel(&program);
        // Tests that need another method or other outputs set run_options after this call, since
        // the value here would replace an earlier one.
        program.run_options.evaluation_method = 1;
        return program;
    }

    std::filesystem::path folder_;
    std::string profile_;
    std::unique_ptr<CJovApp> app_;
    // Declared after app_, so that even plain member destruction would remove the host before the
    // application.
    std::unique_ptr<fixture::TestHost> guard_;

private:
    // Kept apart from the text so that a variable that was set to an empty value is put back as
    // set, and one that was not set is removed again.
    bool had_profile_ = false;
    std::string saved_profile_;
};

TEST_F(DesktopTest, StartUpMakesTheFrameItsPanesAndItsStatusBar) {
    Start();
    CMainFrame& frame = Frame();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(theMainFrame.data(), &frame);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Jov - Untitled"));
    ASSERT_NE(desktop_workspace(), nullptr);

    QDockWidget* log_pane = frame.Pane(kPaneSessionLog);
    QDockWidget* workspace_pane = frame.Pane(kPaneWorkspaceManager);
    ASSERT_NE(log_pane, nullptr);
    ASSERT_NE(workspace_pane, nullptr);
    EXPECT_EQ(log_pane->windowTitle(), QStringLiteral("Session Log"));
    EXPECT_EQ(workspace_pane->windowTitle(), QStringLiteral("Workspace Manager"));
    EXPECT_EQ(log_pane->widget(), frame.Log());
    // The project tree is the child of the pane's view and fills it.
    ASSERT_NE(frame.WorkspaceView(), nullptr);
    EXPECT_EQ(workspace_pane->widget(), frame.WorkspaceView());
    EXPECT_EQ(frame.WorkspaceView()->Child(), frame.ProjectTree());
    EXPECT_EQ(frame.ProjectTree()->parentWidget(), frame.WorkspaceView());
    EXPECT_EQ(frame.ProjectTree()->geometry(), frame.WorkspaceView()->rect());
    EXPECT_TRUE(log_pane->isVisible());
    EXPECT_TRUE(workspace_pane->isVisible());
    EXPECT_EQ(frame.dockWidgetArea(log_pane), Qt::LeftDockWidgetArea);
    EXPECT_EQ(frame.dockWidgetArea(workspace_pane), Qt::LeftDockWidgetArea);
    // The project tree above the session log, the tree taller than the log.
    EXPECT_LT(workspace_pane->geometry().bottom(), log_pane->geometry().top());
    EXPECT_GT(workspace_pane->height(), log_pane->height());
    // The single top row is the workspace itself; its documents are rows below that one, as the
    // test that opens a workspace from the command line checks.
    EXPECT_EQ(frame.ProjectTree()->model()->rowCount(), 1);
    EXPECT_EQ(frame.ProjectTree()->model()->index(0, 0).data().toString(),
              QStringLiteral("Workspace"));

    // The status bar's panes, in order after the prompt area.
    QStatusBar* bar = frame.statusBar();
    auto* coordinates = bar->findChild<QLabel*>("StatusPane57610");
    ASSERT_NE(coordinates, nullptr);
    EXPECT_EQ(coordinates->text(), QStringLiteral("X: , Y: "));
    EXPECT_GE(coordinates->minimumWidth(), 150);
    auto* zoom_label = bar->findChild<QLabel*>("StatusPaneZoomLabel");
    ASSERT_NE(zoom_label, nullptr);
    EXPECT_EQ(zoom_label->text(), QStringLiteral("Zoom:"));
    struct Button {
        const char* name;
        const char* text;
        const char* tip;
    };
    const Button buttons[] = {
        // The zoom of the session's first model, whose window start-up showed.
        {"StatusPane32824", "100%", "Adjust zoom level"},
        {"StatusPane32822", "Full", "Zoom so that document fits in the window"},
        {"StatusPane32823", "Prev", "Return to the previous zoom"},
    };
    // Carries the right-most position seen so far. Each button must start further right than the
    // item before it, which checks the order of the panes without fixing pixel positions; the
    // slider is compared with the last button after the loop.
    int last_x = coordinates->x();
    for (const Button& b : buttons) {
        auto* button = bar->findChild<QToolButton*>(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), QString::fromLatin1(b.text));
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(b.tip));
        EXPECT_GT(button->x(), last_x) << b.name;
        last_x = button->x();
        // No view handles the zoom commands yet: the update pass disables them.
        EXPECT_FALSE(button->isEnabled()) << b.name;
    }
    ASSERT_NE(frame.ZoomSlider(), nullptr);
    EXPECT_EQ(frame.ZoomSlider()->width(), 130);
    EXPECT_GT(frame.ZoomSlider()->x(), last_x);
    EXPECT_EQ(frame.ZoomSlider()->toolTip(), QStringLiteral("Zoom"));
    // The ribbon's place above the document windows.
    ASSERT_NE(frame.menuWidget(), nullptr);
    EXPECT_EQ(frame.menuWidget(), frame.RibbonPlace());

    // The session banner of the engine host's start-up reached the pane.
    EXPECT_TRUE(contains(frame.Log()->LogText(), "JOV - Jov\r\n")) << frame.Log()->LogText();
    // While the guard exists, host() is the test's host. Taking it away brings back the one that
    // start-up installed, which is what the next line looks at.
    guard_.reset();
    EXPECT_NE(dynamic_cast<DesktopHost*>(&host()), nullptr);
}

TEST_F(DesktopTest, TheStatusBarMenuHidesPanesAndTheNextStartKeepsThemHidden) {
    // Opens the status bar's menu and picks the entry captioned `caption` by its keys.
    const auto pick = [this](const char* caption) {
        std::vector<std::string> seen;
        // The menu runs its own event loop inside the signal emission below, so nothing after the
        // emission runs until it closes. The timer is therefore set first and fires within that
        // loop. The references it captures stay valid because the emission returns after the menu
        // has closed.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            // The check marks are collected before the key press, so pick returns the state in
            // which the menu opened and not the effect of its own choice.
            for (QAction* a : menu->actions())
                seen.push_back((a->isChecked() ? "+" : "-") + a->text().toStdString());
            for (QAction* a : menu->actions())
                if (a->text() == QLatin1String(caption)) menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // Emitting the signal directly stands for the right click, so the test does not depend on
        // where the mouse is.
        Q_EMIT Frame().statusBar()->customContextMenuRequested(QPoint(5, 5));
        return seen;
    };
    Start();
    QStatusBar* bar = Frame().statusBar();
    // Uses isHidden, which tells whether the widget itself was hidden, whatever its parents do.
    // `bar` is captured by reference because the test points it at the second frame's status bar
    // after the restart. A name that is not found counts as not shown.
    const auto shown = [&bar](const char* name) {
        QWidget* w = bar->findChild<QWidget*>(QLatin1String(name));
        return w != nullptr && !w->isHidden();
    };
    // Every pane is listed by its caption, each shown.
    EXPECT_EQ(pick("&Zoom Slider"),
              (std::vector<std::string>{"+X: , Y: ", "+Zoom:", "+1000%", "+&Full", "+&Prev",
                                        "+&Zoom Slider"}));
    // The slider goes with its two buttons; the others stay.
    EXPECT_FALSE(shown("StatusPane32835"));
    EXPECT_FALSE(shown("StatusPaneZoomOut"));
    EXPECT_FALSE(shown("StatusPaneZoomIn"));
    EXPECT_TRUE(shown("StatusPane32822"));
    EXPECT_EQ(bar->findChild<QToolButton*>("StatusPaneZoomOut")->toolTip(), QStringLiteral("Zoom Out"));
    EXPECT_EQ(bar->findChild<QToolButton*>("StatusPaneZoomIn")->toolTip(), QStringLiteral("Zoom In"));
    // Entry 5 is the zoom slider, unticked since the pick before this one. The same call hides
    // "&Full", which in the returned list would still be ticked.
    EXPECT_EQ(pick("&Full")[5], "-&Zoom Slider");
    EXPECT_FALSE(shown("StatusPane32822"));
    // The stored list is in the order of hiding: the slider first, then the "Full" button. The
    // slider's two zoom buttons are not listed, as they go and come back with it.
    EXPECT_EQ(profile_get_string("StatusBarPanes", ""), "32835,32822");

    // The next start hides them again; showing one takes it off the list.
    Stop();
    Start();
    bar = Frame().statusBar();
    EXPECT_FALSE(shown("StatusPane32835"));
    EXPECT_FALSE(shown("StatusPane32822"));
    EXPECT_TRUE(shown("StatusPane32823"));
    pick("&Zoom Slider");
    EXPECT_TRUE(shown("StatusPane32835"));
    EXPECT_TRUE(shown("StatusPaneZoomIn"));
    EXPECT_EQ(profile_get_string("StatusBarPanes", ""), "32822");
}

TEST_F(DesktopTest, TheSessionLogPaneTakesLineEndsAndKeepsItsLineLimit) {
    Start();
    CLogEdit& log = *Frame().Log();
    Frame().OnLogClearAll();
    EXPECT_EQ(log.LogText(), "");

    struct Case {
        std::vector<std::string> pieces;
        std::string want;
    };
    // A lone "\n" becomes "\r\n" and an existing "\r\n" is not doubled. Pieces are joined with
    // nothing between them, so "one" and " two\r\n" make one line, and an empty piece adds
    // nothing.
    const Case cases[] = {
        {{"abc\n"}, "abc\r\n"},
        {{"abc\r\n"}, "abc\r\n"},
        {{"a\nb"}, "a\r\nb"},
        {{"\n"}, "\r\n"},
        {{"one", " two\r\n", "three"}, "one two\r\nthree"},
        {{""}, ""},
    };
    for (const Case& c : cases) {
        Frame().OnLogClearAll();
        for (const std::string& p : c.pieces) Frame().AppendSessionLog(p, nullptr, 0);
        EXPECT_EQ(log.LogText(), c.want) << c.want;
    }

    // The line limit, against a plain list of lines: the append that passes the limit removes
    // the oldest lines at once.
    Frame().OnLogClearAll();
    Frame().log_line_limit = 10;
    Frame().log_lines_to_clear = 3;
    // The reference starts with one empty line because an empty document also has one line. After
    // each append the last entry is again the empty line behind the final line end, and it counts
    // towards the limit.
    std::vector<std::string> model{""};
    for (int i = 0; i < 40; ++i) {
        const std::string line = "line " + std::to_string(i);
        Frame().AppendSessionLog(line + "\r\n", nullptr, 0);
        model.back() = line;
        model.push_back("");
        if (static_cast<int>(model.size()) > 10) model.erase(model.begin(), model.begin() + 3);
        std::string want;
        // Line ends go between the entries and not after the last. The empty last entry therefore
        // makes the wanted text end in "\r\n", as the pane's text does.
        for (std::size_t k = 0; k < model.size(); ++k) want += (k ? "\r\n" : "") + model[k];
        ASSERT_EQ(log.LogText(), want) << i;
        ASSERT_LE(log.LineCount(), 10);
    }
    // A bold piece keeps its format; the caret goes to the start when asked.
    Frame().OnLogClearAll();
    const LogCharFormat bold{true};
    Frame().AppendSessionLog("BOLD", &bold, 0);
    Frame().AppendSessionLog(" plain", nullptr, 1);
    QTextCursor at(log.document());
    // charFormat describes the character before the cursor, so position 2 looks at the "O" of
    // "BOLD" and position 7 at the "l" of " plain". Both lie well inside their piece, away from
    // the border between the two formats.
    at.setPosition(2);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    at.setPosition(7);
    EXPECT_NE(at.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(log.textCursor().position(), 0);

    // The edit commands through the routing.
    Frame().AppendSessionLog("\r\nhttps://example.org/page and more", nullptr, 0);
    ASSERT_TRUE(app_->RouteCommand(kCommandLogSelectAll));
    // The sizes are compared and not the texts, since Qt returns a line break in selectedText as a
    // paragraph separator and in toPlainText as "\n". Each is one character, so the lengths agree
    // when everything is selected.
    EXPECT_EQ(log.textCursor().selectedText().size(), log.toPlainText().size());
    ASSERT_TRUE(app_->RouteCommand(kCommandLogClearAll));
    EXPECT_EQ(log.LogText(), "");
}

TEST_F(DesktopTest, WebAddressesInTheLogAreLinks) {
    Start();
    CLogEdit& log = *Frame().Log();
    Frame().OnLogClearAll();
    Frame().AppendSessionLog("see https://example.org/x?a=1 now", nullptr, 0);
    QTextCursor at(log.document());
    // Position 10 lies inside the address, which begins at offset 4 behind "see ", and position 1
    // lies in the word "see". LinkAt takes a point, so the text position is turned into one
    // through the cursor's rectangle.
    at.setPosition(10);
    EXPECT_EQ(log.LinkAt(log.cursorRect(at).center()), QStringLiteral("https://example.org/x?a=1"));
    at.setPosition(1);
    EXPECT_EQ(log.LinkAt(log.cursorRect(at).center()), QString());
}

// "lo" takes the remaining probability 0.75. P is V for "go" and 0 for "wait", so "go" wins with
// 10 and the run logs 10. All events are discrete, which the tests of refused and replaced methods
// rely on as well.
constexpr char kSmallModel[] =
    "decision D.{go, wait};\n"
    "chance C.{hi, lo} = {0.25};\n"
    "value V given C = 100, -20;\n"
    "value P given D = V, 0;\n"
    "sequence: decide on D then gamble on C then get P\n";

TEST_F(DesktopTest, ARunFromTheFrameShowsTheStatusDialogAndWritesTheLogPane) {
    Start();
    AddMainProgram(kSmallModel);
    // The model was added after start-up, so the command states are refreshed first: triggering a
    // disabled QAction does nothing, and the run below would not start.
    app_->UpdateCommands();
    ASSERT_TRUE(app_->Action(kCommandDecisionAnalysis)->isEnabled());

    // While the run writes the log, the status dialog stands over the disabled frame.
    bool dialog_seen = false;
    bool frame_disabled = false;
    fixture::TestHost spy;
    // The run is over when trigger returns, and its dialog is gone by then, so the dialog and the
    // frame have to be looked at from within the run. Each log piece gives that chance. The text
    // is handed on to the pane, because the checks after the run read it there.
    spy.log_pane = [&](std::string_view text, const LogCharFormat* format, int flag) {
        auto* dialog = dynamic_cast<CRunStatusDlg*>(current_run_status_window());
        if (dialog && dialog->isVisible()) dialog_seen = true;
        if (!Frame().IsFrameEnabled()) frame_disabled = true;
        Frame().AppendSessionLog(text, format, flag);
    };
    Frame().OnLogClearAll();
    app_->Action(kCommandDecisionAnalysis)->trigger();
    EXPECT_TRUE(dialog_seen);
    EXPECT_TRUE(frame_disabled);
    // Worked by hand: go is worth 0.25 * 100 + 0.75 * -20 = 10.
    const std::string log = Frame().Log()->LogText();
    EXPECT_TRUE(contains(log, "Expected value = 10")) << log;
    EXPECT_TRUE(Frame().IsFrameEnabled());
    EXPECT_EQ(current_run_status_window(), nullptr);
}

// A model of 2^20 paths runs long enough for the pump to hand the Cancel click on.
// 2^30 endpoints: far more than the rollback passes before the run status's first pump, so the
// cancel always lands mid-run however fast the rollback gets.
std::string long_model() {
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "chance C" + std::to_string(i) + ".{a, b} = {0.5};\n";
    text += "sequence: ";
    // Each gamble doubles the number of paths, so thirty of them give 2^30 = 1,073,741,824.
    // Lowering the count brings the end of the run closer to the first pump, where the cancel test
    // has to catch it.
    for (int i = 0; i < 30; ++i) text += "gamble on C" + std::to_string(i) + " then ";
    text += "get 1\n";
    return text;
}

TEST_F(DesktopTest, ARunCanBeCancelledFromTheStatusDialog) {
    Start();
    AddMainProgram(long_model());
    std::vector<std::string> boxes;
    int pumps = 0;
    fixture::TestHost spy;
    // Takes the place of the guard's handler, so a box that appears while the run is being
    // cancelled is answered with OK and does not fail the test.
    spy.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    // The pump is the run's only chance to take in a click, so the user's action is played from
    // here. An ASSERT that fails in this lambda leaves just the lambda and the run goes on; the
    // count of pumps below then shows that it was not stopped.
    spy.pump = [&] {
        ++pumps;
        auto* dialog = dynamic_cast<CRunStatusDlg*>(current_run_status_window());
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
        QApplication::processEvents();
    };
    pump_state.cancel_requested = 1;  // left over: the run clears it before it starts
    // Full tree enumeration walks every one of the 2^30 paths.
    app_->RouteCommand(kCommandFullTree);
    EXPECT_EQ(pumps, 1) << "the run stops at the first pump after the click";
    EXPECT_TRUE(Frame().IsFrameEnabled());
    EXPECT_EQ(current_run_status_window(), nullptr);
    // The two log checks belong together: "Analyzing ... " proves that the run had started, and
    // the missing result proves that it did not reach its end.
    EXPECT_FALSE(contains(Frame().Log()->LogText(), "Expected value")) << Frame().Log()->LogText();
    EXPECT_TRUE(contains(Frame().Log()->LogText(), "Analyzing ... ")) << Frame().Log()->LogText();
}

TEST_F(DesktopTest, RunWrappersPutTheFrameBackAndPassErrorsOn) {
    Start();
    CMainFrame& frame = Frame();
    for (bool cancel_dialog : {false, true}) {
        SCOPED_TRACE(cancel_dialog ? "cancel dialog" : "status dialog");
        bool inside = false;
        // The work notes what it sees and then throws, so each wrapper is tested on its harder way
        // out: it has to enable the frame, drop the status window and still let the JovError reach
        // the caller. A wrapper that swallowed the error would leave `thrown` false.
        const auto work = [&] {
            inside = !frame.IsFrameEnabled() && current_run_status_window() != nullptr;
            raise_error_text(static_cast<const char*>(nullptr));
        };
        bool thrown = false;
        try {
            if (cancel_dialog) {
                frame.RunWithCancelDialog(work, "Converting");
            } else {
                frame.RunWithStatusDialog(work, "Title", "Working", true, false, false);
            }
        } catch (const JovError&) {
            thrown = true;
        }
        EXPECT_TRUE(inside);
        EXPECT_TRUE(thrown);
        EXPECT_TRUE(frame.IsFrameEnabled());
        EXPECT_EQ(current_run_status_window(), nullptr);
    }
}

// The cancel window is 200 x 50 dialog units: the status line across the top, hidden until a
// text arrives, and Cancel centred below it.
TEST_F(DesktopTest, TheCancelWindowHasItsLayoutAndShowsTheFirstStatusText) {
    Start();
    CMainFrame& frame = Frame();
    // The window exists only while the work runs, so its checks are made inside the work.
    frame.RunWithCancelDialog(
        [&] {
            auto* dialog = dynamic_cast<CCancelDlg*>(current_run_status_window());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->size(), fw::DialogRect(*dialog, 0, 0, 200, 50).size());
            EXPECT_EQ(dialog->StatusLabel()->geometry(), fw::DialogRect(*dialog, 7, 7, 186, 17));
            // In dialog units Cancel spans 75 to 125, centred on 100 in a width of 200, and ends
            // at 29 + 14 = 43, which leaves 7 below it in a height of 50. The status line has the
            // same 7 at both sides: 7 + 186 = 193. DialogRect turns units into pixels, so the test
            // holds for any dialog font.
            EXPECT_EQ(dialog->CancelButton()->geometry(), fw::DialogRect(*dialog, 75, 29, 50, 14));
            EXPECT_FALSE(dialog->StatusLabel()->isVisible());
            // The text is set on the run status and not on the dialog, so this also checks that
            // the current status window is told of it.
            pump_state.theRunStatus.SetText("Reading the file");
            EXPECT_TRUE(dialog->StatusLabel()->isVisible());
            EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("Reading the file"));
        },
        "Converting");
}

TEST_F(DesktopTest, StatusDialogsNestAndFollowTheRunStatus) {
    Start();
    CMainFrame& frame = Frame();
    frame.RunWithStatusDialog(
        [&] {
            auto* outer = dynamic_cast<CRunStatusDlg*>(current_run_status_window());
            ASSERT_NE(outer, nullptr);
            // The title and the text were passed as null, which gives these defaults.
            EXPECT_EQ(outer->windowTitle(), QStringLiteral("Jov Analysis"));
            EXPECT_EQ(outer->StatusLabel()->text(), QStringLiteral("Analyzing ... "));
            pump_state.theRunStatus.SetText("Step one");
            EXPECT_EQ(outer->StatusLabel()->text(), QStringLiteral("Step one"));
            pump_state.theRunStatus.SetRange(1000, 0);
            pump_state.theRunStatus.SetPosition(250);
            // The bar does not use the run's own range but one up to 2147483647. Position 250 of
            // 1000 is 0.25 of that, 536870911.75, which the conversion cuts to 536870911.
            EXPECT_EQ(outer->Progress()->value(), static_cast<int>(2147483647.0 * 0.25));
            EXPECT_EQ(outer->AnimationFrame(), 1);
            // At the maximum nothing moves.
            pump_state.theRunStatus.SetPosition(1000);
            EXPECT_EQ(outer->AnimationFrame(), 1);
            frame.RunWithCancelDialog(
                [&] {
                    // Inside the nested call the cancel dialog is the current window, so the text
                    // "inner" goes to it and not to the outer dialog.
                    EXPECT_NE(current_run_status_window(), outer);
                    pump_state.theRunStatus.SetText("inner");
                },
                nullptr);
            EXPECT_EQ(current_run_status_window(), nullptr)
                << "the cancel dialog leaves no run-status window";
            // The nested dialog leaves the current window null and does not bring the outer one
            // back. Without this line Finish would have no window to reach and the outer dialog
            // would show no finished icon.
            set_current_run_status_window(outer);
            pump_state.theRunStatus.Finish();
            EXPECT_TRUE(outer->FinishedIconShown());
        },
        nullptr, nullptr, false, true, true);
    EXPECT_EQ(current_run_status_window(), nullptr);
}

TEST_F(DesktopTest, ACompactStatusDialogHasNoTreeLevelControlsAndShrinks) {
    Start();
    CMainFrame& frame = Frame();
    // The heights are kept outside the lambdas because the two dialogs do not exist at the same
    // time: each is measured while its own work runs, and they are compared after both have
    // closed.
    int full_height = 0;
    int compact_height = 0;
    frame.RunWithStatusDialog(
        [&] {
            auto* dialog = dynamic_cast<CRunStatusDlg*>(current_run_status_window());
            ASSERT_NE(dialog, nullptr);
            full_height = dialog->height();
            EXPECT_TRUE(dialog->LevelSlider()->isVisible());
            EXPECT_TRUE(dialog->LevelText()->isVisible());
        },
        nullptr, nullptr, false, true, true);
    frame.RunWithStatusDialog(
        [&] {
            auto* dialog = dynamic_cast<CRunStatusDlg*>(current_run_status_window());
            ASSERT_NE(dialog, nullptr);
            compact_height = dialog->height();
            EXPECT_FALSE(dialog->LevelSlider()->isVisible());
            EXPECT_FALSE(dialog->LevelText()->isVisible());
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Converting"));
            EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("Reading ..."));
            EXPECT_TRUE(dialog->CancelButton()->isVisible());
            // A smaller window could cut off its lower controls, so the button's bottom edge must
            // still lie within the new height.
            EXPECT_LT(dialog->CancelButton()->geometry().bottom(), dialog->height());
        },
        "Converting", "Reading ...", true, false, false);
    EXPECT_LT(compact_height, full_height);
}

TEST_F(DesktopTest, AWorkspaceNamedOnTheCommandLineIsOpened) {
    Start();
    AddMainProgram(kSmallModel);
    const std::string path = (folder_ / "budget.da").string();
    // Saving through the workspace directly avoids a file dialog. Stop then ends the first
    // session, so the second one can know the program from the file alone.
    ASSERT_TRUE(desktop_workspace()->OnSaveDocument(path));
    Stop();

    Start({path});
    EXPECT_EQ(app_->FileToOpen(), path);
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("Jov - budget.da"));
    const QAbstractItemModel& tree = *Frame().ProjectTree()->model();
    // The top row carries the file's name and has exactly one child, the saved program. Start
    // leaves the documents alone when a file was named, so a wrong count here points at the
    // opening and not at the fixture.
    ASSERT_EQ(tree.rowCount(), 1);
    const QModelIndex root = tree.index(0, 0);
    EXPECT_EQ(root.data().toString(), QStringLiteral("budget.da"));
    ASSERT_EQ(tree.rowCount(root), 1);
    EXPECT_EQ(tree.index(0, 0, root).data().toString(), QStringLiteral("program"));
}

TEST_F(DesktopTest, TheSplashStandsOnlyWhileStartUpRuns) {
    Start();
    // SplashShown tells that start-up put the splash up; the loop below then makes sure that it is
    // no longer on the screen. A splash widget that still exists but is hidden passes.
    EXPECT_TRUE(app_->SplashShown());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == "Splash" && w->isVisible());
    Stop();
    Start({"/MAC"});
    EXPECT_EQ(app_->MacMode(), 1);
    EXPECT_FALSE(app_->SplashShown()) << "no splash with the Mac link";
}

TEST_F(DesktopTest, TheTitleMarksUnsavedChanges) {
    Start();
    // The event loop runs until it has nothing to do and waits.
    const auto WaitIdle = [] {
        // A running event loop blocks when its queue is empty, and that wait is the idle moment
        // the title update needs. processEvents returns instead of waiting, so it would not do
        // here. The timer ends the loop after 30 ms.
        QEventLoop loop;
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
        loop.exec();
    };
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("Jov - Untitled"));
    // A change after the file was last stored: the mark shows once the program is idle.
    desktop_workspace()->lastChangeTime = desktop_workspace()->lastFileTime + 5;
    // The two times are set by hand, 5 apart, so the test neither waits for the clock nor depends
    // on its whole seconds. The title is looked at after the idle wait because the mark is not set
    // at the moment of the change.
    WaitIdle();
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("Jov - Untitled*"));
    // Stored again: the mark goes.
    desktop_workspace()->lastFileTime = desktop_workspace()->lastChangeTime + 5;
    WaitIdle();
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("Jov - Untitled"));
    Stop();
}

TEST_F(DesktopTest, TheAboutBoxShowsTheReleaseAndItsHelpTopic) {
    Start();
    std::string topic;
    fw::SetHelpTopicHandler([&](const std::string& t) { topic = t; });
    // The about box is modal and RouteCommand returns when it closes, so the checks are queued
    // beforehand and run in the box's own event loop. F1 has to come before Escape, which closes
    // the box.
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->windowTitle(), QStringLiteral("About Jov"));
        // One release everywhere: the project's version in the build files, which the session
        // log's banner names too.
        const std::string release = "Release " + ProjectVersion();
        EXPECT_EQ(about->ReleaseLabel()->text().toStdString(), release);
        EXPECT_NE(Frame().Log()->toPlainText().toStdString().find(release), std::string::npos);
        QTest::keyClick(about, Qt::Key_F1);
        QTest::keyClick(about, Qt::Key_Escape);
    });
    EXPECT_TRUE(app_->RouteCommand(kCommandAppAbout));
    // The handler above refers to the local `topic`, so the application's own handler is put back
    // before the test returns.
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
    EXPECT_EQ(topic, "IDD_ABOUTBOX");
}

TEST_F(DesktopTest, DeletingASubDocumentAsksFirst) {
    Start();
    std::vector<PromptRequest> asked;
    // The prompt handler reads this variable at each call, so changing it between the calls
    // changes the answer. Of the three answers tried here, kPromptDelete alone confirms the
    // deletion.
    int answer = kPromptDelete;
    fixture::TestHost spy;
    spy.prompt = [&](PromptRequest& request) {
        asked.push_back(request);
        return answer;
    };
    EXPECT_TRUE(app_->ConfirmDeleteSubDoc("Budget", "Program"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].style, PromptStyle::DeleteSubDoc);
    EXPECT_EQ(asked[0].document_name, "Budget");
    EXPECT_EQ(asked[0].kind_text, "Program");
    answer = kPromptCancel;
    EXPECT_FALSE(app_->ConfirmDeleteSubDoc("Budget", "Program"));
    answer = kPromptCloseWorkspace;
    EXPECT_FALSE(app_->ConfirmDeleteSubDoc("Budget", "Program"));
    // Batch mode deletes without asking.
    error_state.batch_mode = 1;
    const bool deleted = app_->ConfirmDeleteSubDoc("Budget", "Program");
    // The flag is global and outlives the test, so it is cleared directly after the call, with the
    // result kept in a variable. The count of three below are the earlier questions: batch mode
    // added none.
    error_state.batch_mode = 0;
    EXPECT_TRUE(deleted);
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(DesktopTest, ShutDownStoresThePlacementAndTheLayoutForTheNextStart) {
    Start();
    // The rectangle is given by its edges: left 100, top 120, right 900, bottom 720. The profile
    // stores it in the same form.
    Frame().ApplyPlacement({100, 120, 900, 720, false});
    Frame().Pane(kPaneWorkspaceManager)->hide();
    QApplication::processEvents();
    Stop();
    EXPECT_EQ(profile_value(profile_, "MainFrameLeft"), "100");
    EXPECT_EQ(profile_value(profile_, "MainFrameTop"), "120");
    EXPECT_EQ(profile_value(profile_, "MainFrameRight"), "900");
    EXPECT_EQ(profile_value(profile_, "MainFrameBottom"), "720");
    EXPECT_EQ(profile_value(profile_, "MainFrameMax"), "0");
    // The text of the layout is not compared, just that there is one; the pane that stays hidden
    // after the restart shows that it works. The values checked next were set by nobody in this
    // test and are what an exit writes when it starts from no profile.
    EXPECT_FALSE(profile_value(profile_, "CurrentLayout").empty());
    EXPECT_EQ(profile_value(profile_, "Margins"), "0.5,0.5,0.5,0.5");
    EXPECT_EQ(profile_value(profile_, "ProjMgrWidth"), "215");
    EXPECT_EQ(profile_value(profile_, "MaxEndptDisplay"), "100000");

    Start();
    // QRect takes a width and a height: 900 - 100 = 800 and 720 - 120 = 600.
    EXPECT_EQ(Frame().geometry(), QRect(100, 120, 800, 600));
    EXPECT_FALSE(Frame().isMaximized());
    EXPECT_FALSE(Frame().Pane(kPaneWorkspaceManager)->isVisible());
    EXPECT_TRUE(Frame().Pane(kPaneSessionLog)->isVisible());
    // A pane the user closed comes back when asked for.
    Frame().ShowPane(0);
    EXPECT_TRUE(Frame().Pane(kPaneWorkspaceManager)->isVisible());

    // Closed while maximised: the normal rectangle is kept and the next start maximises.
    Frame().showMaximized();
    QApplication::processEvents();
    Stop();
    EXPECT_EQ(profile_value(profile_, "MainFrameMax"), "1");
    // The edges are still those of the normal rectangle. Had the maximised size been stored,
    // leaving the maximised state after the next start would have no earlier place to go back to.
    EXPECT_EQ(profile_value(profile_, "MainFrameLeft"), "100");
    EXPECT_EQ(profile_value(profile_, "MainFrameRight"), "900");
    Start();
    EXPECT_TRUE(Frame().isMaximized());
    Stop();

    // With restoring switched off the frame keeps its own place.
    std::ofstream(profile_, std::ios::app) << "MainFrameRestorePos=0\n";
    // The last exit was from a maximised frame, so a frame that now starts normally shows that the
    // switch outweighs the stored placement.
    Start();
    EXPECT_FALSE(Frame().isMaximized());
}

TEST_F(DesktopTest, TheEndpointDisplayLimitOfThisComputerReachesTheRuns) {
    // The run settings are global and Start fills them from the profile, so the old value is kept
    // here and put back at the end for later tests. The profile has to be written before Start,
    // which reads it.
    const int saved = run_command_settings.max_endpoint_display;
    std::ofstream(profile_) << "[Jov]\nMaxEndptDisplay=250\n";
    Start();
    EXPECT_EQ(run_command_settings.max_endpoint_display, 250);
    Stop();
    run_command_settings.max_endpoint_display = saved;
}

// A limit set on a run page is the session's: the runs take it, and the exit writes it for the
// next start.
TEST_F(DesktopTest, TheEndpointDisplayLimitSetOnARunPageIsKeptForTheNextStart) {
    const int saved = run_command_settings.max_endpoint_display;
    CJovApp& app = Start();
    CEditTextDoc& program = desktop_workspace()->AddProgram("limits");
    {
        // The page refers to the session and the program, so it lives in a block of its own and is
        // gone before Stop. The 100000 it shows first is the default, as this test's profile is
        // new.
        COptionsRun page(app.Session(), program, 2, 0);
        auto* large = qobject_cast<QLineEdit*>(page.Control(kRunLargeThreshold));
        ASSERT_NE(large, nullptr);
        EXPECT_EQ(large->text(), QStringLiteral("100000"));
        large->setText(QStringLiteral("321"));
        ASSERT_TRUE(page.Store());
    }
    // Store changes both places at once: the session's settings, which the exit writes, and the
    // global run settings, which the runs read. The profile is looked at after Stop for that
    // reason.
    EXPECT_EQ(app.Session().Settings().max_endpt_display, 321);
    EXPECT_EQ(run_command_settings.max_endpoint_display, 321);
    Stop();
    EXPECT_EQ(profile_value(profile_, "MaxEndptDisplay"), "321");
    CJovApp& next = Start();
    EXPECT_EQ(next.Session().Settings().max_endpt_display, 321);
    Stop();
    run_command_settings.max_endpoint_display = saved;
}

TEST_F(DesktopTest, KeyboardShortcutsStartTheirCommands) {
    CJovApp& app = Start();
    // No key belongs to two commands: such a key would start neither.
    std::map<QString, int> owners;
    for (const auto& [id, action] : app.Actions()) {
        for (const QKeySequence& key : action->shortcuts()) {
            // When the key is already in the map, emplace changes nothing and returns the existing
            // entry, whose command is then compared. A command may carry several keys, or the same
            // key twice; two commands with one key fail.
            const auto [it, added] = owners.emplace(key.toString(), id);
            EXPECT_TRUE(added || it->second == id) << key.toString().toStdString();
        }
    }
    // Keys as the user reads them, with their commands.
    const std::vector<std::pair<const char*, int>> keys = {
        {"F7", kCommandCompile},          {"Ctrl+Shift+F9", kClearOutput}, {"Alt+Return", kCommandTreeProperties},
        {"Ctrl+Ins", kEditCopy},   {"Ctrl+C", kEditCopy},       {"Shift+Del", kEditCut},
        {"Shift+Ins", kEditPaste},  {"Ctrl+L", kCommandZoomFull},       {"Ctrl+Shift+R", kCommandZoomFull},
        {"Ctrl+/", kCommandZoomPrevious},     {"Ctrl+E", kCommandZoomPrevious},       {"Alt+Backspace", kCommandFrameUndo},
        {"Ctrl+Z", kCommandFrameUndo},     {"Ctrl+N", kCommandFileNew},       {"F5", kCommandSelectParameter},
        {"Ctrl+Alt+Shift+F11", kCommandWaitForCommand}, {"F9", kClearMemory},
    };
    for (const auto& [text, id] : keys) {
        SCOPED_TRACE(text);
        // The text goes through QKeySequence and back, so that both sides use Qt's own spelling of
        // the key, for example for "Ins" or "Return".
        const auto it = owners.find(QKeySequence::fromString(QString::fromLatin1(text)).toString());
        ASSERT_NE(it, owners.end());
        EXPECT_EQ(it->second, id);
    }
    // The program keeps its own labels and keys of a command it had before.
    ASSERT_NE(app.Action(kCommandFileNew), nullptr);
    EXPECT_EQ(app.Action(kCommandFileNew)->text(), "&New");

    // A key press in the frame starts the command.
    Frame().show();
    Frame().activateWindow();
    // Qt gives key presses to the shortcuts of the active window, so without this wait the key
    // below could be sent too early.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    QAction* compile = app.Action(kCommandCompile);
    ASSERT_NE(compile, nullptr);
    // There is no program to compile here and the shortcut of a disabled action does not fire, so
    // the action is enabled by hand. The test is about the key reaching the command, not about
    // when the command is available.
    compile->setEnabled(true);
    QSignalSpy triggered(compile, &QAction::triggered);
    QTest::keyClick(&Frame(), Qt::Key_F7);
    EXPECT_EQ(triggered.count(), 1);
    Stop();
}

// The guides are looked for in "Documentation" of the installation folder: a missing one is
// named in a warning, an installed one opens. HELP > Contents and every help topic start the
// user's PDF viewer (a stand-in under a known viewer's name) at the page where the topic's
// section begins, by the page list beside the guide; a viewer whose page argument is not known
// is given the guide alone by the desktop's opener.
TEST_F(DesktopTest, HelpCommandsOpenTheGuidesOfTheDocumentationFolder) {
    Start();
    const fixture::StandInPdfViewer viewer("evince", "%U");
    const std::filesystem::path installation =
        std::filesystem::temp_directory_path() / ("jov-help-" + std::to_string(::getpid()));
    std::filesystem::create_directories(installation);
    app_->installation_folder = installation.string() + "/";
    std::vector<QUrl> opened;
    bool can_open = true;
    // Collects the addresses and opens nothing. The handler refers to local variables, so it is
    // taken out again before they go out of scope.
    set_url_opener([&](const QUrl& address) {
        opened.push_back(address);
        return can_open;
    });
    std::vector<std::string> boxes;
    guard_->box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    const std::filesystem::path docs = installation / "Documentation";
    struct Case {
        int id;
        // An empty text means that the guide must go to the PDF viewer and nothing to the opener;
        // any other text is the address the opener must receive.
        std::string want;
        const char* guide;  // the guide's file in the documentation folder, or null
    };
    const std::string user_guide = "file://" + (docs / "Jov_9_User_Guide.PDF").string();
    const std::string guide_file = (docs / "Jov_9_User_Guide.PDF").string();
    const Case cases[] = {
        {kCommandHelpContents, "", "Jov_9_User_Guide.PDF"},
        {kCommandHelpSearch, "https://help.quorvane.example/jov/search", nullptr},
        {kCommandHelpIndex, "https://help.quorvane.example/jov/index", nullptr},
        {kCommandUserGuide, user_guide, "Jov_9_User_Guide.PDF"},
        {kCommandPortfolioGuide, "file://" + (docs / "Jov_9_Portfolio_User_Guide.PDF").string(),
         "Jov_9_Portfolio_User_Guide.PDF"},
        {kCommandFaultTreeGuide, "file://" + (docs / "Jov_9_Fault_Tree_User_Guide.PDF").string(),
         "Jov_9_Fault_Tree_User_Guide.PDF"},
    };
    std::error_code ignored;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::filesystem::path guide = c.guide ? docs / c.guide : std::filesystem::path();
        // Two of the cases use the same guide file, which the earlier one leaves installed, so it
        // is removed before the warning is tested. In the first case the documentation folder
        // itself does not exist yet either.
        if (c.guide != nullptr) {
            // A guide that is not installed is named in a warning; nothing opens.
            std::filesystem::remove(guide, ignored);
            opened.clear();
            boxes.clear();
            EXPECT_TRUE(app_->RouteCommand(c.id));
            EXPECT_TRUE(opened.empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(contains(boxes[0], guide.string())) << boxes[0];
            std::filesystem::create_directories(docs);
            std::ofstream(guide) << "%PDF-1.4\n";
        }
        opened.clear();
        boxes.clear();
        viewer.Clear();
        EXPECT_TRUE(app_->RouteCommand(c.id));
        EXPECT_TRUE(boxes.empty());
        if (c.want.empty()) {
            // The viewer, at the first page.
            EXPECT_TRUE(opened.empty());
            // No page list has been written at this point, so the viewer is sent to page 1.
            EXPECT_EQ(viewer.Calls(1), (std::vector<std::vector<std::string>>{{"--page-index=1", guide_file}}));
            continue;
        }
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].toString().toStdString(), c.want);
    }
    // A topic opens the page of its section; a section the page list lacks, and a guide
    // without a page list, open the first page.
    std::ofstream(docs / "Jov_9_User_Guide.topics") << "getting-started\t1\nwriting-a-model\t3\n"
                                                       "the-policy-tree-and-policy-summary\t5\n";
    // The page list above holds pages 1, 3 and 5. Two topics may lead to the same section, as the
    // first pair does. Page 1 is expected both for a section listed there and for one the list
    // lacks.
    const std::pair<const char*, const char*> topics[] = {
        {"IDR_DECPOLICYGTYPE", "5"},     {"IDR_POLICYSUMGTYPE", "5"},
        {"IDR_CONTEXT_MODEL_ARC", "3"},  {"IDD_EDIT_TEXT_BLOCK", "3"},
        {"IDD_RUN_STATUS", "1"},         {"dev_getting_started", "1"},
    };
    for (const auto& [topic, page] : topics) {
        opened.clear();
        viewer.Clear();
        CJovApp::ShowHelpTopic(topic);
        EXPECT_TRUE(opened.empty()) << topic;
        EXPECT_EQ(viewer.Calls(1),
                  (std::vector<std::vector<std::string>>{{std::string("--page-index=") + page, guide_file}}))
            << topic;
    }
    {
        // A viewer whose page argument is not known: the desktop opens the guide, at its start.
        const fixture::StandInPdfViewer other("pdfshow", "%f");
        opened.clear();
        // This topic has page 5 in the list, yet the opener gets the guide's address with no page,
        // because the page argument of this viewer is not known. The viewer itself must not have
        // been started.
        CJovApp::ShowHelpTopic("IDR_DECPOLICYGTYPE");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].toString().toStdString(), user_guide);
        EXPECT_TRUE(other.Calls(0).empty());
    }
    // An address nothing can show is named in a warning.
    can_open = false;
    boxes.clear();
    // The opener now returns false, and that result is what makes the command show a warning in
    // place of staying silent.
    EXPECT_TRUE(app_->RouteCommand(171));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(contains(boxes[0], "https://help.quorvane.example/jov/search")) << boxes[0];
    set_url_opener(nullptr);
    std::filesystem::remove_all(installation, ignored);
    Stop();
}

TEST_F(DesktopTest, F1InADialogOpensItsHelpTopic) {
    Start();
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&](const std::string& topic) { topics.push_back(topic); });
    ft::CFaultTreeDoc tree;
    ft::FaultTreeNode module{};
    struct Case {
        // A function and not a finished dialog, so each dialog is made just before it is shown and
        // destroyed before the next. What the functions capture by reference, the tree, the module
        // and the session, is declared before the table and outlives it.
        std::function<std::unique_ptr<fw::Dialog>()> make;
        const char* topic;
    };
    DesktopSession session{workspace_place()};
    const Case cases[] = {
        {[] { return std::make_unique<CJovZoomDialog>(100); }, "IDD_ZOOMTO"},
        {[] { return std::make_unique<CDiscreteTreeSimDlg>(); }, "IDD_DISCRETE_TREE_SIM"},
        {[&] { return std::make_unique<CTimeSeriesFractilesDlg>(session); }, "IDD_TIME_SERIES_FRACTILES"},
        {[] { return std::make_unique<CCommentsDlg>("Comments", "notes"); }, "IDD_DIAG_ANNOTATION"},
        {[&] { return std::make_unique<ft::CFTFind>(tree, std::vector<ft::CFaultTreeDoc*>{&tree}); },
         "IDD_FT_FIND"},
        {[&] { return std::make_unique<ft::CFTLegendDlg>(tree, true, true); }, "IDD_FT_LEGEND"},
        {[] { return std::make_unique<ft::CFTModuleDlg>(std::vector<std::string>{"Pumps"}); },
         "IDD_FT_EMBED_MODULE"},
        {[&] { return std::make_unique<ft::CFTSelectModuleInput>(module, nullptr, nullptr); },
         "IDD_FT_SEL_MODULE_INP"},
        {[] { return std::make_unique<ft::CFTSelectPeriod>(1, 5); }, "IDD_FT_SEL_PERIOD"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<fw::Dialog> dialog = c.make();
        dialog->show();
        QTest::keyClick(dialog.get(), Qt::Key_F1);
        // Exactly one topic per key press: a press handled by both a control and its dialog would
        // give two. The list is emptied after each case, so the count starts again.
        ASSERT_EQ(topics.size(), 1u) << c.topic;
        EXPECT_EQ(topics[0], c.topic);
        topics.clear();
    }

    // A sheet opens the topic of the page shown.
    COptionsSheet options(CurrentOptions(app_->Session()));
    options.show();
    // The topics of the three pages pile up in the list, so the comparison below checks their
    // order as well: F1 must follow the page shown and not the one the sheet opened with.
    for (int page = 0; page < 3; ++page) {
        options.Pages()->setCurrentIndex(page);
        QTest::keyClick(&options, Qt::Key_F1);
    }
    EXPECT_EQ(topics, (std::vector<std::string>{"IDD_OPTIONS_GENERAL", "IDD_OPTIONS_OUTPUTS",
                                                "IDD_OPTIONS_WORKSPACE"}));
    topics.clear();
    CLayoutSettingsSheet layout(QStringLiteral("Model1"), LayoutPage{});
    layout.show();
    QTest::keyClick(&layout, Qt::Key_F1);
    CEditTextDoc& program = desktop_workspace()->AddProgram("Links");
    CProgramLinksSheet links(program, 0);
    links.show();
    // The sheet has to give two topics here, spreadsheet and then tree, between those of the
    // layout sheet and the run sheet. A page more or less would shift the whole list compared
    // below.
    for (int page = 0; page < links.PageCount(); ++page) {
        links.SetActivePage(page);
        QTest::keyClick(&links, Qt::Key_F1);
    }
    CRunSettingsSheet run(app_->Session(), program, 0);
    run.show();
    QTest::keyClick(&run, Qt::Key_F1);
    EXPECT_EQ(topics, (std::vector<std::string>{"IDD_OPTIONS_LAYOUT", "IDD_OPTIONS_SPREADSHEET",
                                                "IDD_OPTIONS_TREE", "IDD_OPTIONS_RUN"}));
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
}

TEST_F(DesktopTest, LoadSchemaReadsTheCatalogAgainAfterAskingAndSaysWhenItFails) {
    Start();
    std::vector<std::string> boxes;
    int answer = IDYES;
    guard_->box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return answer;
    };
    DatabaseInfo info;
    info.dataSourceName = "Plants";
    // Puts the global service back when the test ends, also when a failed ASSERT returns early. It
    // is declared after `info`, so it is destroyed first and the service never outlives the object
    // it points to.
    struct Restore {
        std::function<DatabaseInfo*(CJovDoc&)> saved = workspace_services.portfolio.database_info;
        ~Restore() { workspace_services.portfolio.database_info = saved; }
    } restore;
    workspace_services.portfolio.database_info = [&](CJovDoc&) { return &info; };
    int reads = 0;
    bool readable = true;
    desktop_workspace()->read_catalog = [&](DatabaseInfo&) {
        ++reads;
        DatabaseCatalogResult result;
        result.ok = readable;
        return result;
    };
    fw::Application* app = fw::Application::Instance();
    const std::string question =
        "Database information is already loaded. It only needs to be re-loaded if the database structure (e.g., "
        "tables and/or fields) has changed. Continue?";
    // Not read yet: read without a question.
    ASSERT_TRUE(app->QueryCommandState(kCommandLoadSchema).enabled);
    // catalogLoaded is what decides whether there is a question: it is not set yet, so the command
    // reads at once and sets it.
    app->RouteCommand(kCommandLoadSchema);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(info.catalogLoaded, 1);
    EXPECT_TRUE(boxes.empty());
    // Read before: No keeps what was read.
    answer = IDNO;
    app->RouteCommand(kCommandLoadSchema);
    // The count stays at 1 and the question is the single box, so the answer No stops the command
    // before it reads.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(boxes, std::vector<std::string>{question});
    // Yes reads it again; a read that fails says so.
    answer = IDYES;
    readable = false;
    app->RouteCommand(kCommandLoadSchema);
    EXPECT_EQ(reads, 2);
    // A failed read also withdraws the earlier success: the flag goes from 1 to 0. The boxes below
    // are the question answered No, the question answered Yes, and the message about the failure.
    EXPECT_EQ(info.catalogLoaded, 0);
    EXPECT_EQ(boxes, (std::vector<std::string>{question, question,
                                               "Loading of database information failed. Check Database "
                                               "Specification dialog or contact your database administrator."}));
}

// The function is static and needs no running application, so the test does without the fixture.
TEST(DesktopServices, TemporaryFilesAreNewEmptyAndNamedJov) {
    const std::string first = CJovApp::MakeTempFileName();
    const std::string second = CJovApp::MakeTempFileName();
    for (const std::string& name : {first, second}) {
        ASSERT_FALSE(name.empty());
        const std::filesystem::path path(name);
        EXPECT_EQ(path.parent_path(), std::filesystem::temp_directory_path());
        // rfind with position 0 can match at the beginning alone, so this is a test for the
        // prefix. The file must already exist and be empty: the call creates it and does not just
        // invent a name, which is why the test removes both files itself.
        EXPECT_EQ(path.filename().string().rfind("JOV", 0), 0u) << name;
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
    EXPECT_NE(first, second);
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    // No temporary folder: an empty name, not a failure.
    const char* saved = std::getenv("TMPDIR");
    // The text is copied before setenv, which may make the pointer from getenv invalid. `saved` is
    // afterwards used just to tell whether the variable had been set at all.
    const std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/nonexistent/jov-no-folder", 1);
    EXPECT_EQ(CJovApp::MakeTempFileName(), "");
    if (saved) {
        setenv("TMPDIR", keep.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(DesktopTest, OpenInputDocumentsAreTheWorkspacesModelsProgramsAndFaultTrees) {
    Start();
    CEditTextDoc& program = desktop_workspace()->AddProgram("one");
    EXPECT_TRUE(app_->IsOpenInputDocument(&program));
    EXPECT_FALSE(app_->IsOpenInputDocument(nullptr));
    // A program document that was never added to the workspace: being of the right type is not
    // enough.
    CEditTextDoc stray;
    EXPECT_FALSE(app_->IsOpenInputDocument(&stray));
    desktop_workspace()->CloseDocument(&program);
    // The test does not fix whether closing removes the document or keeps it; it demands that the
    // answer agrees with the workspace's list. After the close, `program` serves as an address to
    // compare and its contents are not read.
    bool still_there = false;
    for (const auto& d : desktop_workspace()->documents()) still_there |= d.get() == &program;
    EXPECT_EQ(app_->IsOpenInputDocument(&program), still_there);
    Stop();
}

TEST_F(DesktopTest, OptionsRunsThePagesStartUpInstalled) {
    Start();
    app_->UpdateCommands();
    ASSERT_NE(app_->Action(kCommandOptions), nullptr);
    EXPECT_TRUE(app_->Action(kCommandOptions)->isEnabled());
    int shown = 0;
    app_->SetOptionsHandler([&] { ++shown; });
    // The command states are worked out in an update pass, so one is needed after each change of
    // the handler before the action is looked at.
    app_->UpdateCommands();
    EXPECT_TRUE(app_->Action(kCommandOptions)->isEnabled());
    app_->Action(kCommandOptions)->trigger();
    EXPECT_EQ(shown, 1);
    // Without pages the command has nothing to show.
    app_->SetOptionsHandler(nullptr);
    app_->UpdateCommands();
    EXPECT_FALSE(app_->Action(kCommandOptions)->isEnabled());
    Stop();
}

TEST_F(DesktopTest, AnEmbeddedWorkspaceFollowsANewerWorkbookWhenTheUserAgrees) {
    Start();
    CMainFrame& frame = Frame();
    struct Case {
        bool embedded;
        bool active;
        int found;
        int answer;
        bool adopted;
        int finder_calls;
        int questions;
    };
    // The question comes when the workspace is embedded, the program is being activated and the
    // finder reports a workbook elsewhere. Answer 2 alone adopts it. Found value 1 ends before the
    // question; without embedding or activation the finder is not even called.
    const Case cases[] = {
        {true, true, kWorkbookFoundElsewhere, 2, true, 1, 1},
        {true, true, kWorkbookFoundElsewhere, 3, false, 1, 1},
        {true, true, kWorkbookFoundElsewhere, 1, false, 1, 1},
        {true, true, 1, 2, false, 1, 0},
        {true, false, kWorkbookFoundElsewhere, 2, false, 0, 0},
        {false, true, kWorkbookFoundElsewhere, 2, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.embedded << c.active << c.found << c.answer);
        desktop_workspace()->embedded = c.embedded ? 1 : 0;
        desktop_workspace()->pathName = "/books/old.xlsx";
        desktop_workspace()->embedFileName = "old.xlsx";
        int finder_calls = 0;
        int questions = 0;
        // The new path is filled in for every case, also when the finder's result does not report
        // a newer workbook, so a frame that took the path without looking at the result would
        // fail.
        frame.find_workspace_workbook = [&](const std::string& path, std::string& found) {
            ++finder_calls;
            EXPECT_EQ(path, "/books/old.xlsx");
            found = "/newer/new.xlsx";
            return c.found;
        };
        fixture::TestHost answers;
        answers.reembed_question = [&](const std::string& book, std::string&) {
            ++questions;
            EXPECT_EQ(book, "/books/old.xlsx");
            return c.answer;
        };
        frame.OnActivateApp(c.active);
        EXPECT_EQ(finder_calls, c.finder_calls);
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(desktop_workspace()->pathName, c.adopted ? "/newer/new.xlsx" : "/books/old.xlsx");
        // The path takes the whole found name, while embedFileName takes the file name without its
        // folder.
        EXPECT_EQ(desktop_workspace()->embedFileName, c.adopted ? "new.xlsx" : "old.xlsx");
        if (c.adopted) {
            EXPECT_EQ(frame.windowTitle(), QStringLiteral("Jov - new.xlsx"));
            EXPECT_EQ(frame.ProjectTree()->model()->index(0, 0).data().toString(),
                      QStringLiteral("new.xlsx (embedded)"));
        }
    }
    // The finder refers to variables of the loop body, which are gone now, so it is removed. The
    // workspace is set back to an ordinary one without a file before Stop shuts the program down.
    frame.find_workspace_workbook = nullptr;
    desktop_workspace()->embedded = 0;
    desktop_workspace()->pathName.clear();
    Stop();
}

// The question itself names both workbooks; Keep old and Cancel leave the workspace where it
// is, Yes with its box ticked follows the newer workbook and from then on without asking.
TEST_F(DesktopTest, TheReembedQuestionNamesBothWorkbooksAndCanStopAsking) {
    Start();
    CMainFrame& frame = Frame();
    desktop_workspace()->embedded = 1;
    desktop_workspace()->embedMode = 1;
    frame.find_workspace_workbook = [&](const std::string&, std::string& found) {
        found = "/newer/new.xlsx";
        return kWorkbookFoundElsewhere;
    };
    {
        // The test host goes before the application does, so that the host it put back is alive.
        fixture::TestHost answers;
        std::vector<PromptRequest> asked;
        int answer = kPromptFirstOption;
        int tick = 0;
        // The request is copied before the tick is written into it, so `asked` holds the question
        // as it was put. The tick goes back to the caller through check_state, separately from the
        // button, which is the return value.
        answers.prompt = [&](PromptRequest& request) {
            asked.push_back(request);
            request.check_state = tick;
            return answer;
        };
        // The tick counts together with Yes alone: the first case ticks the box but keeps the old
        // file, and the second case is still asked. After the third the count stays at 3, yet the
        // new workbook is followed.
        const struct {
            int answer;
            int tick;
            bool adopted;
            std::size_t questions;
        } cases[] = {
            {kPromptFirstOption, 1, false, 1},
            {kPromptCancel, 0, false, 2},
            {kPromptYes, 1, true, 3},
            {kPromptCancel, 0, true, 3},  // no longer asked
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.answer);
            // Set again for each case, since an adopted workbook would otherwise remain the
            // workspace's file and the next case would start from it.
            desktop_workspace()->pathName = "/books/old.xlsx";
            desktop_workspace()->embedFileName = "old.xlsx";
            answer = c.answer;
            tick = c.tick;
            frame.OnActivateApp(true);
            EXPECT_EQ(desktop_workspace()->pathName, c.adopted ? "/newer/new.xlsx" : "/books/old.xlsx");
            EXPECT_EQ(asked.size(), c.questions);
        }
        // It was set to 1 above; the ticked Yes turned it to 0, and that is what stops the
        // questions.
        EXPECT_EQ(desktop_workspace()->embedMode, 0);
        ASSERT_FALSE(asked.empty());
        const PromptRequest& q = asked.front();
        EXPECT_EQ(q.caption, "Embed File");
        EXPECT_EQ(q.question, "new.xlsx is open in Excel and is a more recent version of old.xlsx (probably due to a File | "
                              "Save As from Excel).\r\n\r\nEmbed in the new file?");
        EXPECT_EQ(q.button_count, 3);
        EXPECT_EQ(q.first_option, "&Keep old");
        EXPECT_TRUE(q.show_check);
        EXPECT_EQ(q.check_text,
                  "&Always embed in the new file when more recent found (can be changed in File | Options | Workspace).");
        frame.find_workspace_workbook = nullptr;
        desktop_workspace()->embedded = 0;
        desktop_workspace()->pathName.clear();
    }
    Stop();
}

// P depends on D alone, so the chance event C has no influence on the payoff. Its part in the
// tests is to make every method but Monte Carlo unsuitable.
constexpr char kContinuousModel[] =
    "#options -e\n"
    "decision D.{go, wait};\n"
    "chance C.{1} = ;\n"
    "value P given D = 1, 0;\n"
    "sequence: decide on D then gamble on C then get P\n";

TEST_F(DesktopTest, RunCommandsRefuseAMethodThatDoesNotFitTheModel) {
    Start();
    struct Case {
        const char* model;
        int id;
        bool record_endpoints;
        const char* want_box;
    };
    const Case cases[] = {
        {kSmallModel, kCommandMonteCarlo, false, kMonteCarloNeedsContinuous},
        {kContinuousModel, kCommandFastSequence, false, kMustUseMonteCarlo},
        {kContinuousModel, kCommandFullTree, false, kMustUseMonteCarlo},
        {kContinuousModel, kCommandDiscreteSimulation, false, kMustUseMonteCarlo},
        {kSmallModel, kCommandFastSequence, true, kRecordingNeedsFullTree},
        {kSmallModel, kCommandDiscreteSimulation, true, kRecordingNeedsFullTree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " " << c.model);
        // A new main program for each case, so no option that an earlier case set can decide this
        // one.
        CEditTextDoc& program = AddMainProgram(c.model);
        program.run_options.record_endpoints = c.record_endpoints ? 1 : 0;
        std::vector<std::string> boxes;
        fixture::TestHost spy;
        spy.box = [&](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
        Frame().OnLogClearAll();
        // The second argument says that the user chose the method explicitly. Then a method that
        // does not fit is refused: one box, the result 0, no value in the log and no run context
        // left bound. With false the command adapts instead, as the next test shows.
        EXPECT_EQ(app_->RunAnalysisCommand(c.id, true), 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.want_box);
        EXPECT_FALSE(contains(Frame().Log()->LogText(), "Expected value"));
        EXPECT_EQ(bound_run_context(), nullptr);
        EXPECT_TRUE(Frame().IsFrameEnabled());
    }
    Stop();
}

TEST_F(DesktopTest, RunCommandsNotChosenExplicitlyGiveWayToTheModel) {
    Start();
    // Recording endpoints turns the ribbon's fast sequence into full tree enumeration.
    CEditTextDoc& program = AddMainProgram(kSmallModel);
    program.run_options.evaluation_method = 0;
    program.run_options.record_endpoints = 1;
    Frame().OnLogClearAll();
    EXPECT_EQ(app_->RunAnalysisCommand(kCommandDecisionAnalysis, false), 1);
    // The replacement is written into the model: its method was 0 and is 1 after the run, since
    // recording needs full tree enumeration.
    EXPECT_EQ(program.run_options.evaluation_method, 1);
    // Worked by hand: go is worth 0.25 * 100 + 0.75 * -20 = 10.
    EXPECT_TRUE(contains(Frame().Log()->LogText(), "Expected value = 10"))
        << Frame().Log()->LogText();

    // Monte Carlo on a model without a continuous event runs the model's own method.
    program.run_options.record_endpoints = 0;
    program.run_options.evaluation_method = 1;
    Frame().OnLogClearAll();
    EXPECT_EQ(app_->RunAnalysisCommand(kRibbonMonteCarlo, false), 1);
    EXPECT_EQ(program.run_options.evaluation_method, 1);
    EXPECT_TRUE(contains(Frame().Log()->LogText(), "Expected value = 10"));

    // A model without chance events keeps no method that a run chose for it.
    CEditTextDoc& plain = AddMainProgram(
        "decision D.{a, b};\nvalue P given D = 1, 2;\nsequence: decide on D then get P\n");
    // The method was -1 before the run and is so afterwards, although full tree enumeration was
    // asked for. The value 2 is the better of the two alternatives, worth 1 and 2.
    plain.run_options.evaluation_method = -1;
    Frame().OnLogClearAll();
    EXPECT_EQ(app_->RunAnalysisCommand(kRibbonFullTree, false), 1);
    EXPECT_TRUE(contains(Frame().Log()->LogText(), "Expected value = 2"))
        << Frame().Log()->LogText();
    EXPECT_EQ(plain.run_options.evaluation_method, -1);
    EXPECT_EQ(bound_run_context(), nullptr);
    Stop();
}

TEST_F(DesktopTest, ChartOutputsOfAModelAreFoundByKindAndKey) {
    Start();
    struct Chart {
        std::uint32_t kind;
        std::int32_t key;
    };
    // In workspace order; only linked outputs count.
    const Chart charts[] = {
        {kBarKindValueCorrelations, 7},                         // 0: not linked
        {kBarKindValueCorrelations | kBarKindLinkedOutput, 8},  // 1
        {kBarKindValueCorrelations | kBarKindLinkedOutput, 7},  // 2
        {kBarKindVoic | kBarKindLinkedOutput, 7},               // 3
        {kBarKindPartialDerivatives | kBarKindLinkedOutput, 7},  // 4
        {kBarKindValueCorrelations | kBarKindLinkedOutput, 7},  // 5: after 2
    };
    std::vector<CBarGraphDoc*> made;
    // The plain pointer is kept before the chart is moved into the workspace, which owns it from
    // then on. The charts are added in table order, so an index into `made` is also the number in
    // the table's comments.
    for (const Chart& c : charts) {
        auto chart = make_document<CBarGraphDoc>(test_workspace());
        chart->kind = c.kind;
        chart->main_model_key = c.key;
        made.push_back(chart.get());
        desktop_workspace()->AddDocument(std::move(chart));
    }
    struct Case {
        int chart_kind;
        std::int32_t key;
        int want;  // index into `made`, -1 none
    };
    // Kind 0 with key 7 gives chart 2: chart 0 is not linked, and chart 5 matches but comes later.
    // Kinds 2 and 5 both lead to the partial derivatives chart. A fitting kind with another key,
    // or the reverse, gives null.
    const Case cases[] = {{0, 7, 2}, {0, 8, 1}, {1, 7, 3}, {2, 7, 4}, {5, 7, 4},
                          {1, 8, -1}, {0, 9, -1}, {2, 8, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chart_kind << " " << c.key);
        EXPECT_EQ(app_->FindChartOutputByKey(c.chart_kind, c.key),
                  c.want < 0 ? nullptr : made[static_cast<std::size_t>(c.want)]);
    }
    Stop();
}

TEST_F(DesktopTest, OpeningAMenuCancelsTheHoverTip) {
    Start();
    QWidget view;
    view.resize(200, 100);
    view.show();
    fw::Flyover& flyover = fw::the_flyover();
    flyover.SetTipsOn(true);
    flyover.SetAnchor(&view, {50, 50});
    // A move by one pixel gives false: it is too small to count as a new anchor. The tip can then
    // be armed, and a timer other than 0 means that it is waiting to appear.
    ASSERT_FALSE(flyover.SetAnchor(&view, {51, 50}));
    flyover.SetText("tip");
    flyover.Arm(&view);
    ASSERT_NE(flyover.Timer(), 0);
    // Another widget shown changes nothing; a menu cancels the tip.
    QWidget other;
    other.show();
    QApplication::processEvents();
    EXPECT_NE(flyover.Timer(), 0);
    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    // popup returns at once, unlike exec, so the test goes on while the menu is open; the events
    // that showing it causes are handled in the next line.
    menu.popup(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_EQ(flyover.Timer(), 0);
    menu.hide();
    // The flyover is shared by the whole program, so the tips are switched off again for the tests
    // that follow.
    flyover.SetTipsOn(false);
    Stop();
}

}  // namespace
}  // namespace jov
